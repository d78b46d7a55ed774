#pragma once
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef struct {
  const unsigned char *base;
  size_t size;
  unsigned recSize, headerSize, blockSize, fileBlocks;
} px_mapped;
int px_gen(const char *path, long n);
int px_gen_keyed(const char *path, const char *pxPath, long n);
int px_map(px_mapped *m, const char *path);
void px_unmap(px_mapped *m);
/* Records whose field [off, off+len) starts with key (prefix) or holds exactly key. */
long px_cloop(const px_mapped *m, unsigned off, unsigned len, const char *key, int prefix);
/* Reads every record through pxlib; returns the number of non-null values. */
long px_walk(const char *path);
#ifdef __cplusplus
}
#endif
