// Bulk delete: the mode check, the warning, the delete statement from SqlText, the new search.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "search_window.h"

using namespace cmdtest;

namespace {

const QString kWarning =
    QStringLiteral("ATTENZIONE !!!\nStai per cancellare tutti i dati selezionati.\nProseguo ?");

class ZapTest : public WindowTest {};

// The mode is checked before the warning: the refusal is the only dialog, and the table keeps its
// 7 records. The focus starts in the key box so that its move can be seen.
TEST_F(ZapTest, ApproximateModeOnlySaysSoAndMovesTheFocus) {
  openClienti();
  form->Edit1->setFocus();
  setSearch(form, "", "", false);
  form->BtnZap->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].title, programTitle());
  EXPECT_EQ(dialogs.shown[0].text,
            "Questa funzione può essere utilizzata solo\nin modalità di ricerca esatta .");
  EXPECT_EQ(platform::soundLog(), std::vector<unsigned>{platform::MB_OK_SOUND});
  // The focus may land on SearchKind itself or on a widget inside it, and either will do.
  QWidget* focus = form->focusWidget();
  EXPECT_TRUE(focus == form->SearchKind || form->SearchKind->isAncestorOf(focus));
  EXPECT_EQ(countRecords("CLIENTI.DBF"), 7);
}

// Three ways of not saying yes, each against the same snapshot of a search that found records. The
// window and the table are checked separately, since an unchanged window would not prove that the
// file kept its records.
TEST_F(ZapTest, AnythingButSiChangesNothing) {
  openClienti();
  setSearch(form, "CITTA", "Roma", true);
  form->RunSearch();
  const WindowState before = state(form);
  const std::function<void(QDialog*)> answers[] = {
      [](QDialog* d) { EXPECT_TRUE(platform::clickButton(d, "&No")); },
      [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); },
      [](QDialog* d) { d->close(); },  // the close box
  };
  for (const auto& a : answers) {
    dialogs.shown.clear();
    platform::soundLog().clear();
    // The answer is queued before the click, because click() comes back only when the box has been
    // answered.
    dialogs.then(a);
    form->BtnZap->click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Warning");
    EXPECT_EQ(dialogs.shown[0].text, kWarning);
    EXPECT_EQ(platform::soundLog(), std::vector<unsigned>{platform::MB_OK_SOUND});
    EXPECT_EQ(state(form), before);
    EXPECT_EQ(countRecords("CLIENTI.DBF"), 7);
  }
}

TEST_F(ZapTest, WarningBoxButtons) {
  openClienti();
  // Index 1 is the exact mode; in the approximate mode the click ends in the refusal and this box
  // never opens.
  form->SearchKind->setItemIndex(1);
  // The checks run while the box is open, since its buttons can only be looked at then.
  dialogs.then([](QDialog* d) {
    auto* mb = qobject_cast<QMessageBox*>(d);
    ASSERT_TRUE(mb);
    EXPECT_EQ(mb->icon(), QMessageBox::Warning);
    QStringList captions;
    for (QAbstractButton* b : mb->buttons()) captions << b->text();
    EXPECT_EQ(captions, QStringList({"&Sì", "&No"}));
    // Enter confirms the deletion, Escape declines it.
    EXPECT_EQ(mb->defaultButton()->text(), "&Sì");
    EXPECT_EQ(mb->escapeButton()->text(), "&No");
    // The callback has to end the box itself, and ending it with No keeps the records.
    mb->escapeButton()->click();
  });
  form->BtnZap->click();
}

TEST_F(ZapTest, ConfirmedDeleteRemovesTheFoundRecordsAndSearchesAgain) {
  openClienti();
  setSearch(form, "ETA", "29", true, "NOME");
  form->RunSearch();
  ASSERT_EQ(form->FoundedRecsLabel->text(), "2");
  // Kept to show that the search after the delete builds the same statement again, ORDER BY
  // included.
  const QString sql = form->SqlText;
  dialogs.thenClick("&Sì");
  form->BtnZap->click();
  EXPECT_EQ(dialogs.shown.size(), 1u);
  // Nothing matches any more, yet the result stays open: empty is not closed.
  EXPECT_EQ(form->FoundedRecsLabel->text(), "0");
  EXPECT_EQ(form->SqlText, sql);
  EXPECT_TRUE(form->Query1->Active());
  EXPECT_TRUE(restored(form));
  EXPECT_EQ(countRecords("CLIENTI.DBF"), 5);
  EXPECT_EQ(countRecords("CLIENTI.DBF", " WHERE ETA = 29"), 0);

  // Another reader sees the same table: two records marked deleted, five left.
  QProcess py;
  py.start("/usr/bin/python3",
           {"-c", "import dbfread,sys; t=dbfread.DBF(sys.argv[1]); "
                  "print(len(list(t)), len(t.deleted))",
            dir.filePath("CLIENTI.DBF")});
  // Left out where python3 or dbfread is not installed: the process then fails to start or ends
  // with another exit code.
  if (py.waitForFinished(30000) && py.exitCode() == 0) {
    EXPECT_EQ(py.readAllStandardOutput().trimmed(), "5 2");
  }
}

// Only the mode at the time of the delete counts: an approximate search's condition is used.
TEST_F(ZapTest, AfterAnApproximateSearchSwitchedToExact) {
  openClienti();
  setSearch(form, "NOME", "Ros", false);
  form->RunSearch();
  ASSERT_EQ(form->FoundedRecsLabel->text(), "3");
  // Switching the mode does not touch SqlText. The delete still takes its condition from there,
  // NOME LIKE "Ros%", so 3 of the 7 records go and 4 stay; only the search afterwards reads the
  // controls.
  form->SearchKind->setItemIndex(1);
  dialogs.thenClick("&Sì");
  form->BtnZap->click();
  EXPECT_EQ(countRecords("CLIENTI.DBF"), 4);
  EXPECT_EQ(countRecords("CLIENTI.DBF", " WHERE NOME LIKE \"Ros%\""), 0);
  // The search that follows is exact now: NOME = "Ros".
  EXPECT_EQ(form->SqlText, "SELECT * FROM \"CLIENTI.DBF\" WHERE NOME = \"Ros\"");
  EXPECT_EQ(form->FoundedRecsLabel->text(), "0");
}

// No search is run first: opening the window has already left the plain statement in SqlText, and
// without a WHERE the delete takes all 7 records.
TEST_F(ZapTest, RightAfterOpeningTheWholeTableGoes) {
  openClienti();
  form->SearchKind->setItemIndex(1);
  dialogs.thenClick("&Sì");
  form->BtnZap->click();
  EXPECT_EQ(countRecords("CLIENTI.DBF"), 0);
  EXPECT_EQ(form->FoundedRecsLabel->text(), "0");
  EXPECT_TRUE(form->Query1->Active());
}

TEST_F(ZapTest, EngineErrorIsReportedAndTheSearchStillRuns) {
  openClienti();
  form->SearchKind->setItemIndex(1);
  // Only SqlText names the lost table; the form's own table name is still CLIENTI.DBF. The delete
  // reads the first and fails, the search builds its statement from the second and works.
  form->SqlText = "SELECT * FROM \"SPARITA.DBF\"";  // a table the engine cannot find
  dialogs.thenClick("&Sì");
  form->BtnZap->click();
  // Element 0 is the warning, element 1 the engine's error, and each comes with its own sound.
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[1].title, programTitle());
  EXPECT_EQ(dialogs.shown[1].text, "Tipo di campo errato !");
  EXPECT_EQ(platform::soundLog(),
            std::vector<unsigned>({platform::MB_OK_SOUND, platform::MB_OK_SOUND}));
  // The search of the current controls ran afterwards: the plain statement, every record.
  EXPECT_EQ(form->SqlText, "SELECT * FROM \"CLIENTI.DBF\"");
  EXPECT_EQ(form->FoundedRecsLabel->text(), "7");
  EXPECT_TRUE(form->Query1->Active());
  EXPECT_TRUE(restored(form));
}

// A statement over 255 characters is deleted whole: cut, "ETA = 104" would be "ETA = 10".
TEST_F(ZapTest, LongStatementDeletesWhole) {
  const QString name = QString(220, QLatin1Char('z')) + ".DBF";
  copy("CLIENTI.DBF", name);
  form = open(name);
  setSearch(form, "ETA", "104", true);
  form->RunSearch();
  // Guards the test itself: at 255 characters or fewer a cut would not show.
  ASSERT_EQ(form->SqlText.size(), 256);
  dialogs.thenClick("&Sì");
  form->BtnZap->click();
  EXPECT_EQ(countRecords(name), 6);
  // A count of 6 says that one record went, not which one; a cut key that matched one other record
  // would give the same count.
  EXPECT_EQ(countRecords(name, " WHERE NOME = \"Bianchi Anna\""), 0);
}

// A key with a four-digit year deletes the records of that year, not of another century.
TEST_F(ZapTest, FourDigitYearDeletesThatYear) {
  openClienti();
  setSearch(form, "NATO", "25/12/1995", true);
  form->RunSearch();
  ASSERT_EQ(form->FoundedRecsLabel->text(), "1");
  dialogs.thenClick("&Sì");
  form->BtnZap->click();
  EXPECT_EQ(countRecords("CLIENTI.DBF"), 6);
  // The names tell which record went: Rossi Mario, born in 1995, and not Rossi Luca, whom the
  // search test finds under the same day and month of 2019.
  EXPECT_EQ(countRecords("CLIENTI.DBF", " WHERE NOME = \"Rossi Mario\""), 0);
  EXPECT_EQ(countRecords("CLIENTI.DBF", " WHERE NOME = \"Bianchi Anna\""), 1);
  EXPECT_EQ(countRecords("CLIENTI.DBF", " WHERE NOME = \"Rossi Luca\""), 1);
}

}  // namespace
