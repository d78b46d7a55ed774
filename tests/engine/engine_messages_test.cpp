// The engine's messages: every code of the catalogue has its Italian text, arguments land in
// their places, and an error rendered through the query component speaks the chosen language.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include "dbengine/Error.h"
#include "engine/EngineMessages.h"
#include "engine/Query.h"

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

TEST(EngineMessages, LanguageOfALocale) {
  using L = engine::MessageLanguage;
  EXPECT_EQ(engine::messageLanguageFor(QLocale(QLocale::Italian, QLocale::Italy)), L::Italian);
  EXPECT_EQ(engine::messageLanguageFor(QLocale(QLocale::Italian, QLocale::Switzerland)), L::Italian);
  EXPECT_EQ(engine::messageLanguageFor(QLocale::c()), L::English);
  EXPECT_EQ(engine::messageLanguageFor(QLocale(QLocale::German, QLocale::Germany)), L::English);
}

}  // namespace
