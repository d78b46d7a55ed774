#pragma once
// The screen object: active-window change, size, the application-wide pointer.
#include <QObject>
#include <QSize>

class QWidget;

namespace platform {

enum class TCursor { crDefault, crHourGlass };

class Screen : public QObject {
  Q_OBJECT
 public:
  static Screen* instance();
  explicit Screen(QObject* parent = nullptr);
  int Width() const;
  int Height() const;
  TCursor Cursor() const { return cursor_; }
  void setCursor(TCursor c);  // hourglass: an override cursor for the whole application
  QWidget* ActiveForm() const;
 signals:
  void activeFormChanged();

 private:
  TCursor cursor_ = TCursor::crDefault;
};

}  // namespace platform
