/*
 * Drives the application's own hint window through showing, moving, pressing and freeing, and
 * checks that visibility and the message filter agree: HintHook is non-zero while the balloon is
 * up and zero once it is gone. Input arrives by two routes, as Qt events sent to widgets and as
 * raw messages given straight to the hook chain. FirstMoveSeen carries state from one movement to
 * the next, so the order of calls inside a test matters.
 */
#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "balloon_test_support.h"
#include "platform/Application.h"

using namespace balloon;
using platform::Application;

namespace {

struct BalloonWindow : BalloonFixture {
  Application* app = Application::instance();
  TBalloonHintWindow* balloon = nullptr;
  QWidget main;
  // Grows by one for each synthetic move, so two moves to the same position still differ in their
  // timestamp.
  quint64 clock = 50000;
  void SetUp() override {
    // The base must run first, because it saves the settings that the next lines overwrite.
    BalloonFixture::SetUp();
    BalloonPosition = bpBelowRight;
    BalloonShadowDepth = 8;
    BalloonMaxPixels = 160;
    main.resize(300, 200);
    main.show();
    main.activateWindow();
    // The main window has to be active before a balloon appears; otherwise the check that focus
    // stayed with it would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    balloon = dynamic_cast<TBalloonHintWindow*>(app->hintWindow());
    ASSERT_NE(balloon, nullptr);
  }
  void TearDown() override {
    // The hint window belongs to the application and outlives the fixture, so a balloon left up
    // would carry its filter into the next test.
    app->CancelHint();
    BalloonFixture::TearDown();
  }
  void show(const QString& text = "Apri") { balloon->ActivateHint(QRect(), text); }
  void move(QWidget* to) {
    QMouseEvent e(QEvent::MouseMove, QPointF(10, 10), to->mapToGlobal(QPointF(10, 10)),
                  Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    e.setTimestamp(++clock);
    QApplication::sendEvent(to, &e);
  }
  // Bypasses Qt's event delivery, so presses on a window frame can be tried without a real frame.
  void feed(unsigned message) {
    platform::MSG m;
    m.message = message;
    platform::RunGetMessageHooks(m);
  }
};

struct PressRecorder : QWidget {
  std::function<bool()> probe;
  // Starts as true so that a press that never arrives fails the test instead of passing it.
  bool balloonVisibleAtPress = true;
  void mousePressEvent(QMouseEvent*) override { balloonVisibleAtPress = probe(); }
};

}  // namespace

TEST_F(BalloonWindow, ShowBalloonPlacesShowsWithoutFocusAndInstallsTheFilter) {
  ASSERT_EQ(HintHook, 0u);
  show("A");
  EXPECT_TRUE(balloon->isVisible());
  EXPECT_EQ(balloon->caption(), "A");
  EXPECT_EQ(balloon->width(), 61);
  // The pointer is at (100, 200); a balloon below and right starts one pixel further on both axes.
  EXPECT_EQ(balloon->pos(), QPoint(101, 201));
  EXPECT_EQ(balloon->ActualPosition, bpBelowRight);
  EXPECT_NE(HintHook, 0u);
  EXPECT_EQ(platform::InstalledHookCount(), 1);
  EXPECT_FALSE(FirstMoveSeen);
  // A change of active window would only show after the pending events are delivered, so they are
  // handled before the focus check.
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), &main);
  const Qt::WindowFlags f = balloon->windowFlags();
  EXPECT_TRUE(f.testFlag(Qt::ToolTip));
  EXPECT_TRUE(f.testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(f.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(balloon->testAttribute(Qt::WA_ShowWithoutActivating));
  // The window's shape is exactly the pixels the balloon paints itself.
  EXPECT_EQ(balloon->mask(), BalloonOwnedPixels(balloon->size(), balloon->ActualPosition, balloon->look()));
  // Below and right of the pointer, the top left pixel is the one nearest to it and must belong to
  // the shape.
  EXPECT_TRUE(balloon->mask().contains(QPoint(0, 0)));
}

TEST_F(BalloonWindow, PlacedAboveWhenThePointerIsNearTheBottom) {
  // Only 10 of the 480 rows remain below the pointer, too few for the balloon, so bpBelowRight
  // gives way to bpAboveRight. The bottom edge then meets the pointer's row and x stays at 100,
  // without the one pixel offset.
  pointer = {100, 470};
  show();
  EXPECT_EQ(balloon->ActualPosition, bpAboveRight);
  EXPECT_EQ(balloon->pos(), QPoint(100, 470 - balloon->height()));
  EXPECT_EQ(balloon->mask(), BalloonOwnedPixels(balloon->size(), bpAboveRight, balloon->look()));
}

TEST_F(BalloonWindow, OneMovementKeepsTheBalloonTheSecondHidesIt) {
  show();
  move(&main);
  EXPECT_TRUE(balloon->isVisible());
  EXPECT_TRUE(FirstMoveSeen);
  move(&main);
  EXPECT_FALSE(balloon->isVisible());
  EXPECT_EQ(HintHook, 0u);
  EXPECT_EQ(platform::InstalledHookCount(), 0);
}

TEST_F(BalloonWindow, AnyMouseButtonPressHidesTheBalloon) {
  const unsigned presses[] = {platform::WM_NCLBUTTONDOWN, platform::WM_NCRBUTTONDOWN,
                              platform::WM_NCMBUTTONDOWN, platform::WM_LBUTTONDOWN,
                              platform::WM_RBUTTONDOWN,   platform::WM_MBUTTONDOWN};
  for (unsigned m : presses) {
    // Each press hides the balloon, so it has to be shown again for the next message.
    show();
    feed(m);
    EXPECT_FALSE(balloon->isVisible()) << std::hex << m;
    EXPECT_EQ(HintHook, 0u) << std::hex << m;
  }
  const unsigned others[] = {platform::WM_LBUTTONUP, platform::WM_NCMOUSEMOVE,
                             platform::WM_KEYDOWN, platform::WM_LBUTTONDBLCLK};
  show();
  for (unsigned m : others) {
    feed(m);
    EXPECT_TRUE(balloon->isVisible()) << std::hex << m;
  }
  // The list held a non-client movement, which must not count as the first move either.
  EXPECT_FALSE(FirstMoveSeen);
}

TEST_F(BalloonWindow, AClickHidesTheBalloonBeforeTheClickIsHandled) {
  auto* target = new PressRecorder;
  target->setParent(&main);
  target->setGeometry(0, 0, 100, 100);
  target->show();
  // Runs inside the target's press handler, so it records whether the filter had already acted by
  // then.
  target->probe = [this] { return balloon->isVisible(); };
  show();
  QTest::mousePress(target, Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_FALSE(target->balloonVisibleAtPress);
  EXPECT_EQ(HintHook, 0u);
  QTest::mouseRelease(target, Qt::RightButton, {}, QPoint(5, 5));
}

TEST_F(BalloonWindow, ShowingAgainWhileVisibleKeepsOneFilterAndStartsCountingAfresh) {
  show("Apri");
  move(&main);
  ASSERT_TRUE(FirstMoveSeen);
  const platform::HHOOK first = HintHook;
  show("Chiude la finestra attiva");
  EXPECT_EQ(HintHook, first);
  EXPECT_EQ(platform::InstalledHookCount(), 1);
  EXPECT_FALSE(FirstMoveSeen);
  EXPECT_GT(balloon->width(), 61);
  // Without the reset this would be the second movement since the filter was installed and would
  // hide the balloon.
  move(&main);
  EXPECT_TRUE(balloon->isVisible());
}

TEST_F(BalloonWindow, HidingByTheApplicationsCancelOrAKeyRemovesTheFilter) {
  show();
  app->CancelHint();
  EXPECT_FALSE(balloon->isVisible());
  EXPECT_EQ(HintHook, 0u);
  EXPECT_EQ(platform::InstalledHookCount(), 0);
  show();
  QTest::keyClick(&main, Qt::Key_A);
  EXPECT_FALSE(balloon->isVisible());
  EXPECT_EQ(HintHook, 0u);
}

TEST_F(BalloonWindow, ABalloonFreedWhileVisibleLeavesNoFilterBehind) {
  show();
  ASSERT_NE(HintHook, 0u);
  app->setShowHint(false);  // frees the window
  EXPECT_EQ(app->hintWindow(), nullptr);
  EXPECT_EQ(HintHook, 0u);
  EXPECT_EQ(platform::InstalledHookCount(), 0);
  app->setShowHint(true);
  // The fixture's pointer went stale when the window was freed, so it is fetched again from the
  // application.
  balloon = dynamic_cast<TBalloonHintWindow*>(app->hintWindow());
  ASSERT_NE(balloon, nullptr);

  // This window is not the application's: its destructor alone has to remove the filter, as
  // nothing hides it first.
  auto* alone = new TBalloonHintWindow;
  alone->ShowBalloon(QRect(), "Esci");
  ASSERT_NE(HintHook, 0u);
  delete alone;
  EXPECT_EQ(HintHook, 0u);
  EXPECT_EQ(platform::InstalledHookCount(), 0);
  // The message retrieval goes on without a dangling filter.
  move(&main);
  move(&main);
}

TEST_F(BalloonWindow, ThePointerRestingOverAControlShowsItsShortHintAsABalloon) {
  setCursorPosSource({});  // the real pointer, moved by the test
  auto* control = new QWidget(&main);
  control->setGeometry(20, 20, 80, 40);
  platform::setHint(control, "Apri|Apre un archivio");
  control->show();
  const int pause = app->HintPause();
  // The short pause makes the hint appear well within the 3000 ms limit; the old value is put back
  // at the end because the application is shared between tests.
  app->setHintPause(10);
  QTest::mouseMove(control, QPoint(10, 10));
  QTest::mouseMove(control, QPoint(12, 12));
  EXPECT_TRUE(QTest::qWaitFor([this] { return balloon->isVisible(); }, 3000));
  EXPECT_EQ(balloon->caption(), "Apri");
  EXPECT_EQ(balloon->pos(), control->mapToGlobal(QPoint(12, 12)) + QPoint(1, 1));
  EXPECT_NE(HintHook, 0u);
  // This is the first movement since the balloon appeared, so it stays; the move to (16, 16) is
  // the second and hides it.
  QTest::mouseMove(control, QPoint(14, 14));
  EXPECT_TRUE(balloon->isVisible());
  QTest::mouseMove(control, QPoint(16, 16));
  EXPECT_FALSE(balloon->isVisible());
  EXPECT_EQ(HintHook, 0u);
  app->setHintPause(pause);
}
