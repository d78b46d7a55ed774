// RunSearch on a real table: statements through the engine, refusals, engine and lookup errors.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "search_window.h"

using namespace cmdtest;

namespace {

// Expected statements are this text plus the case's own ending, so each ending has to bring its
// leading blank: kTable + " WHERE ETA = 29".
const QString kTable = QStringLiteral("SELECT * FROM \"CLIENTI.DBF\"");

class SearchTest : public WindowTest {};

TEST_F(SearchTest, FoundRecordsThroughTheEngine) {
  struct Case {
    const char *keyField, *key;
    // False gives LIKE with a % after the key, true gives = with the key alone.
    bool exact;
    const char* sort;
    const char* where;  // what follows the table in SqlText
    QStringList names;  // NOME of the records found, in result order
  };
  const Case cases[] = {
      {"", "", false, "", "", {}},  // checked by count below
      {"NOME", "Ros", false, "NOME", " WHERE NOME LIKE \"Ros%\" ORDER BY NOME",
       {"Rosa Bruna", "Rossi Luca", "Rossi Mario"}},
      {"nome", "Rossi Mario", true, "", " WHERE nome = \"Rossi Mario\"", {"Rossi Mario"}},
      {"NOME", "Dell\"Orto", true, "", " WHERE NOME = \"Dell\"\"Orto\"", {"Dell\"Orto"}},
      {"NATO", "25/12/95", true, "", " WHERE NATO = \"12/25/95\"", {"Rossi Mario"}},
      {"NATO", "25.12.1995", true, "", " WHERE NATO = \"12/25/1995\"", {"Rossi Mario"}},
      {"NATO", "25-12-2019", true, "", " WHERE NATO = \"12/25/2019\"", {"Rossi Luca"}},
      {"ETA", " 29 ", true, "NOME", " WHERE ETA = 29 ORDER BY NOME", {"Rosa Bruna", "Rossi Mario"}},
      {"SALDO", "-20.25", true, "", " WHERE SALDO = -20.25", {"Bianchi Anna"}},
      {"", "", true, "eta", " ORDER BY eta", {}},
  };
  openClienti();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    setSearch(form, c.keyField, c.key, c.exact, c.sort);
    form->RunSearch();
    EXPECT_EQ(form->SqlText, kTable + c.where);
    // Comparing with a list of one line also catches lines left over from an earlier search.
    EXPECT_EQ(form->Query1->SQL(), QStringList(form->SqlText));
    ASSERT_TRUE(form->Query1->Active());
    EXPECT_TRUE(form->Query1->RequestLive);
    // RecNo counts from 0, so an open result has to stand on its first record; -1 belongs to an
    // empty result, which none of these cases expects.
    EXPECT_EQ(form->Query1->RecNo(), form->Query1->RecordCount() ? 0 : -1);
    EXPECT_TRUE(restored(form));
    // An empty list stands for the whole table of 7 records, not for "nothing found".
    if (!c.names.isEmpty()) {
      EXPECT_EQ(column(form, "NOME"), c.names);
      EXPECT_EQ(form->FoundedRecsLabel->text(), QString::number(c.names.size()));
    } else {
      EXPECT_EQ(form->FoundedRecsLabel->text(), "7");
    }
  }
  // Checked once after the loop: a single dialog or sound from any of the searches is enough to
  // fail.
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(platform::soundLog().empty());
}

// An exact search is editable; the grid follows only the final, live result: the bound controls
// hear once, on resuming, while the hourglass is still up.
TEST_F(SearchTest, ExactResultIsLiveAndEditable) {
  openClienti();
  setSearch(form, "CITTA", "Roma", true);
  int heard = 0;
  bool hourglass = false;
  // Connected after the table is open, so signals from the opening are not counted. Each signal
  // overwrites the flag; with a count of 1 it tells the cursor at that one moment.
  QObject::connect(form->Query1, &engine::TQuery::dataSetChanged, form, [&] {
    ++heard;
    hourglass = platform::Screen::instance()->Cursor() == platform::TCursor::crHourGlass;
  });
  form->RunSearch();
  EXPECT_EQ(heard, 1);
  EXPECT_TRUE(hourglass);
  EXPECT_EQ(form->FoundedRecsLabel->text(), "2");
  EXPECT_TRUE(form->Query1->CanModify());
  EXPECT_EQ(state(form).rows, 2);
}

// A good search first puts the window in a known state, 3 records sorted by NOME. The snapshot is
// taken once and compared after each refusal, so damage done by one case cannot become the
// starting point of the next.
TEST_F(SearchTest, RefusedEntriesSayWhyAndChangeNothing) {
  const QString bad = QStringLiteral("Tipo di campo errato !");
  const QString approx = QStringLiteral("Non è ammessa la ricerca approssimata\ncon questo tipo di campo");
  struct Case {
    const char *keyField, *key;
    bool exact;
    const char* sort;
    QString title, text;
    unsigned sound;
  };
  // The rows also fix the order of the checks: ETA with an empty key in approximate mode gets the
  // message about the mode, not the one about the value. A key of one blank still needs a field. A
  // number must be a number to its last character, which stops "29; DELETE", and the sort entry
  // must be a bare field name, which stops "NOME DESC".
  const Case cases[] = {
      {"", "Rossi", false, "", "Errore", "Nessun campo di ricerca selezionato",
       platform::MB_ICONQUESTION},
      {"", " ", true, "NOME", "Errore", "Nessun campo di ricerca selezionato",
       platform::MB_ICONQUESTION},
      {"NATO", "25/12/95", false, "", "Errore", approx, platform::MB_OK_SOUND},
      {"ETA", "", false, "", "Errore", approx, platform::MB_OK_SOUND},
      {"ETA", "", true, "", programTitle(), bad, platform::MB_OK_SOUND},
      {"ETA", "ventinove", true, "", programTitle(), bad, platform::MB_OK_SOUND},
      {"SALDO", "1.2.3", true, "", programTitle(), bad, platform::MB_OK_SOUND},
      {"ETA", "29; DELETE", true, "", programTitle(), bad, platform::MB_OK_SOUND},
      {"NOME", "Rossi", false, "PIPPO", programTitle(), bad, platform::MB_OK_SOUND},
      {"", "", false, "NOME DESC", programTitle(), bad, platform::MB_OK_SOUND},
  };
  openClienti();
  setSearch(form, "NOME", "Ros", false, "NOME");
  form->RunSearch();
  const WindowState before = state(form);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keyField << "/" << c.key << "/" << c.sort);
    // Both logs grow over the whole test; without clearing them the expected size of 1 would fail
    // from the second case on.
    dialogs.shown.clear();
    platform::soundLog().clear();
    setSearch(form, c.keyField, c.key, c.exact, c.sort);
    form->RunSearch();
    // Must stop here when no dialog came up, since the next lines read element 0.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, c.title);
    EXPECT_EQ(dialogs.shown[0].text, c.text);
    // Comparing whole vectors checks the number of sounds as well as the kind.
    EXPECT_EQ(platform::soundLog(), std::vector<unsigned>{c.sound});
    EXPECT_EQ(state(form), before);
    EXPECT_TRUE(restored(form));
  }
}

// An unknown key field is not one of the refusals above: it ends in the general error report, with
// the lookup's own text and no sound. The same name as a sort field gets "Tipo di campo errato !".
TEST_F(SearchTest, UnknownKeyFieldReachesTheErrorReport) {
  openClienti();
  const WindowState before = state(form);
  setSearch(form, "PIPPO", "1", true);
  form->Button1->click();  // through the handler guard, as a user's click
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].title, "Tabrix");
  EXPECT_EQ(dialogs.shown[0].text, "Field 'PIPPO' not found.");
  EXPECT_TRUE(platform::soundLog().empty());
  EXPECT_EQ(state(form), before);
}

TEST_F(SearchTest, EngineErrorLeavesTheQueryClosedAndTheOldCount) {
  openClienti();
  setSearch(form, "NOME", "Ros", false);
  form->RunSearch();
  ASSERT_EQ(form->FoundedRecsLabel->text(), "3");
  // A table that has gone away: the engine refuses the statement.
  ASSERT_TRUE(QFile::rename(dir.filePath("CLIENTI.DBF"), dir.filePath("ALTRO.DBF")));
  form->TableName = "SPARITA.DBF";
  // Empty entries ask for the plain statement, so no check of key or sort field can be what fails
  // here.
  setSearch(form, "", "", false);
  form->RunSearch();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].title, programTitle());
  EXPECT_EQ(dialogs.shown[0].text, "Tipo di campo errato !");
  EXPECT_EQ(platform::soundLog(), std::vector<unsigned>{platform::MB_OK_SOUND});
  EXPECT_EQ(form->SqlText, "SELECT * FROM \"SPARITA.DBF\"");
  EXPECT_FALSE(form->Query1->Active());
  // SqlText keeps the statement that failed while the query itself holds none.
  EXPECT_TRUE(form->Query1->SQL().isEmpty());
  EXPECT_EQ(form->FoundedRecsLabel->text(), "3");
  EXPECT_EQ(state(form).rows, 0);
  EXPECT_TRUE(restored(form));

  // A new search starts from the entries again.
  form->TableName = "ALTRO.DBF";
  // Only the table name and the entries are set anew; the failed search must not stand in the way
  // of this one.
  setSearch(form, "ETA", "29", true);
  form->RunSearch();
  EXPECT_EQ(form->FoundedRecsLabel->text(), "2");
  EXPECT_TRUE(form->Query1->Active());
}

TEST_F(SearchTest, EnterInTheKeyBoxSearches) {
  openClienti();
  setSearch(form, "CITTA", "Roma", true);
  QTest::keyClick(form->Edit1, Qt::Key_A);
  EXPECT_EQ(form->FoundedRecsLabel->text(), "7");
  // The letter typed above has changed the box, so the key is put back before Return is tried.
  // Shift held down must not keep Return from searching.
  form->Edit1->setText("Roma");
  QTest::keyClick(form->Edit1, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(form->FoundedRecsLabel->text(), "2");
  EXPECT_EQ(form->SqlText, kTable + " WHERE CITTA = \"Roma\"");
}

// Statements longer than 255 characters run whole: a cut key (104 -> 10) would find others.
TEST_F(SearchTest, LongStatementRunsWhole) {
  // The length puts the last digit of the key at character 256: 15 for SELECT * FROM and the
  // opening quote, 224 for the name, 1 for the closing quote, 16 for " WHERE ETA = 104".
  const QString name = QString(220, QLatin1Char('c')) + ".DBF";  // 224 characters
  copy("CLIENTI.DBF", name);
  form = open(name);
  ASSERT_EQ(form->FoundedRecsLabel->text(), "7");
  setSearch(form, "ETA", "104", true);
  form->RunSearch();
  EXPECT_EQ(form->SqlText.size(), 256);
  EXPECT_TRUE(form->SqlText.endsWith(" WHERE ETA = 104"));
  EXPECT_EQ(form->FoundedRecsLabel->text(), "1");
  // The count alone could hide a wrong match, so the record is checked by name.
  EXPECT_EQ(column(form, "NOME"), QStringList({"Bianchi Anna"}));
}

}  // namespace
