/*
 * Builds a small dialog with a fixed, read-only text about editing and one Ok button in a bottom
 * panel. The constructor creates the controls, showEvent sets the outer size and place once the
 * window frame can be measured, and resizeEvent keeps the panel along the bottom edge.
 */
#include "tables/Info.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextDocument>

#include "tables/Arcunit.h"

namespace tables {

namespace {
// The style hint steers Qt to a similar font when the family is not installed. Sizes are in
// pixels, so the text keeps to the fixed pixel geometry of the controls.
QFont fontOf(const char* family, QFont::StyleHint hint, int pixels, bool bold) {
  QFont f{QString::fromLatin1(family)};
  f.setStyleHint(hint);
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}
}  // namespace

TInfoForm::TInfoForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("InfoForm"));
  setWindowTitle(QStringLiteral("Informazioni sull' editing del DataBase"));
  // "System" is a bold sans-serif; "Courier New" becomes the installed monospace.
  setFont(fontOf("Liberation Sans", QFont::SansSerif, 13, true));
  resize(435, 235);

  InfoPanel = new QPlainTextEdit(this);
  InfoPanel->setObjectName(QStringLiteral("InfoPanel"));
  InfoPanel->setGeometry(11, 14, 405, 123);
  InfoPanel->setReadOnly(true);
  InfoPanel->setFont(fontOf("Liberation Mono", QFont::Monospace, 13, false));
  // The line breaks in the text below are final: nothing wraps and both scroll bars are off, so a
  // longer line or more lines would run out of view.
  InfoPanel->setLineWrapMode(QPlainTextEdit::NoWrap);
  InfoPanel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  InfoPanel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  InfoPanel->document()->setDocumentMargin(2);
  QPalette p = InfoPanel->palette();
  p.setColor(QPalette::Text, Qt::black);
  InfoPanel->setPalette(p);
  const QChar dq = QLatin1Char('"');
  InfoPanel->setPlainText(QStringList{
      QStringLiteral("Il Database é editabile solo mediante una ricerca "),
      QStringLiteral("con chiave esatta."),
      QStringLiteral("Selezionare Ricerca esatta  mediante i bottoni "),
      QStringLiteral("di ") + dq + QStringLiteral("Modalità di ricerca") + dq + QLatin1Char('.'),
      QStringLiteral("E' possibile eseguire una ricerca approssimata "),
      QStringLiteral("solo per visualizzare i record corrispondenti "),
      QStringLiteral("alla chiave approssimata. ")}
                              .join(QLatin1Char('\n')));

  Panel1 = new TPanel(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  BitBtn1 = new QPushButton(QStringLiteral("Ok"), Panel1);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(169, 12, 89, 33);
  // The icon is optional; without the resource the button shows its caption alone.
  if (QFile::exists(QStringLiteral(":/info_ok.xpm"))) {
    BitBtn1->setIcon(QIcon(QStringLiteral(":/info_ok.xpm")));
    BitBtn1->setIconSize(QSize(16, 16));
  }
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

// Keeps Panel1 at full width in the bottom 55 pixels. The resize call in the constructor comes
// before Panel1 exists, but Qt holds back the resize event of a hidden widget until it is shown,
// so the pointer is set by then.
void TInfoForm::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  Panel1->setGeometry(0, height() - 55, width(), 55);
}

void TInfoForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The designed size and place include the window frame.
  const QSize frame = frameGeometry().size() - size();
  resize(QSize(435, 235) - frame);
  move(197, 152);
}

}  // namespace tables
