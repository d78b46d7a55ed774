/*
 * Shows hint text in a speech balloon with a tail at the mouse pointer and a see-through checkered
 * shadow. ShowBalloon drives the work: it measures the text, picks a side of the pointer where the
 * window fits, cuts the window to the balloon's shape, shows it and installs a message filter that
 * cancels the hint on a mouse press or on the second mouse move. Painting and shape both come from
 * PaintBalloonPicture, so they agree as long as they get the same size, side and look. The
 * settings are globals shared by all balloons and components, and InitializeBalloonUnit has to
 * build the shadow pattern before a balloon with a shadow is painted.
 */
#include "balloon/Balloon.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/Application.h"

namespace balloon {

using platform::TBitmap;
using platform::TCanvas;
using platform::TRect;

TBalloonPosition BalloonPosition = bpAboveRight;
TShadowDepth BalloonShadowDepth = 8;
TBalloonShape BalloonShape = bsRoundRect;
int16_t BalloonMaxWidth = -4;
int16_t BalloonMaxPixels = 0;
TBitmap* ShadowBrush = nullptr;
platform::HHOOK HintHook = 0;
// ShowBalloon clears this, the first mouse move afterwards sets it, and the next move cancels the
// hint.
bool FirstMoveSeen = false;

namespace {
std::function<QSize()> screenSource;
std::function<QPoint()> cursorSource;
}  // namespace

QSize ScreenSize() {
  if (screenSource) return screenSource();
  if (QScreen* s = QGuiApplication::primaryScreen()) return s->size();
  return QSize(640, 480);
}

QPoint CursorPos() { return cursorSource ? cursorSource() : QCursor::pos(); }

void setScreenSizeSource(std::function<QSize()> f) { screenSource = std::move(f); }
void setCursorPosSource(std::function<QPoint()> f) { cursorSource = std::move(f); }

// ---- unit-wide settings -------------------------------------------------------------------

void UpdateMaxPixels() {
  const int sw = ScreenSize().width();
  // A negative setting is a fraction of the screen: -4 on a screen 1024 wide gives 256 pixels.
  // Zero and positive settings are taken as pixels unchanged.
  BalloonMaxPixels = BalloonMaxWidth < 0 ? int16_t(sw / -BalloonMaxWidth) : BalloonMaxWidth;
}

// The class is exchanged while hints are switched off, and the earlier ShowHint value is put back,
// so hints that were off stay off. Without an application object nothing happens.
void SwitchHintWindowClass(bool on) {
  platform::Application* app = platform::Application::instance();
  if (!app) return;
  const bool hints = app->ShowHint();
  app->setShowHint(false);
  app->setHintWindowClass(on ? TBalloonHintWindow::staticClass()
                             : platform::THintWindow::staticClass());
  app->setShowHint(hints);
}

void BuildShadowBrush() {
  auto brush = std::make_unique<TBitmap>(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if ((x + y) % 2 == 0) brush->Canvas().setPixel(x, y, qRgb(0, 0, 0));
  // The new pattern is complete before the old one goes, so a failure while building it leaves
  // ShadowBrush usable.
  delete ShadowBrush;
  ShadowBrush = brush.release();
}

void FreeShadowBrush() {
  delete ShadowBrush;
  // Clearing the pointer is what lets this run repeatedly: FinalizeBalloonUnit and the registered
  // exit routine may both call it.
  ShadowBrush = nullptr;
}

void InitializeBalloonUnit() {
  BalloonPosition = bpAboveRight;
  BalloonShadowDepth = 8;
  BalloonShape = bsRoundRect;
  BalloonMaxWidth = -4;
  // Derived at once, so that a balloon shown before any component writes MaxWidth is sane.
  UpdateMaxPixels();
  BuildShadowBrush();
  SwitchHintWindowClass(true);
  platform::InstallMessageFeeder();
  if (QCoreApplication::instance()) qAddPostRoutine(FreeShadowBrush);
  else std::atexit(FreeShadowBrush);
}

void FinalizeBalloonUnit() { FreeShadowBrush(); }

// ---- the component ------------------------------------------------------------------------

TBalloonHint::TBalloonHint(QObject* owner) : QObject(owner) { BalloonShape = bsRoundRect; }

// The state is not stored but read from the application, by comparing class addresses. This works
// because staticClass returns the same static object each time.
bool TBalloonHint::Active() const {
  platform::Application* app = platform::Application::instance();
  return app && app->hintWindowClass() == TBalloonHintWindow::staticClass();
}

void TBalloonHint::setActive(bool v) {
  if (v != Active()) SwitchHintWindowClass(v);
}

int16_t TBalloonHint::MaxWidth() const { return BalloonMaxWidth; }

void TBalloonHint::setMaxWidth(int16_t v) {
  const int sw = ScreenSize().width();
  // Just the upper end is capped, and negative fractions pass through. On a screen 1024 wide, 2000
  // is stored as 1024, while -2 stays -2 and yields 512 pixels.
  BalloonMaxWidth = v < sw ? v : int16_t(sw);
  UpdateMaxPixels();
}

// These accessors go straight to the program-wide settings, so two components show the same values
// and a write through one changes both. Constructing another component also puts the shape back to
// bsRoundRect.
TBalloonPosition TBalloonHint::Position() const { return BalloonPosition; }
void TBalloonHint::setPosition(TBalloonPosition v) { BalloonPosition = v; }
TShadowDepth TBalloonHint::ShadowDepth() const { return BalloonShadowDepth; }
void TBalloonHint::setShadowDepth(TShadowDepth v) { BalloonShadowDepth = v; }
TBalloonShape TBalloonHint::Shape() const { return BalloonShape; }
void TBalloonHint::setShape(TBalloonShape v) { BalloonShape = v; }

// ---- geometry -----------------------------------------------------------------------------

BalloonGeometry CalcBalloonGeometry(int w, int h, TBalloonPosition position, int d) {
  // The enum value encodes the side: value / 2 is the row (1 is below) and value % 2 the column (1
  // is right). ChooseSide builds positions by the same rule, so the enum's numbering must not
  // change.
  const bool below = position / 2 == 1, right = position % 2 == 1;
  BalloonGeometry g;
  // The body leaves d pixels at the right and bottom for the shadow, 15 beside it and 19 above or
  // below it for the tail. For w 200, h 100, d 8 and bpBelowRight, it starts as {0, 0, 177, 73}
  // and moves to {15, 19, 192, 92}; the tip is (0, 0) and the tail's base runs from x 21 to 41 at
  // y 19.
  g.BodyRect = {0, 0, w - d - 15, h - d - 19};
  platform::OffsetRect(g.BodyRect, right ? 15 : 0, below ? 19 : 0);
  const int tipX = right ? 0 : w - d, tipY = below ? 0 : h - d;
  // The base lies on the body's own edge row, so the two outlines overlap there. For an upper
  // balloon the body's exclusive bottom is h - d - 19, which makes h - d - 20 its last row.
  const int baseY = below ? 19 : h - d - 20;
  g.TailPoints[0] = QPoint(tipX, tipY);
  g.TailPoints[1] = QPoint(right ? 21 : w - d - 21, baseY);
  g.TailPoints[2] = QPoint(right ? 41 : w - d - 41, baseY);
  g.SeamRect = right ? TRect{22, baseY, 40, baseY + 2} : TRect{w - d - 39, baseY, w - d - 22, baseY + 2};
  g.TextRect = {g.BodyRect.left + 10, g.BodyRect.top + 10, g.BodyRect.right - 10,
                g.BodyRect.bottom - 10};
  return g;
}

QPoint PlaceAtPointer(TBalloonPosition position, QPoint p, int w, int h) {
  switch (position) {
    case bpAboveLeft: return QPoint(p.x() - w, p.y() - h);
    case bpAboveRight: return QPoint(p.x(), p.y() - h);
    case bpBelowLeft: return QPoint(p.x() - w, p.y());
    case bpBelowRight: break;
  }
  // Right and bottom edges are exclusive, so on the other three sides the window already stops one
  // pixel short of the pointer. Here it would start on the pointer, and the extra pixel keeps it
  // clear.
  return QPoint(p.x() + 1, p.y() + 1);
}

QSize AdjustBalloonSize(const QFont& font, const QString& caption, QPoint pointer, QSize screen) {
  // This is the width that is not text: 15 for the tail, 10 of margin on either side and the
  // shadow. CalcBalloonGeometry takes the same amounts off again, so the numbers must change
  // together.
  const int extra = BalloonShadowDepth + 35;
  // The wider side of the pointer sets the limit because ChooseSide can still flip the balloon to
  // that side.
  const int room = std::max(pointer.x(), screen.width() - pointer.x());
  const int limit = std::min<int>(BalloonMaxPixels, room);
  TBitmap probe(1, 1);  // measured on the kind of surface the text is painted on
  probe.Canvas().font = font;
  TRect r{0, 0, limit - extra, 0};
  platform::DrawText(probe.Canvas(), caption, r,
                     platform::DT_CALCRECT | platform::DT_WORDBREAK | platform::DT_NOPREFIX);
  // With depth 8, text of 100 x 13 gives a window of 143 x 61. The minimum width of 61 keeps room
  // for the tail, whose base reaches 41 pixels in from its side.
  return QSize(std::max(r.right + extra, 61), r.bottom + 40 + BalloonShadowDepth);
}

Placement ChooseSide(QPoint pointer, int w, int h, QSize screen) {
  TBalloonPosition actual = BalloonPosition;
  QPoint r = PlaceAtPointer(actual, pointer, w, h);
  int vertical = actual / 2, horizontal = actual % 2;
  // Later tests win: a balloon that overflows both top and bottom goes below, and one that
  // overflows both left and right goes right. On a 1024 x 768 screen, a 143 x 61 balloon set to
  // bpAboveRight with the pointer at (1000, 20) overflows top and right, becomes bpBelowLeft and
  // lands at (857, 20).
  if (r.y() + h > screen.height()) vertical = 0;
  if (r.y() < 0) vertical = 1;
  if (r.x() + w > screen.width()) horizontal = 0;
  if (r.x() < 0) horizontal = 1;
  actual = TBalloonPosition(vertical * 2 + horizontal);
  if (actual != BalloonPosition) r = PlaceAtPointer(actual, pointer, w, h);
  return {actual, r};
}

void DrawBalloonShape(TCanvas& c, const BalloonGeometry& geometry, int offset, const QColor& fill,
                      const QColor& outline) {
  TRect body = geometry.BodyRect, seam = geometry.SeamRect;
  std::vector<QPoint> tail(geometry.TailPoints, geometry.TailPoints + 3);
  if (offset > 0) {
    platform::OffsetRect(body, offset, offset);
    platform::OffsetRect(seam, offset, offset);
    for (QPoint& p : tail) p += QPoint(offset, offset);
  }
  // Brush and pen are set afresh on each call because the previous call leaves the canvas with a
  // clear pen.
  c.brushStyle = platform::TBrushStyle::bsSolid;
  c.brushColor = fill;
  c.penStyle = platform::TPenStyle::psSolid;
  c.penColor = outline;
  if (BalloonShape == bsRoundRect) c.RoundRect(body, 20, 20);
  else c.Rectangle(body);
  c.Polygon(tail);
  // Drawn last and without a pen, the seam paints over the outline between body and tail, so the
  // two look like one shape.
  c.penStyle = platform::TPenStyle::psClear;
  c.Rectangle(seam);
}

QImage PaintBalloonPicture(const QImage& present, TBalloonPosition position, const BalloonLook& look) {
  const int w = present.width(), h = present.height();
  const int d = BalloonShadowDepth;
  const BalloonGeometry g = CalcBalloonGeometry(w, h, position, d);
  // Owned here, so they go also when a step fails.
  TBitmap picture(w, h), shade(w, h), mask(w, h);
  QImage under = present.convertToFormat(QImage::Format_RGB32);
  const TCanvas underCanvas(&under);
  picture.Canvas().CopyRect({0, 0, w, h}, underCanvas, {0, 0, w, h});
  // The shadow is made with bit operations. ANDing the pattern into a copy of the background
  // blackens its black squares; ORing the mask turns everything outside the balloon and its shadow
  // white; ANDing the result into the picture then leaves the white parts unchanged. The balloon
  // itself must be drawn after this, or the shade would darken it.
  if (d > 0) {
    shade.Canvas().Draw(0, 0, picture);
    shade.Canvas().setBrushPattern(ShadowBrush);
    platform::PatBlt(shade.Canvas(), 0, 0, w, h, platform::DPa);
    shade.Canvas().setBrushPattern(nullptr);
    mask.Canvas().brushColor = Qt::white;
    mask.Canvas().FillRect({0, 0, w, h});
    DrawBalloonShape(mask.Canvas(), g, 0, Qt::black, Qt::black);
    DrawBalloonShape(mask.Canvas(), g, d, Qt::black, Qt::black);
    platform::BitBlt(shade.Canvas(), 0, 0, w, h, mask.Canvas(), 0, 0, platform::SRCPAINT);
    platform::BitBlt(picture.Canvas(), 0, 0, w, h, shade.Canvas(), 0, 0, platform::SRCAND);
  }
  DrawBalloonShape(picture.Canvas(), g, 0, look.hintColor, look.frameColor);
  TCanvas& pc = picture.Canvas();
  pc.font = look.font;
  pc.fontColor = look.fontColor;
  pc.brushStyle = platform::TBrushStyle::bsClear;
  TRect text = g.TextRect;
  platform::DrawText(pc, look.caption, text, platform::DT_WORDBREAK | platform::DT_NOPREFIX);
  return picture.image();
}

QRegion BalloonOwnedPixels(QSize size, TBalloonPosition position, const BalloonLook& look) {
  // A pixel belongs to the balloon when it comes out the same over black and over white.
  QImage black(size, QImage::Format_RGB32), white(size, QImage::Format_RGB32);
  black.fill(Qt::black);
  white.fill(Qt::white);
  const QImage a = PaintBalloonPicture(black, position, look);
  const QImage b = PaintBalloonPicture(white, position, look);
  // A set bit marks an owned pixel. Bits run from the lowest upwards, so x = 10 is bit 2 of byte
  // 1. Colour 1 has to be black for QBitmap to count those pixels as set, and QRegion takes the
  // set ones.
  QImage bits(size, QImage::Format_MonoLSB);
  bits.setColor(0, qRgb(255, 255, 255));
  bits.setColor(1, qRgb(0, 0, 0));
  bits.fill(0);
  for (int y = 0; y < size.height(); ++y) {
    const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < size.width(); ++x)
      if (ra[x] == rb[x]) bits.scanLine(y)[x >> 3] |= uchar(1u << (x & 7));
  }
  return QRegion(QBitmap::fromImage(bits, Qt::MonoOnly));
}

// ---- the window ---------------------------------------------------------------------------

const platform::HintWindowClass* TBalloonHintWindow::staticClass() {
  static const platform::HintWindowClass cls{
      "TBalloonHintWindow",
      [](QWidget* owner) -> platform::THintWindow* { return new TBalloonHintWindow(owner); }};
  return &cls;
}

TBalloonHintWindow::TBalloonHintWindow(QWidget* owner) : platform::THintWindow(owner) {
  PrepareWindow();
  setFont(platform::MsSansSerif8());
}

// ownsHook_ limits this to the window that installed the filter, since HintHook may belong to
// another balloon.
TBalloonHintWindow::~TBalloonHintWindow() {
  // Freed while showing: hideEvent does not come any more, so the filter goes here.
  if (ownsHook_ && HintHook != 0) {
    platform::UnhookWindowsHookEx(HintHook);
    HintHook = 0;
  }
}

void TBalloonHintWindow::PrepareWindow() {
  // A popup without frame that takes no input, never the focus, and stays above the others.
  setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                 Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // The background is never erased: what is not the balloon is left to the screen.
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
}

BalloonLook TBalloonHintWindow::look() const {
  BalloonLook l;
  l.caption = caption();
  l.font = font();
  l.fontColor = palette().color(QPalette::Active, QPalette::WindowText);
  platform::Application* app = platform::Application::instance();
  l.hintColor = app ? app->HintColor() : hintColor();
  l.frameColor = Qt::black;
  return l;
}

QImage TBalloonHintWindow::PaintBalloon(const QImage& present) const {
  return PaintBalloonPicture(present, ActualPosition, look());
}

void TBalloonHintWindow::AdjustBalloonSize() {
  // The balloon:: prefix is needed because the member of the same name hides the free function.
  resize(balloon::AdjustBalloonSize(font(), caption(), CursorPos(), ScreenSize()));
}

void TBalloonHintWindow::TextChanged() {
  platform::THintWindow::TextChanged();
  AdjustBalloonSize();
}

// The order matters: ChooseSide needs the final size, the shape needs the chosen side, and the
// mask is set before show so that the window does not appear as a full rectangle. The passed
// rectangle is ignored, as the pointer decides the place. The size is measured for each show
// because it depends on pointer and screen as well as text.
void TBalloonHintWindow::ShowBalloon(const QRect&, const QString& text) {
  setCaption(text);
  AdjustBalloonSize();
  const Placement place = ChooseSide(CursorPos(), width(), height(), ScreenSize());
  ActualPosition = place.position;
  updateShape();
  move(place.topLeft);
  show();
  raise();
  update();
  FirstMoveSeen = false;
  // A balloon moved to another control keeps the filter it has.
  if (HintHook == 0) {
    HintHook = platform::SetWindowsHookEx(platform::WH_GETMESSAGE, HintHookProc,
                                          platform::HInstance(), platform::GetCurrentTask());
    ownsHook_ = HintHook != 0;
  }
}

void TBalloonHintWindow::updateShape() {
  // Outside the owned pixels the window shows the screen itself: a window shape works on any
  // X11 display, with or without a compositing manager.
  const BalloonLook l = look();
  // The key spares two full paintings and a pixel scan when nothing changed. A new setting that
  // alters the picture must be added to it, or the old mask stays. The frame colour can be left
  // out while look() always gives black.
  const ShapeKey key{size(), ActualPosition, BalloonShadowDepth, BalloonShape, l.caption,
                     l.font.key(), l.fontColor.rgb(), l.hintColor.rgb()};
  if (key == shapeKey_) return;
  shapeKey_ = key;
  setMask(BalloonOwnedPixels(size(), ActualPosition, l));
}

// The shape update is queued so that the mask does not change in the middle of a paint event. It
// does not repeat endlessly: if the new mask causes another repaint, updateShape finds an equal
// key and stops.
void TBalloonHintWindow::paintEvent(QPaintEvent*) {
  // The present contents only show through where the shape leaves the screen visible, so a
  // plain surface stands for them.
  QImage present(size(), QImage::Format_RGB32);
  present.fill(Qt::white);
  QPainter(this).drawImage(0, 0, PaintBalloon(present));
  // Settings written while the balloon shows take effect at this repaint: the shape follows.
  QMetaObject::invokeMethod(this, [this] { updateShape(); }, Qt::QueuedConnection);
}

void TBalloonHintWindow::hideEvent(QHideEvent* e) {
  platform::THintWindow::hideEvent(e);
  VisibilityChanged(false);
}

void TBalloonHintWindow::VisibilityChanged(bool shown) {
  // Showing needs no work here because ShowBalloon installs the filter itself.
  if (shown || HintHook == 0) return;
  platform::UnhookWindowsHookEx(HintHook);
  HintHook = 0;
  ownsHook_ = false;
}

platform::LRESULT HintHookProc(int code, platform::WPARAM wParam, platform::LPARAM lParam) {
  // By the hook convention, a negative code is passed on without looking at the message. Other
  // messages are passed on as well, so a click that cancels the hint still reaches its target.
  if (code >= 0) {
    const auto* msg = reinterpret_cast<const platform::MSG*>(lParam);
    bool cancel = false;
    switch (msg->message) {
      case platform::WM_NCLBUTTONDOWN:
      case platform::WM_NCRBUTTONDOWN:
      case platform::WM_NCMBUTTONDOWN:
      case platform::WM_LBUTTONDOWN:
      case platform::WM_RBUTTONDOWN:
      case platform::WM_MBUTTONDOWN:
        cancel = true;
        break;
      case platform::WM_MOUSEMOVE:
        if (FirstMoveSeen) cancel = true;
        else FirstMoveSeen = true;
        break;
      default:
        break;
    }
    if (cancel)
      if (platform::Application* app = platform::Application::instance()) app->CancelHint();
  }
  return platform::CallNextHookEx(HintHook, code, wParam, lParam);
}

}  // namespace balloon
