/*
 * Turns escaped exceptions into error reports and keeps hints in step with the pointer and the
 * menus. The event filter records pointer movement and starts a zero timer. When it fires,
 * idleUpdate finds the menu item or control concerned, sets the hint text and, for a newly entered
 * control, starts the pause timer whose expiry shows the hint window. Button presses, keys and the
 * wheel cancel that window. The state shared by these steps sits in Private, where widgets are
 * held by QPointer, so one destroyed before a timer fires reads as null. The constructor installs
 * the filter on qApp, so the QApplication must come first.
 */
#include "platform/Application.h"

#include "engine/EngineMessages.h"

#include <QAction>
#include <QCursor>
#include <QEnterEvent>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include "platform/Dialogs.h"
#include "platform/Screen.h"

void tabrixInitResources();

namespace platform {

namespace {
// Set by the Application constructor and cleared by its destructor; outside that span instance()
// returns null and report() falls back to qWarning.
Application* g_app = nullptr;
}

// "Open|Opens a table" has its bar at index 4, so left(4) gives "Open". A hint starting with the
// bar has an empty short part, and hintPauseExpired then shows no window.
QString GetShortHint(const QString& hint) {
  const int bar = hint.indexOf(QLatin1Char('|'));
  return bar < 0 ? hint : hint.left(bar);
}

// With the bar at index 4, mid(5) gives "Opens a table". Only the first bar splits, so "A|B|C"
// yields "B|C", and "Save|" yields an empty text.
QString GetLongHint(const QString& hint) {
  const int bar = hint.indexOf(QLatin1Char('|'));
  return bar < 0 ? hint : hint.mid(bar + 1);
}

QString hintOf(const QWidget* w) {
  if (!w) return {};
  const QString h = w->property("hint").toString();
  return h.isEmpty() ? w->toolTip() : h;
}

void setHint(QWidget* w, const QString& hint) {
  if (w) w->setProperty("hint", hint);
}

QString hintOf(const QAction* a) {
  if (!a) return {};
  const QString h = a->property("hint").toString();
  return h.isEmpty() ? a->statusTip() : h;
}

void setHint(QAction* a, const QString& hint) {
  if (a) a->setProperty("hint", hint);
}

// The static pointer makes later calls return true without installing a second translator. It is
// set only after a successful load, so a failed call can be repeated. The translator is a child of
// qApp, which must therefore exist.
bool installItalianTranslations() {
  static QTranslator* translator = nullptr;
  if (translator) return true;
  auto* t = new QTranslator(qApp);
  if (!t->load(QStringLiteral("qtbase_it"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  translator = t;
  return true;
}

namespace {
// An engine error that got this far still speaks the program's language.
QString messageOf(const std::exception& e) {
  // The pointer form of dynamic_cast gives null for any other exception, whose what() is then read
  // as UTF-8.
  if (const auto* d = dynamic_cast<const dbe::DbError*>(&e)) return engine::engineMessage(*d);
  return QString::fromUtf8(e.what());
}

void report(const QString& message) {
  if (Application* a = Application::instance())
    a->ShowException(message);
  else
    qWarning("%s", qPrintable(message));
}
}  // namespace

bool GuardedApplication::notify(QObject* receiver, QEvent* e) {
  try {
    return QApplication::notify(receiver, e);
  } catch (const std::exception& ex) {
    report(messageOf(ex));
  } catch (...) {
    report(QStringLiteral("Errore sconosciuto"));
  }
  // After an exception the event counts as handled, and the event loop goes on with the next one.
  return true;
}

struct Application::Private {
  QTimer idle;   // zero timer: runs once the pending events are processed
  QTimer pause;  // HintPause before the hint window shows
  QPointer<QWidget> posWidget;  // a widget of the window the pointer is over
  QPoint pos;
  bool havePos = false;
  // Set by pointer events and consumed by idleUpdate, so that passes caused by keys or menus do
  // not start a new hint.
  bool moved = false;
  QPointer<QWidget> hintControl;
  QList<QPointer<QMenuBar>> bars;  // every menu bar seen, for its highlighted item
};

Application* Application::instance() { return g_app; }

Application::Application(QObject* parent)
    : QObject(parent), hintClass_(THintWindow::staticClass()), d_(new Private) {
  // Published before the rest of the setup, so code run from here on can already reach the object
  // through instance().
  g_app = this;
  tabrixInitResources();
  d_->idle.setSingleShot(true);
  d_->idle.setInterval(0);
  connect(&d_->idle, &QTimer::timeout, this, [this] { guard([this] { idleUpdate(); }); });
  d_->pause.setSingleShot(true);
  connect(&d_->pause, &QTimer::timeout, this, [this] { guard([this] { hintPauseExpired(); }); });
  qApp->installEventFilter(this);
  // The executable's file name serves as the title until setTitle replaces it.
  title_ = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  // showHint_ starts false, so this call is a real change and creates the first hint window. It
  // needs d_ and hintClass_ to be ready.
  setShowHint(true);
}

Application::~Application() {
  // The filter goes first because eventFilter uses d_, and deleting the hint window below can
  // itself produce events. qApp is null if the QApplication is already gone.
  if (qApp) qApp->removeEventFilter(this);
  freeHintWindow();
  delete d_;
  if (g_app == this) g_app = nullptr;
}

void Application::setTitle(const QString& t) {
  title_ = t;
  QCoreApplication::setApplicationName(t);
}

void Application::setHint(const QString& h) {
  // idleUpdate sets the hint on each pass, so without this test hintChanged would fire even when
  // nothing changed.
  if (h == hint_) return;
  hint_ = h;
  emit hintChanged();
}

void Application::setShowHint(bool on) {
  if (on == showHint_) return;
  showHint_ = on;
  if (on) {
    createHintWindow();
  } else {
    // Stops the pending timer and releases the hint while the window still exists; freeing comes
    // after.
    CancelHint();
    freeHintWindow();
  }
}

void Application::setHintWindowClass(const HintWindowClass* c) {
  // Null selects the standard class. A window that already exists keeps its old class until
  // createHintWindow runs again.
  hintClass_ = c ? c : THintWindow::staticClass();
}

void Application::createHintWindow() {
  freeHintWindow();
  hintWindow_ = hintClass_->create(nullptr);
  if (hintWindow_) hintWindow_->setHintColor(hintColor_);
}

void Application::freeHintWindow() {
  delete hintWindow_;
  // The other methods test this pointer before use, so it must not keep the deleted address.
  hintWindow_ = nullptr;
}

void Application::CancelHint() {
  d_->pause.stop();
  d_->hintControl = nullptr;
  if (hintWindow_) hintWindow_->ReleaseHint();
}

QPoint Application::cursorPos() const { return d_->havePos ? d_->pos : QCursor::pos(); }

QWidget* Application::hintControl() const { return d_->hintControl; }

void Application::ShowException(const std::exception& e) {
  ShowException(messageOf(e));
}

void Application::ShowException(const QString& message) {
  // The hint is taken down before the report opens, so it neither stays up nor appears later from
  // a running pause.
  CancelHint();
  ErrorReport(title_, message + QLatin1Char('.'));
}

bool Application::guard(const std::function<void()>& f) {
  // The text is copied out so that report() runs after the catch block has ended and the exception
  // object has been released.
  QString message;
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    message = messageOf(e);
  } catch (...) {
    message = QStringLiteral("Errore sconosciuto");
  }
  report(message);
  return false;
}

namespace {

QWidget* asWidget(QObject* o) { return o && o->isWidgetType() ? static_cast<QWidget*>(o) : nullptr; }

// The nearest control from w outwards that has a hint; a table window's search ends at its own
// frame, not at the frame window around it.
QWidget* withHint(QWidget* w) {
  for (; w; w = w->parentWidget()) {
    // The hint is tested before the stop conditions, so a top-level window's own hint still
    // counts.
    if (!hintOf(w).isEmpty()) return w;
    if (w->isWindow() || qobject_cast<QMdiSubWindow*>(w)) break;
    if (qobject_cast<QMdiSubWindow*>(w->parentWidget())) break;
  }
  return nullptr;
}

// A control may switch its own hint display off with the property "showHint".
bool hintsShown(const QWidget* w) {
  // An unset property is an invalid QVariant and means shown. This governs the hint window only;
  // idleUpdate sets the hint text regardless.
  const QVariant v = w->property("showHint");
  return !v.isValid() || v.toBool();
}

}  // namespace

QWidget* Application::controlUnderPointer() const {
  // The search restarts from the window and the last global position, because layout or visibility
  // may have changed since the event. A point outside the children but within the window yields
  // the window itself.
  QWidget* w = d_->posWidget;
  if (!w || !d_->havePos) return nullptr;
  QWidget* top = w->window();
  if (!top->isVisible()) return nullptr;
  const QPoint local = top->mapFromGlobal(d_->pos);
  if (QWidget* c = top->childAt(local)) return c;
  return top->rect().contains(local) ? top : nullptr;
}

void Application::scheduleIdle() {
  // Many events before the next idle moment share one pass; a timer already running is left alone.
  if (!d_->idle.isActive()) d_->idle.start();
}

void Application::idleUpdate() {
  // A highlighted menu item decides while a menu is open or the menu bar is highlighted.
  bool menuMode = false;
  QAction* item = nullptr;
  if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
    menuMode = true;
    item = m->activeAction();
    if (!item) {
      // An open menu may have no highlighted item yet. Its title in the menu bar then supplies the
      // hint, provided that bar still has the title active.
      for (QObject* o : m->menuAction()->associatedObjects())
        if (auto* bar = qobject_cast<QMenuBar*>(o); bar && bar->activeAction() == m->menuAction())
          item = m->menuAction();
    }
  } else {
    for (const QPointer<QMenuBar>& bar : d_->bars) {
      if (bar && bar->isVisible() && bar->activeAction()) {
        menuMode = true;
        item = bar->activeAction();
        break;
      }
    }
  }
  QWidget* control = menuMode ? nullptr : withHint(controlUnderPointer());
  if (menuMode)
    setHint(item && !item->isSeparator() ? GetLongHint(hintOf(item)) : QString());
  else
    setHint(control ? GetLongHint(hintOf(control)) : QString());

  // The hint text follows every pass, but the window reacts only to pointer events. After a key
  // press cancels a hint, a resting pointer does not bring it back.
  if (d_->moved) {
    d_->moved = false;
    // Movement within the same control leaves the pause running. CancelHint must precede the
    // assignment, since it clears hintControl.
    if (control != d_->hintControl) {
      CancelHint();
      d_->hintControl = control;
      if (control && showHint_ && hintWindow_ && hintsShown(control))
        d_->pause.start(hintPause_);
    }
  }
}

void Application::hintPauseExpired() {
  QWidget* c = d_->hintControl;
  // Everything is checked again because the control may have been destroyed or hidden, or hints
  // switched off, during the pause.
  if (!c || !showHint_ || !hintWindow_ || !c->isVisible()) return;
  const QString shortHint = GetShortHint(hintOf(c));
  if (shortHint.isEmpty()) return;
  const int maxWidth = Screen::instance() ? Screen::instance()->Width() : 640;
  QRect r = hintWindow_->CalcHintRect(maxWidth, shortHint);
  // Below the pointer, clear of the arrow.
  r.moveTopLeft(cursorPos() + QPoint(0, 20));
  hintWindow_->ActivateHint(r, shortHint);
}

bool Application::eventFilter(QObject* o, QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseMove:
    case QEvent::Enter: {
      QWidget* w = asWidget(o);
      // Events of the hint window itself are ignored; otherwise it would become the window under
      // the pointer and replace the control it describes.
      if (!w || qobject_cast<THintWindow*>(w->window())) break;
      const QPointF g = e->type() == QEvent::MouseMove
                            ? static_cast<QMouseEvent*>(e)->globalPosition()
                            : static_cast<QEnterEvent*>(e)->globalPosition();
      d_->pos = g.toPoint();
      d_->havePos = true;
      d_->posWidget = w;
      d_->moved = true;
      scheduleIdle();
      break;
    }
    case QEvent::Leave: {
      QWidget* w = asWidget(o);
      if (!w) break;
      if (w == d_->hintControl) CancelHint();
      // Leaving a child keeps posWidget, as the pointer may still be in the same window. Only
      // leaving that window forgets it, after which controlUnderPointer returns null.
      if (w->isWindow() && d_->posWidget && d_->posWidget->window() == w) d_->posWidget = nullptr;
      d_->moved = true;
      scheduleIdle();
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
      CancelHint();
      scheduleIdle();
      break;
    case QEvent::KeyRelease:
    case QEvent::MouseButtonRelease:
      scheduleIdle();
      break;
    case QEvent::Polish:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
      // A window that appears or goes may change what lies under a resting pointer.
      if (e->type() != QEvent::Polish && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow() &&
          !qobject_cast<THintWindow*>(o))
        scheduleIdle();
      if (qobject_cast<QMenu*>(o) || qobject_cast<QMenuBar*>(o)) {
        // Polish and Show can both arrive, and Show repeatedly, so the property ensures one
        // connection and one list entry per menu or bar.
        if (!o->property("_tabrixHintHooked").toBool()) {
          o->setProperty("_tabrixHintHooked", true);
          if (auto* m = qobject_cast<QMenu*>(o))
            connect(m, &QMenu::hovered, this, &Application::scheduleIdle);
          else {
            auto* bar = static_cast<QMenuBar*>(o);
            // Bars destroyed since the last addition have become null pointers and are dropped
            // here.
            d_->bars.removeAll(nullptr);
            d_->bars.append(bar);
            connect(bar, &QMenuBar::hovered, this, &Application::scheduleIdle);
          }
        }
        scheduleIdle();
      }
      break;
    default:
      break;
  }
  // The filter only observes; false lets each event continue to its receiver.
  return false;
}

}  // namespace platform
