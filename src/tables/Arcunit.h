#pragma once
// The table window: one opened table, its grid and navigator, search panel and commands.
#include <QString>
#include <QWidget>

#include "engine/Query.h"

namespace tables {

class TArcForm : public QWidget {
  Q_OBJECT
 public:
  explicit TArcForm(QWidget* owner);
  ~TArcForm() override;

  engine::TQuery* Query1 = nullptr;
  QString SqlText;
  QString TableName;

  void InitTable();
  void RunSearch();

  // Handlers (names as designed).
  void InfoBtnClick();
  void Button1Click();
  void StampaBtnClick();
  void BtnZapClick();
  void MaskBtnClick();
  void FiltroOffBtnClick();
};

}  // namespace tables
