// The navigator and the grid's editing: enablement by state, edit/insert/delete with the
// confirmation, Ctrl+Delete, Esc, a read-only result.
#include <QLineEdit>

#include "arcform_support.h"
#include "platform/DBGrid.h"
#include "platform/DBNavigator.h"

using arctest::readField;
using arctest::WindowTest;
using platform::TDBNavigator;
using tables::TArcForm;
using Nb = platform::TDBNavigator::TNavigateBtn;

namespace {

// Enablement of the ten buttons as a string, one character a button: 1 on, 0 off.
std::string enabled(TArcForm* w) {
  // Character i stands for the button whose enum value is i, so a test can compare the whole bar
  // at once or cut out a part with substr.
  std::string s;
  for (int i = 0; i < TDBNavigator::ButtonCount; ++i)
    s += w->DBNavigator->button(Nb(i))->isEnabled() ? '1' : '0';
  return s;
}

void click(TArcForm* w, Nb b) { QTest::mouseClick(w->DBNavigator->button(b), Qt::LeftButton); }

// RequestLive is changed while the query is closed, so the Open that follows builds the result
// with it. The cursor is back on the first record afterwards.
void reopenReadOnly(TArcForm* w) {
  w->Query1->Close();
  w->Query1->RequestLive = false;
  w->Query1->Open();
}

// Fixture for editing a private copy of the five-record people table. Tests change it through the
// grid, the navigator or the query, then compare what the grid shows with what readField finds
// under path, which tells a pending edit from a posted one.
class EditTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    path = copy("arcform_people.dbf");
    w = open("arcform_people.dbf");
    // The window must be active before the grid takes the focus: typeInto and endCell find the
    // cell editor through QApplication::focusWidget(), which returns null when no window of the
    // application is active.
    area->setActiveSubWindow(w);
    QApplication::setActiveWindow(frame);
    grid = w->DBGrid1;
    grid->setFocus();
  }
  // Rows double as record numbers in these tests. Columns follow the table: 0 is NOME, 1 CITTA, 2
  // ETA.
  QModelIndex cell(int row, int col) { return grid->model()->index(row, col); }
  QString text(int row, int col) { return cell(row, col).data().toString(); }
  // Opens the editor on a cell with F2 and replaces its text.
  void typeInto(int row, int col, const QString& s) {
    // F2 acts on the current cell, so the cell is made current first.
    grid->setCurrentIndex(cell(row, col));
    QTest::keyClick(grid, Qt::Key_F2);
    auto* ed = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(ed, nullptr) << "no editor opened";
    // With the old text selected, the first typed character replaces it; otherwise the new text
    // could be added to the old.
    ed->selectAll();
    QTest::keyClicks(ed, s);
  }
  // Enter in the editor: the delegate commits the cell from the event loop.
  void endCell() {
    // The key goes to whatever holds the focus, so this must come straight after typeInto, while
    // its editor is still open.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
  }
  QString path;
  TArcForm* w = nullptr;
  platform::TDBGrid* grid = nullptr;
};

}  // namespace

TEST_F(EditTest, ButtonsFollowTheStateOfTheResult) {
  //                        F P N L I D E S C R
  EXPECT_EQ(enabled(w), "0011111001");  // on the first record
  click(w, TDBNavigator::nbNext);
  EXPECT_EQ(w->Query1->RecNo(), 1);
  EXPECT_EQ(enabled(w), "1111111001");
  click(w, TDBNavigator::nbLast);
  // Record numbers start at 0, so the last of five records is 4.
  EXPECT_EQ(w->Query1->RecNo(), 4);
  EXPECT_EQ(grid->currentIndex().row(), 4);
  EXPECT_EQ(enabled(w), "1100111001");
  click(w, TDBNavigator::nbEdit);
  EXPECT_EQ(w->Query1->State(), engine::TDataSetState::dsEdit);
  // Dropping the four move buttons leaves I D E S C R: during an edit, insert, post and cancel are
  // on, while delete, edit and refresh are off.
  EXPECT_EQ(enabled(w).substr(4), "100110");
  click(w, TDBNavigator::nbCancel);
  EXPECT_EQ(w->Query1->State(), engine::TDataSetState::dsBrowse);
  click(w, TDBNavigator::nbFirst);
  EXPECT_EQ(w->Query1->RecNo(), 0);
  EXPECT_EQ(grid->currentIndex().row(), 0);

  // A read-only result allows moving and refreshing only.
  reopenReadOnly(w);
  EXPECT_EQ(enabled(w), "0011000001");

  // While the query's controls are suspended the navigator does not follow; on resuming it does.
  w->Query1->DisableControls();
  w->Query1->Last();
  // The cursor is already on the last record, yet the buttons still show the state of the first
  // one.
  EXPECT_EQ(enabled(w), "0011000001");
  w->Query1->EnableControls();
  EXPECT_EQ(enabled(w), "1100000001");
  EXPECT_EQ(grid->currentIndex().row(), 4);

  w->Query1->Close();
  EXPECT_EQ(enabled(w), "0000000000");
}

TEST_F(EditTest, EmptyTableAllowsOnlyInsert) {
  copy("arcform_empty.dbf");
  TArcForm* e = open("arcform_empty.dbf");
  EXPECT_EQ(enabled(e), "0000100001");
}

TEST_F(EditTest, DeleteAsksFirstAndDeletesOnlyOnOk) {
  struct Case {
    const char* how;
    const char* answer;
    bool deleted;
  };
  const Case cases[] = {{"navigator", "&Annulla", false}, {"navigator", "&OK", true},
                        {"Ctrl+Delete", "&Annulla", false}, {"Ctrl+Delete", "&OK", true}};
  // Carried from case to case, because the deletions add up: the counts after the four cases are
  // 5, 4, 4 and 3.
  int expected = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.answer);
    // Emptied for each case so that the size check below counts this case's box alone.
    answered.clear();
    w->Query1->setRecNo(1);
    // Read before the deletion, since afterwards record 1 is a different person. The file check at
    // the end of the loop relies on this name occurring only once in the table.
    const QString victim = w->Query1->FieldByName(QStringLiteral("NOME"))->AsString();
    // The reply is queued before the key or click, because the confirmation opens and is answered
    // while that input is being handled.
    answerNext(QString::fromUtf8(c.answer));
    if (std::string(c.how) == "navigator") {
      click(w, TDBNavigator::nbDelete);
    } else {
      grid->setFocus();
      QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    }
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].title, QStringLiteral("Conferma"));
    EXPECT_EQ(answered[0].text, QStringLiteral("Vuoi cancellare il  record?"));
    if (c.deleted) --expected;
    EXPECT_EQ(w->Query1->RecordCount(), expected);
    EXPECT_EQ(grid->model()->rowCount(), expected);
    EXPECT_EQ(readField(path, QStringLiteral("NOME")).contains(victim), !c.deleted);
  }
  EXPECT_TRUE(unexpected.empty());
}

TEST_F(EditTest, EditInTheGridIsPostedOnLeavingTheRow) {
  typeInto(1, 1, QStringLiteral("Firenze"));
  endCell();  // ends the cell, not the row
  EXPECT_EQ(w->Query1->State(), engine::TDataSetState::dsEdit);
  EXPECT_EQ(text(1, 1), QStringLiteral("Firenze"));
  // The grid already shows Firenze while the file keeps Roma: ending the cell stores the value in
  // the pending edit only.
  EXPECT_EQ(readField(path, QStringLiteral("CITTA")).value(1), QStringLiteral("Roma"));
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(w->Query1->State(), engine::TDataSetState::dsBrowse);
  EXPECT_EQ(w->Query1->RecNo(), 2);
  EXPECT_EQ(readField(path, QStringLiteral("CITTA")).value(1), QStringLiteral("Firenze"));
  EXPECT_EQ(text(1, 1), QStringLiteral("Firenze"));
}

TEST_F(EditTest, NavigatorPostWritesAndEscCancels) {
  typeInto(0, 2, QStringLiteral("46"));
  endCell();
  click(w, TDBNavigator::nbPost);
  EXPECT_EQ(w->Query1->State(), engine::TDataSetState::dsBrowse);
  EXPECT_EQ(readField(path, QStringLiteral("ETA")).value(0), QStringLiteral("46"));

  // Esc, in the editor or after it, drops the change.
  typeInto(2, 1, QStringLiteral("Pisa"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_EQ(w->Query1->State(), engine::TDataSetState::dsBrowse);
  EXPECT_EQ(text(2, 1), QStringLiteral("Torino"));
  typeInto(2, 1, QStringLiteral("Pisa"));
  endCell();
  QTest::keyClick(grid, Qt::Key_Escape);
  EXPECT_EQ(w->Query1->State(), engine::TDataSetState::dsBrowse);
  EXPECT_EQ(text(2, 1), QStringLiteral("Torino"));
  // Leaving the row would post an edit still pending, so Torino in the file proves that Esc left
  // nothing to write.
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(readField(path, QStringLiteral("CITTA")).value(2), QStringLiteral("Torino"));
}

TEST_F(EditTest, InsertAddsARowThatPostWrites) {
  click(w, TDBNavigator::nbInsert);
  EXPECT_EQ(w->Query1->State(), engine::TDataSetState::dsInsert);
  // The new row counts before it is posted: five records plus the pending one.
  EXPECT_EQ(grid->model()->rowCount(), 6);
  // The row is taken from the grid, so the test does not depend on where an inserted record is
  // placed.
  const int row = grid->currentIndex().row();
  typeInto(row, 0, QStringLiteral("Nuovo Nome"));
  endCell();
  click(w, TDBNavigator::nbPost);
  EXPECT_EQ(w->Query1->State(), engine::TDataSetState::dsBrowse);
  EXPECT_EQ(w->Query1->RecordCount(), 6);
  EXPECT_EQ(grid->model()->rowCount(), 6);
  EXPECT_TRUE(readField(path, QStringLiteral("NOME")).contains(QStringLiteral("Nuovo Nome")));

  // Insert from the grid's keyboard, then Esc: nothing is added.
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_Insert);
  EXPECT_EQ(w->Query1->State(), engine::TDataSetState::dsInsert);
  // Six posted records plus the pending one; Esc brings the count back to six.
  EXPECT_EQ(grid->model()->rowCount(), 7);
  QTest::keyClick(grid, Qt::Key_Escape);
  EXPECT_EQ(w->Query1->State(), engine::TDataSetState::dsBrowse);
  EXPECT_EQ(grid->model()->rowCount(), 6);
  EXPECT_EQ(readField(path, QStringLiteral("NOME")).size(), 6);
}

TEST_F(EditTest, ValueThatDoesNotParseReachesTheErrorReportAndKeepsTheTable) {
  typeInto(0, 2, QStringLiteral("abc"));
  endCell();
  // No answer was queued for this box, so it is recorded as unexpected.
  ASSERT_EQ(unexpected.size(), 1u);
  EXPECT_EQ(unexpected[0].title, QStringLiteral("Tabrix"));
  // Ends whatever is left of the edit before the file is checked for the old value, 45.
  QTest::keyClick(grid, Qt::Key_Escape);
  EXPECT_EQ(readField(path, QStringLiteral("ETA")).value(0), QStringLiteral("45"));
}

TEST_F(EditTest, ReadOnlyResultRefusesEveryEdit) {
  reopenReadOnly(w);
  ASSERT_FALSE(w->Query1->CanModify());
  grid->setFocus();
  grid->setCurrentIndex(cell(1, 0));
  EXPECT_FALSE(grid->model()->flags(cell(1, 0)) & Qt::ItemIsEditable);
  QTest::keyClick(grid, Qt::Key_F2);
  QTest::keyClicks(grid, QStringLiteral("xyz"));
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell(1, 0)).center());
  // Checks visibility and not existence, so a hidden line edit among the grid's children does not
  // fail the test.
  for (QLineEdit* ed : grid->findChildren<QLineEdit*>()) EXPECT_FALSE(ed->isVisible());
  QTest::keyClick(grid, Qt::Key_Insert);
  QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(w->Query1->State(), engine::TDataSetState::dsBrowse);
  // Calls the model directly, past the keys and the mouse: the refusal must hold there too, not
  // just in the view.
  EXPECT_FALSE(grid->model()->setData(cell(1, 0), QStringLiteral("x"), Qt::EditRole));
  EXPECT_TRUE(unexpected.empty()) << "no confirmation for a record that cannot go";
  EXPECT_EQ(w->Query1->RecordCount(), 5);
  EXPECT_EQ(readField(path, QStringLiteral("NOME")).value(1), QStringLiteral("Bianchi Anna"));
}

TEST_F(EditTest, RefreshShowsWhatAnotherWindowPosted) {
  TArcForm* other = open("arcform_people.dbf");
  // Reads the other window's cell afresh at each call, so the same lambda serves before and after
  // the refresh.
  auto shown = [&] { return other->DBGrid1->model()->index(0, 1).data().toString(); };
  EXPECT_EQ(shown(), QStringLiteral("Milano"));
  // Edits through the query, without the grid, so the post does not depend on which window has the
  // focus.
  w->Query1->First();
  w->Query1->Edit();
  w->Query1->FieldByName(QStringLiteral("CITTA"))->setAsString(QStringLiteral("Como"));
  w->Query1->Post();
  click(other, TDBNavigator::nbRefresh);
  EXPECT_EQ(shown(), QStringLiteral("Como"));
  EXPECT_EQ(readField(path, QStringLiteral("CITTA")).value(0), QStringLiteral("Como"));
}
