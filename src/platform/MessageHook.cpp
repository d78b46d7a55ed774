/*
 * Turns Qt mouse events into window messages and passes each one through a chain of filter
 * procedures. An event filter on the application builds the message and calls RunGetMessageHooks,
 * which starts the newest filter; the older ones run only if each filter calls CallNextHookEx. The
 * chain and the stack of running dispatches are plain globals without a lock, so all calls belong
 * on one thread.
 */
#include "platform/MessageHook.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <vector>

namespace platform {

namespace {

struct Entry {
  HHOOK id;
  HOOKPROC proc;
  bool alive = true;
};

// One pass of a message through the chain. The copied list keeps indexes and entries valid while
// filters are added or removed during the pass; a filter added meanwhile first sees the next
// message.
struct Dispatch {
  std::vector<std::shared_ptr<Entry>> snapshot;
  size_t pos = 0;
};

std::vector<std::shared_ptr<Entry>> chain;  // newest first
// A stack, because a filter may open a modal loop whose events start another pass before the first
// has ended.
std::vector<Dispatch*> running;             // innermost last
HHOOK nextId = 1;

LRESULT callFrom(Dispatch& d, size_t from, int code, WPARAM wParam, LPARAM lParam) {
  for (size_t i = from; i < d.snapshot.size(); ++i) {
    // An entry removed during the pass is still in the snapshot, so the flag decides whether it
    // may run.
    if (!d.snapshot[i]->alive) continue;
    // Stored before the call, since CallNextHookEx goes on from here: with the filter at index 1
    // running, it starts looking at index 2.
    d.pos = i;
    return d.snapshot[i]->proc(code, wParam, lParam);
  }
  return 0;
}

unsigned buttonMessage(Qt::MouseButton b, unsigned left, unsigned right, unsigned middle) {
  switch (b) {
    case Qt::LeftButton: return left;
    case Qt::RightButton: return right;
    case Qt::MiddleButton: return middle;
    default: return 0;
  }
}

// One physical mouse event reaches the application filter several times: at the window, at the
// widget, at each parent it propagates to. All copies carry the same time stamp and place.
struct SeenKey {
  QEvent::Type type = QEvent::None;
  quint64 time = 0;
  QPointF global;
  Qt::MouseButtons buttons;
  bool operator==(const SeenKey&) const = default;
};

class Feeder : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (chain.empty()) return false;
    unsigned message = 0;
    switch (e->type()) {
      case QEvent::MouseMove: message = WM_MOUSEMOVE; break;
      case QEvent::NonClientAreaMouseMove: message = WM_NCMOUSEMOVE; break;
      default: break;
    }
    auto* me = dynamic_cast<QMouseEvent*>(e);
    if (!me || !(o->isWidgetType() || o->isWindowType())) return false;
    const Qt::MouseButton b = me->button();
    switch (e->type()) {
      case QEvent::MouseButtonPress:
        message = buttonMessage(b, WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN);
        break;
      case QEvent::MouseButtonRelease:
        message = buttonMessage(b, WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP);
        break;
      case QEvent::MouseButtonDblClick:
        message = buttonMessage(b, WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK);
        break;
      case QEvent::NonClientAreaMouseButtonPress:
        message = buttonMessage(b, WM_NCLBUTTONDOWN, WM_NCRBUTTONDOWN, WM_NCMBUTTONDOWN);
        break;
      case QEvent::NonClientAreaMouseButtonRelease:
        message = buttonMessage(b, WM_NCLBUTTONUP, WM_NCRBUTTONUP, WM_NCMBUTTONUP);
        break;
      case QEvent::NonClientAreaMouseButtonDblClick:
        message = buttonMessage(b, WM_NCLBUTTONDBLCLK, WM_NCRBUTTONDBLCLK, WM_NCMBUTTONDBLCLK);
        break;
      default: break;
    }
    // Other buttons, such as the back button, have no message here and come out of buttonMessage
    // as 0.
    if (!message) return false;
    const SeenKey key{e->type(), me->timestamp(), me->globalPosition(), me->buttons()};
    // The first copy of an event runs the chain; further copies with the same key stop here.
    if (key == last_) return false;
    last_ = key;
    MSG msg;
    msg.hwnd = o;
    msg.message = message;
    const Qt::MouseButtons bs = me->buttons();
    // The low bits follow the window message layout: left button held with Shift gives 0x1 | 0x4 =
    // 0x5.
    msg.wParam = (bs & Qt::LeftButton ? 0x1 : 0) | (bs & Qt::RightButton ? 0x2 : 0) |
                 (me->modifiers() & Qt::ShiftModifier ? 0x4 : 0) |
                 (me->modifiers() & Qt::ControlModifier ? 0x8 : 0) |
                 (bs & Qt::MiddleButton ? 0x10 : 0);
    const QPoint local = me->position().toPoint();
    // x goes in the low 16 bits and y in the next 16: (10, 20) gives 0x0014000A. The cast to 16
    // bits keeps a negative x from spilling into y.
    msg.lParam = LPARAM(uint16_t(local.x())) | (LPARAM(uint16_t(local.y())) << 16);
    msg.time = static_cast<unsigned long>(me->timestamp());
    msg.pt = me->globalPosition().toPoint();
    RunGetMessageHooks(msg);
    return false;  // a filter never consumes a message
  }

 private:
  SeenKey last_;
};

QPointer<Feeder> feeder;

void ensureFeeder() {
  // The QPointer becomes null when the application object deletes its child, so a later
  // application gets a new feeder. Without an application nothing is installed, and the next call
  // tries again.
  if (feeder || !QCoreApplication::instance()) return;
  feeder = new Feeder(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(feeder);
}

}  // namespace

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, void*, unsigned) {
  if (idHook != WH_GETMESSAGE || !proc) return 0;
  // The feeder stays once installed: adding an application filter while Qt walks the filters
  // would let the one being run see the same event twice.
  ensureFeeder();
  auto e = std::make_shared<Entry>(Entry{nextId++, proc});
  // 0 means "no hook" to callers, so the counter skips it when it wraps round.
  if (nextId == 0) nextId = 1;
  chain.insert(chain.begin(), e);
  return e->id;
}

bool UnhookWindowsHookEx(HHOOK hook) {
  for (auto it = chain.begin(); it != chain.end(); ++it)
    if ((*it)->id == hook) {
      (*it)->alive = false;
      // Erasing changes only the chain; passes already under way hold their own reference to the
      // entry and see it marked dead.
      chain.erase(it);
      return true;
    }
  return false;
}

LRESULT CallNextHookEx(HHOOK, int code, WPARAM wParam, LPARAM lParam) {
  // The handle is ignored: the place in the chain comes from the innermost pass, and outside a
  // pass there is no next filter.
  if (running.empty()) return 0;
  Dispatch& d = *running.back();
  return callFrom(d, d.pos + 1, code, wParam, lParam);
}

void RunGetMessageHooks(MSG& msg) {
  if (chain.empty()) return;
  Dispatch d{chain, 0};
  running.push_back(&d);
  // Takes the pass off the stack on every way out, also when a filter throws, so that no pointer
  // to the local d stays behind.
  struct Pop {
    ~Pop() { running.pop_back(); }
  } pop;
  callFrom(d, 0, HC_ACTION, 1 /* PM_REMOVE */, reinterpret_cast<LPARAM>(&msg));
}

void InstallMessageFeeder() { ensureFeeder(); }

int InstalledHookCount() { return int(chain.size()); }

unsigned GetCurrentTask() { return 1; }

void* HInstance() {
  static int instance;
  return &instance;
}

}  // namespace platform
