#pragma once
// The port dialog of a print: three ports to pick from, "Ok" keeps the choice in PrinterPort.
#include <QDialog>
#include <QString>

class QFrame;
class QPushButton;

namespace tables {

class TRadioGroup;

// Program-wide printer port: empty at start, set to "LPT1".."LPT3" only by the dialog's "Ok",
// kept for the rest of the run.
extern QString PrinterPort;

class TSelPrintForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSelPrintForm(QWidget* owner);
  ~TSelPrintForm() override;

  TRadioGroup* RadioPrinters = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QFrame* Bevel1 = nullptr;

  void BitBtn1Click();
};

}  // namespace tables
