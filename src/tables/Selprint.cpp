/*
 * Builds a small dialog for choosing a port and carries the choice out through a global string
 * instead of a return value. The radio group supplies an index, and the click handler turns it
 * into text and closes the dialog.
 */
#include "tables/Selprint.h"

#include <QFrame>
#include <QIcon>
#include <QPushButton>

#include "platform/Application.h"
#include "tables/Arcunit.h"

namespace tables {

QString PrinterPort;

TSelPrintForm::TSelPrintForm(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Seleziona "));
  QFont f = font();
  f.setPixelSize(13);
  setFont(f);
  setGeometry(257, 109, 185, 201);

  RadioPrinters = new TRadioGroup(QStringLiteral("Stampante"),
                                  {QStringLiteral("LPT1"), QStringLiteral("LPT2"),
                                   QStringLiteral("LPT3")},
                                  this);
  RadioPrinters->setObjectName(QStringLiteral("RadioPrinters"));
  RadioPrinters->setGeometry(8, 12, 161, 105);
  // Preselected so that Ok pressed at once yields index 0, that is LPT1.
  RadioPrinters->setItemIndex(0);

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameStyle(QFrame::Box | QFrame::Raised);
  Bevel1->setGeometry(4, 120, 165, 50);

  BitBtn1 = new QPushButton(QIcon(QStringLiteral(":/fieldlis_ok.xpm")), QStringLiteral("Ok"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(44, 128, 89, 33);
  BitBtn1->setDefault(true);
  BitBtn1->setAutoDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this,
          [this] { platform::Application::guard([this] { BitBtn1Click(); }); });
}

TSelPrintForm::~TSelPrintForm() = default;

void TSelPrintForm::BitBtn1Click() {
  // Same order as the radio captions, since only the index links the two: item 1 gives LPT2.
  static const char* const ports[] = {"LPT1", "LPT2", "LPT3"};
  const int i = RadioPrinters->ItemIndex();
  // An index outside 0 to 2 leaves the earlier port in place, and the dialog is still accepted.
  if (i >= 0 && i < 3) PrinterPort = QString::fromLatin1(ports[i]);
  accept();
}

}  // namespace tables
