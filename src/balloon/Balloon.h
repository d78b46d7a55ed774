#pragma once
// Balloon hints: the component whose properties are program-wide settings, and the balloon hint
// window that replaces the application's standard hint window.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRegion>
#include <QSize>
#include <cstdint>
#include <functional>

#include "platform/Canvas.h"
#include "platform/HintWindow.h"
#include "platform/MessageHook.h"

namespace balloon {

enum TBalloonShape : uint8_t { bsRoundRect = 0, bsRectangle = 1 };
enum TBalloonPosition : uint8_t { bpAboveLeft = 0, bpAboveRight = 1, bpBelowLeft = 2, bpBelowRight = 3 };
using TShadowDepth = int8_t;

// Settings shared by every balloon and every component (one copy for the program).
extern TBalloonPosition BalloonPosition;
extern TShadowDepth BalloonShadowDepth;
extern TBalloonShape BalloonShape;
extern int16_t BalloonMaxWidth;   // as written: -n means screen width div n
extern int16_t BalloonMaxPixels;  // derived from BalloonMaxWidth by UpdateMaxPixels
extern platform::TBitmap* ShadowBrush;  // 8x8 checkerboard, black where x + y is even
// The message filter that hides a showing balloon; 0 when none is installed.
extern platform::HHOOK HintHook;
extern bool FirstMoveSeen;

// The unit's start-up step: defaults, shadow pattern, balloon hint window class switched on.
// Runs after the platform's Application exists and before the first form.
void InitializeBalloonUnit();
// The unit's exit routine (frees the shadow pattern). Safe to run more than once.
void FinalizeBalloonUnit();

void UpdateMaxPixels();
void SwitchHintWindowClass(bool on);
void BuildShadowBrush();
void FreeShadowBrush();

// Where the screen size and the pointer come from; tests replace them (an empty function
// restores the real screen and pointer).
QSize ScreenSize();
QPoint CursorPos();
void setScreenSizeSource(std::function<QSize()> f);
void setCursorPosSource(std::function<QPoint()> f);

class TBalloonHint : public QObject {
  Q_OBJECT
  // In the order a form stores and loads them.
  Q_PROPERTY(bool Active READ Active WRITE setActive)
  Q_PROPERTY(int MaxWidth READ MaxWidth WRITE writeMaxWidth)
  Q_PROPERTY(int Position READ Position WRITE writePosition)
  Q_PROPERTY(int ShadowDepth READ ShadowDepth WRITE writeShadowDepth)
  Q_PROPERTY(int Shape READ Shape WRITE writeShape)
 public:
  explicit TBalloonHint(QObject* owner);
  bool Active() const;
  void setActive(bool v);
  int16_t MaxWidth() const;
  void setMaxWidth(int16_t v);
  TBalloonPosition Position() const;
  void setPosition(TBalloonPosition v);
  TShadowDepth ShadowDepth() const;
  void setShadowDepth(TShadowDepth v);
  TBalloonShape Shape() const;
  void setShape(TBalloonShape v);

 private:
  // Property-system doors (a form loader writes plain ints).
  void writeMaxWidth(int v) { setMaxWidth(int16_t(v)); }
  void writePosition(int v) { setPosition(TBalloonPosition(v)); }
  void writeShadowDepth(int v) { setShadowDepth(TShadowDepth(v)); }
  void writeShape(int v) { setShape(TBalloonShape(v)); }
};

// Geometry of one balloon in window coordinates; rectangles with right/bottom exclusive.
struct BalloonGeometry {
  platform::TRect BodyRect;
  QPoint TailPoints[3];  // [0] is the tip
  platform::TRect SeamRect;
  platform::TRect TextRect;
};

BalloonGeometry CalcBalloonGeometry(int w, int h, TBalloonPosition position, int depth);
// Top-left corner of a w x h balloon on the given side of the pointer.
QPoint PlaceAtPointer(TBalloonPosition position, QPoint pointer, int w, int h);
// Window size for `caption` measured with `font`, for the pointer and screen of this moment.
QSize AdjustBalloonSize(const QFont& font, const QString& caption, QPoint pointer, QSize screen);
struct Placement {
  TBalloonPosition position;
  QPoint topLeft;
};
// The side of the pointer where a w x h balloon fits, starting from BalloonPosition.
Placement ChooseSide(QPoint pointer, int w, int h, QSize screen);
void DrawBalloonShape(platform::TCanvas& canvas, const BalloonGeometry& g, int offset,
                      const QColor& fill, const QColor& outline);

// The balloon painted over `present` (the pixels the window shows now, w x h): the picture
// PaintBalloon puts on the window.
struct BalloonLook {
  QString caption;
  QFont font;
  QColor fontColor = Qt::black;
  QColor hintColor{255, 255, 128};
  QColor frameColor = Qt::black;
};
QImage PaintBalloonPicture(const QImage& present, TBalloonPosition position, const BalloonLook& look);
// The pixels of the picture that do not depend on what lies under the window: the body, the
// tail, the text and the black half of the shadow. Everything else shows the screen.
QRegion BalloonOwnedPixels(QSize size, TBalloonPosition position, const BalloonLook& look);

class TBalloonHintWindow : public platform::THintWindow {
  Q_OBJECT
 public:
  explicit TBalloonHintWindow(QWidget* owner = nullptr);
  ~TBalloonHintWindow() override;
  static const platform::HintWindowClass* staticClass();
  const platform::HintWindowClass* hintClass() const override { return staticClass(); }

  void ActivateHint(const QRect& rect, const QString& hint) override { ShowBalloon(rect, hint); }
  void ShowBalloon(const QRect& rect, const QString& text);

  // The side of the pointer the balloon shows on now.
  TBalloonPosition ActualPosition = bpBelowRight;

  BalloonLook look() const;
  // The picture the window paints over `present` (its own present contents).
  QImage PaintBalloon(const QImage& present) const;

 protected:
  void TextChanged() override;
  void paintEvent(QPaintEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void PrepareWindow();
  void AdjustBalloonSize();
  void VisibilityChanged(bool shown);
  void updateShape();
  bool ownsHook_ = false;
  struct ShapeKey {
    QSize size;
    TBalloonPosition position = bpBelowRight;
    int depth = 0, shape = 0;
    QString caption, font;
    QRgb fontColor = 0, hintColor = 0;
    bool operator==(const ShapeKey&) const = default;
  } shapeKey_;
};

// The filter procedure installed while a balloon shows.
platform::LRESULT HintHookProc(int code, platform::WPARAM wParam, platform::LPARAM lParam);

}  // namespace balloon
