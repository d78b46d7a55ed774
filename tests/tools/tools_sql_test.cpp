// tabrix-sql, run as a program: CSV per RFC 4180, --count, --export, DELETE, errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLocale>
#include <QDate>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int code = -1;
  QString out, err;
};

class ToolTest : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tabrix-tool-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::path fx = fs::path(TABRIX_SOURCE_DIR) / "tests/tools/fixtures";
    fs::copy_file(fx / "listino.dbf", dir / "listino.dbf");
    fs::copy_file(fx / "listino.dbt", dir / "listino.dbt");
  }
  void TearDown() override { fs::remove_all(dir); }

  Outcome run(QStringList args, const QString& locale = "C.UTF-8") {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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
  Outcome r = run({d(), kSelect + " ORDER BY PREZZO DESC"});
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.isEmpty());
  const QString date1 = QLocale::c().toString(QDate(2004, 2, 29), QLocale::ShortFormat);
  const QString date2 = QLocale::c().toString(QDate(1995, 12, 25), QLocale::ShortFormat);
  QString expected = "NOME,PREZZO,DATA,OK,NOTA\r\n"
                     "\"Dado \"\"10\"\"\",1200," + date1 + ",No,(Memo)\r\n"
                     "\"Viti, bulloni\",1.5," + date2 + ",S\u00ec,(Memo)\r\n"
                     "Caff\u00e8,,,,(Memo)\r\n";
  EXPECT_EQ(r.out.toStdString(), expected.toStdString());
}

TEST_F(ToolTest, ExportIsTheSameWhateverTheLocale) {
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
  QStringList lines = it.out.split("\r\n");
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[1].startsWith("\"Viti, bulloni\",\"1,5\",25/12/95,")) << lines[1].toStdString();
}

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
  Outcome upd = run({d(), "  update listino SET PREZZO = 2 WHERE PREZZO < 2"});
  EXPECT_EQ(upd.code, 0) << upd.err.toStdString();
  EXPECT_EQ(upd.out, "2\n");
  EXPECT_EQ(run({"--export", d(), kSelect + " WHERE PREZZO = 2"}).out.toStdString(),
            "NOME,PREZZO,DATA,OK,NOTA\r\n\"Viti, bulloni\",2,1995-12-25,T,\"prima riga\nseconda \"\"riga\"\"\"\r\n"
            "Chiodi,2,,,scatola da 100\r\n");
  Outcome bad = run({d(), "UPDATE listino SET PREZZO = \"caro\""});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(bad.out.isEmpty());
}

TEST_F(ToolTest, AnErrorIsOneLineOnStandardErrorAndExitCodeOne) {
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
    EXPECT_EQ(r.err.count('\n'), 1);
  }
}

}  // namespace
