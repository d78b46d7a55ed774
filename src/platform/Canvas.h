#pragma once
// Bitmaps and canvases with the raster rules of the Windows graphics interface: rectangles are
// (left, top, right, bottom) with right and bottom exclusive; an outlined shape covers left..right-1
// with its outline on the outermost pixels, an unoutlined one only left..right-2 / top..bottom-2;
// PatBlt/BitBlt combine pattern, source and destination bit by bit by a ternary raster operation.
// Everything is rasterised here, pixel by pixel, so results do not depend on QPainter's rules.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

namespace platform {

// Windows RECT: right and bottom exclusive.
struct TRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const TRect&) const = default;
};
void OffsetRect(TRect& r, int dx, int dy);

// Ternary raster operations used by the program (the low word is the published operation code).
enum : uint32_t {
  SRCCOPY = 0x00CC0020,
  SRCPAINT = 0x00EE0086,
  SRCAND = 0x008800C6,
  SRCINVERT = 0x00660046,
  PATCOPY = 0x00F00021,
  BLACKNESS = 0x00000042,
  WHITENESS = 0x00FF0062,
  DPa = 0x00A000C9,
};

// DrawText flags.
enum : unsigned {
  DT_TOP = 0x0000,
  DT_LEFT = 0x0000,
  DT_WORDBREAK = 0x0010,
  DT_NOPREFIX = 0x0800,
  DT_CALCRECT = 0x0400,
};

enum class TBrushStyle { bsSolid, bsClear };
enum class TPenStyle { psSolid, psClear };

class TBitmap;

class TCanvas {
 public:
  explicit TCanvas(QImage* image) : image_(image) {}

  // Brush: solid colour, clear, or (when set) an 8x8-or-larger pattern bitmap tiled from the
  // bitmap's top-left pixel, which takes the place of the colour.
  QColor brushColor = Qt::white;
  TBrushStyle brushStyle = TBrushStyle::bsSolid;
  void setBrushPattern(const TBitmap* pattern) { pattern_ = pattern; }
  const TBitmap* brushPattern() const { return pattern_; }
  QColor penColor = Qt::black;
  TPenStyle penStyle = TPenStyle::psSolid;
  QFont font;
  QColor fontColor = Qt::black;

  void FillRect(const TRect& r);  // brush over left..right-1, top..bottom-1, no outline
  void Rectangle(const TRect& r);
  void RoundRect(const TRect& r, int ellipseWidth, int ellipseHeight);
  void Polygon(const std::vector<QPoint>& points);
  // Copies src's rectangle `from` onto this canvas' rectangle `to` (same size only).
  void CopyRect(const TRect& to, const TCanvas& src, const TRect& from);
  void Draw(int x, int y, const TBitmap& bitmap);

  QImage* image() const { return image_; }
  QRgb pixel(int x, int y) const;
  void setPixel(int x, int y, QRgb c);

 private:
  friend bool PatBlt(TCanvas&, int, int, int, int, uint32_t);
  friend bool BitBlt(TCanvas&, int, int, int, int, const TCanvas&, int, int, uint32_t);
  void fillShape(const TRect& r, int ew, int eh);
  QImage* image_;
  const TBitmap* pattern_ = nullptr;
};

class TBitmap {
 public:
  TBitmap() : canvas_(&image_) {}
  TBitmap(int w, int h);
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  void setSize(int w, int h);  // new pixels are white
  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }
  TCanvas& Canvas() { return canvas_; }
  const TCanvas& Canvas() const { return canvas_; }
  const QImage& image() const { return image_; }
  QRgb pixel(int x, int y) const { return canvas_.pixel(x, y); }

 private:
  QImage image_;
  TCanvas canvas_;
};

// Combines the destination with the canvas' brush (pattern) by a ternary raster operation.
bool PatBlt(TCanvas& dest, int x, int y, int w, int h, uint32_t rop);
// Combines destination, source (from sx, sy) and the destination canvas' brush by `rop`.
bool BitBlt(TCanvas& dest, int x, int y, int w, int h, const TCanvas& src, int sx, int sy,
            uint32_t rop);

// Lays out `text` in r's width with the canvas font. With DT_CALCRECT nothing is drawn and r
// comes back as the laid-out extent (right = widest line, bottom = all lines); otherwise the
// lines are drawn in the font colour, background untouched. CR, LF and CR LF break lines;
// with DT_WORDBREAK lines also break between words, a word wider than the width stands alone.
// Ampersands are always literal here (DT_NOPREFIX is the only prefix mode the program uses).
// Returns the height of the text.
int DrawText(TCanvas& canvas, const QString& text, TRect& r, unsigned format);

// The font the program's windows use for "MS Sans Serif" 8 pt: the closest installed sans-serif.
QFont MsSansSerif8();

}  // namespace platform
