/*
 * Pins down, pixel by pixel, how the platform canvas draws shapes, combines bitmaps, tiles
 * patterns and measures or paints text. The tests draw on fresh bitmaps with known colours and
 * read single pixels back, so the expected coordinates follow from the numbers passed in. Text
 * expectations are built from the font's own metrics, because glyph sizes depend on the font that
 * is installed.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "platform/Canvas.h"

using namespace platform;

namespace {

constexpr QRgb kBg = 0xFF123456, kPen = 0xFF000000, kFill = 0xFFFFFF80;

// The background is filled with kBg first and the brush switched afterwards, so whatever a test
// draws stands out as kFill inside a kPen outline.
struct Surface {
  TBitmap bmp{50, 40};
  Surface() {
    bmp.Canvas().brushColor = QColor::fromRgb(kBg);
    bmp.Canvas().FillRect({0, 0, 50, 40});
    bmp.Canvas().brushColor = QColor::fromRgb(kFill);
    bmp.Canvas().penColor = QColor::fromRgb(kPen);
  }
  QRgb at(int x, int y) const { return bmp.pixel(x, y); }
};

}  // namespace

TEST(PlatformCanvas, RectangleCoversRightAndBottomExclusiveWithOutlineOnOutermostPixels) {
  Surface s;
  // The right and bottom edges are exclusive: {2, 2, 7, 6} covers columns 2 to 6 and rows 2 to 5,
  // with the outline on the outermost of these.
  s.bmp.Canvas().Rectangle({2, 2, 7, 6});
  for (int x = 2; x <= 6; ++x) {
    EXPECT_EQ(s.at(x, 2), kPen) << x;
    EXPECT_EQ(s.at(x, 5), kPen) << x;
  }
  EXPECT_EQ(s.at(2, 3), kPen);
  EXPECT_EQ(s.at(6, 4), kPen);
  EXPECT_EQ(s.at(3, 3), kFill);
  EXPECT_EQ(s.at(5, 4), kFill);
  EXPECT_EQ(s.at(7, 3), kBg);
  EXPECT_EQ(s.at(3, 6), kBg);
  EXPECT_EQ(s.at(1, 1), kBg);
}

TEST(PlatformCanvas, UnoutlinedRectangleFillsToRightAndBottomMinusTwo) {
  Surface s;
  s.bmp.Canvas().penStyle = TPenStyle::psClear;
  // Without a pen, the last column and row inside the bounds stay unpainted. Here the fill covers
  // columns 22 to 38 of row 19, leaving column 39 and row 20 as background.
  s.bmp.Canvas().Rectangle({22, 19, 40, 21});
  for (int x = 22; x <= 38; ++x) EXPECT_EQ(s.at(x, 19), kFill) << x;
  EXPECT_EQ(s.at(39, 19), kBg);
  EXPECT_EQ(s.at(21, 19), kBg);
  EXPECT_EQ(s.at(30, 20), kBg);
}

TEST(PlatformCanvas, RoundRectLeavesTheCornersOutAndKeepsAThinOutline) {
  Surface s;
  // A corner ellipse of 20 by 20 means the curve spans 10 pixels each way; the box itself covers
  // columns 0 to 39 and rows 0 to 29.
  s.bmp.Canvas().RoundRect({0, 0, 40, 30}, 20, 20);
  for (auto [x, y] : {std::pair{0, 0}, {39, 0}, {0, 29}, {39, 29}, {1, 1}, {2, 1}})
    EXPECT_EQ(s.at(x, y), kBg) << x << "," << y;
  for (auto [x, y] : {std::pair{20, 0}, {20, 29}, {0, 15}, {39, 15}})
    EXPECT_EQ(s.at(x, y), kPen) << x << "," << y;
  EXPECT_EQ(s.at(20, 1), kFill);
  EXPECT_EQ(s.at(1, 15), kFill);
  EXPECT_EQ(s.at(10, 10), kFill);
  // Along the curve every row has the outline on its first pixel; the left edge starts at row 7.
  EXPECT_EQ(s.at(0, 7), kPen);
  EXPECT_EQ(s.at(0, 6), kBg);
  for (int y = 1; y < 7; ++y) {
    // Walks right to the first pixel that is not background. It must be outline, and never in
    // column 0, which the curve reaches only at row 7.
    int x = 0;
    while (s.at(x, y) == kBg) ++x;
    EXPECT_EQ(s.at(x, y), kPen) << y;
    EXPECT_GE(x, 1) << y;
  }
  // Nothing outside the bounding box.
  for (int x = 0; x < 50; ++x) EXPECT_EQ(s.at(x, 30), kBg);
  for (int y = 0; y < 40; ++y) EXPECT_EQ(s.at(40, y), kBg);
}

TEST(PlatformCanvas, PolygonIsFilledAndOutlinedThroughItsCorners) {
  Surface s;
  // Unlike a rectangle's far edges, a polygon's corners are themselves drawn: (41, 19) has the pen
  // colour and (42, 19) is background. The lower edge lies on row 19, so the fill ends at row 18.
  s.bmp.Canvas().Polygon({{0, 0}, {21, 19}, {41, 19}});
  for (auto [x, y] : {std::pair{0, 0}, {21, 19}, {41, 19}, {30, 19}}) EXPECT_EQ(s.at(x, y), kPen);
  EXPECT_EQ(s.at(30, 18), kFill);
  EXPECT_EQ(s.at(25, 15), kFill);
  EXPECT_EQ(s.at(0, 5), kBg);
  EXPECT_EQ(s.at(20, 0), kBg);
  EXPECT_EQ(s.at(30, 20), kBg);
  EXPECT_EQ(s.at(42, 19), kBg);
}

TEST(PlatformCanvas, TernaryRasterOperationsCombineEveryBit) {
  // These bytes hold all eight combinations of pattern, source and target bits, so one pixel tests
  // an operation's whole truth table. For example, SRCAND gives CC & AA = 88, SRCINVERT gives 66,
  // and DSno gives 33 | AA = BB.
  const QRgb p = 0xF0F0F0, src = 0xCCCCCC, d = 0xAAAAAA;
  struct Case {
    uint32_t rop;
    QRgb want;
  } cases[] = {
      {SRCCOPY, src},       {SRCPAINT, src | d},  {SRCAND, src & d},  {SRCINVERT, src ^ d},
      {PATCOPY, p},         {DPa, d & p},          {BLACKNESS, 0},     {WHITENESS, 0xFFFFFF},
      {0x00BB0226, ~src | d},  // DSno, MERGEPAINT
  };
  for (const Case& c : cases) {
    TBitmap dst(2, 1), source(2, 1);
    dst.Canvas().brushColor = QColor::fromRgb(d);
    dst.Canvas().FillRect({0, 0, 2, 1});
    source.Canvas().brushColor = QColor::fromRgb(src);
    source.Canvas().FillRect({0, 0, 2, 1});
    // The brush has finished filling the target and now becomes the pattern operand of the
    // operation.
    dst.Canvas().brushColor = QColor::fromRgb(p);
    BitBlt(dst.Canvas(), 0, 0, 2, 1, source.Canvas(), 0, 0, c.rop);
    // Only the 24 colour bits are compared, since ~src also sets the high byte of the expected
    // value.
    EXPECT_EQ(dst.pixel(1, 0) & 0xFFFFFF, c.want & 0xFFFFFF) << std::hex << c.rop;
  }
}

TEST(PlatformCanvas, PatternBrushIsTiledFromTheBitmapsTopLeft) {
  TBitmap pattern(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if ((x + y) % 2 == 0) pattern.Canvas().setPixel(x, y, 0);
  Surface s;
  s.bmp.Canvas().setBrushPattern(&pattern);
  // DPa ands the pattern with what is there: black pixels force black and the others must let the
  // background through. The tile is 8 wide, an even number, so the parity of x + y continues
  // across tile borders.
  PatBlt(s.bmp.Canvas(), 0, 0, 50, 40, DPa);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x)
      ASSERT_EQ(s.at(x, y), (x + y) % 2 == 0 ? 0xFF000000 : kBg) << x << "," << y;
}

TEST(PlatformCanvas, DrawTextMeasuresWordBrokenLinesAndTakesAmpersandsLiterally) {
  // One pixel is enough, because DT_CALCRECT measures and adjusts the rectangle without drawing.
  TBitmap bmp(1, 1);
  TCanvas& c = bmp.Canvas();
  c.font = MsSansSerif8();
  const QFontMetrics fm(c.font, bmp.Canvas().image());
  const unsigned calc = DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX;

  TRect one{0, 0, 100, 0};
  EXPECT_EQ(DrawText(c, "A&pri", one, calc), fm.height());
  EXPECT_EQ(one.right, fm.horizontalAdvance("A&pri"));

  const QString words = "Apre un archivio esistente nella finestra principale";
  TRect wrapped{0, 0, 117, 0};
  DrawText(c, words, wrapped, calc);
  EXPECT_GT(wrapped.bottom, fm.height());
  EXPECT_LE(wrapped.right, 117);
  EXPECT_EQ(wrapped.bottom % fm.height(), 0);

  // A single word wider than the rectangle is not broken; the right edge grows to fit it and the
  // height stays at one line.
  TRect longWord{0, 0, 20, 0};
  DrawText(c, "Precipitevolissimevolmente", longWord, calc);
  EXPECT_EQ(longWord.right, fm.horizontalAdvance("Precipitevolissimevolmente"));
  EXPECT_EQ(longWord.bottom, fm.height());

  TRect lines{0, 0, 500, 0};
  // A lone carriage return and a CR LF pair each count as one break, which gives three lines and
  // not four.
  DrawText(c, "uno\rdue\r\ntre", lines, calc);
  EXPECT_EQ(lines.bottom, 3 * fm.height());

  // With a negative width no two words fit together, so the text breaks at its space into two
  // lines.
  TRect negative{0, 0, -5, 0};
  DrawText(c, "a b", negative, calc);
  EXPECT_EQ(negative.bottom, 2 * fm.height());
}

TEST(PlatformCanvas, DrawTextPaintsOnlyGlyphsInsideItsRectangle) {
  TBitmap bmp(120, 40);
  TCanvas& c = bmp.Canvas();
  c.brushColor = QColor::fromRgb(kFill);
  c.FillRect({0, 0, 120, 40});
  c.font = MsSansSerif8();
  c.fontColor = Qt::black;
  // A clear brush keeps the text from filling its background, so any pixel that differs from kFill
  // is glyph ink.
  c.brushStyle = TBrushStyle::bsClear;
  TRect r{10, 10, 110, 30};
  DrawText(c, "Apri", r, DT_WORDBREAK | DT_NOPREFIX);
  int ink = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) {
      const bool inside = x >= 10 && x < 110 && y >= 10 && y < 30;
      if (bmp.pixel(x, y) != kFill) {
        ++ink;
        EXPECT_TRUE(inside) << x << "," << y;
      }
    }
  // Without this the test would also pass if nothing were drawn at all.
  EXPECT_GT(ink, 10);
}
