#pragma once
// The screen object: active-window change, size, the application-wide pointer.
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>

class QMdiArea;
class QWidget;

namespace platform {

enum class TCursor { crDefault, crHourGlass };

class Screen : public QObject {
  Q_OBJECT
 public:
  static Screen* instance();
  explicit Screen(QObject* parent = nullptr);
  ~Screen() override;
  int Width() const;
  int Height() const;
  TCursor Cursor() const { return cursor_; }
  void setCursor(TCursor c);  // hourglass: an override cursor for the whole application
  // The active top-level window, or the active table window inside a frame's MDI area.
  QWidget* ActiveForm() const;
  // Sub-window activations of area count as active-window changes (areas are also found
  // by themselves when they are first shown).
  void watch(QMdiArea* area);
 signals:
  // Emitted, once the events that caused it are processed, when ActiveForm() changes and on
  // every activation inside an MDI area.
  void activeFormChanged();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void check(bool always = false);
  void schedule(bool always);
  QTimer pending_;
  bool pendingAlways_ = false;
  TCursor cursor_ = TCursor::crDefault;
  QPointer<QWidget> last_;
};

}  // namespace platform
