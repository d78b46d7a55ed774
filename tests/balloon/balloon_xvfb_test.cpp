// A real balloon on an X display without a compositing manager: what the screen shows must be
// the balloon's picture over what lies under it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "balloon/Balloon.h"
#include "platform/Application.h"
#include "platform/Screen.h"

using namespace balloon;

namespace {

// One known colour behind the balloon gives every compared pixel outside it an exact expected
// value.
const QColor kScreen(40, 140, 220);

// Frameless, so no title bar shifts the picture and the area set by setGeometry is filled to its
// edges.
struct Backdrop : QWidget {
  Backdrop() : QWidget(nullptr, Qt::FramelessWindowHint) {}
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kScreen); }
};

struct PaintSeen : QObject {
  bool seen = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) seen = true;
    // Returning false lets the paint event go on to the balloon, which still has to draw itself.
    return false;
  }
};

}  // namespace

TEST(BalloonOnX11, ScreenShowsThePictureOverTheScreenWithACheckerboardShadow) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs an X display (runs under xvfb-run)";
  const QString import = QStandardPaths::findExecutable("import");
  if (import.isEmpty()) GTEST_SKIP() << "needs ImageMagick's import";

  Backdrop backdrop;
  backdrop.setGeometry(0, 0, 640, 480);
  backdrop.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));

  TBalloonHint BalloonHint1(nullptr);
  BalloonHint1.setActive(true);
  BalloonHint1.setMaxWidth(-4);
  BalloonHint1.setPosition(bpBelowRight);
  BalloonHint1.setShadowDepth(8);
  BalloonHint1.setShape(bsRoundRect);
  setCursorPosSource([] { return QPoint(100, 100); });
  auto* balloon = dynamic_cast<TBalloonHintWindow*>(platform::Application::instance()->hintWindow());
  ASSERT_NE(balloon, nullptr);
  PaintSeen painted;
  // Installed before the balloon is shown, so that its first paint cannot be missed.
  balloon->installEventFilter(&painted);
  balloon->ActivateHint(QRect(), "Apre un archivio esistente");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(balloon));
  ASSERT_TRUE(QTest::qWaitFor([&] { return painted.seen; }, 5000));
  const QString dir = qEnvironmentVariable("BALLOON_SHOT_DIR", QDir::tempPath());
  const QString shot = dir + "/balloon_xvfb.png";
  const QPoint at = balloon->pos();
  const int W = balloon->width(), H = balloon->height();
  ASSERT_EQ(at, QPoint(101, 101));
  // Rebuilds what lies under the balloon and lets the balloon's own painting compose the expected
  // picture over it.
  QImage under(W, H, QImage::Format_RGB32);
  under.fill(kScreen);
  const QImage picture = balloon->PaintBalloon(under);

  // The server shows the flushed pixels a moment later: photograph until they are there.
  QImage screen;
  QStringList mismatches;
  // Makes up to 20 attempts, each after a 100 ms wait, and stops at the first full match. The list
  // is cleared every time, so a failure reports the last photograph only.
  for (int attempt = 0; attempt < 20; ++attempt) {
    QTest::qWait(100);
    // Capturing the root window makes image coordinates equal to screen coordinates, so the
    // balloon's position can be used directly as an offset.
    ASSERT_EQ(QProcess::execute(import, {"-window", "root", shot}), 0);
    screen = QImage(shot).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(screen.isNull());
    mismatches.clear();
    // A margin of 20 pixels on each side is compared too, so painting outside the window is
    // noticed. With the balloon at 101 the margin starts at 81, still inside the image.
    for (int y = -20; y < H + 20; ++y)
      for (int x = -20; x < W + 20; ++x) {
        const QRgb seen = screen.pixel(at.x() + x, at.y() + y) | 0xFF000000u;
        const bool inside = x >= 0 && y >= 0 && x < W && y < H;
        const QRgb want = inside ? picture.pixel(x, y) | 0xFF000000u : kScreen.rgb();
        if (seen != want)
          mismatches << QString("%1,%2 seen %3 want %4").arg(x).arg(y).arg(seen, 0, 16).arg(want, 0, 16);
      }
    if (mismatches.isEmpty()) break;
  }
  EXPECT_TRUE(mismatches.isEmpty()) << mismatches.size() << " pixels differ, first "
                                    << mismatches.value(0).toStdString();
  int blackShadow = 0;
  // The shadow strip right of the body: black where x + y is even, the screen elsewhere.
  const int D = 8;
  // The rows from 40 to H - 19 keep clear of the body's rounded corners and of the shadow's lower
  // end.
  for (int y = 40; y < H - D - 10; ++y)
    for (int x = W - D; x < W; ++x) {
      const QRgb seen = screen.pixel(at.x() + x, at.y() + y) | 0xFF000000u;
      // Parity counts from the window's corner; that corner is at (101, 101), a sum of 202, so
      // counting from the screen's corner gives the same pattern.
      if ((x + y) % 2 == 0) {
        EXPECT_EQ(seen, 0xFF000000u) << x << "," << y;
        blackShadow += seen == 0xFF000000u;
      } else {
        EXPECT_EQ(seen, kScreen.rgb()) << x << "," << y;
      }
    }
  // Each row has 4 black pixels among its 8, so passing 50 takes at least 13 rows; a balloon too
  // short for the loop cannot pass unnoticed.
  EXPECT_GT(blackShadow, 50);
  setCursorPosSource({});
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The Qt application must exist before any widget, and as the first local it is destroyed last.
  // The balloon unit is initialised after the platform objects and finalised while they still
  // live.
  QApplication qapp(argc, argv);
  platform::Application app;
  platform::Screen screen;
  InitializeBalloonUnit();
  const int rc = RUN_ALL_TESTS();
  FinalizeBalloonUnit();
  return rc;
}
