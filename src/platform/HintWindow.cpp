/*
 * Shows hint text in a tooltip window that takes no focus and lets mouse input through.
 * CalcHintRect measures a text, ActivateHint stores it, moves the given rectangle onto the screen
 * and shows the window, and ReleaseHint only hides it, so the same window can be used again.
 */
#include "platform/HintWindow.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace platform {

namespace {
THintWindow* createStandard(QWidget* owner) { return new THintWindow(owner); }
const HintWindowClass kStandardClass{"THintWindow", &createStandard};
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
}  // namespace

THintWindow::THintWindow(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                         Qt::WindowTransparentForInput) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

const HintWindowClass* THintWindow::staticClass() { return &kStandardClass; }

void THintWindow::setCaption(const QString& text) {
  if (text == caption_) return;
  caption_ = text;
  TextChanged();
}

void THintWindow::TextChanged() { update(); }

QRect THintWindow::CalcHintRect(int maxWidth, const QString& hint) {
  // Height 0 does not limit the result: the text wraps at maxWidth and the rectangle grows
  // downwards as needed.
  QRect r = fontMetrics().boundingRect(QRect(0, 0, qMax(maxWidth, 1), 0), kTextFlags, hint);
  r.moveTopLeft(QPoint(0, 0));
  // Room for the border and a little air around the text.
  r.adjust(0, 0, 6, 2);
  return r;
}

void THintWindow::ActivateHint(const QRect& rect, const QString& hint) {
  setCaption(hint);
  QRect r = rect;
  if (QScreen* s = QGuiApplication::screenAt(rect.topLeft()) ? QGuiApplication::screenAt(rect.topLeft())
                                                             : QGuiApplication::primaryScreen()) {
    const QRect area = s->geometry();
    // Right and bottom are corrected before left and top, so a hint larger than the screen keeps
    // its beginning visible.
    if (r.right() > area.right()) r.moveRight(area.right());
    if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
    if (r.left() < area.left()) r.moveLeft(area.left());
    if (r.top() < area.top()) r.moveTop(area.top());
  }
  setGeometry(r);
  show();
  raise();
  update();
}

void THintWindow::ReleaseHint() { hide(); }

void THintWindow::setHintColor(const QColor& c) {
  color_ = c;
  update();
}

void THintWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), color_);
  p.setPen(Qt::black);
  // A one-pixel outline is drawn one pixel past the rectangle's size, so it is shrunk to stay
  // inside the window.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  // These margins use up the 6 and 2 pixels added in CalcHintRect: a text of 100 by 16 gets a
  // window of 106 by 18, which leaves 100 by 16 here.
  p.drawText(rect().adjusted(3, 1, -3, -1), kTextFlags, caption_);
}

}  // namespace platform
