/* Baseline loop, plain C so the comparison is against what a C programmer would write. */
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stddef.h>
#include <stdint.h>

size_t cloop_count(const uint8_t* base, uint32_t count, uint32_t headerLen, uint32_t recLen,
                   uint32_t off, uint32_t len, const char* key, size_t keyLen, int prefix) {
  size_t n = 0;
  const uint8_t* rec = base + headerLen;
  for (uint32_t i = 0; i < count; ++i, rec += recLen) {
    if (rec[0] == '*') continue;
    const uint8_t* f = rec + off;
    if (memcmp(f, key, keyLen) != 0) continue;
    if (!prefix) {
      size_t k = keyLen;
      while (k < len && f[k] == ' ') ++k;
      if (k != len) continue;
    }
    ++n;
  }
  return n;
}
