/*
 * Tracks which window is active and reports changes once per batch of events, and also sets the
 * application-wide wait pointer. Focus signals, window activation events and MDI activations all
 * end in schedule, which starts a zero-length timer; check then compares ActiveForm with the last
 * window seen and emits the signal. The object filters all application events, so it needs an
 * existing QApplication when it is made.
 */
#include "platform/Screen.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QWidget>

namespace platform {

namespace {
Screen* g_screen = nullptr;
}

Screen* Screen::instance() { return g_screen; }

Screen::Screen(QObject* parent) : QObject(parent) {
  g_screen = this;
  // Checked once the events have settled: focus moves while windows are being destroyed, when
  // asking for the active window's children is not safe.
  pending_.setSingleShot(true);
  pending_.setInterval(0);
  connect(&pending_, &QTimer::timeout, this, [this] {
    // The flag is cleared before check runs, so a request made by a slot of activeFormChanged is
    // kept for the next round.
    const bool always = pendingAlways_;
    pendingAlways_ = false;
    check(always);
  });
  connect(qApp, &QApplication::focusChanged, this, [this] { schedule(false); });
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { schedule(false); });
  qApp->installEventFilter(this);
}

Screen::~Screen() {
  // qApp is null when the application object has gone first.
  if (qApp) qApp->removeEventFilter(this);
  if (cursor_ != TCursor::crDefault) QApplication::restoreOverrideCursor();
  if (g_screen == this) g_screen = nullptr;
}

int Screen::Width() const {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 640;
}

int Screen::Height() const {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 480;
}

void Screen::setCursor(TCursor c) {
  // Override cursors form a stack in Qt. Ignoring a repeated value keeps one push matched by one
  // restore, so two hourglass calls are undone by a single crDefault.
  if (c == cursor_) return;
  if (c == TCursor::crHourGlass)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
  cursor_ = c;
}

QWidget* Screen::ActiveForm() const {
  QWidget* w = QApplication::activeWindow();
  if (!w) return nullptr;
  for (QMdiArea* area : w->findChildren<QMdiArea*>()) {
    // A sub-window without a content widget is returned itself; if no area has a visible active
    // one, the top-level window is the result.
    if (QMdiSubWindow* sub = area->activeSubWindow(); sub && !sub->isHidden())
      return sub->widget() ? sub->widget() : sub;
  }
  return w;
}

void Screen::watch(QMdiArea* area) {
  // The mark on the area prevents a second connection, since its Polish and Show events can both
  // lead here and Show can recur.
  if (!area || area->property("_tabrixScreenWatched").toBool()) return;
  area->setProperty("_tabrixScreenWatched", true);
  connect(area, &QMdiArea::subWindowActivated, this, [this] { schedule(true); });
}

void Screen::schedule(bool always) {
  // Requests are merged: schedule(false) followed by schedule(true) in one turn gives a single
  // check that emits even if the window is the same.
  pendingAlways_ = pendingAlways_ || always;
  if (!pending_.isActive()) pending_.start();
}

void Screen::check(bool always) {
  QWidget* now = ActiveForm();
  // last_ reads as null once its window is destroyed, so going from a destroyed window to no
  // active window emits nothing.
  if (!always && now == last_.data()) return;
  last_ = now;
  emit activeFormChanged();
}

bool Screen::eventFilter(QObject* o, QEvent* e) {
  switch (e->type()) {
    case QEvent::Polish:
    case QEvent::Show:
      if (auto* area = qobject_cast<QMdiArea*>(o)) watch(area);
      break;
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
      if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow()) schedule(false);
      break;
    default:
      break;
  }
  // Returning false lets the event go on to its receiver; this filter only observes.
  return false;
}

}  // namespace platform
