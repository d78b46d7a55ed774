#pragma once
// The application object: title, hint logic (hint text with its change event, hint window class,
// show-hints switch, hint colour, cancel) and the error report. One per program.
//
// Hint logic: an event filter on the QApplication notes the control under the pointer; when the
// pointer rests (HintPause) over a control whose hint (QWidget property "hint", or toolTip) is
// not empty, the short part (before the first "|") goes to the hint window and the long part
// (after it) becomes the application hint. The hint text follows the control under the pointer
// at idle time (nearest enclosing control with a hint) and the highlighted menu item.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QApplication>
#include <QPoint>
#include <QString>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/HintWindow.h"

class QAction;
class QWidget;

namespace platform {

QString GetShortHint(const QString& hint);  // before the first '|', or all
QString GetLongHint(const QString& hint);   // after the first '|', or all
// A control's hint: its "hint" property (falling back to toolTip()).
QString hintOf(const QWidget* w);
void setHint(QWidget* w, const QString& hint);
// A menu item's hint: its "hint" property (falling back to statusTip()).
QString hintOf(const QAction* a);
void setHint(QAction* a, const QString& hint);

// Loads Qt's own Italian texts (standard buttons, file dialog, context menus) whatever the
// system's language. Returns false when the translation file is missing.
bool installItalianTranslations();

// A QApplication whose notify() is the last guard: an exception that escapes a handler of ours
// reaches the error report instead of crossing the event loop.
class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* e) override;
};

class Application : public QObject {
  Q_OBJECT
 public:
  static Application* instance();
  // Created once after QApplication; switches hints on.
  explicit Application(QObject* parent = nullptr);
  ~Application() override;

  QString Title() const { return title_; }
  void setTitle(const QString& t);

  QString Hint() const { return hint_; }
  void setHint(const QString& h);  // emits hintChanged only when the text changes

  bool ShowHint() const { return showHint_; }
  // Off frees the hint window; on creates one of HintWindowClass(), gives it HintColor().
  // Setting the value it already has does nothing.
  void setShowHint(bool on);
  const HintWindowClass* hintWindowClass() const { return hintClass_; }
  void setHintWindowClass(const HintWindowClass* c);  // only the class; no window made
  THintWindow* hintWindow() const { return hintWindow_; }
  QColor HintColor() const { return hintColor_; }
  int HintPause() const { return hintPause_; }  // ms the pointer must rest
  void setHintPause(int ms) { hintPause_ = ms; }

  // Hides the hint window, stops a pending hint and forgets the control whose hint was shown.
  void CancelHint();

  // The application error report: "Tabrix" (the title), stop icon, OK, the text followed by ".".
  void ShowException(const std::exception& e);
  void ShowException(const QString& message);

  // Runs f inside the guard every handler of ours uses: an exception ends only f and reaches
  // ShowException. Returns false when f threw.
  static bool guard(const std::function<void()>& f);

  // Last pointer position seen in an event (global coordinates); QCursor::pos() before any.
  QPoint cursorPos() const;
  // The control whose hint is shown or pending (nearest enclosing control with a hint).
  QWidget* hintControl() const;

 signals:
  void hintChanged();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void createHintWindow();
  void freeHintWindow();
  QWidget* controlUnderPointer() const;
  void scheduleIdle();
  void idleUpdate();
  void hintPauseExpired();
  QString title_;
  QString hint_;
  bool showHint_ = false;
  const HintWindowClass* hintClass_;
  THintWindow* hintWindow_ = nullptr;
  QColor hintColor_{255, 255, 128};
  int hintPause_ = 500;
  struct Private;
  Private* d_;
};

// Connects signal to f run inside Application::guard; context ends the connection.
template <class Sender, class Signal, class F>
QMetaObject::Connection connectGuarded(Sender* sender, Signal signal, const QObject* context, F f) {
  return QObject::connect(sender, signal, context, [f = std::move(f)](auto&&... args) {
    Application::guard([&] {
      if constexpr (std::is_invocable_v<F&, decltype(args)...>)
        f(std::forward<decltype(args)>(args)...);
      else
        f();
    });
  });
}

}  // namespace platform
