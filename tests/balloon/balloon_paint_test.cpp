/*
 * Paints balloons over a computed background and compares single pixels. The side, background and
 * look go to PaintBalloonPicture as arguments, while shape and shadow depth travel through globals
 * that must be set before paint() is called. Since bg() can give the original colour of any
 * coordinate again, a pixel left alone can be told from a drawn one. The last test asks for the
 * owned region instead of a picture.
 */
#include "balloon_test_support.h"
#include "platform/Canvas.h"

using namespace balloon;

namespace {

// Both have full alpha, to compare equal with qRgb values. Their blue parts, 0 and 128, cannot
// meet the constant 200 of the background.
constexpr QRgb kBlack = 0xFF000000, kHint = 0xFFFFFF80;

// A background that is nowhere black and nowhere the hint colour.
QRgb bg(int x, int y) { return qRgb(50 + x % 150, 60 + y % 150, 200); }

// At 160 by 80 with a shadow of 8, the body of a balloon below right covers columns 15 to 151 and
// rows 19 to 71.
struct BalloonPaint : BalloonFixture {
  static constexpr int W = 160, H = 80;
  QImage background{W, H, QImage::Format_RGB32};
  BalloonLook look;
  void SetUp() override {
    // The base set-up runs first, so the depth and shape assigned below stand whatever it sets.
    BalloonFixture::SetUp();
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) background.setPixel(x, y, bg(x, y));
    look.font = platform::MsSansSerif8();
    look.caption = "Apri";
    BalloonShadowDepth = 8;
    BalloonShape = bsRoundRect;
  }
  QImage paint(TBalloonPosition pos) const { return PaintBalloonPicture(background, pos, look); }
};

}  // namespace

TEST_F(BalloonPaint, BalloonBelowRightOverAKnownBackground) {
  const QImage pic = paint(bpBelowRight);
  // Forces the alpha byte to opaque, so that only the colour decides a comparison.
  auto at = [&](int x, int y) { return pic.pixel(x, y) | 0xFF000000u; };
  // The shadow is the balloon's outline moved by 8 in both directions: the tip (0, 0) reappears at
  // (8, 8), the corner (151, 19) at (159, 27). That corner has an even sum, so finding the
  // background there shows that the shadow is rounded too.
  struct Point {
    const char* what;
    int x, y;
    QRgb want;
  } points[] = {
      {"tail tip", 0, 0, kBlack},
      {"base corner P1", 21, 19, kBlack},
      {"base corner P2", 41, 19, kBlack},
      {"outline beside the seam", 39, 19, kBlack},
      {"seam start", 22, 19, kHint},
      {"seam end", 38, 19, kHint},
      {"inside the tail", 25, 15, kHint},
      {"body top outline", 80, 19, kBlack},
      {"body left outline", 15, 45, kBlack},
      {"body inside", 80, 22, kHint},
      {"rounded top-left corner", 15, 19, bg(15, 19)},
      {"rounded top-left, one in", 16, 20, bg(16, 20)},
      {"rounded top-right corner", 151, 19, bg(151, 19)},
      {"rounded corner of the shadow", 159, 27, bg(159, 27)},
      {"body's bottom-right corner, shadowed even", 151, 71, at(151, 71) /* checked below */},
      {"shadow of the tip", 8, 8, kBlack},
      {"beside the shadow of the tip", 7, 8, bg(7, 8)},
      {"outside, top right", W - 1, 0, bg(W - 1, 0)},
      {"outside, bottom left", 0, H - 1, bg(0, H - 1)},
      {"left of the body", 10, 40, bg(10, 40)},
  };
  for (const Point& p : points) EXPECT_EQ(at(p.x, p.y), p.want) << p.what;
  // Under the body's cut-off corner the shadow shows: (151, 71) has x + y even.
  EXPECT_EQ(at(151, 71), kBlack);
  EXPECT_EQ(at(150, 71), bg(150, 71));

  // The shadow strips: x + y even black, the rest the screen.
  for (int y = 40; y <= 60; ++y)
    for (int x = 152; x < W; ++x)
      EXPECT_EQ(at(x, y), (x + y) % 2 == 0 ? kBlack : bg(x, y)) << x << "," << y;
  // Columns 40 to 140 keep clear of the rounded ends of the strip below the body.
  for (int y = 72; y < H; ++y)
    for (int x = 40; x <= 140; ++x)
      EXPECT_EQ(at(x, y), (x + y) % 2 == 0 ? kBlack : bg(x, y)) << x << "," << y;

  // Beyond the body nothing but the screen and the black half of the shadow.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (x >= 152 || y >= 72) {
        // An odd sum must show the screen. An even one may be either colour, because this loop
        // does not follow the shadow's outline.
        const QRgb c = at(x, y);
        if ((x + y) % 2) ASSERT_EQ(c, bg(x, y)) << x << "," << y;
        else ASSERT_TRUE(c == bg(x, y) || c == kBlack) << x << "," << y;
      }

  // The text is drawn, inside the text rectangle only.
  int ink = 0;
  // These bounds are the body less its margin of 10, so a pixel that is not the hint colour
  // belongs to a letter. The low threshold allows for different fonts.
  for (int y = 29; y < 62; ++y)
    for (int x = 25; x < 142; ++x) ink += at(x, y) != kHint;
  EXPECT_GT(ink, 10);
}

TEST_F(BalloonPaint, BalloonAboveLeftHasItsTailAtTheBottomRight) {
  const QImage pic = paint(bpAboveLeft);
  auto at = [&](int x, int y) { return pic.pixel(x, y) | 0xFF000000u; };
  const int D = 8;
  EXPECT_EQ(at(W - D, H - D), kBlack);            // tip
  EXPECT_EQ(at(W - D - 21, H - D - 20), kBlack);  // P1
  EXPECT_EQ(at(W - D - 41, H - D - 20), kBlack);  // P2
  // Row 52 is the bottom outline of the body. It is open from column 113 to 128, where the tail
  // joins; column 129 is black again.
  for (int x = W - D - 39; x <= W - D - 24; ++x) EXPECT_EQ(at(x, H - D - 20), kHint) << x;
  EXPECT_EQ(at(W - D - 23, H - D - 20), kBlack);
  EXPECT_EQ(at(0, 0), bg(0, 0));                  // rounded corner
  EXPECT_EQ(at(W - 1, 0), bg(W - 1, 0));
  EXPECT_EQ(at(0, H - 1), bg(0, H - 1));
  // The tail's shadow below the tip: x + y even black, odd the screen.
  EXPECT_EQ(at(149, 73), kBlack);
  EXPECT_EQ(at(150, 73), bg(150, 73));
}

TEST_F(BalloonPaint, WithoutShadowTheScreenIsUntouchedOutsideBodyAndTail) {
  BalloonShadowDepth = 0;
  const QImage pic = paint(bpBelowRight);
  auto at = [&](int x, int y) { return pic.pixel(x, y) | 0xFF000000u; };
  // From row 21 down the tail has ended, so the 15 columns left of the body must be bare screen.
  for (int y = 21; y < H; ++y)
    for (int x = 0; x < 15; ++x) ASSERT_EQ(at(x, y), bg(x, y)) << x << "," << y;
  EXPECT_EQ(at(15, 19), bg(15, 19));
  EXPECT_EQ(at(W - 1, H - 1), bg(W - 1, H - 1));
  EXPECT_EQ(at(W - 1, 50), kBlack);  // the body reaches the right edge
}

TEST_F(BalloonPaint, RectangleShapeHasSquareCornersAndTheSameTail) {
  // Replaces the rounded shape from the set-up. The corners checked below are the ones that show
  // the background when rounded.
  BalloonShape = bsRectangle;
  const QImage pic = paint(bpBelowRight);
  auto at = [&](int x, int y) { return pic.pixel(x, y) | 0xFF000000u; };
  EXPECT_EQ(at(15, 19), kBlack);
  EXPECT_EQ(at(151, 19), kBlack);
  EXPECT_EQ(at(151, 71), kBlack);
  EXPECT_EQ(at(0, 0), kBlack);
  EXPECT_EQ(at(21, 19), kBlack);
  EXPECT_EQ(at(30, 19), kHint);
  EXPECT_EQ(at(159, 27), kBlack);  // square shadow corner, x + y even
}

TEST_F(BalloonPaint, OwnedPixelsAreTheBalloonAndTheBlackHalfOfTheShadow) {
  const QRegion owned = BalloonOwnedPixels(QSize(W, H), bpBelowRight, look);
  for (QPoint p : {QPoint(0, 0), QPoint(8, 8), QPoint(80, 22), QPoint(152, 40), QPoint(21, 19)})
    EXPECT_TRUE(owned.contains(p)) << p.x() << "," << p.y();
  // (153, 40) lies in the shadow strip but has an odd sum, so it is not owned, while its neighbour
  // (152, 40) above is.
  for (QPoint p : {QPoint(153, 40), QPoint(W - 1, 0), QPoint(15, 19), QPoint(7, 8), QPoint(0, H - 1)})
    EXPECT_FALSE(owned.contains(p)) << p.x() << "," << p.y();
}
