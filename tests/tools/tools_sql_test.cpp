// tabrix-sql, run as a program: CSV per RFC 4180, --count, --export, DELETE/INSERT/UPDATE,
// errors, output to a full device, and exports past unreadable values.
#include <gtest/gtest.h>

#include <QDir>
#include <unistd.h>

#include <QLocale>
#include <QDate>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int code = -1;
  QString out, err;
};

// Each test works on its own copy of a three-record price list with memos, so it may change the
// table freely. The fixtures further down build on this one and add their own tables to the same
// folder.
class ToolTest : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tabrix-tool-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    dir = ::mkdtemp(tmpl);
    fs::path fx = fs::path(TABRIX_SOURCE_DIR) / "tests/tools/fixtures";
    fs::copy_file(fx / "listino.dbf", dir / "listino.dbf");
    // The texts of NOTA live in this second file; the table cannot be exported whole without it.
    fs::copy_file(fx / "listino.dbt", dir / "listino.dbt");
  }
  void TearDown() override { fs::remove_all(dir); }

  // With a stdoutFile the output goes there and `out` comes back empty; exit code and error text
  // are then all there is to check.
  Outcome run(QStringList args, const QString& locale = "C.UTF-8", const QString& stdoutFile = {}) {
    QProcess p;
    if (!stdoutFile.isEmpty()) p.setStandardOutputFile(stdoutFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides LANG and the single LC_ variables, so this one is enough for the number and
    // date formats.
    env.insert("LC_ALL", locale);
    p.setProcessEnvironment(env);
    p.start(TABRIX_SQL_BIN, args);
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
  }
  QString d() const { return QString::fromStdString(dir.string()); }
};

const QString kSelect = "SELECT * FROM \"listino.dbf\"";

TEST_F(ToolTest, SelectPrintsCsvWithAHeaderRow) {
  // Without --export the values come out as shown to a user: dates in the locale's short form, No
  // and Sì, and (Memo) in place of a memo, even for Dado, whose memo the export below gives as
  // empty. Descending order puts the record without a price last.
  Outcome r = run({d(), kSelect + " ORDER BY PREZZO DESC"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.isEmpty());
  // The date texts are computed and not typed in, so they follow Qt's own short format.
  const QString date1 = QLocale::c().toString(QDate(2004, 2, 29), QLocale::ShortFormat);
  const QString date2 = QLocale::c().toString(QDate(1995, 12, 25), QLocale::ShortFormat);
  // A field is quoted when it holds a comma or a quote, and quotes inside are doubled: Dado "10"
  // becomes "Dado ""10""".
  QString expected = "NOME,PREZZO,DATA,OK,NOTA\r\n"
                     "\"Dado \"\"10\"\"\",1200," + date1 + ",No,(Memo)\r\n"
                     "\"Viti, bulloni\",1.5," + date2 + ",S\u00ec,(Memo)\r\n"
                     "Caff\u00e8,,,,(Memo)\r\n";
  EXPECT_EQ(r.out.toStdString(), expected.toStdString());
}

TEST_F(ToolTest, ExportIsTheSameWhateverTheLocale) {
  // Export form: table order, decimal point, ISO dates, T and F, memos in full. The line break
  // inside a memo stays a bare \n within the quotes, while records end in \r\n.
  const QString expected = QString::fromUtf8(
      "NOME,PREZZO,DATA,OK,NOTA\r\n"
      "\"Viti, bulloni\",1.5,1995-12-25,T,\"prima riga\nseconda \"\"riga\"\"\"\r\n"
      "\"Dado \"\"10\"\"\",1200,2004-02-29,F,\r\n"
      "Caff\u00e8,,,,breve\r\n");
  for (const QString loc : {"C.UTF-8", "it_IT.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(loc.toStdString());
    Outcome r = run({"--export", d(), kSelect}, loc);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.toStdString(), expected.toStdString());
  }
  // The shown form does follow the locale: an Italian decimal comma makes the field quoted.
  Outcome it = run({d(), kSelect + " WHERE PREZZO < 2"}, "it_IT.UTF-8");
  // Splitting at the line ends is sound here because this form prints no memo text, so each piece
  // is one record.
  QStringList lines = it.out.split("\r\n");
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[1].startsWith("\"Viti, bulloni\",\"1,5\",25/12/95,")) << lines[1].toStdString();
}

// The counts follow from the three records. Prices above 1 are 1.5 and 1200, and the empty one
// does not match: 2. Deleting OK = "N" takes Dado only, since an empty OK is not N: 2 left. With
// Chiodi at 0.25 added, prices below 2 are 1.5 and 0.25, again without the empty one: 2.
TEST_F(ToolTest, WritesPrintHowManyRecords) {
  Outcome c = run({"--count", d(), kSelect + " WHERE PREZZO > 1"});
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.out, "2\n");
  Outcome del = run({d(), "DELETE FROM \"listino.dbf\" WHERE OK = \"N\""});
  EXPECT_EQ(del.code, 0) << del.err.toStdString();
  EXPECT_EQ(del.out, "1\n");
  EXPECT_EQ(run({"--count", d(), kSelect}).out, "2\n");
  Outcome ins = run({d(), "INSERT INTO listino (NOME, PREZZO, NOTA) VALUES (\"Chiodi\", 0.25, \"scatola da 100\")"});
  EXPECT_EQ(ins.code, 0) << ins.err.toStdString();
  EXPECT_EQ(ins.out, "1\n");
  // Leading blanks and small letters must not hide what kind of statement this is.
  Outcome upd = run({d(), "  update listino SET PREZZO = 2 WHERE PREZZO < 2"});
  EXPECT_EQ(upd.code, 0) << upd.err.toStdString();
  EXPECT_EQ(upd.out, "2\n");
  // The inserted record comes last, and the columns the INSERT did not name are empty.
  EXPECT_EQ(run({"--export", d(), kSelect + " WHERE PREZZO = 2"}).out.toStdString(),
            "NOME,PREZZO,DATA,OK,NOTA\r\n\"Viti, bulloni\",2,1995-12-25,T,\"prima riga\nseconda \"\"riga\"\"\"\r\n"
            "Chiodi,2,,,scatola da 100\r\n");
  Outcome bad = run({d(), "UPDATE listino SET PREZZO = \"caro\""});
  EXPECT_EQ(bad.code, 1);
  // A refused UPDATE prints no count at all, not even 0.
  EXPECT_TRUE(bad.out.isEmpty());
  // The journal kept while the table was open goes with the run: nothing is left in the folder.
  EXPECT_FALSE(QDir(d()).entryList(QDir::Files).join(' ').contains("journal")) << QDir(d()).entryList().join(' ').toStdString();
}

TEST_F(ToolTest, AnErrorIsOneLineOnStandardErrorAndExitCodeOne) {
  // One case each for a value of the wrong type, a missing table, a table named through another
  // folder, a missing folder, a missing statement and two options that exclude each other.
  const std::vector<QStringList> cases = {
      {d(), kSelect + " WHERE NOME = 5"},
      {d(), "SELECT * FROM \"manca.dbf\""},
      {d(), "SELECT * FROM \"../listino.dbf\""},
      {"/nonexistent/dir", kSelect},
      {d()},
      {"--count", "--export", d(), kSelect},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    Outcome r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.startsWith("tabrix-sql: "));
    EXPECT_TRUE(r.err.endsWith("\n"));
    // Together with the closing \n this means exactly one line, for usage mistakes too.
    EXPECT_EQ(r.err.count('\n'), 1);
  }
}

TEST_F(ToolTest, OutputThatCannotBeWrittenIsAnError) {
  // On Linux every write to this device fails for lack of space; elsewhere there is nothing to
  // test with.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // A memo of 100 KB makes an export larger than the 64 KB written at a time.
  const QString big(100000, 'x');
  ASSERT_EQ(run({d(), "INSERT INTO listino (NOME, NOTA) VALUES (\"grande\", \"" + big + "\")"}).code, 0);
  // Large and small outputs both. A bare count is far below 64 KB, so the failure may show only
  // when the last buffer is written out, and the exit code has to wait for that. The DELETE
  // matches nothing but still has its 0 to print.
  const std::vector<QStringList> cases = {
      {"--export", d(), kSelect},
      {d(), kSelect + " WHERE PREZZO > 1"},
      {"--count", d(), kSelect},
      {d(), "UPDATE listino SET PREZZO = 3 WHERE NOME = \"grande\""},
      {d(), "DELETE FROM listino WHERE NOME = \"nessuno\""},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(' ').left(80).toStdString());
    Outcome r = run(args, "C.UTF-8", "/dev/full");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.toStdString(), "tabrix-sql: cannot write the output: No space left on device\n");
  }
}

// Exports with and without --bad-values=empty: stdout, the stderr lines, the exit code.
class BadValuesTest : public ToolTest {
 protected:
  // Splitting leaves an empty piece after the last line end; exactly one is dropped, so "a\n"
  // counts 1, an empty text 0, and a stray blank line still counts.
  QStringList lines(const QString& s) {
    QStringList l = s.split('\n');
    if (!l.isEmpty() && l.back().isEmpty()) l.pop_back();
    return l;
  }
};

TEST_F(BadValuesTest, ParadoxTableWithoutItsBlobFile) {
  const fs::path membre = fs::path(TABRIX_REAL_FIXTURES) / "paradoxReader/MEMBRE.DB";
  if (!fs::exists(membre)) GTEST_SKIP() << "no real fixtures";
  // Only the table is copied, not its .MB file, so each memo and picture stored there is
  // unreadable.
  fs::copy_file(membre, dir / "MEMBRE.DB");
  const QString sql = "SELECT * FROM \"MEMBRE.DB\"";
  Outcome plain = run({"--export", d(), sql});
  EXPECT_EQ(plain.code, 1);
  // Without the option the first unreadable value ends the export: one error line, and no part of
  // the table on standard output.
  EXPECT_TRUE(plain.out.isEmpty());
  EXPECT_EQ(lines(plain.err).size(), 1);
  EXPECT_TRUE(plain.err.contains("the blob file (.MB) is missing")) << plain.err.toStdString();

  Outcome r = run({"--export", "--bad-values=empty", d(), sql});
  // Three outcomes to tell apart: 0 for a complete export, 1 for a failure, 2 for an export that
  // ran to its end with some values written empty.
  EXPECT_EQ(r.code, 2);
  QStringList out = r.out.split("\r\n");
  ASSERT_EQ(out.size(), 8);  // header, 6 records, nothing after the last line end
  EXPECT_TRUE(out[1].startsWith("25,M0001,Monsieur,LEMAITRE,Francis,")) << out[1].toStdString();
  QStringList err = lines(r.err);
  // Six pictures and two memos make 8. The lines go by record and, within it, by field: records 2
  // and 3 have one line each, at 2 and 3, so record 4 begins at 4 with its memo.
  ASSERT_EQ(err.size(), 8);  // the memos of records 1 and 4, every picture
  EXPECT_TRUE(err[0].startsWith("tabrix-sql: record 1, field \"Memo\": ")) << err[0].toStdString();
  EXPECT_TRUE(err[1].startsWith("tabrix-sql: record 1, field \"Photo\": ")) << err[1].toStdString();
  EXPECT_TRUE(err[4].startsWith("tabrix-sql: record 4, field \"Memo\": ")) << err[4].toStdString();
  for (const QString& e : err) EXPECT_TRUE(e.endsWith("the blob file (.MB) is missing")) << e.toStdString();
  // The count reads no values.
  Outcome c = run({"--count", "--bad-values=empty", d(), sql});
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.out, "6\n");
  EXPECT_TRUE(c.err.isEmpty());
}

TEST_F(BadValuesTest, DbfWithoutItsMemoFileAndANumberOfGarbage) {
  if (std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") != 0) GTEST_SKIP() << "python3-dbf is needed";
  // 30 records with memos, by python3-dbf; then the memo file goes and record 3's number is garbage.
  const std::string made = "/usr/bin/python3 -c \"import dbf\n"
                           "t = dbf.Table('" + (dir / "molti.dbf").string() + "', 'NOME C(10); PREZZO N(8,2); NOTA M', dbf_type='db3')\n"
                           "t.open(dbf.READ_WRITE)\n"
                           "for i in range(30): t.append(('r%d' % i, i * 1.5, 'nota %d' % i))\n"
                           "t.close()\"";
  ASSERT_EQ(std::system(made.c_str()), 0);
  const QString sql = "SELECT * FROM molti";
  // While the table is still whole the option must change nothing: exit code 0 and no message.
  Outcome clean = run({"--export", "--bad-values=empty", d(), sql});
  EXPECT_EQ(clean.code, 0);
  EXPECT_TRUE(clean.err.isEmpty()) << clean.err.toStdString();
  EXPECT_TRUE(clean.out.contains("r3,4.5,nota 3\r\n"));

  {
    std::fstream f(dir / "molti.dbf", std::ios::in | std::ios::out | std::ios::binary);
    // A dBASE header gives its own length in bytes 8 and 9 and the record length in bytes 10 and
    // 11, low byte first. They are read as unsigned so that values over 127 do not turn negative.
    f.seekg(0);
    unsigned char h[12];
    f.read(reinterpret_cast<char*>(h), 12);
    const int header = h[8] | h[9] << 8, record = h[10] | h[11] << 8;
    // Past the header and 3 whole records, then 1 byte for the deletion mark and 10 for NOME.
    f.seekp(header + 3 * record + 1 + 10);  // record 4 (1-based), PREZZO
    // Exactly the 8 bytes of PREZZO N(8,2) are written; one more would run into the memo reference
    // behind it. The block then closes the file before the next run reads it.
    f.write("  12x?4#!", 8);
  }
  Outcome plain = run({"--export", d(), sql});
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(lines(plain.err).size(), 1);
  Outcome num = run({"--export", "--bad-values=empty", d(), sql});
  EXPECT_EQ(num.code, 2);
  // Only the bad value goes empty: the name before it and the memo after it are still printed.
  EXPECT_TRUE(num.out.contains("\r\nr3,,nota 3\r\n")) << num.out.toStdString();
  ASSERT_EQ(lines(num.err).size(), 1);
  EXPECT_TRUE(num.err.startsWith("tabrix-sql: record 4, field \"PREZZO\": ")) << num.err.toStdString();

  // From here on both faults are present, the bad number and the missing memos.
  fs::remove(dir / "molti.dbt");
  Outcome plainMemo = run({"--export", d(), sql});
  EXPECT_EQ(plainMemo.code, 1);
  EXPECT_TRUE(plainMemo.out.isEmpty());
  EXPECT_TRUE(plainMemo.err.contains("memo file is missing")) << plainMemo.err.toStdString();
  Outcome r = run({"--export", "--bad-values=empty", d(), sql});
  EXPECT_EQ(r.code, 2);
  QStringList out = r.out.split("\r\n");
  // The header, 30 records and the empty piece after the last line end.
  ASSERT_EQ(out.size(), 32);
  EXPECT_EQ(out[1], "r0,0,");
  EXPECT_EQ(out[4], "r3,,");
  // 31 values replaced: twenty named, then how many more.
  QStringList err = lines(r.err);
  ASSERT_EQ(err.size(), 21);
  EXPECT_TRUE(err[0].startsWith("tabrix-sql: record 1, field \"NOTA\": ")) << err[0].toStdString();
  EXPECT_TRUE(err[3].startsWith("tabrix-sql: record 4, field \"PREZZO\": ")) << err[3].toStdString();
  EXPECT_TRUE(err[19].startsWith("tabrix-sql: record 19, field \"NOTA\": ")) << err[19].toStdString();
  EXPECT_EQ(err[20], "tabrix-sql: 11 more values could not be read and were written empty");
}

TEST_F(BadValuesTest, OptionMistakesAreUsageErrors) {
  // An unknown value, and a known one without --export, which it needs.
  for (const QStringList& args : {QStringList{"--bad-values=skip", "--export", d(), kSelect},
                                  QStringList{"--bad-values=empty", d(), kSelect}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(lines(r.err).size(), 1);
  }
  // The strict behaviour may also be asked for by name.
  Outcome ok = run({"--export", "--bad-values=error", d(), kSelect});
  EXPECT_EQ(ok.code, 0);
  Outcome help = run({"--help"});
  // Help that was asked for is a normal result: standard output, exit code 0.
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.err.isEmpty());
  EXPECT_TRUE(help.out.startsWith("usage: tabrix-sql [--count | --export [--bad-values=empty]] [--codepage N] DIR STATEMENT\n"));
  EXPECT_TRUE(help.out.contains("--bad-values=empty  with --export"));
}

}  // namespace

// Two tabrix-sql DELETEs of disjoint groups at once on one keyed Paradox table (made by pxlib):
// every targeted record goes, no other, none twice, whichever program gets the lock first.
TEST_F(ToolTest, TwoDeletesAtOnceOnAKeyedParadoxTable) {
#ifndef TABRIX_PX_TOOL
  GTEST_SKIP() << "pxlib is not installed";
#else
  const QString db = d() + "/big.db", px = d() + "/big.px";
  QProcess gen;
  // Makes a keyed table of 60000 records.
  gen.start(TABRIX_PX_TOOL, {"genkeyed", db, px, "60000"});
  ASSERT_TRUE(gen.waitForFinished(60000));
  ASSERT_EQ(gen.exitCode(), 0);
  // Returns without waiting, so that the second program starts while the first may still be at
  // work.
  auto start = [&](QProcess& p, const QString& where) {
    p.start(TABRIX_SQL_BIN, {d(), "DELETE FROM \"big.db\" WHERE " + where});
  };
  // Each group spreads over every block, so each change rewrites most of the table.
  QProcess a, b;
  // The ID ranges overlap between 20000 and 40000, so both programs change the same stretch of the
  // table, though never the same record.
  start(a, "CITY = \"Roma\" AND ID < 40000");
  start(b, "CITY = \"Napoli\" AND ID > 20000");
  ASSERT_TRUE(a.waitForFinished(60000));
  ASSERT_TRUE(b.waitForFinished(60000));
  EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
  EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();
  // IDs 1..60000, CITY cycles Roma, Milano, Napoli, ... from ID 1.
  int roma = 0, napoli = 0;
  // Worked out apart from the program. Roma has the IDs 1, 7, ... 39997 and Napoli 20001, 20007,
  // ... 59997: 6667 records each. A count above that would mean a record deleted twice or one too
  // many.
  for (int id = 1; id <= 60000; ++id) {
    if ((id - 1) % 6 == 0 && id < 40000) ++roma;
    if ((id - 1) % 6 == 2 && id > 20000) ++napoli;
  }
  EXPECT_EQ(a.readAllStandardOutput().trimmed().toInt(), roma);
  EXPECT_EQ(b.readAllStandardOutput().trimmed().toInt(), napoli);
  Outcome all = run({"--export", d(), "SELECT * FROM \"big.db\" ORDER BY ID"});
  ASSERT_EQ(all.code, 0) << all.err.toStdString();
  QStringList lines = all.out.split("\r\n", Qt::SkipEmptyParts);
  // The first line holds the column names.
  lines.removeFirst();
  std::vector<int> expect, got;
  for (int id = 1; id <= 60000; ++id)
    if (!(((id - 1) % 6 == 0 && id < 40000) || ((id - 1) % 6 == 2 && id > 20000))) expect.push_back(id);
  for (const QString& l : lines) got.push_back(l.section(',', 0, 0).toInt());
  // Compares the IDs themselves and not just their number, so a wrong record gone in place of a
  // right one is noticed.
  EXPECT_EQ(got, expect);
  // pxlib reads the same records.
  QProcess dump;
  dump.start(TABRIX_PX_TOOL, {"dump", db});
  ASSERT_TRUE(dump.waitForFinished(60000));
  ASSERT_EQ(dump.exitCode(), 0);
  std::vector<int> seen;
  for (const QString& l : QString::fromUtf8(dump.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
    if (!l.startsWith("records ") && !l.startsWith("field ")) seen.push_back(l.section('|', 0, 0).toInt());
  // Sorted because the order of the dump is not what is being tested.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expect);
#endif
}

namespace {

// --check and --reindex on a copy of a table whose index another program left stale.
class IndexToolTest : public ToolTest {
 protected:
  void SetUp() override {
    // Has to come first, since it makes the folder the copies go into.
    ToolTest::SetUp();
    src = fs::path(TABRIX_REAL_FIXTURES).parent_path() / "fixtures-index/cdx-people";
    // A skip inside SetUp also keeps the test body from running.
    if (!fs::exists(src)) GTEST_SKIP() << "fixtures-index absent";
    for (const char* n : {"people.dbf", "people.cdx"}) {
      fs::copy_file(src / n, dir / n);
      // A copy takes over the permissions of its source, which may be read-only, and the tests
      // write to these files.
      fs::permissions(dir / n, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  fs::path src;
};

// First the index as it came, then the table changed behind its back, then the repair. The table
// is named as people, PEOPLE.DBF and people.dbf on the way: the ending may be left out and the
// case does not matter.
TEST_F(IndexToolTest, CheckTellsAStaleIndexAndReindexMendsIt) {
  Outcome r = run({"--check", d(), "people"});
  EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
  EXPECT_TRUE(r.out.isEmpty());

  // Another program renames the first record without touching the index.
  std::string bytes;
  {
    std::ifstream in(dir / "people.dbf", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The header length, low byte first; the first record starts there. Without the casts a char
  // over 127 could count as negative.
  const size_t first = size_t(uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8);
  // The 1 steps over the deletion mark. Six letters replace six, so the file keeps its size and
  // only the key of the record changes.
  bytes.replace(first + 1, 6, "Zzzzzz");
  // The unnamed stream closes at the end of this statement, so the next run finds the complete
  // file.
  std::ofstream(dir / "people.dbf", std::ios::binary) << bytes;
  r = run({"--check", d(), "PEOPLE.DBF"});
  // A stale index is a finding and not a breakdown: exit code 1, with the lines on standard
  // output.
  EXPECT_EQ(r.code, 1);
  QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  for (const QString& l : lines) EXPECT_TRUE(l.contains("people.cdx, tag ")) << l.toStdString();
  EXPECT_TRUE(r.out.contains("tag NAME")) << r.out.toStdString();

  r = run({"--reindex", d(), "people.dbf"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_FALSE(fs::exists(dir / "people.dbf-journal"));
  r = run({"--check", d(), "people.dbf"});
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  std::string after;
  {
    std::ifstream in(dir / "people.dbf", std::ios::binary);
    after.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Compared with the changed bytes, Zzzzzz included: the index is brought into line with the
  // records, not the other way round.
  EXPECT_EQ(after, bytes);  // the table itself is not written
}

TEST_F(IndexToolTest, CheckAndReindexArgumentsAndMissingTables) {
  struct Case {
    QStringList args;
    const char* err;
  } cases[] = {
      {{"--check", d()}, "usage"},
      {{"--check", "--reindex", d(), "people"}, "two runs"},
      {{"--check", "--count", d(), "people"}, "usage"},
      {{"--check", d(), "nothere"}, "not found"},
      {{"--reindex", d(), "../people.dbf"}, "without a folder"},
      {{"--check", d(), "listino.dbt"}, "only dBASE-family"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
  }
}

}  // namespace
