/*
 * Pairs refused statements with the files that provoke them. make() has to fill the folder first,
 * copying fixtures and altering some of the copies, because the statements in cases() name tables
 * by the file names it gives them. The flag it sets belongs with needsRealFixtures, which marks
 * the cases that cannot run when the shared tables were not found. expected() then builds the
 * message for a folder, so it must get the same dir as make().
 */
#pragma once
// Tables that refuse a statement for a reason of their own (a read-only file, a stale index, a
// key the sort order cannot place, a master with details, a blob pointing past its file), made
// in one folder, with the message each gives in English and in Italian. "@" in a text stands
// for the folder and its "/".
#include <sys/stat.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <vector>

namespace refusals {

struct Case {
  const char* what;
  const char* sql;
  const char* english;
  const char* italian;
  // Must be true for a case whose table comes from the second copy loop in make(), such as
  // issue115 or A.db; the other cases rely on the project's own fixtures.
  bool needsRealFixtures = false;
};

// The list is built on the first call and shared by later ones, so callers may keep the reference.
inline const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"read-only file", "INSERT INTO ro (CITTA) VALUES (\"Roma\")",
       "table \"ro\": records cannot be added: the file is read-only",
       "tabella \"ro\": non si possono aggiungere record: il file è di sola lettura"},
      {"stale index", "DELETE FROM issue115",
       "@issue115.dbf: delete refused: no inserts: issue115.cdx, tag COD: 1 entries for 9 records that "
       "belong in it (the index is out of date); issue115.cdx, tag DENUMIRE: 1 entries for 9 records that "
       "belong in it (the index is out of date); no deletes: issue115.cdx, tag COD: 1 entries for 9 records "
       "that belong in it (the index is out of date); no edits: the table belongs to a database container "
       "whose long field names its index keys may use",
       "@issue115.dbf: cancellazione rifiutata: nessun inserimento: issue115.cdx, tag COD: voci presenti 1, "
       "record che gli appartengono 9 (l'indice non è aggiornato); issue115.cdx, tag DENUMIRE: voci presenti 1, "
       "record che gli appartengono 9 (l'indice non è aggiornato); nessuna cancellazione: issue115.cdx, tag "
       "COD: voci presenti 1, record che gli appartengono 9 (l'indice non è aggiornato); nessuna modifica: la "
       "tabella appartiene a un contenitore di database i cui nomi lunghi dei campi possono comparire nelle "
       "chiavi dei suoi indici",
       true},
      {"key the sort order cannot place", "INSERT INTO keyalpha.db (Code) VALUES (\"a1\")",
       "@keyalpha.db: the key cannot be placed under sort order 'ANSIINTL', the change is refused: the "
       "order of \"C\" and \"a1\" under sort order 'ANSIINTL' is not known (letters of different case)",
       "@keyalpha.db: la chiave non si può collocare secondo l'ordinamento 'ANSIINTL', la modifica è "
       "rifiutata: l'ordine di \"C\" e \"a1\" secondo l'ordinamento 'ANSIINTL' non è noto (lettere "
       "maiuscole e minuscole)"},
      {"sort order not known", "INSERT INTO unknown.db (Code) VALUES (\"ZZ\")",
       "table \"unknown.db\": records cannot be added: the key order of sort order 'ANSIXXXX' cannot be "
       "reproduced: inserts and key changes are refused",
       "tabella \"unknown.db\": non si possono aggiungere record: l'ordine delle chiavi dell'ordinamento "
       "'ANSIXXXX' non si può riprodurre: inserimenti e modifiche della chiave sono rifiutati"},
      {"master with details", "DELETE FROM A.db",
       "@A.db: cannot delete records: the record has detail records in C.DB (link Reference A); delete "
       "them first",
       "@A.db: impossibile eliminare i record: il record ha record di dettaglio in C.DB (collegamento "
       "Reference A); cancellarli prima",
       true},
      {"blob past the end of its file", "SELECT * FROM blobs.db",
       "@blobs.mb: blob of field 'Memo': points past the end of the blob file",
       "@blobs.mb: file danneggiato: blob del campo 'Memo': punta oltre la fine del file dei blob"},
  };
  return all;
}

// With dir "/tmp/t", "@A.db: cannot" becomes "/tmp/t/A.db: cannot". Pass dir without a trailing
// "/", or it appears twice. A text without "@" comes back unchanged.
inline QString expected(const char* text, const QString& dir) {
  return QString::fromUtf8(text).replace(QLatin1Char('@'), dir + QLatin1Char('/'));
}

// QFile::copy refuses to overwrite, hence the removal first. It also carries over the source's
// permissions, so write access is set explicitly: a read-only source tree would otherwise make the
// copies read-only too.
inline bool copyIn(const QString& from, const QString& to) {
  QFile::remove(to);
  return QFile::copy(from, to) && QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// Fills `dir`; false when a fixture of the project itself is missing. realFixtures: whether
// the tables from the shared real fixtures are there.
inline bool make(const QString& dir, bool& realFixtures) {
  const QString own = QStringLiteral(TABRIX_SOURCE_DIR "/tests/"), real = QStringLiteral(TABRIX_REAL_FIXTURES "/");
  bool ok = copyIn(own + "tools/fixtures/dos850.dbf", dir + "/ro.dbf") &&
            ::chmod(QFile::encodeName(dir + "/ro.dbf").constData(), 0444) == 0;
  // Once ok is false, the && skips the remaining copies.
  for (const char* f : {"keyalpha.db", "keyalpha.px", "blobs.db", "blobs.mb"})
    ok = ok && copyIn(own + "fixtures/paradox/" + f, dir + "/" + f);
  // Record 2's memo points past the end of the blob file.
  QFile db(dir + "/blobs.db");
  // ok is tested before open() because opening for ReadWrite would create a missing blobs.db.
  if (!ok || !db.open(QIODevice::ReadWrite)) return false;
  QByteArray s = db.readAll();
  // Both sizes are stored low byte first. The uint8_t casts matter where char is signed: a byte of
  // 0x80 or more would otherwise turn negative and spoil the sum.
  const int rs = uint8_t(s[0]) | (uint8_t(s[1]) << 8), hs = uint8_t(s[2]) | (uint8_t(s[3]) << 8);
  // Skips the file header, the 6-byte block header and the whole first record, then goes 5 bytes
  // into the second. With hs 2048 and rs 20 that is byte 2079.
  s[hs + 6 + rs + 2 + 1 + 2] = char(0x7F);
  db.seek(0);
  db.write(s);
  db.close();
  // The same keyed table under a sort order nobody knows.
  for (const char* ext : {".db", ".px"}) {
    QFile from(own + "fixtures/paradox/keyalpha" + ext), to(dir + "/unknown" + ext);
    if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::WriteOnly)) return false;
    // Both names have eight letters, so nothing after them in the file moves.
    to.write(from.readAll().replace("ANSIINTL", "ANSIXXXX"));
  }
  // A missing shared table only clears this flag; make() still returns true. The copying stops at
  // the first failure, so a false flag can go with a partly copied set.
  realFixtures = true;
  for (const char* f : {"php-xbase/foxpro/issue115.dbf", "php-xbase/foxpro/issue115.cdx", "paradoxdriver/joins/A.db",
                        "paradoxdriver/joins/A.PX", "paradoxdriver/joins/A.VAL", "paradoxdriver/joins/C.DB",
                        "paradoxdriver/joins/C.PX", "paradoxdriver/joins/C.VAL", "paradoxdriver/joins/C.X02",
                        "paradoxdriver/joins/C.Y02", "paradoxdriver/joins/C.X03", "paradoxdriver/joins/C.Y03"})
    realFixtures = realFixtures && copyIn(real + f, dir + "/" + QString(f).section('/', -1));
  return true;
}

}  // namespace refusals
