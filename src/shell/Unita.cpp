/*
 * Builds the main frame in code and routes its commands. The menu item and the speed button of a
 * command end in the same method, so a change made there serves both. Opening a file creates a
 * table window that puts itself into the MDI area; the frame keeps no list of its own and asks the
 * area whenever it needs the open tables. The two close commands are recomputed from that answer
 * when the active form changes. The two About commands are switched off as the box opens and come
 * back with the WM_ABOUTCLOSED event.
 */
#include "shell/Unita.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QCompleter>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QToolButton>

#include "balloon/Balloon.h"
#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/Dialogs.h"
#include "platform/Screen.h"
#include "shell/About.h"
#include "shell/Justone.h"
#include "shell/Messages.h"
#include "tables/Arcunit.h"

namespace shell {

namespace {

// The size is given in pixels, not points, so text keeps its proportion to the fixed pixel
// geometry used here whatever the screen's resolution. The style hint steers the font matching to
// a sans-serif face when the family is not installed.
QFont designedFont(const QString& family, int pixels) {
  QFont f(family);
  f.setPixelSize(pixels);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

QFrame* makePanel(QWidget* parent, const char* name, QFrame::Shadow shadow) {
  auto* p = new QFrame(parent);
  p->setObjectName(QLatin1String(name));
  p->setFrameStyle(QFrame::Panel | shadow);
  p->setLineWidth(1);
  return p;
}

// Only left differs in placement: the buttons sit at 8, 36, 64 and 92, which is 28 apart and
// leaves 2 pixels between buttons 26 wide. disabledPicture may be null; Qt then derives the greyed
// look from the normal picture.
QToolButton* makeSpeedButton(QWidget* parent, const char* name, int left, const char* picture,
                             const char* disabledPicture, const QString& hint) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QLatin1String(name));
  b->setGeometry(left, 4, 26, 26);
  b->setIconSize(QSize(18, 18));
  // A click leaves the keyboard focus where it was, for example in a table window's search line.
  b->setFocusPolicy(Qt::NoFocus);
  QIcon icon;
  icon.addPixmap(QPixmap(QLatin1String(picture)), QIcon::Normal);
  if (disabledPicture) icon.addPixmap(QPixmap(QLatin1String(disabledPicture)), QIcon::Disabled);
  b->setIcon(icon);
  platform::setHint(b, hint);
  b->setProperty("showHint", true);
  return b;
}

QAction* makeItem(QMenu* menu, const char* name, const QString& caption, const QString& hint) {
  QAction* a = menu->addAction(caption);
  a->setObjectName(QLatin1String(name));
  platform::setHint(a, hint);
  return a;
}

// Paths from the dialog always use "/" here, whatever the system.
int lastSeparator(const QString& path) { return path.lastIndexOf(QLatin1Char('/')); }

}  // namespace

// Children are owned through their Qt parents, so nothing here is deleted by hand. Signals are
// wired only once the controls they touch exist.
TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Tabrix"));
  setWindowIcon(QIcon(QStringLiteral(":/tabrix.xpm")));
  setFont(designedFont(QStringLiteral("System"), 13));
  // Designed bounds, kept for when the maximized window is restored.
  move(20, 2);
  resize(605, 449);

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  auto* column = new QVBoxLayout(client);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  setCentralWidget(client);

  Panel1 = makePanel(client, "Panel1", QFrame::Raised);
  Panel1->setFixedHeight(33);
  SpeedInfo = makeSpeedButton(Panel1, "SpeedInfo", 64, ":/speedinfo.xpm", ":/speedinfo_off.xpm",
                              QStringLiteral("Informazioni|Informazioni sul programma."));
  SpeedExit = makeSpeedButton(Panel1, "SpeedExit", 92, ":/speedexit.xpm", ":/speedexit_off.xpm",
                              QStringLiteral("Esce|Esce dal programma."));
  SpeedClose = makeSpeedButton(Panel1, "SpeedClose", 36, ":/speedclose.xpm", nullptr,
                               QStringLiteral("Chiude|Chiude il file corrente."));
  SpeedOpen = makeSpeedButton(Panel1, "SpeedOpen", 8, ":/speedopen.xpm", nullptr,
                              QStringLiteral("Apre|Apre un nuovo file."));

  MdiArea = new QMdiArea(client);
  MdiArea->setObjectName(QStringLiteral("MdiArea"));
  MdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  MdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  Panel3 = makePanel(client, "Panel3", QFrame::Raised);
  Panel3->setFixedHeight(30);
  StatusLine = new QLabel(Panel3);
  StatusLine->setObjectName(QStringLiteral("StatusLine"));
  StatusLine->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  StatusLine->setLineWidth(1);
  // Absolute places inside Panel3: the line ends at 414 and Panel2 starts at 417. Neither follows
  // the width of the frame, so changing one width means moving the other.
  StatusLine->setGeometry(2, 3, 412, 24);
  StatusLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Hint text containing "<" or "&" is shown literally instead of being taken for rich text.
  StatusLine->setTextFormat(Qt::PlainText);
  StatusLine->setFont(designedFont(QStringLiteral("MS Sans Serif"), 11));
  {
    QPalette pal = StatusLine->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    StatusLine->setPalette(pal);
  }
  Panel2 = makePanel(Panel3, "Panel2", QFrame::Sunken);
  Panel2->setGeometry(417, 3, 177, 24);

  // Only the MDI area has a stretch factor. The panels have fixed heights of 33 and 30, so extra
  // height goes to the table windows.
  column->addWidget(Panel1);
  column->addWidget(MdiArea, 1);
  column->addWidget(Panel3);

  // One dialog serves the whole life of the frame; OpenTableFile sets its filters and preselection
  // again before each run.
  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  // Qt's own dialog: it goes through the modal runner and speaks Italian with the rest.
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
  OpenDialog1->setFont(QApplication::font());  // the platform's dialog, not the frame's font
  // AnyFile also accepts a typed name that does not exist. The path is therefore unchecked here,
  // and a bad one shows up only when the table window opens its query.
  OpenDialog1->setFileMode(QFileDialog::AnyFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);

  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  // Set explicitly, as the bar would otherwise inherit the frame's own font.
  MainMenu1->setFont(QApplication::font());
  Archivi = MainMenu1->addMenu(QStringLiteral("&Archivi"));
  Archivi->setObjectName(QStringLiteral("Archivi"));
  Archivi->menuAction()->setObjectName(QStringLiteral("Archivi"));
  platform::setHint(Archivi->menuAction(), QStringLiteral("Comandi attivi sugli archivi."));
  Open1 = makeItem(Archivi, "Open1", QStringLiteral("&Apri"), QStringLiteral("Apre|Apre un nuovo file."));
  Close1 = makeItem(Archivi, "Close1", QStringLiteral("&Chiudi"),
                    QStringLiteral("Chiude|Chiude il file corrente."));
  Close1->setEnabled(false);
  Sep1 = Archivi->addSeparator();
  Sep1->setObjectName(QStringLiteral("Sep1"));
  Exit1 = makeItem(Archivi, "Exit1", QStringLiteral("E&xit"), QStringLiteral("Esci|Esce dal programma."));
  // Directly on the bar: the item acts at once, with no drop-down.
  Info = MainMenu1->addAction(QStringLiteral("&Informazioni"));
  Info->setObjectName(QStringLiteral("Info"));
  platform::setHint(Info, QStringLiteral("Informazioni|Informazioni sul programma."));

  // Created before the window is ever shown, so a second start that ends here puts no frame on the
  // screen.
  JustOne1 = new TJustOne(this);
  JustOne1->setObjectName(QStringLiteral("JustOne1"));

  BalloonHint1 = new balloon::TBalloonHint(this);
  BalloonHint1->setObjectName(QStringLiteral("BalloonHint1"));
  BalloonHint1->setActive(true);
  BalloonHint1->setMaxWidth(-4);
  BalloonHint1->setPosition(balloon::bpBelowRight);
  BalloonHint1->setShadowDepth(8);
  BalloonHint1->setShape(balloon::bsRoundRect);

  using platform::connectGuarded;
  connectGuarded(Open1, &QAction::triggered, this, [this] { Open1Click(); });
  connectGuarded(SpeedOpen, &QToolButton::clicked, this, [this] { SpeedOpenClick(); });
  connectGuarded(Close1, &QAction::triggered, this, [this] { Close1Click(); });
  connectGuarded(SpeedClose, &QToolButton::clicked, this, [this] { SpeedCloseClick(); });
  connectGuarded(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
  connectGuarded(SpeedExit, &QToolButton::clicked, this, [this] { SpeedExitClick(); });
  connectGuarded(Info, &QAction::triggered, this, [this] { InfoClick(); });
  connectGuarded(SpeedInfo, &QToolButton::clicked, this, [this] { SpeedInfoClick(); });

  // Last, because it uses MdiArea, SpeedClose and Close1.
  FormCreate();
}

// FormDestroy must run here, while the controls still exist: the base class destructor deletes
// them afterwards, and a change of active form during that would reach UpdateMenuItems with dead
// pointers.
TMainForm::~TMainForm() { FormDestroy(); }

// Either platform object may be absent; then only its connection is left out. The screen
// connection is kept in activeFormChange_ so that FormDestroy can cut it early.
void TMainForm::FormCreate() {
  if (auto* app = platform::Application::instance())
    platform::connectGuarded(app, &platform::Application::hintChanged, this, [this] { UpdateStatusLine(); });
  if (auto* screen = platform::Screen::instance()) {
    screen->watch(MdiArea);
    activeFormChange_ = platform::connectGuarded(screen, &platform::Screen::activeFormChanged, this,
                                                 [this] { UpdateMenuItems(); });
  }
  // Until the frame is first activated (a bare display may never activate it) the rule holds too.
  UpdateMenuItems();
}

// Without a Screen the connection is a default one, and disconnecting that does nothing.
void TMainForm::FormDestroy() { QObject::disconnect(activeFormChange_); }

void TMainForm::Open1Click() { OpenTableFile(); }
void TMainForm::SpeedOpenClick() { OpenTableFile(); }
void TMainForm::Close1Click() { CloseChild(); }
void TMainForm::SpeedCloseClick() { CloseChild(); }
// close() goes through closeEvent, so a refused write can stop this command too.
void TMainForm::Exit1Click() { close(); }
void TMainForm::SpeedExitClick() { close(); }
void TMainForm::InfoClick() { ShowAbout(); }
void TMainForm::SpeedInfoClick() { ShowAbout(); }

// lastIndexOf gives -1 without a separator, and adding 1 turns that into 0, so no special case is
// needed. "/data/ARC.DBF" has its last "/" at 5: left(6) is "/data/" and mid(6) is "ARC.DBF". For
// plain "ARC.DBF" the parts are "" and the whole name.
QString TMainForm::directoryPart(const QString& path) { return path.left(lastSeparator(path) + 1); }

QString TMainForm::fileNamePart(const QString& path) { return path.mid(lastSeparator(path) + 1); }

void TMainForm::OpenTableFile() {
  // The names are shown as designed; the dialog's matching ignores letter case, so lower-case
  // .dbf and .db files are listed too.
  const QStringList filters{QStringLiteral("DBF files (*.DBF)"), QStringLiteral("DB files (*.DB)")};
  OpenDialog1->setNameFilters(filters);
  // Each run starts on the DBF filter, even if the DB filter was chosen the time before.
  OpenDialog1->selectNameFilter(filters.first());
  OpenDialog1->setFilter(OpenDialog1->filter() & ~QDir::CaseSensitive);
  if (!lastChosen_.isEmpty()) OpenDialog1->selectFile(lastChosen_);
  const int result = platform::runModal(OpenDialog1);
  // The name box's completion list can outlive the dialog and would swallow the next click.
  for (QCompleter* c : OpenDialog1->findChildren<QCompleter*>())
    if (c->popup()) c->popup()->hide();
  // Checked after the completion lists are hidden, so a cancelled dialog is covered as well.
  if (result != QDialog::Accepted) return;
  const QStringList chosen = OpenDialog1->selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return;
  const QString path = chosen.first();
  // Remembered before the table is opened, so the dialog offers this file again even if opening it
  // fails. A cancelled dialog leaves the earlier choice in place.
  lastChosen_ = path;

  // The form finds the MDI area through the owner, adds itself and deletes itself when closed, so
  // no pointer to it may be kept beyond this method. DatabaseName and TableName must be set before
  // InitTable, which builds and opens its statement from them.
  auto* form = new tables::TArcForm(this);
  // The whole directory, however deep: a cut path would open the wrong directory.
  form->Query1->DatabaseName = directoryPart(path);
  form->TableName = fileNamePart(path);
  form->setWindowTitle(fileNamePart(path));
  form->InitTable();
  form->show();
  form->raise();
  MdiArea->setActiveSubWindow(form);
}

void TMainForm::closeEvent(QCloseEvent* e) {
  // The table windows go with the frame without their closing steps, but what the user typed
  // and did not post yet is written first. A write the engine refuses keeps the program open
  // on that edit (the error report says why).
  for (tables::TArcForm* form : tableWindows()) {
    // Comes before the state is read, since an open cell editor can still hold typed text. Windows
    // in neither edit nor insert state have nothing to write and are passed over.
    form->DBGrid1->closeOpenEditor();
    const auto state = form->Query1->State();
    if (state != engine::TDataSetState::dsEdit && state != engine::TDataSetState::dsInsert) continue;
    if (!platform::Application::guard([form] { form->Query1->Close(); })) {
      e->ignore();
      return;
    }
  }
  QMainWindow::closeEvent(e);
}

// currentSubWindow still gives the window when the application is not the active one, where
// activeSubWindow would give null. close() reaches the table window's closeEvent, which closes its
// query.
void TMainForm::CloseChild() {
  QMdiSubWindow* active = MdiArea->currentSubWindow();
  if (!active) return;
  active->showNormal();
  active->close();
}

// Both commands go off before the box opens, so it cannot be asked for twice; AboutClosed gives
// them back. The qualified call is needed because the plain name would find this member.
void TMainForm::ShowAbout() {
  SpeedInfo->setEnabled(false);
  Info->setEnabled(false);
  shell::ShowAbout(this);
}

// A closed window stays in the area's list until its deferred deletion runs. Skipping hidden ones
// keeps it from counting, so closing the last table really gives an empty list.
QList<tables::TArcForm*> TMainForm::tableWindows() const {
  QList<tables::TArcForm*> open;
  for (QMdiSubWindow* sub : MdiArea->subWindowList())
    if (auto* form = qobject_cast<tables::TArcForm*>(sub); form && !form->isHidden()) open.append(form);
  return open;
}

void TMainForm::UpdateMenuItems() {
  const bool any = !tableWindows().isEmpty();
  SpeedClose->setEnabled(any);
  Close1->setEnabled(any);
}

void TMainForm::UpdateStatusLine() {
  if (auto* app = platform::Application::instance()) StatusLine->setText(app->Hint());
}

void TMainForm::AboutClosed() {
  SpeedInfo->setEnabled(true);
  Info->setEnabled(true);
}

// The expected type is QEvent::User + 1124, that is 1000 + 1124 = 2124. AboutClosed runs inside
// the guard because an exception must not pass through Qt's event delivery. Returning true marks
// the event as handled; everything else must go on to the base class, which does the window's
// normal work.
bool TMainForm::event(QEvent* e) {
  if (e->type() == messageEventType(WM_ABOUTCLOSED)) {
    platform::Application::guard([this] { AboutClosed(); });
    return true;
  }
  return QMainWindow::event(e);
}

}  // namespace shell
