/*
 * Draws shapes and combines bitmaps by writing directly into the rows of a QImage, with text alone
 * going through QPainter. A canvas borrows its image, which must outlive it and hold 32-bit
 * pixels, since rows are cast to QRgb. Rectangles and rounded rectangles share fillShape, copies
 * go through BitBlt, and fills take their colour from a Brush built for the single operation.
 * Drawing is clipped to the image, and pixel writes in the shape and blit code set the top byte to
 * 0xFF, so raster operations cannot leave stray alpha bits.
 */
#include "platform/Canvas.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace platform {

void OffsetRect(TRect& r, int dx, int dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

// Bitmaps are always 32-bit RGB, so pixels are read and written in place.
QRgb TCanvas::pixel(int x, int y) const {
  // Outside the image the result is 0, which differs from a black pixel, 0xFF000000.
  if (!image_ || x < 0 || y < 0 || x >= image_->width() || y >= image_->height()) return 0;
  return reinterpret_cast<const QRgb*>(image_->constScanLine(y))[x] | 0xFF000000u;
}

void TCanvas::setPixel(int x, int y, QRgb c) {
  // Points off the image are dropped, which lets line() and Polygon() pass coordinates without
  // clipping them.
  if (!image_ || x < 0 || y < 0 || x >= image_->width() || y >= image_->height()) return;
  reinterpret_cast<QRgb*>(image_->scanLine(y))[x] = c | 0xFF000000u;
}

namespace {

// The brush of one drawing operation, sampled per pixel without going through QColor.
struct Brush {
  // Borrowed from the pattern bitmap, which must stay alive and keep its size while this brush is
  // in use.
  const QImage* pattern = nullptr;
  int pw = 0, ph = 0;
  QRgb solid = 0;
  explicit Brush(const TCanvas& c) : solid(c.brushColor.rgb()) {
    const TBitmap* p = c.brushPattern();
    // An empty pattern falls back to the solid colour, which also keeps at() from taking a
    // remainder by zero.
    if (p && p->Width() > 0 && p->Height() > 0) {
      pattern = &p->image();
      pw = p->Width();
      ph = p->Height();
    }
  }
  QRgb at(int x, int y) const {
    if (!pattern) return solid;
    // The remainder in C++ keeps the sign of x, so it is shifted back into range: for x = -3 and
    // pw = 8, -3 + 8 = 5. Tiles are anchored at the canvas origin, not at the shape, so adjacent
    // fills join without a seam.
    const int py = ((y % ph) + ph) % ph, px = ((x % pw) + pw) % pw;
    return reinterpret_cast<const QRgb*>(pattern->constScanLine(py))[px];
  }
};

}  // namespace

void TCanvas::FillRect(const TRect& r) {
  if (!image_) return;
  const Brush brush(*this);
  // Clipping up front keeps the row accesses in range; an inverted or wholly outside rectangle
  // leaves the loops empty.
  const int x0 = std::max(r.left, 0), x1 = std::min(r.right, image_->width());
  const int y0 = std::max(r.top, 0), y1 = std::min(r.bottom, image_->height());
  for (int y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image_->scanLine(y));
    for (int x = x0; x < x1; ++x) row[x] = brush.at(x, y) | 0xFF000000u;
  }
}

namespace {

// Membership of a pixel in a (rounded) rectangle covering left..right-1, top..bottom-1. Corner
// pixels belong when their centre lies inside the quarter ellipse of ew x eh.
struct ShapeTest {
  TRect r;
  int ew, eh;
  bool operator()(int x, int y) const {
    if (x < r.left || y < r.top || x >= r.right || y >= r.bottom) return false;
    // Square corners, as used by Rectangle with 0 x 0; this also avoids dividing by zero below.
    if (ew <= 1 || eh <= 1) return true;
    // With r from 0 to 10 and a 4 x 4 ellipse, ax = 2. Pixel (0,0) gives dx = dy = (0.5 - 2) / 2 =
    // -0.75, a sum of 1.125, so it is outside. Pixel (1,0) gives 0.0625 + 0.5625 = 0.625 and
    // belongs.
    const double ax = ew / 2.0, ay = eh / 2.0;
    double cx, cy;
    if (x < r.left + ax) cx = r.left + ax;
    else if (x + 1 > r.right - ax) cx = r.right - ax;
    else return true;
    if (y < r.top + ay) cy = r.top + ay;
    else if (y + 1 > r.bottom - ay) cy = r.bottom - ay;
    else return true;
    const double dx = (x + 0.5 - cx) / ax, dy = (y + 0.5 - cy) / ay;
    return dx * dx + dy * dy <= 1.0;
  }
};

// Integer line stepping with both end points drawn, so equal points give one pixel. dy is kept
// negative and err balances the two axes: from (0,0) to (3,1) err starts at 2, and the pixels are
// (0,0), (1,0), (2,1), (3,1).
void line(TCanvas& c, QPoint a, QPoint b, QRgb colour) {
  int x0 = a.x(), y0 = a.y();
  const int x1 = b.x(), y1 = b.y();
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    c.setPixel(x0, y0, colour);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) { err += dy; x0 += sx; }
    if (e2 <= dx) { err += dx; y0 += sy; }
  }
}

}  // namespace

void TCanvas::fillShape(const TRect& rr, int ew, int eh) {
  const bool outlined = penStyle == TPenStyle::psSolid;
  TRect r = rr;
  // Without an outline the shape loses its last column and row: a rectangle from 0 to 10 fills
  // only 0 to 8.
  if (!outlined) {
    r.right -= 1;
    r.bottom -= 1;
  }
  if (r.width() <= 0 || r.height() <= 0) return;
  // Limiting the ellipse to the shape keeps opposite corner zones from overlapping in ShapeTest.
  ew = std::min(ew, r.width());
  eh = std::min(eh, r.height());
  const ShapeTest in{r, ew, eh};
  // Each row of the shape is one run of pixels, [from, to].
  const int rows = r.height();
  // Runs are computed on the unclipped shape, so a shape partly off the image does not get an
  // outline along the image's edge.
  std::vector<int> from(rows), to(rows);
  for (int i = 0; i < rows; ++i) {
    const int y = r.top + i;
    int x = r.left;
    while (x < r.right && !in(x, y)) ++x;
    from[i] = x;
    int xr = r.right - 1;
    while (xr >= x && !in(xr, y)) --xr;
    to[i] = xr;
  }
  // Rows above and below the shape count as outside, which turns its first and last rows into
  // outline.
  auto inside = [&](int x, int i) { return i >= 0 && i < rows && x >= from[i] && x <= to[i]; };
  const bool fill = brushStyle == TBrushStyle::bsSolid || pattern_;
  const QRgb pen = penColor.rgb() | 0xFF000000u;
  const Brush brush(*this);
  // With no image the height is 0, so every row is skipped before scanLine is reached.
  const int width = image_ ? image_->width() : 0, height = image_ ? image_->height() : 0;
  for (int i = 0; i < rows; ++i) {
    const int y = r.top + i;
    if (y < 0 || y >= height) continue;
    auto* row = reinterpret_cast<QRgb*>(image_->scanLine(y));
    for (int x = std::max(from[i], 0); x <= std::min(to[i], width - 1); ++x) {
      // A pixel belongs to the outline when it ends its run or has no shape pixel directly above
      // or below. The second case closes the curve where neighbouring runs differ in length by
      // more than one pixel.
      if (outlined && (x == from[i] || x == to[i] || !inside(x, i - 1) || !inside(x, i + 1)))
        row[x] = pen;
      else if (fill)
        row[x] = brush.at(x, y) | 0xFF000000u;
    }
  }
}

void TCanvas::Rectangle(const TRect& r) { fillShape(r, 0, 0); }

void TCanvas::RoundRect(const TRect& r, int ew, int eh) { fillShape(r, ew, eh); }

void TCanvas::Polygon(const std::vector<QPoint>& pts) {
  if (pts.empty()) return;
  const size_t n = pts.size();
  // The fill comes first so that the outline drawn afterwards covers its border pixels.
  if (brushStyle == TBrushStyle::bsSolid || pattern_) {
    const Brush brush(*this);
    int miny = pts[0].y(), maxy = pts[0].y();
    for (const QPoint& p : pts) {
      miny = std::min(miny, p.y());
      maxy = std::max(maxy, p.y());
    }
    // Alternate fill over the lattice points, each edge half-open in y.
    for (int y = miny; y <= maxy; ++y) {
      std::vector<double> xs;
      for (size_t i = 0; i < n; ++i) {
        const QPoint a = pts[i], b = pts[(i + 1) % n];
        // Being half-open, a vertex shared by an upper and a lower edge counts once, and
        // horizontal edges never count, so the division is never by zero. For the square (0,0),
        // (4,0), (4,4), (0,4), row 0 crosses at 0 and 4, while row 4 has no crossings and receives
        // only the outline.
        if ((a.y() <= y && y < b.y()) || (b.y() <= y && y < a.y()))
          xs.push_back(a.x() + double(y - a.y()) * (b.x() - a.x()) / (b.y() - a.y()));
      }
      // Edges are visited in point order; sorting puts the crossings left to right so that each
      // pair bounds one filled span.
      std::sort(xs.begin(), xs.end());
      // Both ends of a span are included when they fall on whole pixels: crossings at 1.5 and 4.2
      // fill 2 to 4. Gaps between pairs stay unfilled, which leaves holes where the polygon
      // overlaps itself.
      for (size_t i = 0; i + 1 < xs.size(); i += 2)
        for (int x = int(std::ceil(xs[i])); x <= int(std::floor(xs[i + 1])); ++x)
          setPixel(x, y, brush.at(x, y));
    }
  }
  if (penStyle == TPenStyle::psSolid)
    for (size_t i = 0; i < n; ++i) line(*this, pts[i], pts[(i + 1) % n], penColor.rgb());
}

void TCanvas::CopyRect(const TRect& to, const TCanvas& src, const TRect& from) {
  // Nothing is scaled; rectangles of different sizes copy only their common extent from the
  // top-left corners.
  const int w = std::min(to.width(), from.width()), h = std::min(to.height(), from.height());
  BitBlt(*this, to.left, to.top, w, h, src, from.left, from.top, SRCCOPY);
}

void TCanvas::Draw(int x, int y, const TBitmap& bitmap) {
  BitBlt(*this, x, y, bitmap.Width(), bitmap.Height(), bitmap.Canvas(), 0, 0, SRCCOPY);
}

// The canvas keeps the address of image_. setSize replaces the image's contents but not the
// member, so that address stays valid after resizing.
TBitmap::TBitmap(int w, int h) : canvas_(&image_) { setSize(w, h); }

void TBitmap::setSize(int w, int h) {
  QImage next(std::max(w, 0), std::max(h, 0), QImage::Format_RGB32);
  // Negative sizes become 0 and an empty bitmap is allowed, so a null image is an error only if
  // both sizes were positive. The throw comes before the assignment, leaving the old bitmap
  // intact.
  if (next.isNull() && w > 0 && h > 0) throw std::bad_alloc();
  next.fill(Qt::white);
  image_ = next;
}

namespace {

// Bit i of the operation's index byte is the result for pattern, source, destination bits
// (P << 2) | (S << 1) | D; applied to all 24 colour bits at once.
inline uint32_t rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  switch (code) {  // the frequent ones, without the general loop
    case 0xCC: return s;
    case 0xEE: return s | d;
    case 0x88: return s & d;
    case 0xA0: return p & d;
    case 0xF0: return p;
    default: break;
  }
  // Each set bit adds the positions where P, S and D match its index. For SRCINVERT the code is
  // 0x66, bits 1, 2, 5 and 6, exactly the cases where S and D differ, so the result is S xor D.
  // The inversions also touch the top byte, which the callers overwrite.
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (code >> i & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}

// Whether the result depends on the pattern at all (so the brush need not be sampled).
inline bool usesPattern(uint8_t code) { return (code >> 4) != (code & 0x0F); }

}  // namespace

bool PatBlt(TCanvas& dest, int x, int y, int w, int h, uint32_t rop) {
  if (!dest.image_) return false;
  // The index byte is the third one of the operation code: 0x00A000C9 gives 0xA0, pattern and
  // destination.
  const uint8_t code = uint8_t(rop >> 16);
  const Brush brush(dest);
  const int x0 = std::max(x, 0), x1 = std::min(x + w, dest.image_->width());
  const int y0 = std::max(y, 0), y1 = std::min(y + h, dest.image_->height());
  for (int yy = y0; yy < y1; ++yy) {
    auto* row = reinterpret_cast<QRgb*>(dest.image_->scanLine(yy));
    // There is no source here, so 0 is passed; operations meant for this function should not
    // depend on S.
    for (int xx = x0; xx < x1; ++xx)
      row[xx] = rop3(code, brush.at(xx, yy), 0, row[xx]) | 0xFF000000u;
  }
  return true;
}

bool BitBlt(TCanvas& dest, int x, int y, int w, int h, const TCanvas& src, int sx, int sy,
            uint32_t rop) {
  if (!dest.image_ || !src.image_) return false;
  const uint8_t code = uint8_t(rop >> 16);
  // A canvas combined with itself reads from a copy.
  QImage copy;
  const QImage* from = src.image_;
  // The image pointers are compared, so two canvases over one image are caught too. Reading in
  // place would pick up pixels already written when the areas overlap, as in scrolling.
  if (src.image_ == dest.image_) {
    copy = src.image_->copy();
    from = &copy;
  }
  const Brush brush(dest);
  // The high half of the code holds the results for P = 1 and the low half those for P = 0. Equal
  // halves, as in 0xCC, make the pattern irrelevant; 0xA0 needs it.
  const bool pattern = usesPattern(code);
  const int dw = dest.image_->width(), dh = dest.image_->height();
  const int fw = from->width(), fh = from->height();
  for (int j = 0; j < h; ++j) {
    const int yy = y + j, syy = sy + j;
    if (yy < 0 || yy >= dh || syy < 0 || syy >= fh) continue;
    auto* row = reinterpret_cast<QRgb*>(dest.image_->scanLine(yy));
    const auto* srow = reinterpret_cast<const QRgb*>(from->constScanLine(syy));
    for (int i = 0; i < w; ++i) {
      const int xx = x + i, sxx = sx + i;
      if (xx < 0 || xx >= dw) continue;
      const QRgb sp = sxx >= 0 && sxx < fw ? srow[sxx] : 0;
      row[xx] = rop3(code, pattern ? brush.at(xx, yy) : 0, sp, row[xx]) | 0xFF000000u;
    }
  }
  return true;
}

int DrawText(TCanvas& canvas, const QString& text, TRect& r, unsigned format) {
  // Measuring against the image uses its resolution, so the widths match what the painter draws.
  const QFontMetrics fm = canvas.image() ? QFontMetrics(canvas.font, canvas.image())
                                         : QFontMetrics(canvas.font);
  const int limit = r.width();
  QStringList lines;
  QString t = text;
  // The pair must be replaced first, or the next step would turn one CR LF into two line breaks.
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // Empty text gives no lines and height 0, where split would give one empty line.
  const QStringList paragraphs = t.isEmpty() ? QStringList() : t.split(QLatin1Char('\n'));
  for (const QString& para : paragraphs) {
    if (!(format & DT_WORDBREAK)) {
      lines << para;
      continue;
    }
    // Consecutive spaces yield empty words, so joining them again restores the original spacing.
    const QStringList words = para.split(QLatin1Char(' '));
    QString current;
    bool started = false;
    for (const QString& w : words) {
      if (!started) {
        current = w;
        started = true;
        continue;
      }
      const QString candidate = current + QLatin1Char(' ') + w;
      // An empty current line accepts the word whatever its width, so a leading space does not
      // produce a blank line before a word that is too wide.
      if (fm.horizontalAdvance(candidate) <= limit || current.isEmpty()) {
        current = candidate;
      } else {
        lines << current;
        current = w;
      }
    }
    lines << current;
  }
  const int lineHeight = fm.height();
  int widest = 0;
  // Trailing spaces are removed before measuring, so they do not widen the extent reported through
  // r.
  for (QString& l : lines) {
    while (l.endsWith(QLatin1Char(' '))) l.chop(1);
    widest = std::max(widest, fm.horizontalAdvance(l));
  }
  const int height = int(lines.size()) * lineHeight;
  if (format & DT_CALCRECT) {
    r.right = r.left + widest;
    r.bottom = r.top + height;
    return height;
  }
  if (!canvas.image() || canvas.image()->isNull()) return height;
  QPainter p(canvas.image());
  p.setFont(canvas.font);
  p.setPen(canvas.fontColor);
  // The clip grows to the text's own size, so a rectangle that is too small does not cut it off.
  p.setClipRect(QRect(r.left, r.top, std::max(r.width(), widest), std::max(r.height(), height)));
  int y = r.top;
  for (const QString& l : lines) {
    // drawText places the baseline, so the ascent is added to put the top of the line at y.
    p.drawText(QPoint(r.left, y + fm.ascent()), l);
    y += lineHeight;
  }
  return height;
}

QFont MsSansSerif8() {
  static const char* const nearest[] = {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans",
                                        "Arial", "Helvetica", "DejaVu Sans"};
  const QStringList installed = QFontDatabase::families();
  QFont f;
  // The order is the preference, and the first installed name wins. If none is found, f stays the
  // default font and the style hint below steers the choice.
  for (const char* name : nearest)
    if (installed.contains(QLatin1String(name), Qt::CaseInsensitive)) {
      f = QFont(QLatin1String(name));
      break;
    }
  f.setStyleHint(QFont::SansSerif);
  // 8 points at the 96 dots per inch the program was laid out for.
  f.setPixelSize(11);
  return f;
}

}  // namespace platform
