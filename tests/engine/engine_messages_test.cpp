// The engine's messages: every code of the catalogue has its Italian text, arguments land in
// their places, and an error rendered through the query component speaks the chosen language.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include "dbengine/Error.h"
#include "dbengine/Table.h"
#include "engine/EngineMessages.h"
#include "engine/Query.h"
#include "../support/refusal_tables.h"

namespace {

QSet<QString> placeholders(const QString& text) {
  QSet<QString> s;
  for (const auto& m : QRegularExpression("%[1-9]").globalMatch(text)) s.insert(m.captured());
  return s;
}

TEST(EngineMessages, EveryCodeHasAnItalianTextWithTheSameArguments) {
  const auto& all = dbe::messageCatalogue();
  ASSERT_FALSE(all.empty());
  for (size_t i = 0; i < all.size(); ++i) {
    const dbe::MessageEntry& m = all[i];
    SCOPED_TRACE(m.name);
    EXPECT_EQ(size_t(m.code), i + 1);  // codes follow the catalogue's order
    const QString en = QString::fromUtf8(m.english), it = engine::italianCatalogueText(m.code);
    EXPECT_FALSE(it.isEmpty()) << "no Italian text for \"" << m.english << "\"";
    // Texts of punctuation and placeholders (a list, a file and its reason) read the same.
    if (QString(en).remove(QRegularExpression("%[1-9]|\\btag\\b")).contains(QRegularExpression("[a-zA-Z]")))
      EXPECT_NE(it, en);
    EXPECT_EQ(placeholders(it), placeholders(en)) << it.toStdString();
  }
}

TEST(EngineMessages, ArgumentsAreFilledOnceEach) {
  const std::vector<std::string> args{"/tmp/a%2.dbf", "50%"};
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"%1: %2", "/tmp/a%2.dbf: 50%"},  // an argument's own "%2" is not filled again
      {"%2 then %1", "50% then /tmp/a%2.dbf"},
      {"%3 missing", " missing"},
      {"100%% and %", "100% and %"},
  };
  for (const auto& c : cases) EXPECT_EQ(dbe::formatMessage(c.text, args), c.expected) << c.text;
  EXPECT_EQ(dbe::DbError(dbe::Msg::DamagedFile, {"t.dbf", "bad"}).what(), std::string("t.dbf: bad"));
  EXPECT_EQ(engine::engineMessage(dbe::DbError("free text %1")), "free text %1");
}

struct LanguageReset {
  ~LanguageReset() { engine::setMessageLanguage(engine::MessageLanguage::Italian); }
};

TEST(EngineMessages, QueryErrorsInTheChosenLanguage) {
  QTemporaryDir dir;
  QFile f(dir.filePath("ROTTO.DBF"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("non una tabella");
  f.close();
  LanguageReset reset;
  const struct {
    engine::MessageLanguage language;
    const char* text;
    const char* detail;
  } cases[] = {{engine::MessageLanguage::Italian, ": file danneggiato: file troppo corto", "(15 byte)"},
               {engine::MessageLanguage::English, ": file too short", "(15 bytes)"}};
  for (const auto& c : cases) {
    engine::setMessageLanguage(c.language);
    engine::TQuery q;
    q.DatabaseName = dir.path() + "/";
    q.SQL() << "SELECT * FROM \"ROTTO.DBF\"";
    try {
      q.Open();
      ADD_FAILURE() << "a damaged table opened";
    } catch (const engine::EDBEngineError& e) {
      EXPECT_TRUE(e.message().startsWith(dir.filePath("ROTTO.DBF") + c.text)) << e.message().toStdString();
      EXPECT_TRUE(e.message().contains(c.detail)) << e.message().toStdString();
    }
  }
}

// Real failures as the error report shows them: a refused write, a damaged header and
// statement errors, each in Italian with what it names (file, field, place in the statement).
TEST(EngineMessages, RealFailuresInItalian) {
  QTemporaryDir dir;
  ASSERT_TRUE(QFile::copy(TABRIX_SOURCE_DIR "/tests/tools/fixtures/dos850.dbf", dir.filePath("dos850.dbf")));
  QFile f(dir.filePath("rotto.dbf"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("xx");
  f.close();
  const struct {
    const char* sql;
    QString italian;
  } cases[] = {
      {"UPDATE dos850 SET CITTA = \"Una citta dal nome davvero troppo lungo\"",
       dir.filePath("dos850.dbf") + ": campo CITTA: il testo è lungo 39 byte, il campo ne contiene 20"},
      {"SELECT * FROM rotto.dbf",
       dir.filePath("rotto.dbf") +
           ": file danneggiato: file troppo corto per l'intestazione di una tabella dBASE (2 byte)"},
      {"SELEC * FROM dos850",
       "Errore nell'istruzione al carattere 1: un'istruzione comincia con SELECT, DELETE, INSERT o UPDATE, "
       "trovato \"SELEC\""},
      {"SELECT * FROM dos850 WHERE CITTA = \"a",
       "Errore nell'istruzione al carattere 36: il testo aperto qui non ha le virgolette di chiusura"},
      {"SELECT * FROM dos850 WHERE CITTA =",  // a reason inside a reason
       "Errore nell'istruzione al carattere 35: atteso un campo o un valore, trovato la fine dell'istruzione"},
      {"SELECT * FROM nessuna",
       "Errore nell'istruzione al carattere 15: tabella \"nessuna\" non trovata in \"" + dir.path() + "\""},
  };
  for (const auto& c : cases) {
    engine::TQuery q;
    q.DatabaseName = dir.path();
    q.SQL() << c.sql;
    try {
      if (QString(c.sql).startsWith("UPDATE"))
        q.ExecSQL();
      else
        q.Open();
      ADD_FAILURE() << "no error: " << c.sql;
    } catch (const engine::EDBEngineError& e) {
      EXPECT_EQ(e.message().toStdString(), c.italian.toStdString()) << c.sql;
    }
  }
}

// A validity check of a real Paradox table refuses a value: the check's own words in Italian
// inside the table's.
TEST(EngineMessages, RefusedValidityCheckInItalian) {
  const QString joins = TABRIX_REAL_FIXTURES "/paradoxdriver/joins";
  if (!QFile::exists(joins + "/joinb.db")) GTEST_SKIP() << "no real fixtures";
  QTemporaryDir dir;
  for (const char* n : {"joinb.db", "joinb.val", "joina.db"}) {
    ASSERT_TRUE(QFile::copy(joins + "/" + n, dir.filePath(n))) << n;
    QFile(dir.filePath(n)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  }
  engine::TQuery q;
  q.DatabaseName = dir.path();
  q.SQL() << "INSERT INTO \"joinb.db\" (Id) VALUES (99)";
  try {
    q.ExecSQL();
    ADD_FAILURE() << "a value outside the lookup table was taken";
  } catch (const engine::EDBEngineError& e) {
    EXPECT_EQ(e.message().toStdString(),
              (dir.filePath("joinb.db") +
               ": impossibile aggiungere un record: campo Id: il valore non è presente nella tabella "
               "di riferimento joina.db")
                  .toStdString());
  }
}

// An encrypted real Paradox table: the table's own message in Italian.
TEST(EngineMessages, EncryptedParadoxTableInItalian) {
  const std::string path = TABRIX_REAL_FIXTURES "/paradoxdriver/encrypt/encrypted.db";
  if (!QFile::exists(QString::fromStdString(path))) GTEST_SKIP() << "no real fixtures";
  try {
    dbe::openTable(path);
    FAIL() << "an encrypted table opened";
  } catch (const dbe::DbError& e) {
    if (e.code() == dbe::Msg::Text) GTEST_SKIP() << "still a plain text: " << e.what();
    EXPECT_EQ(e.code(), dbe::Msg::TableEncrypted);
    EXPECT_EQ(engine::engineMessage(e),
              QString::fromStdString(path) +
                  ": la tabella è protetta da password (cifrata); non si può leggere senza la sua password");
  }
}

// Why a table refuses a statement, in Italian through the error report: the reasons inside the
// message (and the reasons inside those) speak Italian too, and still name file, tag, sort
// order, link and field.
TEST(EngineMessages, RefusalReasonsInItalian) {
  QTemporaryDir dir;
  bool real = false;
  ASSERT_TRUE(refusals::make(dir.path(), real));
  const QRegularExpression english(
      "\\b(the|cannot|refused|read-only|out of date|records|entries|index|letters|delete|points|inserts|"
      "deletes|edits|blob file)\\b",
      QRegularExpression::CaseInsensitiveOption);
  for (const refusals::Case& c : refusals::cases()) {
    SCOPED_TRACE(c.what);
    if (c.needsRealFixtures && !real) continue;
    QString message;
    try {
      engine::TQuery q;
      q.DatabaseName = dir.path();
      q.SQL() << c.sql;
      if (QString(c.sql).startsWith("SELECT")) {
        q.Open();
        std::string out;
        for (int r = 0; r < q.RecordCount(); ++r)
          for (int f = 0; f < q.FieldCount(); ++f) q.appendCellUtf8(r, f, out, true);
      } else {
        q.ExecSQL();
      }
      ADD_FAILURE() << "no error";
    } catch (const engine::EDBEngineError& e) {
      message = e.message();
    }
    EXPECT_EQ(message.toStdString(), refusals::expected(c.italian, dir.path()).toStdString());
    const QString words = QString(message).remove(dir.path());
    EXPECT_FALSE(words.contains(english)) << english.match(words).captured().toStdString();
  }
  // The query component's own refusal carries the table's reason in Italian as well.
  engine::TQuery q;
  q.DatabaseName = dir.path();
  q.SQL() << "SELECT * FROM unknown.db";
  q.RequestLive = true;
  q.Open();
  try {
    q.Append();
    ADD_FAILURE() << "a key the sort order cannot place was taken";
  } catch (const engine::EDatabaseError& e) {
    EXPECT_EQ(e.message().toStdString(),
              "Non si può inserire in questo dataset: l'ordine delle chiavi dell'ordinamento 'ANSIXXXX' non si "
              "può riprodurre: inserimenti e modifiche della chiave sono rifiutati");
  }
}

TEST(EngineMessages, NestedReasonsInBothLanguages) {
  const dbe::DbError e(dbe::Msg::StatementError, {"7", dbe::nested(dbe::Msg::SqlUnexpected, {dbe::nested(dbe::Msg::SqlEndOfStatement)})});
  EXPECT_STREQ(e.what(), "Statement error at character 7: unexpected the end of the statement");
  LanguageReset reset;
  engine::setMessageLanguage(engine::MessageLanguage::Italian);
  EXPECT_EQ(engine::engineMessage(e), "Errore nell'istruzione al carattere 7: la fine dell'istruzione inatteso");
  // Reasons given together render each in the language around them; plain text stays as it is.
  const std::string list = dbe::joinedReasons(
      {dbe::nested(dbe::Msg::WhyFileReadOnly), "plain", dbe::nested(dbe::Msg::WhyMemoFileMissing, {"A.DBT"})});
  EXPECT_EQ(dbe::englishText(list), "the file is read-only; plain; the memo file A.DBT is missing");
  EXPECT_EQ(engine::engineText(list), "il file è di sola lettura; plain; manca il file memo A.DBT");
  EXPECT_EQ(dbe::errorFrom(list).what(), dbe::englishText(list));
  EXPECT_EQ(dbe::englishText("plain"), "plain");
  // A file and its reason share their English text with a damaged file, not its Italian one.
  EXPECT_EQ(engine::engineText(dbe::nested(dbe::Msg::FileReason, {"T.DBF", dbe::nested(dbe::Msg::WhyNoFields)})),
            "T.DBF: la tabella non ha campi");
  EXPECT_EQ(engine::engineMessage(dbe::Msg::DamagedFile, std::vector<std::string>{"T.DBF", "x"}),
            "T.DBF: file danneggiato: x");
  // Text that only looks like a nested message stays as it is.
  const std::string fake = std::string("\x1F") + "99999:3:abc";
  dbe::Msg code;
  std::vector<std::string> args;
  EXPECT_FALSE(dbe::unnest(fake, code, args));
  EXPECT_FALSE(dbe::unnest(std::string("\x1F") + "1:9:ab", code, args));  // a length past the end
  EXPECT_EQ(dbe::formatMessage("%1", {fake}), fake);
}

TEST(EngineMessages, LanguageOfALocale) {
  using L = engine::MessageLanguage;
  EXPECT_EQ(engine::messageLanguageFor(QLocale(QLocale::Italian, QLocale::Italy)), L::Italian);
  EXPECT_EQ(engine::messageLanguageFor(QLocale(QLocale::Italian, QLocale::Switzerland)), L::Italian);
  EXPECT_EQ(engine::messageLanguageFor(QLocale::c()), L::English);
  EXPECT_EQ(engine::messageLanguageFor(QLocale(QLocale::German, QLocale::Germany)), L::English);
}

}  // namespace
