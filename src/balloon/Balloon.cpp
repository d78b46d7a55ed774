// Placeholder until balloon hints land.
#include "balloon/Balloon.h"

namespace balloon {
void InitializeBalloonUnit() {}
void FinalizeBalloonUnit() {}
TBalloonHint::TBalloonHint(QObject* owner) : QObject(owner) {}
bool TBalloonHint::Active() const { return false; }
void TBalloonHint::setActive(bool) {}
int16_t TBalloonHint::MaxWidth() const { return -4; }
void TBalloonHint::setMaxWidth(int16_t) {}
TBalloonPosition TBalloonHint::Position() const { return bpBelowRight; }
void TBalloonHint::setPosition(TBalloonPosition) {}
TShadowDepth TBalloonHint::ShadowDepth() const { return 8; }
void TBalloonHint::setShadowDepth(TShadowDepth) {}
TBalloonShape TBalloonHint::Shape() const { return bsRoundRect; }
void TBalloonHint::setShape(TBalloonShape) {}
}  // namespace balloon
