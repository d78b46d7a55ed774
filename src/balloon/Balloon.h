#pragma once
// Balloon hints: the component whose properties are program-wide settings, and the balloon hint
// window that replaces the application's standard hint window.
#include <QObject>
#include <cstdint>

namespace balloon {

enum TBalloonShape : uint8_t { bsRoundRect = 0, bsRectangle = 1 };
enum TBalloonPosition : uint8_t { bpAboveLeft = 0, bpAboveRight = 1, bpBelowLeft = 2, bpBelowRight = 3 };
using TShadowDepth = int8_t;

// The unit's start-up step: defaults, shadow pattern, balloon hint window class switched on.
// Runs after the platform's Application exists and before the first form.
void InitializeBalloonUnit();
// The unit's exit routine (frees the shadow pattern).
void FinalizeBalloonUnit();

class TBalloonHint : public QObject {
  Q_OBJECT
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
};

}  // namespace balloon
