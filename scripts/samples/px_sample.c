/* Writes the Paradox demo table samples/FORNITOR.DB (keyed, with its .PX) with pxlib, an
 * independent writer.   px_sample OUT.DB OUT.PX */
#include <paradox.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* pxlib reports errors through this callback, which ends the process with code 2, so none of the
   clean-up in main runs after an error raised inside the library. */
static void err(pxdoc_t *p, int type, const char *msg, void *data) {
  (void)p; (void)type; (void)data;
  fprintf(stderr, "pxlib: %s\n", msg);
  exit(2);
}

struct row { const char *code, *name, *city, *phone; double fido; int y, m, d; int active; };

static const struct row rows[] = {
  {"F001", "Cartiera Lombarda S.p.A.", "Milano", "02 5551234", 25000.0, 1994, 3, 12, 1},
  {"F002", "Ferramenta Bruno & C.", "Torino", "011 445566", 4800.5, 1995, 11, 2, 1},
  {"F003", "Tipografia Santoro", "Napoli", "081 7788990", 12000.0, 1993, 6, 30, 0},
  {"F004", "Caffè Moretti", "Trieste", "040 223344", 3150.75, 1996, 1, 15, 1},
  {"F005", "Elettrodomestici Gallo", "Bologna", "051 998877", 18500.0, 1992, 9, 8, 1},
  {"F006", "Società Agricola Leone", "Perugia", "075 112233", 9000.0, 1995, 4, 21, 0},
  {"F007", "Mobilificio Fontana", "Verona", "045 667788", 22000.0, 1994, 12, 5, 1},
  {"F008", "Ottica Città di Castello", "Città di Castello", "075 8551200", 1500.0, 1996, 2, 29, 1},
};

int main(int argc, char **argv) {
  if (argc != 3) { fprintf(stderr, "usage: px_sample OUT.DB OUT.PX\n"); return 2; }
  PX_boot();
  pxdoc_t *doc = PX_new2(err, NULL, NULL, NULL);
  /* The order of the columns fixes the meaning of v[0] to v[6] below, so a column added or moved
     here needs the same change there. */
  static const struct { const char *n; char t; int l; } f[] = {
    {"Codice", pxfAlpha, 4}, {"Ragione sociale", pxfAlpha, 30}, {"Citta", pxfAlpha, 20},
    {"Telefono", pxfAlpha, 15}, {"Fido", pxfCurrency, 8}, {"Dal", pxfDate, 4},
    {"Attivo", pxfLogical, 1},
  };
  const int n = sizeof f / sizeof f[0];
  pxfield_t *pf = (pxfield_t *)doc->malloc(doc, n * sizeof(pxfield_t), "fields");
  for (int i = 0; i < n; ++i) {
    pf[i].px_fname = PX_strdup(doc, f[i].n);
    pf[i].px_ftype = f[i].t;
    pf[i].px_flen = f[i].l;
    pf[i].px_fdc = 0;
  }
  if (PX_create_file(doc, pf, n, argv[1], pxfFileTypIndexDB) < 0) return 3;
  PX_set_value(doc, "codepage", 1252);
  /* One key field means the first column, Codice. The count is read back from the header when the
     index is built. */
  PX_set_value(doc, "numprimkeys", 1);
  /* Row text is UTF-8 and is stored as CP1252, so the two bytes of the è in Caffè become one. This
     encoding has to agree with the codepage value set above. */
  PX_set_parameter(doc, "targetencoding", "CP1252");
  PX_set_parameter(doc, "inputencoding", "UTF-8");
  PX_set_parameter(doc, "tablename", "FORNITOR");
  for (size_t r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
    pxval_t **v = (pxval_t **)calloc(n, sizeof(pxval_t *));
    for (int i = 0; i < n; ++i) { MAKE_PXVAL(doc, v[i]); v[i]->isnull = 0; }
    /* The length counts UTF-8 bytes, not characters: Caffè Moretti has 13 characters and gives 14.
       The value points at the literal itself, so after the insert the strings must not be freed,
       just the value structs and their array. */
    v[0]->value.str.val = (char *)rows[r].code; v[0]->value.str.len = strlen(rows[r].code);
    v[1]->value.str.val = (char *)rows[r].name; v[1]->value.str.len = strlen(rows[r].name);
    v[2]->value.str.val = (char *)rows[r].city; v[2]->value.str.len = strlen(rows[r].city);
    v[3]->value.str.val = (char *)rows[r].phone; v[3]->value.str.len = strlen(rows[r].phone);
    v[4]->value.dval = rows[r].fido;
    /* The stored date is a day count in which 1 January of year 1 is day 1. For 12 March 1994 the
       serial day is 2449424, which gives 727999. */
    v[5]->value.lval = PX_GregorianToSdn(rows[r].y, rows[r].m, rows[r].d) - 1721425;
    v[6]->value.lval = rows[r].active;
    if (PX_insert_record(doc, v) < 0) return 5;
    for (int i = 0; i < n; ++i) free(v[i]);
    free(v);
  }
  pxdoc_t *idx = PX_new2(err, NULL, NULL, NULL);
  int nk = doc->px_head->px_primarykeyfields;
  pxfield_t *kf = (pxfield_t *)idx->malloc(idx, (nk + 3) * sizeof(pxfield_t), "keys");
  for (int i = 0; i < nk; ++i) {
    /* The struct copy still shares its name pointer with doc, so the name is duplicated into idx;
       the two documents are deleted separately. */
    kf[i] = doc->px_head->px_fields[i];
    kf[i].px_fname = PX_strdup(idx, kf[i].px_fname);
  }
  if (PX_create_file(idx, kf, nk, argv[2], pxfFileTypPrimIndex) < 0) return 6;
  /* The index is built from the table's records, so this comes after the last insert and while doc
     is still open. */
  if (PX_write_primary_index(doc, idx) < 0) return 7;
  PX_close(idx);
  PX_delete(idx);
  PX_close(doc);
  PX_delete(doc);
  PX_shutdown();
  return 0;
}
