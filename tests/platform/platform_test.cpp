/*
 * Exercises the hint, message box, guard, sound and screen parts of the platform layer on live Qt
 * widgets, through the Application and Screen that must exist before the tests run. A test that
 * opens a modal dialog queues an answer first, because the opening call returns only when the
 * dialog is closed; the answer copies what the box shows into a BoxSeen, closes it, and the checks
 * follow. The hint tests move a simulated pointer, let events run and read the Application's
 * current text. Hint settings and queued answers are shared by the whole process, so the fixture
 * puts them back after each of its tests.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

#include "dbengine/Error.h"
#include "engine/EngineMessages.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/HintWindow.h"
#include "platform/Screen.h"

using platform::Application;

namespace {

// Callers dereference the result unchecked, so main has to create the Application before
// RUN_ALL_TESTS.
Application* app() { return Application::instance(); }

// What a message box showed and which button the answerer chose.
struct BoxSeen {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  // Either stays empty when the box has no such button.
  QString defaultButton, escapeButton;
  // Taken from the frame geometry, so the window frame counts when the position is compared with
  // the screen's centre.
  QPoint centre;
};

// The returned callable holds a reference to seen, which must therefore outlive the modal call,
// while answer is copied. Button captions are appended, so a BoxSeen should serve one box only.
platform::ModalAnswerer recordBox(BoxSeen& seen, std::function<void(QMessageBox*)> answer) {
  return [&seen, answer](QDialog* d) {
    auto* box = qobject_cast<QMessageBox*>(d);
    // A failed assertion returns from the lambda before answer runs, so a dialog of another type
    // is not closed by this callable.
    ASSERT_NE(box, nullptr);
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
    seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
    seen.escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
    seen.centre = box->frameGeometry().center();
    // Comes last because the answer closes the box; everything above is read while it is still
    // showing.
    answer(box);
  };
}

// A false result fails the test but returns only from this helper, and the box is then still
// waiting to be closed.
void clickCaption(QMessageBox* box, const QString& caption) {
  ASSERT_TRUE(platform::clickButton(box, caption)) << caption.toStdString();
}

class PlatformTest : public ::testing::Test {
 protected:
  // Drops answers that a test queued but did not use, so they cannot reach a dialog of the next
  // test. The hint window class is not reset here: a test that changes it has to put the standard
  // one back itself.
  void TearDown() override {
    platform::clearModalAnswers();
    app()->setHintPause(500);
    app()->setShowHint(true);
  }
};

// A window with controls whose hints cover the cases of the hint search.
struct HintWindowFixture {
  // Parent of all the controls below, directly or through withHint, so it deletes them and the raw
  // pointers stay valid as long as the fixture lives.
  QWidget window;
  QWidget* withHint;     // "Parte|Parte lunga" holding a control without hint
  QWidget* innerPlain;   // no hint: its parent's is used
  QPushButton* button;   // "Corto|Lungo"
  QPushButton* whole;    // "Intero" (no bar)
  QLabel* bare;          // no hint anywhere up the chain
  HintWindowFixture() {
    window.resize(400, 200);
    withHint = new QWidget(&window);
    withHint->setGeometry(0, 0, 200, 100);
    platform::setHint(withHint, QStringLiteral("Parte|Parte lunga"));
    innerPlain = new QWidget(withHint);
    // Covers 10 to 59 in both directions inside withHint, so the point (150, 80) used by a test
    // falls on withHint itself and not on this child.
    innerPlain->setGeometry(10, 10, 50, 50);
    button = new QPushButton(QStringLiteral("b"), &window);
    button->setGeometry(210, 10, 80, 30);
    platform::setHint(button, QStringLiteral("Corto|Lungo"));
    whole = new QPushButton(QStringLiteral("w"), &window);
    whole->setGeometry(300, 10, 80, 30);
    platform::setHint(whole, QStringLiteral("Intero"));
    bare = new QLabel(QStringLiteral("nulla"), &window);
    bare->setGeometry(210, 120, 100, 30);
    window.show();
    // EXPECT and not ASSERT, because a fatal assertion contains a return statement that a
    // constructor does not accept.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
};

// The position is relative to w. Events are processed twice so that events posted while the first
// pass runs are handled before the caller checks the hint.
void pointAt(QWidget* w, QPoint pos = QPoint(5, 5)) {
  QTest::mouseMove(w, pos);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

}  // namespace

// The first bar splits the hint, so "a|b|c" gives "a" and "b|c". Without a bar both functions
// return the whole text, whereas "solo corto|" has a bar with nothing behind it and gives an empty
// long part. Spaces around the bar are kept.
TEST(HintText, ShortAndLongParts) {
  struct Case {
    const char* hint;
    const char* shortPart;
    const char* longPart;
  } cases[] = {
      {"Apre|Apre un nuovo file.", "Apre", "Apre un nuovo file."},
      {"Comandi attivi sugli archivi.", "Comandi attivi sugli archivi.", "Comandi attivi sugli archivi."},
      {"Applica filtro| Seleziona i campi da visualizzare.", "Applica filtro", " Seleziona i campi da visualizzare."},
      {"a|b|c", "a", "b|c"},
      {"|solo lungo", "", "solo lungo"},
      {"solo corto|", "solo corto", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::GetShortHint(QString::fromUtf8(c.hint)), QString::fromUtf8(c.shortPart)) << c.hint;
    EXPECT_EQ(platform::GetLongHint(QString::fromUtf8(c.hint)), QString::fromUtf8(c.longPart)) << c.hint;
  }
}

TEST_F(PlatformTest, ApplicationHintFollowsThePointerAndTheNearestEnclosingHint) {
  HintWindowFixture f;
  QSignalSpy changes(app(), &Application::hintChanged);
  struct Step {
    QWidget* target;
    QPoint pos;
    const char* expected;
  } steps[] = {
      {f.button, {5, 5}, "Lungo"},
      {f.innerPlain, {5, 5}, "Parte lunga"},  // no hint of its own: the enclosing control's
      {f.withHint, {150, 80}, "Parte lunga"},
      {f.whole, {5, 5}, "Intero"},            // no bar: the whole hint
      {f.bare, {5, 5}, ""},                   // nothing up the chain has one
      {&f.window, {395, 100}, ""},
  };
  for (const Step& s : steps) {
    pointAt(s.target, s.pos);
    EXPECT_EQ(app()->Hint(), QString::fromUtf8(s.expected)) << s.target->metaObject()->className();
  }
  // Only changes of the text are announced: Lungo, Parte lunga, Intero, "" (from an unknown start).
  const int announced = changes.count();
  // Neither this point nor the next has a hint up its chain, so the text stays empty and the count
  // must not move.
  pointAt(f.bare, QPoint(6, 6));
  pointAt(&f.window, QPoint(395, 195));
  EXPECT_EQ(changes.count(), announced);
  // Going from the empty text to "Lungo" is exactly one change.
  pointAt(f.button);
  EXPECT_EQ(changes.count(), announced + 1);
}

TEST_F(PlatformTest, HintWindowShowsTheShortPartAndIsCancelledByAKey) {
  HintWindowFixture f;
  // Without a pause the hint is due straight away, but it still appears through the event loop,
  // hence the polling below.
  app()->setHintPause(0);
  // Starts on a spot without a hint, so that reaching the button is a change of hint wherever an
  // earlier test left the pointer.
  pointAt(&f.window, QPoint(395, 195));
  pointAt(f.button);
  // The pointer can be kept for the whole test because ShowHint is not switched here; switching it
  // off deletes the window.
  platform::THintWindow* hw = app()->hintWindow();
  ASSERT_NE(hw, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hw->isVisible(); }, 2000));
  EXPECT_EQ(hw->caption(), QStringLiteral("Corto"));
  EXPECT_EQ(app()->hintControl(), f.button);
  EXPECT_EQ(hw->hintColor(), app()->HintColor());
  // The hint must not take activation from the window under it, or showing it would disturb where
  // the user's keys go.
  EXPECT_FALSE(hw->isActiveWindow());

  // The key goes to the window, not to the hinted button. No events are processed before the
  // checks, so the hint has to be cancelled while the key is being delivered.
  QTest::keyClick(&f.window, Qt::Key_A);
  EXPECT_FALSE(hw->isVisible());
  EXPECT_EQ(app()->hintControl(), nullptr);

  // A press cancels too; the hint comes back only after the pointer moves again.
  pointAt(f.whole);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hw->isVisible(); }, 2000));
  EXPECT_EQ(hw->caption(), QStringLiteral("Intero"));
  QTest::mousePress(f.whole, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(hw->isVisible());
  QTest::mouseRelease(f.whole, Qt::LeftButton, {}, QPoint(5, 5));
  // With a pause of 0, a hint started again by the release could appear in this pass; it must not,
  // since the pointer has not moved.
  QCoreApplication::processEvents();
  EXPECT_FALSE(hw->isVisible());
}

TEST_F(PlatformTest, HighlightedMenuItemGivesTheApplicationHint) {
  QMainWindow mw;
  QMenu* menu = mw.menuBar()->addMenu(QStringLiteral("&Archivi"));
  // The hint belongs to the menu's own action, the one that is current while the title is
  // highlighted in the menu bar.
  platform::setHint(menu->menuAction(), QStringLiteral("Comandi attivi sugli archivi."));
  QAction* open = menu->addAction(QStringLiteral("&Apri"));
  platform::setHint(open, QStringLiteral("Apre|Apre un nuovo file."));
  QAction* plain = menu->addAction(QStringLiteral("Senza"));
  auto* label = new QLabel(QStringLiteral("x"));
  platform::setHint(label, QStringLiteral("Etichetta|Sotto il puntatore"));
  mw.setCentralWidget(label);
  mw.resize(300, 200);
  mw.show();
  mw.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mw));
  pointAt(label, QPoint(20, 20));
  EXPECT_EQ(app()->Hint(), QStringLiteral("Sotto il puntatore"));

  // Highlights the title and opens its menu. No item inside is highlighted yet, so the title's
  // hint applies, and having no bar it is used whole.
  mw.menuBar()->setActiveAction(menu->menuAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
  QCoreApplication::processEvents();
  EXPECT_EQ(app()->Hint(), QStringLiteral("Comandi attivi sugli archivi."));
  menu->setActiveAction(open);
  QCoreApplication::processEvents();
  EXPECT_EQ(app()->Hint(), QStringLiteral("Apre un nuovo file."));
  // An item without a hint empties the text: the previous item's hint, the title's and that of the
  // label under the pointer must all stay out.
  menu->setActiveAction(plain);
  QCoreApplication::processEvents();
  EXPECT_EQ(app()->Hint(), QString());

  menu->close();
  QTest::qWaitFor([&] { return !menu->isVisible(); }, 2000);
  // One pixel away from the earlier (20, 20), so the pointer really moves; the label's hint then
  // takes over again from the menu's.
  pointAt(label, QPoint(21, 21));
  EXPECT_EQ(app()->Hint(), QStringLiteral("Sotto il puntatore"));
}

namespace {
// Counts the windows made by makeCustom. It sits at namespace scope because the factory receives
// nothing but an owner and has no other place to report to.
int g_customMade = 0;
// Differs from the standard hint window only in the descriptor it returns, which lets a test tell
// by address which class made the current window.
class CustomHintWindow : public platform::THintWindow {
 public:
  using THintWindow::THintWindow;
  // Declared here but defined after kCustom, because the definitions form a circle: kCustom needs
  // makeCustom, makeCustom needs the complete class, and klass needs kCustom.
  static const platform::HintWindowClass* klass();
  const platform::HintWindowClass* hintClass() const override { return klass(); }
};
platform::THintWindow* makeCustom(QWidget* owner) {
  ++g_customMade;
  return new CustomHintWindow(owner);
}
const platform::HintWindowClass kCustom{"CustomHintWindow", &makeCustom};
const platform::HintWindowClass* CustomHintWindow::klass() { return &kCustom; }
}  // namespace

TEST_F(PlatformTest, ShowHintSwitchAndHintWindowClass) {
  ASSERT_TRUE(app()->ShowHint());
  // A QPointer turns null when the window is deleted, which the check after switching hints off
  // relies on; a raw pointer would keep its old value.
  QPointer<platform::THintWindow> first = app()->hintWindow();
  ASSERT_TRUE(first);
  app()->setShowHint(true);  // same value: the window is not made again
  EXPECT_EQ(app()->hintWindow(), first.data());

  app()->setShowHint(false);
  // Checked without processing events, so the window has to be deleted at once and not by a
  // deferred delete.
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(app()->hintWindow(), nullptr);
  g_customMade = 0;
  app()->setHintWindowClass(&kCustom);  // only the class while hints are off
  EXPECT_EQ(g_customMade, 0);
  EXPECT_EQ(app()->hintWindow(), nullptr);

  // Only now does the class chosen above come into use: its factory runs once and the count goes
  // from 0 to 1.
  app()->setShowHint(true);
  EXPECT_EQ(g_customMade, 1);
  ASSERT_NE(app()->hintWindow(), nullptr);
  EXPECT_EQ(app()->hintWindow()->hintClass(), &kCustom);
  EXPECT_EQ(app()->hintWindow()->hintColor(), app()->HintColor());

  app()->setShowHint(false);
  // Puts the standard class back for later tests, which TearDown does not do. The count staying at
  // 1 shows that makeCustom is no longer called.
  app()->setHintWindowClass(platform::THintWindow::staticClass());
  app()->setShowHint(true);
  EXPECT_EQ(app()->hintWindow()->hintClass(), platform::THintWindow::staticClass());
  EXPECT_EQ(g_customMade, 1);
}

TEST_F(PlatformTest, StandardHintWindowMeasuresAndShows) {
  platform::THintWindow hw;
  // The first argument limits the width in pixels, and 1000 leaves the short text on one line. The
  // result starts at (0, 0), so the caller has to move it into place.
  const QRect oneLine = hw.CalcHintRect(1000, QStringLiteral("Apre"));
  EXPECT_EQ(oneLine.topLeft(), QPoint(0, 0));
  // Strictly greater, because the rectangle also leaves room around the text.
  EXPECT_GT(oneLine.width(), hw.fontMetrics().horizontalAdvance(QStringLiteral("Apre")));
  const QString longText = QStringLiteral("una frase abbastanza lunga da andare a capo più volte");
  const QRect narrow = hw.CalcHintRect(150, longText);
  // The limit is for the text and the margin comes on top: with 150 the rectangle may be up to 156
  // wide.
  EXPECT_LE(narrow.width(), 150 + 6);
  EXPECT_GT(narrow.height(), oneLine.height());  // wrapped onto several lines

  hw.ActivateHint(QRect(QPoint(30, 40), oneLine.size()), QStringLiteral("Apre"));
  EXPECT_TRUE(hw.isVisible());
  EXPECT_EQ(hw.caption(), QStringLiteral("Apre"));
  // A rectangle that fits on the screen is used exactly as given.
  EXPECT_EQ(hw.geometry(), QRect(QPoint(30, 40), oneLine.size()));
  EXPECT_EQ(hw.focusPolicy(), Qt::NoFocus);
  hw.ReleaseHint();
  EXPECT_FALSE(hw.isVisible());

  // Kept on the screen near its edge.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The top left corner lies only 5 pixels short of the screen's bottom right one, so the
  // rectangle as given would stick out and ActivateHint has to shift it.
  hw.ActivateHint(QRect(screen.bottomRight() - QPoint(5, 5), oneLine.size()), QStringLiteral("Apre"));
  EXPECT_TRUE(screen.contains(hw.geometry()));
}

// Runs every kind of box once for each way of closing it. The rows with an empty click show that
// the close box counts as the escape button, so WarningYesNo and ConfirmOkCancel both return
// false.
TEST_F(PlatformTest, MessageBoxKinds) {
  // The plain box carries the executable's file name as its title, so it is computed here instead
  // of being written into the table.
  const QString exeName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  struct Case {
    const char* name;
    // Kinds that return nothing are wrapped to return true, so one comparison serves all rows.
    std::function<bool()> show;  // the kind's answer
    QString title;
    QMessageBox::Icon icon;
    QStringList buttons;
    QString defaultButton, escapeButton;
    QString click;  // empty: the close box
    bool expected;
  };
  // The lone carriage return has to reach the box as a line feed, which the text check in the loop
  // expects.
  const QString text = QStringLiteral("Riga uno\rRiga due");
  std::vector<Case> cases = {
      {"plain", [&] { platform::ShowMessage(text); return true; }, exeName, QMessageBox::NoIcon,
       {"&OK"}, "&OK", "&OK", "&OK", true},
      {"error", [&] { platform::ErrorBox(text); return true; }, "Errore", QMessageBox::Critical,
       {"&OK"}, "&OK", "&OK", "&OK", true},
      {"warning yes", [&] { return platform::WarningYesNo(text); }, "Warning", QMessageBox::Warning,
       {"&Sì", "&No"}, "&Sì", "&No", "&Sì", true},
      {"warning no", [&] { return platform::WarningYesNo(text); }, "Warning", QMessageBox::Warning,
       {"&Sì", "&No"}, "&Sì", "&No", "&No", false},
      {"warning close box", [&] { return platform::WarningYesNo(text); }, "Warning",
       QMessageBox::Warning, {"&Sì", "&No"}, "&Sì", "&No", "", false},
      {"confirm ok", [&] { return platform::ConfirmOkCancel(text); }, "Conferma",
       QMessageBox::Question, {"&OK", "&Annulla"}, "&OK", "&Annulla", "&OK", true},
      {"confirm cancel", [&] { return platform::ConfirmOkCancel(text); }, "Conferma",
       QMessageBox::Question, {"&OK", "&Annulla"}, "&OK", "&Annulla", "&Annulla", false},
      {"confirm close box", [&] { return platform::ConfirmOkCancel(text); }, "Conferma",
       QMessageBox::Question, {"&OK", "&Annulla"}, "&OK", "&Annulla", "", false},
  };
  const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
  for (const Case& c : cases) {
    BoxSeen seen;
    const QString click = c.click;
    platform::pushModalAnswer(recordBox(seen, [click](QMessageBox* box) {
      if (click.isEmpty())
        box->close();
      else
        clickCaption(box, click);
    }));
    EXPECT_EQ(c.show(), c.expected) << c.name;
    EXPECT_EQ(seen.title, c.title) << c.name;
    EXPECT_EQ(seen.icon, c.icon) << c.name;
    EXPECT_EQ(seen.buttons, c.buttons) << c.name;
    EXPECT_EQ(seen.defaultButton, c.defaultButton) << c.name;
    EXPECT_EQ(seen.escapeButton, c.escapeButton) << c.name;
    EXPECT_EQ(seen.text, QStringLiteral("Riga uno\nRiga due")) << c.name;
    // Allows 4 pixels in total over both axes for rounding: 2 across and 2 down passes, 3 and 2
    // does not.
    EXPECT_LE((seen.centre - screenCentre).manhattanLength(), 4) << c.name;
  }
}

// MessageBoxKinds only reads which buttons are default and escape; here real key events show that
// they act. Each queued answer serves one dialog, so one is pushed before every call.
TEST_F(PlatformTest, EscapeAnswersNoAndCancel) {
  platform::pushModalAnswer([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
  EXPECT_FALSE(platform::WarningYesNo(QStringLiteral("?")));
  platform::pushModalAnswer([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
  EXPECT_FALSE(platform::ConfirmOkCancel(QStringLiteral("?")));
  platform::pushModalAnswer([](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); });
  EXPECT_TRUE(platform::WarningYesNo(QStringLiteral("?")));  // Enter takes the default
}

// Queued answers are used up in the order they were pushed, one for each dialog, giving 7 and then
// 8. The standing answerer takes over when the queue is empty and is not used up, so 9 comes back
// twice.
TEST_F(PlatformTest, ModalRunnerUsesQueuedAnswersFirstThenTheStandingOne) {
  QStringList order;
  platform::pushModalAnswer([&](QDialog* d) { order << "first"; d->done(7); });
  platform::pushModalAnswer([&](QDialog* d) { order << "second"; d->done(8); });
  platform::setModalAnswerer([&](QDialog* d) {
    // Records 1 when the dialog is already visible, which proves that answers run after the dialog
    // is shown.
    order << QStringLiteral("standing:%1").arg(d->isVisible());
    d->done(9);
  });
  // One dialog serves all the runs, since done() hides it and sets the result without deleting it.
  QDialog dialog;
  EXPECT_EQ(platform::runModal(&dialog), 7);
  EXPECT_EQ(platform::runModal(&dialog), 8);
  EXPECT_EQ(platform::runModal(&dialog), 9);
  EXPECT_EQ(platform::runModal(&dialog), 9);
  EXPECT_EQ(order, QStringList({"first", "second", "standing:1", "standing:1"}));
  platform::clearModalAnswers();
  // A dialog opened from inside an answer is answered in turn.
  platform::pushModalAnswer([&](QDialog* outer) {
    // Pushed while the outer answer is running, whose own entry is already off the queue, so the
    // inner dialog takes this one. The inner run returns 2, which goes into order, and the outer
    // dialog then ends with 3.
    platform::pushModalAnswer([](QDialog* inner) { inner->done(2); });
    QDialog inner;
    order << QString::number(platform::runModal(&inner));
    outer->done(3);
  });
  EXPECT_EQ(platform::runModal(&dialog), 3);
  EXPECT_EQ(order.last(), QStringLiteral("2"));
}

TEST_F(PlatformTest, GuardReportsTheErrorAndTheLoopCarriesOn) {
  BoxSeen seen;
  platform::pushModalAnswer(recordBox(seen, [](QMessageBox* b) { clickCaption(b, "OK"); }));
  // guard returns false when the callable threw and true when it ended normally. The report adds a
  // full stop to the message and uses the application's title.
  EXPECT_FALSE(Application::guard([] { throw std::runtime_error("Tabella danneggiata"); }));
  EXPECT_EQ(seen.title, QStringLiteral("Tabrix"));
  EXPECT_EQ(seen.text, QStringLiteral("Tabella danneggiata."));
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, QStringList({"OK"}));
  // No answer is queued for this call, because a callable that does not throw must not open a box.
  EXPECT_TRUE(Application::guard([] {}));

  // An engine error that escaped every handler below is still shown in the program's language.
  BoxSeen engine;
  platform::pushModalAnswer(recordBox(engine, [](QMessageBox* b) { clickCaption(b, "OK"); }));
  // The error carries a path and a nested message as its arguments. The checks look only at the
  // path in front and at the absence of the English word, so they do not depend on the exact
  // translation.
  EXPECT_FALSE(Application::guard([] { throw dbe::DbError(dbe::Msg::FileReason, {"/t/a.dbf", dbe::nested(dbe::Msg::WhyMemoMissing)}); }));
  EXPECT_TRUE(engine.text.startsWith(QStringLiteral("/t/a.dbf: "))) << engine.text.toStdString();
  EXPECT_FALSE(engine.text.contains(QStringLiteral("missing"))) << engine.text.toStdString();

  // A guarded slot: the throwing click is reported, the next one still runs.
  QPushButton button;
  int clicks = 0;
  // The exception has to be caught within the connection, so that click() returns normally and the
  // second click can follow. Only the first click throws, so one queued answer is enough.
  platform::connectGuarded(&button, &QPushButton::clicked, &button, [&](bool) {
    if (++clicks == 1) throw std::runtime_error("Primo");
  });
  BoxSeen second;
  platform::pushModalAnswer(recordBox(second, [](QMessageBox* b) { clickCaption(b, "OK"); }));
  button.click();
  button.click();
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(second.text, QStringLiteral("Primo."));
}

namespace {
// Throws on each key press but leaves key releases to QWidget, so one simulated key click raises
// one exception.
class ThrowingWidget : public QWidget {
 protected:
  void keyPressEvent(QKeyEvent*) override { throw std::runtime_error("Tasto rifiutato"); }
};
}  // namespace

TEST_F(PlatformTest, AnExceptionFromAnEventHandlerReachesTheReport) {
  ThrowingWidget w;
  w.show();
  BoxSeen seen;
  platform::pushModalAnswer(recordBox(seen, [](QMessageBox* b) { clickCaption(b, "OK"); }));
  // Nothing here calls guard: the exception leaves keyPressEvent during event delivery, and the
  // application object has to catch it there and report it.
  QTest::keyClick(&w, Qt::Key_X);
  EXPECT_EQ(seen.text, QStringLiteral("Tasto rifiutato."));
  EXPECT_EQ(seen.title, QStringLiteral("Tabrix"));
}

TEST_F(PlatformTest, MessageBeepRecordsTheSoundType) {
  // The log is shared by the whole process, so sounds from earlier tests are removed before the
  // exact comparison.
  platform::soundLog().clear();
  platform::MessageBeep(0);
  platform::MessageBeep(platform::MB_ICONQUESTION);
  EXPECT_EQ(platform::soundLog(), (std::vector<unsigned>{0, 0x20}));
}

TEST_F(PlatformTest, ScreenReportsActiveWindowChangesIncludingMdiActivation) {
  platform::Screen* screen = platform::Screen::instance();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->Width(), QGuiApplication::primaryScreen()->geometry().width());
  EXPECT_EQ(screen->Height(), QGuiApplication::primaryScreen()->geometry().height());

  QMainWindow frame;
  auto* area = new QMdiArea;
  frame.setCentralWidget(area);
  frame.resize(500, 400);
  QSignalSpy changes(screen, &platform::Screen::activeFormChanged);
  frame.show();
  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  QCoreApplication::processEvents();
  // At least one and not exactly one, because a single activation may be announced more than once
  // while focus and windows settle.
  EXPECT_GE(changes.count(), 1);
  EXPECT_EQ(screen->ActiveForm(), &frame);

  auto* a = new QLabel(QStringLiteral("a"));
  auto* b = new QLabel(QStringLiteral("b"));
  QMdiSubWindow* sa = area->addSubWindow(a);
  QMdiSubWindow* sb = area->addSubWindow(b);
  sa->show();
  sb->show();
  changes.clear();
  area->setActiveSubWindow(sa);
  QCoreApplication::processEvents();
  EXPECT_GE(changes.count(), 1);
  // ActiveForm gives the widget placed inside the active MDI child, not the QMdiSubWindow around
  // it and not the frame.
  EXPECT_EQ(screen->ActiveForm(), a);
  changes.clear();
  area->setActiveSubWindow(sb);
  QCoreApplication::processEvents();
  EXPECT_GE(changes.count(), 1);
  EXPECT_EQ(screen->ActiveForm(), b);
  changes.clear();
  // Closing the active child makes the remaining one active, and that has to be announced like an
  // explicit activation.
  sb->close();
  QCoreApplication::processEvents();
  EXPECT_GE(changes.count(), 1);
  EXPECT_EQ(screen->ActiveForm(), a);
}

TEST_F(PlatformTest, HourglassIsAnApplicationOverrideCursor) {
  platform::Screen* screen = platform::Screen::instance();
  screen->setCursor(platform::TCursor::crHourGlass);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  screen->setCursor(platform::TCursor::crHourGlass);  // not stacked twice
  // One reset must be enough after two sets: Qt stacks override cursors, so a second push would
  // leave one behind and the next check would fail.
  screen->setCursor(platform::TCursor::crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(screen->Cursor(), platform::TCursor::crDefault);
}

TEST_F(PlatformTest, PlatformTextsAreItalian) {
  // Installing the texts again after main has done so must still report success.
  ASSERT_TRUE(platform::installItalianTranslations());
  QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Open);
  // The ampersand is removed so that the check does not depend on which letter is the shortcut.
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove('&'), QStringLiteral("Annulla"));
  EXPECT_EQ(box.button(QDialogButtonBox::Open)->text().remove('&'), QStringLiteral("Apri"));
}
