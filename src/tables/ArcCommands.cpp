// Placeholder until the table window's commands land.
#include "tables/Arcunit.h"

namespace tables {

void TArcForm::RunSearch() {}
void TArcForm::StampaBtnClick() {}
void TArcForm::BtnZapClick() {}
void TArcForm::MaskBtnClick() {}
void TArcForm::FiltroOffBtnClick() {}

}  // namespace tables
