/*
 * One table window: it builds its controls in code, shows a table through a live query and hands
 * clicks and the Enter key to its commands. Records travel from Query1 through DataSource1 to the
 * navigator and the grid, so these are created in that order. The constructor only prepares the
 * window and joins it to an MDI area; the creator then sets the database and table names and calls
 * InitTable, which opens the query and fills the field lists. Closing the window closes the query
 * and then deletes the form. The small panel, bevel and radio group classes supply the frames and
 * choices the layout relies on.
 */
#include "tables/Arcunit.h"

#include "tables/SearchStatement.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/DBNavigator.h"
#include "platform/Dialogs.h"
#include "resources/Resources.h"
#include "tables/Info.h"

namespace tables {

namespace {

// "MS Sans Serif" is not installed here; Liberation Sans is the nearest sans-serif.
QFont uiFont(int pixels, bool bold = false) {
  // Sized in pixels because the controls sit at fixed pixel places without layouts; a point size
  // would grow with the screen's resolution and overrun them.
  QFont f(QStringLiteral("Liberation Sans"));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// A missing picture yields an empty icon, so the button still works with its text alone.
QIcon picture(const char* name) {
  const QString path = QStringLiteral(":/") + QLatin1String(name);
  return QFile::exists(path) ? QIcon(path) : QIcon();
}

// Every handler runs inside the application's guard so an error ends only that command.
template <class F>
void guarded(F&& f) {
  platform::Application::guard(std::forward<F>(f));
}

const QColor clBtnShadow(128, 128, 128);
const QColor clBtnHighlight(255, 255, 255);

}  // namespace

// ---------------------------------------------------------------------------------------------

TPanel::TPanel(QWidget* parent) : QWidget(parent) { setAutoFillBackground(true); }

// Must take off the same widths that paintEvent draws, or children would cover the frame. With a
// BevelWidth of 1, Panel4 has a border of 2 and two bevels, so the inset is 2 + 1 + 1 = 4 on each
// side.
QRect TPanel::clientRect() const {
  int inset = BorderWidth;
  if (BevelOuter != bvNone) inset += BevelWidth;
  if (BevelInner != bvNone) inset += BevelWidth;
  return rect().adjusted(inset, inset, -inset, -inset);
}

void TPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  // Captures r by reference and shrinks it by one pixel for each ring, so the outer bevel, the
  // border and the inner bevel follow one another inwards. The calls below must keep that order.
  auto frame = [&](TBevelCut cut) {
    if (cut == bvNone) return;
    // Light falls from the top left: a raised edge is bright there and dark at the bottom right,
    // and a lowered one swaps the two colours.
    const QColor tl = cut == bvRaised ? clBtnHighlight : clBtnShadow;
    const QColor br = cut == bvRaised ? clBtnShadow : clBtnHighlight;
    for (int i = 0; i < BevelWidth; ++i) {
      p.setPen(tl);
      p.drawLine(r.left(), r.top(), r.right(), r.top());
      p.drawLine(r.left(), r.top(), r.left(), r.bottom());
      p.setPen(br);
      p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
      p.drawLine(r.right(), r.top(), r.right(), r.bottom());
      r.adjust(1, 1, -1, -1);
    }
  };
  frame(BevelOuter);
  r.adjust(BorderWidth, BorderWidth, -BorderWidth, -BorderWidth);
  frame(BevelInner);
}

TBevel::TBevel(QWidget* parent) : QWidget(parent) {
  // The bevel is decoration only; clicks on it go to whatever lies beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TBevel::paintEvent(QPaintEvent*) {
  // A lowered frame: a shadow rectangle with a highlight one offset by a pixel.
  QPainter p(this);
  const QRect r = rect();
  p.setPen(clBtnHighlight);
  // drawRect with a one-pixel pen covers one pixel more than the rectangle's width, hence the
  // uneven insets. On a bevel 160 wide the highlight spans columns 1 to 159 and the shadow 0 to
  // 158. The shadow comes second and wins where they cross.
  p.drawRect(r.adjusted(1, 1, -1, -1));
  p.setPen(clBtnShadow);
  p.drawRect(r.adjusted(0, 0, -2, -2));
}

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
  for (const QString& text : items) {
    auto* b = new QRadioButton(text, this);
    b->setObjectName(text);
    buttons_.push_back(b);
    // Only the chosen item is a tab stop, as in a radio group of the platform.
    connect(b, &QRadioButton::toggled, this, [this] {
      // A change of choice toggles two buttons, so this runs twice; the last run sees the settled
      // state and leaves one tab stop.
      for (QRadioButton* r : buttons_)
        r->setFocusPolicy(r->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    });
    // Until an item is checked, none of them is a tab stop.
    b->setFocusPolicy(Qt::ClickFocus);
  }
}

// Gives -1 when nothing is checked. Callers compare with 0, the first item.
int TRadioGroup::ItemIndex() const {
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i]->isChecked()) return int(i);
  return -1;
}

// An index out of range is ignored, so -1 does not clear the choice. Checking one button unchecks
// the others because radio buttons with the same parent exclude one another.
void TRadioGroup::setItemIndex(int i) {
  if (i >= 0 && i < count()) buttons_[size_t(i)]->setChecked(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* e) {
  QGroupBox::resizeEvent(e);
  // Items share the inside of the frame in equal rows.
  const QRect in = contentsRect();
  const int n = count();
  // Guards the division below.
  if (n == 0) return;
  // Whole pixels only: an inside height of 35 with two items gives rows of 17 and leaves one pixel
  // free at the bottom.
  const int h = in.height() / n;
  for (int i = 0; i < n; ++i)
    buttons_[size_t(i)]->setGeometry(in.left() + 6, in.top() + i * h, in.width() - 8, h);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Stands in for a layout: each resize places the panels by fixed heights. It reads the form's
// panel pointers, so they must exist before the first resize event; Qt holds that event back while
// the widget is hidden, and the form is shown only after createControls.
class TClient : public QWidget {
 public:
  TClient(TArcForm* form) : QWidget(nullptr), form_(form) {}

 protected:
  void resizeEvent(QResizeEvent*) override {
    // Panel1 and Panel2 on top, Panel3 at the bottom, Panel4 takes the rest.
    const int w = width(), h = height();
    form_->Panel1->setGeometry(0, 0, w, 41);
    form_->Panel2->setGeometry(0, 41, w, 96);
    form_->Panel3->setGeometry(0, h - 45, w, 45);
    const int gridTop = 41 + 96;
    // At a client height of 300 the grid area starts at 137 and gets 300 - 45 - 137 = 118. Below
    // 182 the result would be negative, so it is held at 0.
    form_->Panel4->setGeometry(0, gridTop, w, std::max(0, h - 45 - gridTop));
    // Comes after Panel4 is placed, since clientRect reads its new size.
    form_->DBGrid1->setGeometry(form_->Panel4->clientRect());
  }

 private:
  TArcForm* form_;
};

template <class W>
W* named(W* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  return w;
}

// No layout sizes these labels, so each one is fitted to its text here.
QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y) {
  auto* l = named(new QLabel(text, parent), name);
  l->move(x, y);
  l->adjustSize();
  return l;
}

// glyph may be null for a button with text only, and an empty hint is not registered.
QPushButton* button(QWidget* parent, const char* name, const QString& text, const QRect& r,
                    const QString& hint, const char* glyph = nullptr) {
  auto* b = named(new QPushButton(text, parent), name);
  b->setGeometry(r);
  if (glyph) {
    b->setIcon(picture(glyph));
    b->setIconSize(QSize(16, 16));
  }
  if (!hint.isEmpty()) platform::setHint(b, hint);
  b->setAutoDefault(false);
  return b;
}

}  // namespace

TArcForm::TArcForm(QWidget* owner) : QMdiSubWindow(nullptr) {
  // Must come before the first picture() call, which looks the resource up and gives an empty icon
  // when it is not found.
  tabrixInitResources();
  setObjectName(QStringLiteral("ArcForm"));
  // The window frees itself after closing, so it must be made with new, and pointers to it end
  // with the close.
  setAttribute(Qt::WA_DeleteOnClose);
  Query1 = new engine::TQuery(this);
  Query1->setObjectName(QStringLiteral("Query1"));
  Query1->RequestLive = true;
  DataSource1 = new platform::TDataSource(Query1, this);
  DataSource1->setObjectName(QStringLiteral("DataSource1"));
  createControls();
  setWindowIcon(picture("tabrix.xpm"));

  // The owner may be the MDI area itself or a widget that contains one, such as the main frame. An
  // owner without an area simply becomes the parent, and with no owner the window stands alone.
  QMdiArea* area = owner ? qobject_cast<QMdiArea*>(owner) : nullptr;
  if (owner && !area) area = owner->findChild<QMdiArea*>();
  if (area) {
    area->addSubWindow(this);
    show();
  } else if (owner) {
    setParent(owner);
  }
}

TArcForm::~TArcForm() = default;

void TArcForm::createControls() {
  Client = new TClient(this);
  Client->setObjectName(QStringLiteral("Client"));
  Client->setFont(uiFont(11));
  QPalette pal = Client->palette();
  pal.setColor(QPalette::WindowText, Qt::black);
  Client->setPalette(pal);
  // Hands ownership of the client, which was created without a parent, to this window.
  setWidget(Client);

  // Top bar.
  Panel1 = named(new TPanel(Client), "Panel1");
  DBNavigator = named(new platform::TDBNavigator(Panel1), "DBNavigator");
  DBNavigator->setGeometry(8, 8, 241, 25);
  DBNavigator->setHints({QStringLiteral("Primo record"), QStringLiteral("Record precedente"),
                         QStringLiteral("Record successivo"), QStringLiteral("Ultimo record"),
                         QStringLiteral("Inserisce record"), QStringLiteral("Elimina record"),
                         QStringLiteral("Modifica record"), QStringLiteral("Salva DataBase"),
                         QStringLiteral("Annulla modifiche"), QStringLiteral("Refresh dei dati")});
  DBNavigator->setDataSource(DataSource1);
  InfoBtn = button(Panel1, "InfoBtn", QString(), QRect(259, 6, 33, 29),
                   QStringLiteral("Editing del DataBase"), "arc_info.xpm");
  StampaBtn = button(Panel1, "StampaBtn", QStringLiteral("&Stampa"), QRect(301, 6, 72, 29),
                     QStringLiteral("Stampa tutti gli elementi trovati"), "arc_stampa.xpm");
  BtnZap = button(Panel1, "BtnZap", QStringLiteral("Z a p"), QRect(376, 6, 72, 29),
                  QStringLiteral("Elimina dalla Tabella tutti i records selezionati"));

  // Search panel.
  Panel2 = named(new TPanel(Client), "Panel2");
  Panel2->BevelInner = TPanel::bvLowered;
  Panel2->BorderWidth = 4;
  // Created before the controls that lie inside its frame, so they are stacked above it.
  Bevel1 = named(new TBevel(Panel2), "Bevel1");
  Bevel1->setGeometry(167, 11, 277, 72);
  Label1 = label(Panel2, "Label1", QStringLiteral("Campo Chiave"), 16, 8);
  auto combo = [&](const char* name, int y, const QString& hint) {
    auto* c = named(new QComboBox(Panel2), name);
    c->setEditable(true);
    // Pressing Enter on typed text must not add it to the list, which holds the table's field
    // names only.
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCompleter(nullptr);  // the text stays as typed
    c->setGeometry(16, y, 145, 21);
    platform::setHint(c, hint);
    return c;
  };
  KeyComboBox = combo("KeyComboBox", 24, QStringLiteral("Seleziona il Campo di ricerca"));
  Label4 = label(Panel2, "Label4", QStringLiteral("Campo Ordinamento"), 16, 47);
  OrdComboBox = combo("OrdComboBox", 63, QStringLiteral("Seleziona il campo di ordinamento"));
  Button1 = button(Panel2, "Button1", QStringLiteral("Cerca"), QRect(181, 14, 121, 25),
                   QStringLiteral("Cerca il match fra il Campo e la chiave"));
  Label2 = label(Panel2, "Label2", QStringLiteral("Immetti la chiave"), 204, 40);
  Edit1 = named(new QLineEdit(Panel2), "Edit1");
  Edit1->setGeometry(183, 58, 121, 20);
  platform::setHint(Edit1, QStringLiteral("Imposta la chiave di ricerca"));
  // Routes the line's key presses through eventFilter, which starts the search on Enter.
  Edit1->installEventFilter(this);
  SearchKind = named(new TRadioGroup(QStringLiteral("Modalità di ricerca"),
                                     {QStringLiteral("Approssimata"), QStringLiteral("Esatta")},
                                     Panel2),
                     "SearchKind");
  SearchKind->setGeometry(320, 20, 113, 53);
  // Starts on approximate search, so the bulk delete is refused until the user picks the exact
  // one.
  SearchKind->setItemIndex(0);

  // Grid area.
  Panel4 = named(new TPanel(Client), "Panel4");
  Panel4->BevelOuter = TPanel::bvLowered;
  Panel4->BevelInner = TPanel::bvLowered;
  Panel4->BorderWidth = 2;
  DBGrid1 = named(new platform::TDBGrid(Panel4), "DBGrid1");
  DBGrid1->setTitleFont(uiFont(11));
  DBGrid1->setDataSource(DataSource1);

  // Bottom bar.
  Panel3 = named(new TPanel(Client), "Panel3");
  Panel3->BorderWidth = 4;
  Bevel3 = named(new TBevel(Panel3), "Bevel3");
  Bevel3->setGeometry(12, 8, 160, 29);
  Label3 = label(Panel3, "Label3", QStringLiteral("Elementi trovati"), 15, 16);
  FoundedRecsLabel = named(new QLabel(Panel3), "FoundedRecsLabel");
  FoundedRecsLabel->setGeometry(94, 13, 74, 17);
  FoundedRecsLabel->setAlignment(Qt::AlignCenter);
  // Without this the label would not paint the black background set in the palette below.
  FoundedRecsLabel->setAutoFillBackground(true);
  {
    QPalette p = FoundedRecsLabel->palette();
    p.setColor(QPalette::Window, Qt::black);
    p.setColor(QPalette::WindowText, QColor(0, 255, 0));
    FoundedRecsLabel->setPalette(p);
    QFont f(QStringLiteral("Liberation Sans"));  // metric twin of Arial
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(13);
    f.setBold(true);
    FoundedRecsLabel->setFont(f);
  }
  MaskBtn = button(Panel3, "MaskBtn", QStringLiteral("Filtro On"), QRect(181, 8, 85, 29),
                   QStringLiteral("Applica filtro| Seleziona i campi da visualizzare."),
                   "arc_filtro_on.xpm");
  FiltroOffBtn = button(Panel3, "FiltroOffBtn", QStringLiteral("Filtro Off"),
                        QRect(273, 8, 85, 29),
                        QStringLiteral("Elimina filtro| Visualizza tutti i campi"),
                        "arc_filtro_off.xpm");
  ChiudiBtn = button(Panel3, "ChiudiBtn", QStringLiteral("&Chiudi"), QRect(364, 8, 85, 29),
                     QString(), "arc_chiudi.xpm");

  connect(InfoBtn, &QPushButton::clicked, this, [this] { guarded([this] { InfoBtnClick(); }); });
  connect(StampaBtn, &QPushButton::clicked, this,
          [this] { guarded([this] { StampaBtnClick(); }); });
  connect(BtnZap, &QPushButton::clicked, this, [this] { guarded([this] { BtnZapClick(); }); });
  connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
  connect(MaskBtn, &QPushButton::clicked, this, [this] { guarded([this] { MaskBtnClick(); }); });
  connect(FiltroOffBtn, &QPushButton::clicked, this,
          [this] { guarded([this] { FiltroOffBtnClick(); }); });
  // Needs no guard here, because closeEvent guards the step that can fail.
  connect(ChiudiBtn, &QPushButton::clicked, this, [this] { close(); });

  // Keyboard order.
  QWidget* order[] = {DBNavigator, InfoBtn,   StampaBtn, BtnZap,       KeyComboBox,
                      Edit1,       Button1,   SearchKind->button(0), SearchKind->button(1),
                      OrdComboBox, MaskBtn,   ChiudiBtn, FiltroOffBtn, DBGrid1};
  // setTabOrder links two widgets at a time, so the 14 entries take 13 calls, made from first to
  // last to form one chain. Of the two radio buttons only the checked one stops the Tab key.
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

// Needs TableName and the query's DatabaseName set beforehand. If Open throws, the lines after it
// do not run, so the field lists and the count stay unfilled.
void TArcForm::InitTable() {
  // A child shown maximized (its siblings are) gets the place for when it is restored.
  const bool maximized = isMaximized();
  if (maximized) showNormal();
  setGeometry(40, 2, 464, 335);
  if (maximized) showMaximized();
  // Held whole: a statement cut at 255 characters would name another table, or none.
  SqlText = plainStatement(TableName);
  Query1->SQL().clear();
  Query1->SQL().append(SqlText);
  Query1->Open();
  KeyComboBox->clear();
  // Read after Open, so the lists show the fields of the result just opened.
  engine::TFieldDefs& defs = Query1->FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    KeyComboBox->addItem(defs[i].Name);
    OrdComboBox->addItem(defs[i].Name);
  }
  // Adding to an editable combo box picks the first item; the text lines stay empty.
  KeyComboBox->setCurrentIndex(-1);
  OrdComboBox->setCurrentIndex(-1);
  // The plain statement has no search condition yet, so this first number is the count for the
  // table as opened.
  FoundedRecsLabel->setText(QString::number(Query1->RecordCount()));
}

void TArcForm::InfoBtnClick() {
  // Lives on the stack: it is destroyed on return, before its parent could try to delete it.
  TInfoForm dialog(this);
  platform::runModal(&dialog);
}

void TArcForm::Button1Click() { RunSearch(); }

// Key_Enter is the keypad's key and has its own code. Key is left unchanged, so the line edit
// still receives the press after the search.
void TArcForm::Edit1KeyDown(int& Key, Qt::KeyboardModifiers) {
  if (Key == Qt::Key_Return || Key == Qt::Key_Enter) RunSearch();
}

void TArcForm::FormClose() { Query1->Close(); }

void TArcForm::closeEvent(QCloseEvent* e) {
  // An error while closing the query is reported by the guard, and the window still closes. The
  // frame's own exit does not come through here; it settles pending edits itself.
  guarded([this] { FormClose(); });
  QMdiSubWindow::closeEvent(e);
}

bool TArcForm::eventFilter(QObject* o, QEvent* e) {
  if (o == Edit1 && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    int key = k->key();
    const Qt::KeyboardModifiers shift = k->modifiers();
    guarded([&] { Edit1KeyDown(key, shift); });
    // A handler takes a key by setting it to 0, and then the line edit never sees it.
    if (key == 0) return true;  // the handler took the key
  }
  // QMdiSubWindow filters events for its own parts, so everything else has to reach it or the
  // window's standard handling would suffer.
  return QMdiSubWindow::eventFilter(o, e);
}

}  // namespace tables
