/*
 * Checks the settings shared by all hint components and the switching of the application's hint
 * window between balloon and standard. The settings live in globals, so a value written through
 * one TBalloonHint is read back through another. Setting Active changes the application's window
 * class and, while hints are on, replaces the live window as well. Application and globals outlast
 * each test, so the fixture puts the start-up state back; the tests without a fixture rely on
 * finding it.
 */
#include <QMetaProperty>
#include <QPointer>

#include "balloon_test_support.h"
#include "platform/Application.h"

using namespace balloon;
using platform::Application;
using platform::THintWindow;

namespace {

struct BalloonSettings : BalloonFixture {
  Application* app = Application::instance();
  void TearDown() override {
    // Back to the program's state: hints on, balloon class.
    app->setShowHint(true);
    // A test may end with the standard class or a foreign one installed; either is replaced here,
    // since other tests expect balloons.
    if (app->hintWindowClass() != TBalloonHintWindow::staticClass()) SwitchHintWindowClass(true);
    BalloonFixture::TearDown();
  }
};

}  // namespace

TEST(BalloonUnit, StartUpHasSwitchedTheApplicationToBalloons) {
  Application* app = Application::instance();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->hintWindowClass(), TBalloonHintWindow::staticClass());
  // The class setting and the live window are checked apart, because the setting can change while
  // no window exists.
  ASSERT_NE(app->hintWindow(), nullptr);
  EXPECT_EQ(app->hintWindow()->hintClass(), TBalloonHintWindow::staticClass());
  EXPECT_NE(dynamic_cast<TBalloonHintWindow*>(app->hintWindow()), nullptr);
}

TEST(BalloonUnit, ShadowBrushIsACheckerboardWithABlackTopLeftPixel) {
  // The side of 8 is even, so the checkerboard runs on unbroken from one tile to the next.
  ASSERT_NE(ShadowBrush, nullptr);
  ASSERT_EQ(ShadowBrush->Width(), 8);
  ASSERT_EQ(ShadowBrush->Height(), 8);
  int black = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const QRgb want = (x + y) % 2 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
      EXPECT_EQ(ShadowBrush->pixel(x, y), want) << x << "," << y;
      black += ShadowBrush->pixel(x, y) == qRgb(0, 0, 0);
    }
  EXPECT_EQ(black, 32);
}

TEST_F(BalloonSettings, MaxWidthIsClampedToTheScreenAndDerivesThePixelLimit) {
  TBalloonHint hint(nullptr);
  // A negative value means a fraction of the screen width: -4 gives 640 / 4 = 160 and -3 gives
  // 213, the remainder dropped. A positive value is a width in pixels, cut to the screen, so 2000
  // reads back as 640. Zero stays zero.
  struct Case {
    int16_t written, readBack, pixels;
  } cases[] = {{-4, -4, 160}, {-3, -3, 213}, {-1, -1, 640}, {300, 300, 300},
               {640, 640, 640}, {2000, 640, 640}, {0, 0, 0}};
  for (const Case& c : cases) {
    hint.setMaxWidth(c.written);
    EXPECT_EQ(hint.MaxWidth(), c.readBack) << c.written;
    EXPECT_EQ(BalloonMaxPixels, c.pixels) << c.written;
  }
  // The limit is derived when written, not when the screen changes.
  hint.setMaxWidth(-4);
  screen = QSize(1024, 768);
  EXPECT_EQ(BalloonMaxPixels, 160);
  // Only this call takes up the new width: 1024 / 4 = 256.
  UpdateMaxPixels();
  EXPECT_EQ(BalloonMaxPixels, 256);
}

TEST_F(BalloonSettings, ComponentsShareTheSettingsAndTheConstructorResetsOnlyTheShape) {
  TBalloonHint first(nullptr);
  first.setPosition(bpBelowLeft);
  first.setShadowDepth(3);
  first.setShape(bsRectangle);
  first.setMaxWidth(-2);
  // Constructing a second component changes what the first one reports, as its constructor resets
  // the shared shape. Position, depth and width keep the values written through the first.
  TBalloonHint second(nullptr);
  EXPECT_EQ(first.Shape(), bsRoundRect);
  EXPECT_EQ(second.Position(), bpBelowLeft);
  EXPECT_EQ(second.ShadowDepth(), 3);
  EXPECT_EQ(second.MaxWidth(), -2);
  // Stored as given, no range test.
  second.setShadowDepth(40);
  EXPECT_EQ(first.ShadowDepth(), 40);
}

TEST_F(BalloonSettings, LoadingAFormWritesTheFivePropertiesInTheirOrder) {
  TBalloonHint hint(nullptr);
  const QMetaObject* mo = hint.metaObject();
  QStringList names;
  // Starting at propertyOffset skips the properties inherited from the base classes, such as
  // objectName.
  for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
    names << QString::fromLatin1(mo->property(i).name());
  EXPECT_EQ(names, QStringList({"Active", "MaxWidth", "Position", "ShadowDepth", "Shape"}));
  // The main window's stored values, written as a form loader writes them.
  const QVariant values[] = {true, -4, int(bpBelowRight), 8, int(bsRoundRect)};
  THintWindow* before = app->hintWindow();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(mo->property(mo->propertyOffset() + i).write(&hint, values[i]));
  EXPECT_EQ(app->hintWindow(), before);  // Active was already true
  EXPECT_EQ(BalloonMaxWidth, -4);
  EXPECT_EQ(BalloonMaxPixels, 160);
  EXPECT_EQ(BalloonPosition, bpBelowRight);
  EXPECT_EQ(BalloonShadowDepth, 8);
  EXPECT_EQ(BalloonShape, bsRoundRect);
}

TEST_F(BalloonSettings, ActiveSwitchesTheHintWindowClassAndRecreatesTheWindowWhileHintsAreOn) {
  TBalloonHint hint(nullptr);
  ASSERT_TRUE(hint.Active());
  THintWindow* balloonWindow = app->hintWindow();
  hint.setActive(true);
  EXPECT_EQ(app->hintWindow(), balloonWindow);  // not re-created

  hint.setActive(false);
  EXPECT_FALSE(hint.Active());
  EXPECT_EQ(app->hintWindowClass(), THintWindow::staticClass());
  ASSERT_NE(app->hintWindow(), nullptr);
  EXPECT_EQ(app->hintWindow()->hintClass(), THintWindow::staticClass());
  // The new standard window must also have taken the application's hint colour.
  EXPECT_EQ(app->hintWindow()->hintColor(), app->HintColor());

  hint.setActive(true);
  EXPECT_TRUE(hint.Active());
  ASSERT_NE(app->hintWindow(), nullptr);
  // The type proves the change; an address would not, since a new window can land where a freed
  // one was.
  EXPECT_NE(dynamic_cast<TBalloonHintWindow*>(app->hintWindow()), nullptr);
  EXPECT_TRUE(app->ShowHint());
}

TEST_F(BalloonSettings, WithHintsOffActiveChangesOnlyTheClass) {
  TBalloonHint hint(nullptr);
  app->setShowHint(false);
  // With hints off there is no window at all. The class chosen meanwhile takes effect when hints
  // come on again and a window is created.
  ASSERT_EQ(app->hintWindow(), nullptr);
  hint.setActive(false);
  EXPECT_EQ(app->hintWindow(), nullptr);
  EXPECT_FALSE(app->ShowHint());
  EXPECT_EQ(app->hintWindowClass(), THintWindow::staticClass());
  hint.setActive(true);
  EXPECT_EQ(app->hintWindow(), nullptr);
  EXPECT_EQ(app->hintWindowClass(), TBalloonHintWindow::staticClass());
  app->setShowHint(true);
  EXPECT_NE(dynamic_cast<TBalloonHintWindow*>(app->hintWindow()), nullptr);
}

TEST_F(BalloonSettings, SwitchingOffInstallsTheStandardClassWhateverWasSetBefore) {
  // Static because the application is given its address and outlives this test body.
  static const platform::HintWindowClass other{"Other", [](QWidget* o) -> THintWindow* {
                                                 return new THintWindow(o);
                                               }};
  app->setHintWindowClass(&other);
  TBalloonHint hint(nullptr);
  EXPECT_FALSE(hint.Active());
  hint.setActive(true);
  // The foreign class is not remembered: switching on and off again ends at the standard class,
  // not at the one set before.
  hint.setActive(false);
  EXPECT_EQ(app->hintWindowClass(), THintWindow::staticClass());
}

TEST_F(BalloonSettings, StartUpSetsTheDefaultsAndPutsABalloonInPlaceOfTheStandardWindow) {
  SwitchHintWindowClass(false);
  // A QPointer turns null when its object is destroyed, so the check further down proves that the
  // old window was deleted and not just replaced.
  QPointer<THintWindow> standard = app->hintWindow();
  ASSERT_NE(standard, nullptr);
  // Each of these four values differs from its default, so the checks after the call show that it
  // really wrote them.
  BalloonPosition = bpBelowLeft;
  BalloonShadowDepth = 2;
  BalloonShape = bsRectangle;
  BalloonMaxWidth = 100;
  InitializeBalloonUnit();
  EXPECT_EQ(BalloonPosition, bpAboveRight);
  EXPECT_EQ(BalloonShadowDepth, 8);
  EXPECT_EQ(BalloonShape, bsRoundRect);
  EXPECT_EQ(BalloonMaxWidth, -4);
  EXPECT_EQ(BalloonMaxPixels, 160);  // derived at once from the 640-pixel screen
  EXPECT_TRUE(standard.isNull());
  EXPECT_NE(dynamic_cast<TBalloonHintWindow*>(app->hintWindow()), nullptr);
  ASSERT_NE(ShadowBrush, nullptr);
  FreeShadowBrush();
  EXPECT_EQ(ShadowBrush, nullptr);
  FinalizeBalloonUnit();  // a second free is harmless
  // A paint after the exit routine (a late repaint) finds no pattern and does not fail.
  QImage under(100, 80, QImage::Format_RGB32);
  under.fill(Qt::white);
  EXPECT_EQ(PaintBalloonPicture(under, bpBelowRight, {}).size(), QSize(100, 80));
  // Other tests in the same process need the pattern, which was freed above.
  BuildShadowBrush();
}
