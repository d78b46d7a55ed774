/* The peers of the Paradox benchmarks, in C:
 * - gen: writes an unkeyed table of n records with pxlib (an independent writer);
 * - gen_keyed: the same records keyed on ID, with pxlib's primary index (.PX);
 * - the C loop: the mapped .DB, every data block, the key field of every record compared once;
 * - the pxlib walk: PX_retrieve_record on every record, as a program using pxlib reads a table.
 */
#include "px_peers.h"

#include <fcntl.h>
#include <paradox.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* Passed to each pxlib document in this file. A warning is printed and the run goes on; any other
   type ends the process with status 2, so an error reported here never gets back to the caller's
   return-code checks. */
static void err(pxdoc_t *p, int type, const char *msg, void *data) {
  (void)p; (void)data;
  fprintf(stderr, "pxlib: %s\n", msg);
  if (type != PX_Warning) exit(2);
}

static const char *kFirst[] = {"Mario", "Maria", "Marco", "Luca", "Giulia", "Anna", "Paolo",
                               "Sara", "Matteo", "Elena", "Giorgio", "Chiara", "Davide",
                               "Francesca", "Alessandro", "Martina"};
static const char *kCity[] = {"Roma", "Milano", "Napoli", "Torino", "Palermo", "Genova",
                              "Bologna", "Firenze", "Bari", "Catania", "Venezia", "Verona"};

/* A null pxPath selects the unkeyed table; otherwise the first field becomes the key and the index
   is written there. Returns 0, or 1 when a pxlib call reports failure. */
static int gen(const char *path, long n, const char *pxPath) {
  PX_boot();
  pxdoc_t *doc = PX_new2(err, NULL, NULL, NULL);
  pxfield_t *f = (pxfield_t *)doc->malloc(doc, 5 * sizeof(pxfield_t), "f");
  const char *names[] = {"ID", "NAME", "CITY", "AMOUNT", "BORN"};
  char types[] = {pxfLong, pxfAlpha, pxfAlpha, pxfNumber, pxfDate};
  /* The widths add up to 56, the size of rec below, and fix the field offsets 0, 4, 24, 44 and 52
     used when it is filled. */
  int lens[] = {4, 20, 20, 8, 4};
  for (int i = 0; i < 5; ++i) {
    f[i].px_fname = PX_strdup(doc, names[i]);
    f[i].px_ftype = types[i];
    f[i].px_flen = lens[i];
    f[i].px_fdc = 0;
  }
  if (PX_create_file(doc, f, 5, path, pxPath ? pxfFileTypIndexDB : pxfFileTypNonIndexDB) < 0)
    return 1;
  if (pxPath) PX_set_value(doc, "numprimkeys", 1.0f);
  PX_set_parameter(doc, "targetencoding", "CP1252");
  PX_set_parameter(doc, "inputencoding", "ASCII");
  char rec[56], name[32];
  /* A fixed seed gives the keyed and unkeyed tables the same records on every run. */
  unsigned long x = 12345;
  for (long i = 0; i < n; ++i) {
    x = x * 6364136223846793005UL + 1442695040888963407UL;
    memset(rec, 0, sizeof rec);
    /* IDs rise from 1, so the records are already in key order when the index is built. */
    PX_put_data_long(doc, rec, 4, (int)i + 1);
    snprintf(name, sizeof name, "%s %lu", kFirst[(x >> 33) % 16], (x >> 20) % 100000);
    PX_put_data_alpha(doc, rec + 4, 20, name);
    PX_put_data_alpha(doc, rec + 24, 20, (char *)kCity[(x >> 40) % 12]);
    PX_put_data_double(doc, rec + 44, 8, (double)((x >> 24) % 1000000) / 100.0);
    PX_put_data_long(doc, rec + 52, 4, 700000 + (int)((x >> 28) % 30000));
    if (PX_put_record(doc, rec) < 0) return 1;
  }
  if (pxPath) {
    pxdoc_t *idx = PX_new2(err, NULL, NULL, NULL);
    pxfield_t *pf = (pxfield_t *)idx->malloc(idx, 3 * sizeof(pxfield_t), "f");
    pf[0] = doc->px_head->px_fields[0];
    /* The struct copy shares the name pointer with doc; a duplicate gives idx its own string, as
       the two documents are deleted separately. */
    pf[0].px_fname = PX_strdup(idx, pf[0].px_fname);
    if (PX_create_file(idx, pf, 1, pxPath, pxfFileTypPrimIndex) < 0) return 1;
    if (PX_write_primary_index(doc, idx) < 0) return 1;
    PX_close(idx);
    PX_delete(idx);
  }
  PX_close(doc);
  PX_delete(doc);
  return 0;
}

int px_gen(const char *path, long n) { return gen(path, n, NULL); }
int px_gen_keyed(const char *path, const char *pxPath, long n) { return gen(path, n, pxPath); }

/* Returns 0, or -1 if opening or mapping fails; call px_unmap only after 0. */
int px_map(px_mapped *m, const char *path) {
  memset(m, 0, sizeof *m);
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  struct stat st;
  fstat(fd, &st);
  m->size = (size_t)st.st_size;
  m->base = (const unsigned char *)mmap(NULL, m->size, PROT_READ, MAP_SHARED, fd, 0);
  /* The mapping outlives the descriptor. */
  close(fd);
  if (m->base == MAP_FAILED) return -1;
  /* Header numbers are little-endian 16-bit; the block size is one byte in KiB, so 2 means 2048. */
  m->recSize = m->base[0] | m->base[1] << 8;
  m->headerSize = m->base[2] | m->base[3] << 8;
  m->blockSize = m->base[5] * 1024u;
  m->fileBlocks = m->base[0x0C] | m->base[0x0D] << 8;
  return 0;
}

void px_unmap(px_mapped *m) { munmap((void *)m->base, m->size); }

long px_cloop(const px_mapped *m, unsigned off, unsigned len, const char *key, int prefix) {
  size_t kl = strlen(key);
  long hits = 0;
  for (unsigned b = 0; b < m->fileBlocks; ++b) {
    const unsigned char *blk = m->base + m->headerSize + (size_t)b * m->blockSize;
    /* Signed offset of the block's last record, negative when the block is empty. With 56-byte
       records, 112 means 112 / 56 + 1 = 3 records. */
    short ads = (short)(blk[4] | blk[5] << 8);
    if (ads < 0) continue;
    unsigned cnt = (unsigned)ads / m->recSize + 1;
    const unsigned char *r = blk + 6 + off;
    /* Testing kl == len first keeps r[kl] inside the field. In a 20-byte field, "Roma" equals a
       value followed by a zero byte, while "Romano" counts only as a prefix match. */
    for (unsigned k = 0; k < cnt; ++k, r += m->recSize)
      if (memcmp(r, key, kl) == 0 && (prefix || kl == len || r[kl] == 0)) ++hits;
  }
  return hits;
}

long px_walk(const char *path) {
  PX_boot();
  pxdoc_t *doc = PX_new2(err, NULL, NULL, NULL);
  if (PX_open_file(doc, path) < 0) return -1;
  int n = PX_get_num_records(doc), nf = PX_get_num_fields(doc);
  long nonNull = 0;
  for (int r = 0; r < n; ++r) {
    pxval_t **v = PX_retrieve_record(doc, r);
    if (!v) continue;
    for (int i = 0; i < nf; ++i) {
      if (!v[i]->isnull) ++nonNull;
      /* The string is a separate allocation, so it goes before the value that points to it; the
         array goes last. */
      if ((v[i]->type == pxfAlpha) && v[i]->value.str.val) doc->free(doc, v[i]->value.str.val);
      doc->free(doc, v[i]);
    }
    doc->free(doc, v);
  }
  PX_close(doc);
  PX_delete(doc);
  return nonNull;
}
