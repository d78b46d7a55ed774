/*
 * Checks the balloon's layout arithmetic without painting anything: the parts inside a window of a
 * given size, the window's place beside the pointer, the size a text needs and the side chosen
 * near a screen edge. Window-relative results are turned into screen positions by adding the tip,
 * TailPoints[0], to the window's top left. The fixture tests pass settings such as the pixel limit
 * through globals, so these must be set before the call.
 */
#include <QFontMetrics>

#include "balloon_test_support.h"
#include "platform/Canvas.h"

using namespace balloon;
using platform::TRect;

namespace {

// Measures with the font that is also handed to AdjustBalloonSize, so expected sizes follow the
// font found on the machine.
struct BalloonSize : BalloonFixture {
  QFont font = platform::MsSansSerif8();
  int lineHeight() const {
    QImage probe(1, 1, QImage::Format_RGB32);
    return QFontMetrics(font, &probe).height();
  }
  int advance(const QString& s) const {
    QImage probe(1, 1, QImage::Format_RGB32);
    return QFontMetrics(font, &probe).horizontalAdvance(s);
  }
};

const char* kLong = "Apre un archivio dBASE o Paradox esistente in una nuova finestra";

}  // namespace

TEST(BalloonGeometry, BodyTailSeamAndTextForEachSide) {
  // W and H include the shadow. For bpBelowRight the body is {15, 19, 192, 92}: the tail takes the
  // rows above 19, and the last 8 columns and rows are left to the shadow.
  const int W = 200, H = 100, D = 8;
  struct Case {
    TBalloonPosition pos;
    TRect body;
    QPoint p0, p1, p2;
    TRect seam;
  } cases[] = {
      {bpAboveLeft, {0, 0, W - D - 15, H - D - 19}, {W - D, H - D}, {W - D - 21, H - D - 20},
       {W - D - 41, H - D - 20}, {W - D - 39, H - D - 20, W - D - 22, H - D - 18}},
      {bpAboveRight, {15, 0, W - D, H - D - 19}, {0, H - D}, {21, H - D - 20}, {41, H - D - 20},
       {22, H - D - 20, 40, H - D - 18}},
      {bpBelowLeft, {0, 19, W - D - 15, H - D}, {W - D, 0}, {W - D - 21, 19}, {W - D - 41, 19},
       {W - D - 39, 19, W - D - 22, 21}},
      {bpBelowRight, {15, 19, W - D, H - D}, {0, 0}, {21, 19}, {41, 19}, {22, 19, 40, 21}},
  };
  for (const Case& c : cases) {
    const BalloonGeometry g = CalcBalloonGeometry(W, H, c.pos, D);
    EXPECT_EQ(g.BodyRect, c.body) << int(c.pos);
    EXPECT_EQ(g.TailPoints[0], c.p0) << int(c.pos);
    EXPECT_EQ(g.TailPoints[1], c.p1) << int(c.pos);
    EXPECT_EQ(g.TailPoints[2], c.p2) << int(c.pos);
    EXPECT_EQ(g.SeamRect, c.seam) << int(c.pos);
    // The text area is the body less 10 on every side, {25, 29, 182, 82} for bpBelowRight.
    const TRect text{c.body.left + 10, c.body.top + 10, c.body.right - 10, c.body.bottom - 10};
    EXPECT_EQ(g.TextRect, text) << int(c.pos);
  }
}

TEST(BalloonGeometry, PlaceAtPointerPutsTheTipNextToThePointer) {
  const int W = 120, H = 70, D = 8;
  const QPoint p(300, 200);
  // To the left or above, the window ends at the pointer, so the tip stays a shadow depth away:
  // 300 - 120 + 112 = 292. Below right the window starts one pixel past the pointer instead.
  struct Case {
    TBalloonPosition pos;
    QPoint topLeft, tip;
  } cases[] = {
      {bpAboveLeft, {300 - W, 200 - H}, {300 - D, 200 - D}},
      {bpAboveRight, {300, 200 - H}, {300, 200 - D}},
      {bpBelowLeft, {300 - W, 200}, {300 - D, 200}},
      {bpBelowRight, {301, 201}, {301, 201}},
  };
  for (const Case& c : cases) {
    const QPoint tl = PlaceAtPointer(c.pos, p, W, H);
    EXPECT_EQ(tl, c.topLeft) << int(c.pos);
    EXPECT_EQ(tl + CalcBalloonGeometry(W, H, c.pos, D).TailPoints[0], c.tip) << int(c.pos);
  }
}

TEST_F(BalloonSize, OneLetterGivesTheMinimumWidth) {
  BalloonShadowDepth = 8;
  BalloonMaxPixels = 160;
  const QSize s = AdjustBalloonSize(font, "A", pointer, screen);
  EXPECT_EQ(s.width(), 61);
  EXPECT_EQ(s.height(), lineHeight() + 40 + 8);
}

TEST_F(BalloonSize, TextIsBrokenToTheLimitLessTheExtra) {
  BalloonShadowDepth = 8;
  BalloonMaxPixels = 160;
  pointer = {100, 200};  // room 540, limit 160, lines of at most 117
  const QSize s = AdjustBalloonSize(font, kLong, pointer, screen);
  EXPECT_LE(s.width(), 160);
  EXPECT_GT(s.height(), 2 * lineHeight() + 48 - 1);
  // Without the fixed 48, the height must be a whole number of text lines.
  EXPECT_EQ((s.height() - 48) % lineHeight(), 0);

  // One word wider than 117 pixels widens the balloon to hold it.
  const QString word = "Precipitevolissimevolmente_senza_spazi";
  ASSERT_GT(advance(word), 117);
  // The 43 is 15 beside the body, 10 of margin on both sides of the text and 8 of shadow; 160 - 43
  // gives the 117 above.
  EXPECT_EQ(AdjustBalloonSize(font, word, pointer, screen).width(), advance(word) + 43);

  // The room beside the pointer bounds the width as well.
  BalloonMaxPixels = 640;
  // On the 640-pixel screen the wider side is now the left one, with 600 pixels, which is less
  // than the limit of 640.
  pointer = {600, 200};
  EXPECT_LE(AdjustBalloonSize(font, QString(kLong) + " " + kLong, pointer, screen).width(), 600);

  // A budget at or below zero still gives a window that holds the text.
  BalloonMaxPixels = 0;
  // With no room for a line, the text breaks at the blank and gives two lines.
  const QSize tiny = AdjustBalloonSize(font, "a b", pointer, screen);
  EXPECT_GE(tiny.width(), 61);
  EXPECT_EQ(tiny.height(), 2 * lineHeight() + 48);
}

TEST_F(BalloonSize, TheBalloonGoesToTheSideWhereItFits) {
  BalloonShadowDepth = 8;
  struct Case {
    const char* what;
    TBalloonPosition preferred;
    QPoint pointer;
    QSize size;
    TBalloonPosition actual;
    QPoint tipOnScreen;
  } cases[] = {
      {"fits as preferred", bpBelowRight, {100, 200}, {120, 70}, bpBelowRight, {101, 201}},
      {"right edge", bpBelowRight, {600, 200}, {61, 70}, bpBelowLeft, {592, 200}},
      {"bottom edge", bpBelowRight, {100, 470}, {120, 70}, bpAboveRight, {100, 462}},
      {"top-left corner", bpAboveLeft, {5, 5}, {120, 70}, bpBelowRight, {6, 6}},
      {"bottom-right corner", bpBelowRight, {630, 475}, {120, 70}, bpAboveLeft, {622, 467}},
      {"taller than the screen, below", bpBelowRight, {100, 200}, {120, 600}, bpAboveRight, {100, 192}},
      {"taller than the screen, above", bpAboveRight, {100, 200}, {120, 600}, bpBelowRight, {101, 201}},
  };
  for (const Case& c : cases) {
    // ChooseSide takes the preferred side from this global and reports the side used in its
    // result. At x = 600 a width of 61 would pass 640, so the balloon flips to the left. When
    // neither above nor below fits, the result is the side opposite the preferred one.
    BalloonPosition = c.preferred;
    const Placement pl = ChooseSide(c.pointer, c.size.width(), c.size.height(), screen);
    EXPECT_EQ(pl.position, c.actual) << c.what;
    const QPoint tip = CalcBalloonGeometry(c.size.width(), c.size.height(), pl.position, 8).TailPoints[0];
    EXPECT_EQ(pl.topLeft + tip, c.tipOnScreen) << c.what;
  }
}
