// Placeholder until the table window lands.
#include "tables/Arcunit.h"

namespace tables {

TArcForm::TArcForm(QWidget* owner) : QWidget(owner), Query1(new engine::TQuery(this)) {
  Query1->RequestLive = true;
}
TArcForm::~TArcForm() = default;
void TArcForm::InitTable() {}
void TArcForm::InfoBtnClick() {}
void TArcForm::Button1Click() { RunSearch(); }

}  // namespace tables
