/*
 * Checks the message hooks: the newest runs first and hands on through CallNextHookEx, and Qt
 * mouse events become window messages once each, also inside a modal loop. The hook procedures
 * append a letter and the message to a shared trail, which the tests compare with the expected
 * order. The handles are globals because a plain function has no other way to know which hook to
 * continue from. The fixture empties the trail before each test and removes leftover hooks after
 * it.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/MessageHook.h"

using namespace platform;

namespace {

std::vector<std::pair<char, unsigned>> trail;
HHOOK hookA = 0, hookB = 0;

LRESULT procA(int code, WPARAM w, LPARAM l) {
  // For this kind of hook, l carries the address of the MSG being retrieved.
  trail.emplace_back('A', reinterpret_cast<MSG*>(l)->message);
  return CallNextHookEx(hookA, code, w, l);
}
LRESULT procB(int code, WPARAM w, LPARAM l) {
  trail.emplace_back('B', reinterpret_cast<MSG*>(l)->message);
  return CallNextHookEx(hookB, code, w, l);
}
// Removes itself, as the balloon's filter does from inside its own run.
LRESULT procSelfRemoving(int code, WPARAM w, LPARAM l) {
  trail.emplace_back('S', reinterpret_cast<MSG*>(l)->message);
  UnhookWindowsHookEx(hookB);
  // The old handle is kept because the chain must still be continued from the removed hook, while
  // hookB must be zero so that TearDown does not remove it again.
  const HHOOK was = hookB;
  hookB = 0;
  return CallNextHookEx(was, code, w, l);
}

struct MessageHook : ::testing::Test {
  void SetUp() override { trail.clear(); }
  void TearDown() override {
    // Zero means not installed, so a test may leave either handle unset or clear it itself.
    if (hookA) UnhookWindowsHookEx(hookA);
    if (hookB) UnhookWindowsHookEx(hookB);
    hookA = hookB = 0;
  }
  std::vector<unsigned> messages() const {
    std::vector<unsigned> m;
    for (auto [who, msg] : trail) m.push_back(msg);
    return m;
  }
};

}  // namespace

TEST_F(MessageHook, ChainRunsNewestFirstAndSurvivesSelfRemoval) {
  // Refused requests return a zero handle: first a hook kind that is not supported, then a missing
  // procedure. Neither may add to the count checked below.
  EXPECT_EQ(SetWindowsHookEx(4 /* WH_CALLWNDPROC */, procA, HInstance(), GetCurrentTask()), 0u);
  EXPECT_EQ(SetWindowsHookEx(WH_GETMESSAGE, nullptr, HInstance(), GetCurrentTask()), 0u);
  hookA = SetWindowsHookEx(WH_GETMESSAGE, procA, HInstance(), GetCurrentTask());
  hookB = SetWindowsHookEx(WH_GETMESSAGE, procSelfRemoving, HInstance(), GetCurrentTask());
  ASSERT_NE(hookA, 0u);
  ASSERT_NE(hookB, 0u);
  EXPECT_EQ(InstalledHookCount(), 2);
  MSG m;
  m.message = WM_MOUSEMOVE;
  // The self-removing hook is newer, so S is recorded before A. It is gone by the second message,
  // which reaches A alone; that makes three entries in all.
  RunGetMessageHooks(m);
  m.message = WM_LBUTTONDOWN;
  RunGetMessageHooks(m);
  const std::vector<std::pair<char, unsigned>> want{
      {'S', WM_MOUSEMOVE}, {'A', WM_MOUSEMOVE}, {'A', WM_LBUTTONDOWN}};
  EXPECT_EQ(trail, want);
  EXPECT_EQ(InstalledHookCount(), 1);
  // An unknown handle is reported as a failure and leaves the installed hook in place.
  EXPECT_FALSE(UnhookWindowsHookEx(12345));
  EXPECT_EQ(CallNextHookEx(hookA, 0, 0, 0), 0);  // outside any message retrieval
}

TEST_F(MessageHook, QtMouseEventsArriveOnceAsWindowMessages) {
  QWidget top;
  top.resize(200, 100);
  auto* child = new QWidget(&top);  // ignores presses, so they propagate to the parent
  child->setGeometry(10, 10, 50, 50);
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  hookA = SetWindowsHookEx(WH_GETMESSAGE, procA, HInstance(), GetCurrentTask());

  // Through the window system: the window, the widget and its parent all see the event.
  QTest::mousePress(top.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseRelease(top.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mousePress(child, Qt::RightButton, {}, QPoint(5, 5));
  QTest::mouseRelease(child, Qt::RightButton, {}, QPoint(5, 5));
  QTest::mousePress(child, Qt::MiddleButton, {}, QPoint(5, 5));
  QTest::mouseRelease(child, Qt::MiddleButton, {}, QPoint(5, 5));
  // Qt moves the pointer to a press's place first, as Windows does.
  std::vector<unsigned> presses = messages();
  // Movements are dropped from the copy because their number is not the subject here; presses and
  // releases must still match exactly, so a press repeated for a parent would show as an extra
  // entry.
  std::erase(presses, unsigned(WM_MOUSEMOVE));
  const std::vector<unsigned> want{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN,
                                   WM_RBUTTONUP,   WM_MBUTTONDOWN, WM_MBUTTONUP};
  EXPECT_EQ(presses, want);

  // One movement through the window system reaches window, widget and parent: one message.
  trail.clear();
  QTest::mouseMove(top.windowHandle(), QPoint(30, 30));
  EXPECT_EQ(messages(), std::vector<unsigned>{WM_MOUSEMOVE});

  trail.clear();
  // Two separate moves, one pixel and one timestamp step apart, must stay two messages and not be
  // merged as repeats of one event.
  for (int i = 0; i < 2; ++i) {
    QMouseEvent move(QEvent::MouseMove, QPointF(30 + i, 30), QPointF(130 + i, 130), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    move.setTimestamp(1000 + i);
    QApplication::sendEvent(child, &move);
  }
  // The local y of -5 lies above the client area, where a title bar would be.
  QMouseEvent caption(QEvent::NonClientAreaMouseButtonPress, QPointF(5, -5), QPointF(105, 95),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&top, &caption);
  const std::vector<unsigned> want2{WM_MOUSEMOVE, WM_MOUSEMOVE, WM_NCLBUTTONDOWN};
  EXPECT_EQ(messages(), want2);
}

TEST_F(MessageHook, FilterSeesMessagesInsideAModalLoop) {
  hookA = SetWindowsHookEx(WH_GETMESSAGE, procA, HInstance(), GetCurrentTask());
  QDialog dialog;
  dialog.resize(100, 80);
  // Plays the user's part: one click inside the dialog, then acceptance, so that runModal returns.
  setModalAnswerer([](QDialog* d) {
    QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(10, 10));
    d->accept();
  });
  runModal(&dialog);
  // Cleared so that a later modal dialog is not answered by this test's lambda.
  setModalAnswerer({});
  const std::vector<unsigned> want{WM_LBUTTONDOWN, WM_LBUTTONUP};
  EXPECT_EQ(messages(), want);
}
