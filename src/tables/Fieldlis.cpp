/*
 * A modal-style picker that moves field names one at a time between an offered list and a chosen
 * list, then hands the chosen ones out through the shared ChosenFields pointer. The buttons and
 * double clicks all end in the same move step, which works on the selected row of the source list.
 * Activating the window empties ChosenFields, and only the Applica button fills it, so leaving the
 * dialog any other way yields an empty list. The caller has to fill the left list and set
 * ChosenFields before showing the dialog; with a null pointer the choice is simply not recorded.
 */
#include "tables/Fieldlis.h"

#include <QEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include "platform/Application.h"
#include "platform/Dialogs.h"

namespace tables {

QStringList* ChosenFields = nullptr;

namespace {

// The second pixmap is registered for the Disabled mode, so Qt switches to it by itself when the
// button is disabled.
QIcon twinIcon(const char* normal, const char* disabled) {
  QIcon icon(QString::fromLatin1(normal));
  icon.addFile(QString::fromLatin1(disabled), QSize(), QIcon::Disabled);
  return icon;
}

QLabel* heading(QWidget* parent, const QString& text, bool bold, const QRect& r) {
  auto* l = new QLabel(text, parent);
  l->setAlignment(Qt::AlignCenter);
  // A plain label does not paint its own background; without this the green Window colour set
  // below would not show.
  l->setAutoFillBackground(true);
  QPalette p = l->palette();
  p.setColor(QPalette::Window, QColor(0, 128, 0));
  p.setColor(QPalette::WindowText, QColor(255, 255, 0));
  l->setPalette(p);
  QFont f = l->font();
  f.setBold(bold);
  l->setFont(f);
  l->setGeometry(r);
  return l;
}

QListWidget* list(QWidget* parent, const QRect& r) {
  auto* l = new QListWidget(parent);
  l->setSelectionMode(QAbstractItemView::SingleSelection);
  // Sorting stays off because row order carries meaning: the names keep the order in which they
  // were moved.
  l->setSortingEnabled(false);
  l->setUniformItemSizes(true);
  l->setGeometry(r);
  return l;
}

// Runs a member handler inside platform::Application::guard, so the signal, event and filter entry
// points of this dialog share one way of being called. The lambda copies both pointers.
void handler(void (TFieldListForm::*h)(), TFieldListForm* f) {
  platform::Application::guard([=] { (f->*h)(); });
}

}  // namespace

TFieldListForm::TFieldListForm(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Seleziona i campi di stampa"));
  setSizeGripEnabled(true);
  QFont f = font();
  f.setPixelSize(13);
  setFont(f);
  setGeometry(200, 100, 405, 316);

  Label1 = heading(this, QStringLiteral("Lista dei Campi"), true, {28, 16, 133, 16});
  Label1->setObjectName(QStringLiteral("Label1"));
  Label2 = heading(this, QStringLiteral("Campi da stampare"), false, {240, 16, 141, 16});
  Label2->setObjectName(QStringLiteral("Label2"));

  FieldListBox = list(this, {20, 36, 153, 193});
  FieldListBox->setObjectName(QStringLiteral("FieldListBox"));
  PrintListBox = list(this, {236, 36, 149, 193});
  PrintListBox->setObjectName(QStringLiteral("PrintListBox"));
  // Mouse events of an item view arrive at its viewport, not at the list widget, so the filter has
  // to sit there to see double clicks.
  FieldListBox->viewport()->installEventFilter(this);
  PrintListBox->viewport()->installEventFilter(this);

  SnDsBtn = new QToolButton(this);
  SnDsBtn->setObjectName(QStringLiteral("SnDsBtn"));
  SnDsBtn->setIcon(twinIcon(":/fieldlis_right.xpm", ":/fieldlis_right_off.xpm"));
  SnDsBtn->setIconSize({21, 16});
  // Without focus on the arrow buttons, a click on one leaves the keyboard focus where it was.
  SnDsBtn->setFocusPolicy(Qt::NoFocus);
  SnDsBtn->setGeometry(192, 72, 25, 25);

  DsSnBtn = new QToolButton(this);
  DsSnBtn->setObjectName(QStringLiteral("DsSnBtn"));
  DsSnBtn->setIcon(twinIcon(":/fieldlis_left.xpm", ":/fieldlis_left_off.xpm"));
  DsSnBtn->setIconSize({21, 16});
  DsSnBtn->setFocusPolicy(Qt::NoFocus);
  DsSnBtn->setGeometry(192, 148, 25, 25);

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameStyle(QFrame::Box | QFrame::Raised);
  Bevel1->setGeometry(8, 236, 385, 49);

  BitBtn1 = new QPushButton(QIcon(QStringLiteral(":/fieldlis_ok.xpm")), QStringLiteral("Applica"),
                            this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(160, 244, 89, 33);
  // As the default button, Applica also answers the Enter key.
  BitBtn1->setDefault(true);
  BitBtn1->setAutoDefault(true);

  setTabOrder(FieldListBox, BitBtn1);
  setTabOrder(BitBtn1, PrintListBox);

  connect(SnDsBtn, &QToolButton::clicked, this, [this] { handler(&TFieldListForm::SnDsBtnClick, this); });
  connect(DsSnBtn, &QToolButton::clicked, this, [this] { handler(&TFieldListForm::DsSnBtnClick, this); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { handler(&TFieldListForm::BitBtn1Click, this); });
}

TFieldListForm::~TFieldListForm() = default;

// Clears the old choice on each activation while the dialog is visible; the base class still
// handles the event afterwards.
bool TFieldListForm::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate && isVisible()) handler(&TFieldListForm::FormActivate, this);
  return QDialog::event(e);
}

// Turns a double click in either list into a move to the other one. The first press of the double
// click has already selected the row, so the handlers need no position. Returning true keeps the
// event from the view itself.
bool TFieldListForm::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::MouseButtonDblClick) {
    if (o == FieldListBox->viewport()) {
      handler(&TFieldListForm::FieldListBoxDblClick, this);
      return true;
    }
    if (o == PrintListBox->viewport()) {
      handler(&TFieldListForm::PrintListBoxDblClick, this);
      return true;
    }
  }
  return QDialog::eventFilter(o, e);
}

// This can run several times in one showing, for instance after the "Nessun campo selezionato"
// message closes. Nothing is lost then, because names are written only when Applica is clicked,
// just before the dialog closes.
void TFieldListForm::FormActivate() {
  if (ChosenFields) ChosenFields->clear();
}

// Takes the selected row out of one list and appends it at the end of the other, so a name moved
// back does not return to its old place: with A, B, C on the left, moving A right and back gives
// B, C, A. An empty selection only shows a message. This overload hides QWidget::move inside the
// class.
void TFieldListForm::move(QListWidget* from, QListWidget* to) {
  const QList<QListWidgetItem*> sel = from->selectedItems();
  if (sel.isEmpty()) {
    platform::ShowMessage(QStringLiteral("Nessun campo selezionato"));
    return;
  }
  // Row and text must be read before the item is deleted, since the pointer in sel dangles
  // afterwards. takeItem gives up the list's ownership, hence the explicit delete.
  const int row = from->row(sel.first());
  to->addItem(sel.first()->text());
  delete from->takeItem(row);
  // The next move needs a new choice: nothing stays selected in the source list.
  from->clearSelection();
  // Removing a row can make a neighbour current; -1 drops that too, and NoUpdate leaves the
  // selection just cleared untouched.
  from->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
}

void TFieldListForm::SnDsBtnClick() { move(FieldListBox, PrintListBox); }
void TFieldListForm::DsSnBtnClick() { move(PrintListBox, FieldListBox); }
void TFieldListForm::FieldListBoxDblClick() { SnDsBtnClick(); }
void TFieldListForm::PrintListBoxDblClick() { DsSnBtnClick(); }

// Appends the names from top to bottom, so moving B and then A yields B, A. It relies on
// FormActivate having emptied the list; otherwise old names would stay in front.
void TFieldListForm::BitBtn1Click() {
  if (ChosenFields)
    for (int i = 0; i < PrintListBox->count(); ++i) ChosenFields->append(PrintListBox->item(i)->text());
  accept();
}

}  // namespace tables
