// tabrix-sql and what the user chose: the code page of unmarked tables (setting, --codepage, an
// override that disagrees with a table's own mark) and the language of its messages.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "../support/refusal_tables.h"

namespace {

// The code starts at -1, which no test here accepts as a result.
struct Outcome {
  int code = -1;
  QString out, err;
};

// Each test gets one folder for its tables and one that stands in for the user's configuration.
// The second starts empty, so a test begins without a setting, and one it writes stays in force
// for its later runs. Both folders go with the fixture.
class CodePageTool : public ::testing::Test {
 protected:
  QTemporaryDir dir, config;
  void SetUp() override {
    // Copies, because the tests delete from them. The two tables give the same text when read
    // rightly; dos850.dbf names no code page, dos850m.dbf names 850.
    for (const char* f : {"dos850.dbf", "dos850m.dbf"})
      ASSERT_TRUE(QFile::copy(QStringLiteral(TABRIX_SOURCE_DIR "/tests/tools/fixtures/") + f, dir.filePath(f)));
  }
  // Replaces the whole file, so a second call leaves nothing of the first. The path has to match
  // the XDG_CONFIG_HOME that run() sets, and the file is closed on return, before the program can
  // read it.
  void setting(const QByteArray& ini) {
    QDir().mkpath(config.filePath("Tabrix"));
    QFile f(config.filePath("Tabrix/tabrix.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ini);
  }
  // Runs the program in the machine's environment with language and settings pinned, and gives
  // back exit code, output and errors.
  Outcome run(QStringList args, const QString& locale = "C.UTF-8") {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LANGUAGE can outrank LC_ALL in the choice of message language, so a value from the
    // developer's session would upset the language tests.
    env.remove("LANGUAGE");
    env.insert("LC_ALL", locale);
    env.insert("LANG", locale);
    // Keeps the settings of whoever runs the tests out of the result.
    env.insert("XDG_CONFIG_HOME", config.path());
    p.setProcessEnvironment(env);
    p.start(TABRIX_SQL_BIN, args);
    // EXPECT and not ASSERT, since gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
  }
  // Options in `before` go ahead of --export. The export form is used because it does not vary
  // with the locale, so one expected text serves all.
  Outcome select(const char* table, QStringList before = {}) {
    return run(before << "--export" << dir.path() << QStringLiteral("SELECT * FROM %1").arg(table));
  }
};

const QString kRight = QString::fromUtf8("CITTA,NOTA\r\nForlì,perché\r\nCantù,Ça va\r\n");

TEST_F(CodePageTool, UnmarkedTableReadWithTheSettingOrTheOption) {
  const Outcome plain = select("dos850");  // no setting: Windows-1252, wrong letters
  EXPECT_EQ(plain.code, 0) << plain.err.toStdString();
  EXPECT_NE(plain.out, kRight);

  setting("[Tables]\nCodePage=850\n");
  const Outcome set = select("dos850");
  EXPECT_EQ(set.code, 0) << set.err.toStdString();
  EXPECT_EQ(set.out, kRight);
  // A setting the program can use is taken without a word, unlike the cp850 further down.
  EXPECT_TRUE(set.err.isEmpty()) << set.err.toStdString();

  setting("[Tables]\nCodePage=437\n");  // the option wins over the setting
  const Outcome opt = select("dos850", {"--codepage", "850"});
  EXPECT_EQ(opt.code, 0) << opt.err.toStdString();
  EXPECT_EQ(opt.out, kRight);

  // The table stays writable: it names no page that the choice contradicts.
  const Outcome del = run({"--codepage", "850", dir.path(), "DELETE FROM dos850 WHERE CITTA = \"Cantù\""});
  EXPECT_EQ(del.code, 0) << del.err.toStdString();
  // The key is typed in UTF-8 and the table is kept in page 850, so a count of 1 also shows that
  // the key was matched as the same letters.
  EXPECT_EQ(del.out.trimmed(), "1");
}

// Reading through another page than the table's mark is allowed, writing is refused, and the
// message names both pages.
TEST_F(CodePageTool, OverrideAgainstTheTablesMarkIsReadOnly) {
  const Outcome read = select("dos850m", {"--codepage", "437"});
  EXPECT_EQ(read.code, 0) << read.err.toStdString();
  // Compared only as far as the plain letters go; the next one depends on the page chosen.
  EXPECT_TRUE(read.out.startsWith("CITTA,NOTA\r\nForl")) << read.out.toStdString();

  const Outcome del = run({"--codepage", "437", dir.path(), "DELETE FROM dos850m"});
  EXPECT_EQ(del.code, 1);
  EXPECT_TRUE(del.err.contains("850") && del.err.contains("437")) << del.err.toStdString();
  // The refused DELETE had no WHERE and would have emptied the table; both records are still
  // there, and the mark alone gives the right letters.
  EXPECT_EQ(select("dos850m").out, kRight);

  // Agreeing with the mark changes nothing: the table is writable.
  const Outcome same = run({"--codepage", "850", dir.path(), "DELETE FROM dos850m WHERE CITTA = \"Cantù\""});
  EXPECT_EQ(same.code, 0) << same.err.toStdString();
  EXPECT_EQ(same.out.trimmed(), "1");
}

TEST_F(CodePageTool, BadValuesAreNamed) {
  const struct {
    QStringList args;
    const char* inErr;
  } cases[] = {
      {{"--codepage", "12345"}, "--codepage"},
      {{"--codepage", "many"}, "--codepage"},
      {{"--codepage"}, "--codepage"},
  };
  for (const auto& c : cases) {
    // The folder always follows the options, so in the third case, where --codepage has no number,
    // the folder's path stands in its place and is refused as a value.
    const Outcome o = run(QStringList(c.args) << dir.path() << "SELECT * FROM dos850");
    EXPECT_EQ(o.code, 1) << c.args.join(' ').toStdString();
    EXPECT_TRUE(o.err.contains(c.inErr)) << o.err.toStdString();
  }
  setting("[Tables]\nCodePage=cp850\n");  // a setting the program cannot use: said, then 1252
  // A bad option ends the run, a bad setting only gives a message. The marked table is used so
  // that the text does not hang on the fallback page.
  const Outcome o = select("dos850m");
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(o.err.contains("CodePage=cp850")) << o.err.toStdString();
  EXPECT_EQ(o.out, kRight);  // the table's own mark still counts
}

TEST_F(CodePageTool, MessagesInTheUsersLanguage) {
  QFile f(dir.filePath("ROTTO.DBF"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("non una tabella");
  // Closed before the run: until then the bytes may still sit in the buffer, out of another
  // process's sight.
  f.close();
  const QString prefix = "tabrix-sql: " + dir.filePath("ROTTO.DBF");
  // The language decides, not the country: it_CH gets Italian as it_IT does, and de_DE, without a
  // translation here, falls back to English.
  const struct {
    const char* locale;
    const char* text;
  } cases[] = {{"C", ": file too short"},
               {"C.UTF-8", ": file too short"},
               {"de_DE.UTF-8", ": file too short"},
               {"it_IT.UTF-8", ": file danneggiato: file troppo corto"},
               {"it_CH.UTF-8", ": file danneggiato: file troppo corto"}};
  for (const auto& c : cases) {
    const Outcome o = run({dir.path(), "SELECT * FROM \"ROTTO.DBF\""}, c.locale);
    EXPECT_EQ(o.code, 1) << c.locale;
    // Only the beginning is compared, because the message goes on with details.
    EXPECT_TRUE(o.err.startsWith(prefix + c.text)) << c.locale << ": " << o.err.toStdString();
  }
}

// The same failures under LANG=C speak English, word for word as before, and Italian under an
// Italian locale; an encrypted Paradox table says so in English.
TEST_F(CodePageTool, RealFailuresInEachLanguage) {
  QFile f(dir.filePath("rotto.dbf"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("xx");
  f.close();
  const QString encrypted = QStringLiteral(TABRIX_REAL_FIXTURES "/paradoxdriver/encrypt/encrypted.db");
  // False when the fixture is absent or cannot be copied; then only the encrypted case is passed
  // over.
  const bool haveEncrypted = QFile::exists(encrypted) && QFile::copy(encrypted, dir.filePath("encrypted.db"));
  // The figures in the messages can be worked out from the input: the new CITTA has 39 letters and
  // blanks against 20 in the field, rotto.dbf holds 2 bytes, and in the WHERE statement the 5 is
  // character 36, counted from 1.
  const struct {
    const char* sql;
    QString english, italian;  // an empty Italian text: not checked
  } cases[] = {
      {"UPDATE dos850 SET CITTA = \"Una citta dal nome davvero troppo lungo\"",
       dir.filePath("dos850.dbf") + ": field CITTA: the text is 39 bytes long, the field holds 20",
       dir.filePath("dos850.dbf") + ": campo CITTA: il testo è lungo 39 byte, il campo ne contiene 20"},
      {"SELECT * FROM rotto.dbf", dir.filePath("rotto.dbf") + ": file too short for a dBASE table header (2 bytes)",
       dir.filePath("rotto.dbf") +
           ": file danneggiato: file troppo corto per l'intestazione di una tabella dBASE (2 byte)"},
      {"SELECT * FROM dos850 WHERE CITTA = 5",
       "Statement error at character 36: field \"CITTA\" holds text: write the value in double quotes, not 5",
       "Errore nell'istruzione al carattere 36: il campo \"CITTA\" contiene testo: scrivere il valore tra "
       "virgolette, non 5"},
      {"SELECT * FROM encrypted.db",
       dir.filePath("encrypted.db") +
           ": the table is password-protected (encrypted); it cannot be read without its password",
       QString()},
  };
  for (const auto& c : cases) {
    if (QString(c.sql).contains("encrypted") && !haveEncrypted) continue;
    const Outcome en = run({dir.path(), c.sql}, "C");
    EXPECT_EQ(en.code, 1) << c.sql;
    // The whole of standard error is compared, less the line end, so a second line would fail too.
    EXPECT_EQ(en.err.trimmed().toStdString(), ("tabrix-sql: " + c.english).toStdString());
    if (c.italian.isEmpty()) continue;
    const Outcome it = run({dir.path(), c.sql}, "it_IT.UTF-8");
    EXPECT_EQ(it.err.trimmed().toStdString(), ("tabrix-sql: " + c.italian).toStdString());
  }
}

// Why a table refuses a statement: word for word in English under LANG=C, in Italian under an
// Italian locale, reasons inside reasons included.
TEST_F(CodePageTool, RefusalReasonsInEachLanguage) {
  // Set by make(): tells whether the real tables are there. Cases that need them are passed over
  // otherwise, and so is the --check part at the end.
  bool real = false;
  ASSERT_TRUE(refusals::make(dir.path(), real));
  for (const refusals::Case& c : refusals::cases()) {
    if (c.needsRealFixtures && !real) continue;
    QStringList args{dir.path(), c.sql};
    if (QString(c.sql).startsWith("SELECT")) args.prepend("--export");  // every value read whole
    for (const auto& [locale, text] : {std::pair{"C", c.english}, std::pair{"it_IT.UTF-8", c.italian}}) {
      const Outcome o = run(args, locale);
      EXPECT_EQ(o.code, 1) << c.what << ", " << locale;
      // The folder is handed over because its path is new in each run.
      EXPECT_EQ(o.err.trimmed().toStdString(), ("tabrix-sql: " + refusals::expected(text, dir.path())).toStdString())
          << c.what << ", " << locale;
    }
  }
  // What --check finds, in the same two languages.
  if (!real) return;
  const struct {
    const char* locale;
    QString first;
  } checks[] = {
      {"C", "issue115.cdx, tag COD: 1 entries for 9 records that belong in it (the index is out of date)"},
      {"it_IT.UTF-8", "issue115.cdx, tag COD: voci presenti 1, record che gli appartengono 9 (l'indice non è aggiornato)"},
  };
  for (const auto& c : checks) {
    // What --check finds goes to standard output, not to the error stream, and still gives exit
    // code 1. Only the first line is compared.
    const Outcome o = run({"--check", dir.path(), "issue115"}, c.locale);
    EXPECT_EQ(o.code, 1) << c.locale;
    EXPECT_EQ(o.out.section('\n', 0, 0).toStdString(), (dir.path() + "/" + c.first).toStdString());
  }
}

}  // namespace
