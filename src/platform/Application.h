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
#include <QString>
#include <exception>
#include <functional>

#include "platform/HintWindow.h"

class QWidget;

namespace platform {

QString GetShortHint(const QString& hint);  // before the first '|', or all
QString GetLongHint(const QString& hint);   // after the first '|', or all
// A control's hint: its "hint" property (falling back to toolTip()).
QString hintOf(const QWidget* w);
void setHint(QWidget* w, const QString& hint);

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

 signals:
  void hintChanged();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void createHintWindow();
  void freeHintWindow();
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

}  // namespace platform
