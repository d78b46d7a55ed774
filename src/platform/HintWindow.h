#pragma once
// The platform's standard hint window: a plain popup showing the short hint. The application
// object creates one from its hint window class while hints are on and reuses it for every hint.
#include <QRect>
#include <QString>
#include <QWidget>

namespace platform {

class THintWindow;

// A hint window class: identity of the class (compared by address) and how to make one.
struct HintWindowClass {
  const char* name;
  THintWindow* (*create)(QWidget* owner);
};

class THintWindow : public QWidget {
  Q_OBJECT
 public:
  explicit THintWindow(QWidget* owner = nullptr);
  static const HintWindowClass* staticClass();
  virtual const HintWindowClass* hintClass() const { return staticClass(); }

  QString caption() const { return caption_; }
  void setCaption(const QString& text);  // calls TextChanged() when the text changes

  // Size needed for `hint` within maxWidth pixels (window coordinates, origin 0,0).
  virtual QRect CalcHintRect(int maxWidth, const QString& hint);
  // Shows the hint; `rect` is the platform's proposal in screen coordinates.
  virtual void ActivateHint(const QRect& rect, const QString& hint);
  // Hides the window (the application's cancel uses it).
  virtual void ReleaseHint();
  void setHintColor(const QColor& c);
  QColor hintColor() const { return color_; }

 protected:
  virtual void TextChanged();
  void paintEvent(QPaintEvent*) override;
  QString caption_;
  QColor color_{255, 255, 128};
};

}  // namespace platform
