/*
 * Drives the real main window through its own actions, buttons and close calls, and checks its
 * state, the table windows inside it and the files they write. The fixture shows and activates a
 * fresh form for each of its tests and works on copies of the demo table in a temporary directory.
 * Modal dialogs are answered by functions queued beforehand, since the command that opens a dialog
 * returns only after it has closed. After each action settle() lets posted events run, and
 * deferred deletes are flushed separately where a test needs a window to be gone.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <ostream>

#include "balloon/Balloon.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "shell/Justone.h"
#include "shell/Messages.h"
#include "shell/Unita.h"
#include "tables/Arcunit.h"

using shell::TMainForm;

// GoogleTest finds PrintTo by the namespace of its argument, so it has to be declared where
// QString is. Failures then show the text instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// Handling one event can post another, for instance an activation that updates buttons, so the
// queue is run three times.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Counts close events of the table windows (their own closing step).
class CloseCounter : public QObject {
 public:
  int closes = 0;
  QStringList log;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Close) {
      ++closes;
      auto* w = static_cast<QWidget*>(o);
      // Read when the close event arrives and before the window handles it, so the log tells
      // whether a restore came before the closing.
      const bool normal = !(w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized));
      log << QStringLiteral("close:%1").arg(normal ? "normal" : "other");
    }
    // The event goes on to the window, whose own closing step must still run.
    return false;
  }
};

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    form = std::make_unique<TMainForm>();
    form->show();
    form->activateWindow();
    // The buttons depend on activation, so a test starts only once the form is really the active
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    settle();
  }
  void TearDown() override {
    // Answers left over from a test that failed half-way are dropped, so that they cannot reply to
    // a dialog of the next one.
    platform::clearModalAnswers();
    form.reset();
    settle();
  }

  // A copy of the demo customer table (with its memo file) under dir/sub.
  QString customerTable(const QString& sub = QStringLiteral("dati")) {
    QDir().mkpath(dir.filePath(sub));
    const QString target = dir.filePath(sub + "/clienti.dbf");
    QFile::copy(QStringLiteral(TABRIX_SOURCE_DIR "/samples/clienti.dbf"), target);
    // The memo file must lie beside the table under the same base name, or the copy would be
    // incomplete.
    QFile::copy(QStringLiteral(TABRIX_SOURCE_DIR "/samples/clienti.dbt"), dir.filePath(sub + "/clienti.dbt"));
    return target;
  }

  // Runs the Open command with the dialog answered by `path` (empty: cancelled).
  void open(const QString& path, std::function<void(QFileDialog*)> inspect = {}) {
    // Queued before the command is triggered, as trigger() does not return while the dialog is
    // open.
    platform::pushModalAnswer([path, inspect](QDialog* d) {
      auto* fd = qobject_cast<QFileDialog*>(d);
      ASSERT_NE(fd, nullptr);
      // Runs before the file is selected, so an inspection can read what the dialog started with
      // and also change the filter.
      if (inspect) inspect(fd);
      if (path.isEmpty()) {
        fd->reject();
      } else {
        fd->selectFile(path);
        // accept() is protected in QFileDialog but public in QDialog, hence the cast; the virtual
        // call still reaches the file dialog's own version.
        static_cast<QDialog*>(fd)->accept();
      }
    });
    form->Open1->trigger();
    settle();
    // A window manager gives the activation back to the frame when the dialog closes.
    form->activateWindow();
    settle();
  }

  // Declared before the form and so destroyed after it: the tables are closed before their
  // directory is removed.
  QTemporaryDir dir;
  std::unique_ptr<TMainForm> form;
};

}  // namespace

// A bare display may never activate the frame: Close must be off from construction on.
TEST(MainFormBuilt, CloseIsOffBeforeAnyActivation) {
  // Built without the fixture, which would show and activate it.
  TMainForm built;
  EXPECT_FALSE(built.SpeedClose->isEnabled());
  EXPECT_FALSE(built.Close1->isEnabled());
}

TEST_F(MainFormTest, StartUpState) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Tabrix"));
  EXPECT_FALSE(form->windowIcon().isNull());
  const QImage icon(QStringLiteral(":/tabrix.xpm"));
  EXPECT_EQ(icon.size(), QSize(32, 32));
  QSet<QRgb> colours;
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x) colours.insert(icon.pixel(x, y));
  // Counts the different colours of the 32 by 32 picture; the icon has to keep within a 16-colour
  // palette.
  EXPECT_LE(colours.size(), 16);
  // Close needs a table window, from the first activation on.
  EXPECT_FALSE(form->SpeedClose->isEnabled());
  EXPECT_FALSE(form->Close1->isEnabled());
  for (QToolButton* b : {form->SpeedOpen, form->SpeedInfo, form->SpeedExit}) EXPECT_TRUE(b->isEnabled());
  for (QAction* a : {form->Open1, form->Exit1, form->Info}) EXPECT_TRUE(a->isEnabled());
  EXPECT_EQ(form->StatusLine->text(), QString());
  EXPECT_EQ(form->Panel2->findChildren<QWidget*>().size(), 0);
  EXPECT_TRUE(form->tableWindows().isEmpty());

  // The bar reads Open, Close, Info, Exit.
  EXPECT_EQ(form->Panel1->height(), 33);
  EXPECT_EQ(form->Panel3->height(), 30);
  // The buttons are 26 wide and 28 apart: 8, 36, 64 and 92, which leaves a gap of 2 pixels between
  // neighbours.
  EXPECT_EQ(form->SpeedOpen->geometry(), QRect(8, 4, 26, 26));
  EXPECT_EQ(form->SpeedClose->geometry(), QRect(36, 4, 26, 26));
  EXPECT_EQ(form->SpeedInfo->geometry(), QRect(64, 4, 26, 26));
  EXPECT_EQ(form->SpeedExit->geometry(), QRect(92, 4, 26, 26));
  // Ends at 2 + 412 = 414, three pixels before Panel2 begins at 417.
  EXPECT_EQ(form->StatusLine->geometry(), QRect(2, 3, 412, 24));
  EXPECT_EQ(form->Panel2->geometry(), QRect(417, 3, 177, 24));
  EXPECT_EQ(form->StatusLine->font().pixelSize(), 11);
  for (QToolButton* b : {form->SpeedOpen, form->SpeedClose, form->SpeedInfo, form->SpeedExit}) {
    EXPECT_EQ(b->iconSize(), QSize(18, 18));
    EXPECT_FALSE(b->icon().pixmap(18, 18).isNull()) << b->objectName().toStdString();
  }
  // Info and Exit carry their own grey picture for the disabled state.
  for (QToolButton* b : {form->SpeedInfo, form->SpeedExit}) {
    const QImage on = b->icon().pixmap(18, 18, QIcon::Normal).toImage();
    const QImage off = b->icon().pixmap(18, 18, QIcon::Disabled).toImage();
    EXPECT_NE(on, off);
  }

  // Menu: captions, order, mnemonics, no shortcut keys; Info acts straight from the bar.
  const QList<QAction*> bar = form->MainMenu1->actions();
  ASSERT_EQ(bar.size(), 2);
  EXPECT_EQ(bar[0], form->Archivi->menuAction());
  EXPECT_EQ(bar[0]->text(), QStringLiteral("&Archivi"));
  EXPECT_EQ(bar[1], form->Info);
  EXPECT_EQ(form->Info->text(), QStringLiteral("&Informazioni"));
  // An action without a menu is triggered by a click on the bar, where one with a menu would open
  // a drop-down.
  EXPECT_EQ(form->Info->menu(), nullptr);
  const QList<QAction*> items = form->Archivi->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0], form->Open1);
  EXPECT_EQ(items[0]->text(), QStringLiteral("&Apri"));
  EXPECT_EQ(items[1], form->Close1);
  EXPECT_EQ(items[1]->text(), QStringLiteral("&Chiudi"));
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_EQ(items[3], form->Exit1);
  EXPECT_EQ(items[3]->text(), QStringLiteral("E&xit"));
  for (QAction* a : bar + items) EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();

  // The components: guard after the menu and the dialog, balloon settings after the guard.
  const QObjectList kids = form->children();
  // children() lists objects in the order in which they were added, so the positions show the
  // order of construction.
  EXPECT_LT(kids.indexOf(form->OpenDialog1), kids.indexOf(form->JustOne1));
  EXPECT_LT(kids.indexOf(form->MainMenu1), kids.indexOf(form->JustOne1));
  EXPECT_LT(kids.indexOf(form->JustOne1), kids.indexOf(form->BalloonHint1));
  EXPECT_EQ(form->BalloonHint1->MaxWidth(), -4);
  EXPECT_EQ(form->BalloonHint1->Position(), balloon::bpBelowRight);
  EXPECT_EQ(form->BalloonHint1->ShadowDepth(), 8);
  EXPECT_EQ(form->BalloonHint1->Shape(), balloon::bsRoundRect);
}

TEST(MainFormPaths, DirectoryKeepsItsSlashAndIsNeverCut) {
  const QString deep = QStringLiteral("/home/utente/archivi/clienti/anno-1996/secondo-semestre/filiale-di-bologna/ufficio-vendite/");
  // Guards the sample itself: with a directory of 79 characters or fewer, the case for long paths
  // would pass without testing anything.
  ASSERT_GT(deep.size(), 79);
  struct Case {
    QString path, dir, name;
  } cases[] = {
      {"/home/utente/dati/CLIENTI.DBF", "/home/utente/dati/", "CLIENTI.DBF"},
      {"/CLIENTI.DBF", "/", "CLIENTI.DBF"},
      {"CLIENTI.DBF", "", "CLIENTI.DBF"},
      {deep + "ordini.db", deep, "ordini.db"},
      {"/dati/nome con spazi.dbf", "/dati/", "nome con spazi.dbf"},
  };
  for (const Case& c : cases) {
    // The path is split behind its last slash, so directory and name joined again give the whole
    // path. A bare "CLIENTI.DBF" has an empty directory, while "/CLIENTI.DBF" has "/".
    EXPECT_EQ(TMainForm::directoryPart(c.path), c.dir) << c.path.toStdString();
    EXPECT_EQ(TMainForm::fileNamePart(c.path), c.name) << c.path.toStdString();
  }
}

TEST_F(MainFormTest, OpenCancelledChangesNothing) {
  open(QString());
  EXPECT_TRUE(form->tableWindows().isEmpty());
  // Looks at the MDI area as well, so that a window created and left there without being a table
  // window would be noticed.
  EXPECT_TRUE(form->MdiArea->subWindowList().isEmpty());
  EXPECT_FALSE(form->SpeedClose->isEnabled());
  EXPECT_FALSE(form->Close1->isEnabled());
}

TEST_F(MainFormTest, OpenAnsweredCreatesATableWindowOnTheWholeDirectory) {
  // Deeper than the old 79-character limit: the whole directory must reach the query.
  const QString sub = QStringLiteral("archivio-molto-profondo/clienti-e-fornitori/anno-millenovecentonovantasei");
  const QString path = customerTable(sub);
  // If the temporary directory and the subdirectory together were no longer than 79 characters, a
  // cut path would go unnoticed.
  ASSERT_GT(QFileInfo(path).absolutePath().size(), 79);
  QStringList filtersSeen;
  open(path, [&](QFileDialog* fd) {
    filtersSeen = fd->nameFilters();
    EXPECT_EQ(fd->selectedNameFilter(), QStringLiteral("DBF files (*.DBF)"));
    fd->selectNameFilter(QStringLiteral("DB files (*.DB)"));  // the next use starts on the first again
  });
  // Collected inside the dialog and compared after it has closed, when the whole command has run.
  EXPECT_EQ(filtersSeen, QStringList({"DBF files (*.DBF)", "DB files (*.DB)"}));
  const auto windows = form->tableWindows();
  ASSERT_EQ(windows.size(), 1);
  tables::TArcForm* w = windows.first();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("clienti.dbf"));
  EXPECT_EQ(w->TableName, QStringLiteral("clienti.dbf"));
  // absolutePath() gives no slash at the end, but DatabaseName must carry one, since the table
  // name is kept separately.
  EXPECT_EQ(w->Query1->DatabaseName, QFileInfo(path).absolutePath() + "/");
  EXPECT_EQ(w->FoundedRecsLabel->text(), QStringLiteral("12"));  // the demo table, opened there
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(form->MdiArea->currentSubWindow(), w);
  EXPECT_TRUE(form->SpeedClose->isEnabled());
  EXPECT_TRUE(form->Close1->isEnabled());

  // The same dialog object again: it starts with the path chosen last time, on the first filter.
  QString startedWith, startFilter;
  // Cancelled, so it shows two things at once: what the dialog remembers, and that cancelling adds
  // no second window.
  open(QString(), [&](QFileDialog* fd) {
    startedWith = fd->selectedFiles().value(0);
    startFilter = fd->selectedNameFilter();
  });
  EXPECT_EQ(startedWith, path);
  EXPECT_EQ(startFilter, QStringLiteral("DBF files (*.DBF)"));
  EXPECT_EQ(form->tableWindows().size(), 1);
}

TEST_F(MainFormTest, SameFileTwiceGivesTwoWindows) {
  const QString path = customerTable();
  open(path);
  open(path);
  const auto windows = form->tableWindows();
  ASSERT_EQ(windows.size(), 2);
  EXPECT_NE(windows[0], windows[1]);
  // Separate queries let the two windows stand on different records and close independently.
  EXPECT_NE(windows[0]->Query1, windows[1]->Query1);
  for (auto* w : windows) {
    EXPECT_EQ(w->TableName, QStringLiteral("clienti.dbf"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("clienti.dbf"));
    EXPECT_EQ(w->FoundedRecsLabel->text(), QStringLiteral("12"));
  }
  // tableWindows() lists the windows in the order in which they were opened here, so the second is
  // the newest and must be the current one.
  EXPECT_EQ(form->MdiArea->currentSubWindow(), windows[1]);
}

TEST_F(MainFormTest, DialogListsLowerAndUpperCaseNames) {
  // Five names match one of the two filters in mixed case. "g.dbt" differs from a DBF name in its
  // last letter and must not be listed under either.
  for (const char* name : {"a.dbf", "B.DBF", "c.Dbf", "d.db", "E.DB", "f.txt", "g.dbt"}) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Reads the names from the dialog's own list view, found by its object name; an empty set comes
  // back if there is no such view.
  auto listed = [](QFileDialog* fd) {
    QSet<QString> names;
    auto* view = fd->findChild<QListView*>(QStringLiteral("listView"));
    if (!view) return names;
    QAbstractItemModel* m = view->model();
    for (int r = 0; r < m->rowCount(view->rootIndex()); ++r) {
      const QModelIndex i = m->index(r, 0, view->rootIndex());
      // Entries that cannot be chosen are left out, so the set holds what the user could really
      // open.
      if (m->flags(i) & Qt::ItemIsEnabled) names.insert(i.data().toString());
    }
    return names;
  };
  QSet<QString> dbf, db;
  const QSet<QString> wantDbf{"a.dbf", "B.DBF", "c.Dbf"}, wantDb{"d.db", "E.DB"};
  open(QString(), [&](QFileDialog* fd) {
    fd->setDirectory(dir.path());
    // The file model fills in the background, so the list is polled. The result of the wait is
    // ignored because the sets are compared at the end, where a failure shows the names.
    QTest::qWaitFor([&] { return listed(fd) == wantDbf; }, 5000);
    dbf = listed(fd);
    fd->selectNameFilter(QStringLiteral("DB files (*.DB)"));
    QTest::qWaitFor([&] { return listed(fd) == wantDb; }, 5000);
    db = listed(fd);
  });
  EXPECT_EQ(dbf, wantDbf);
  EXPECT_EQ(db, wantDb);
}

TEST_F(MainFormTest, CloseRestoresAMaximizedWindowThenClosesIt) {
  open(customerTable());
  ASSERT_EQ(form->tableWindows().size(), 1);
  // Turns null when the window is deleted, which allows the checks both before and after that
  // moment.
  QPointer<tables::TArcForm> w = form->tableWindows().first();
  w->showMaximized();
  settle();
  ASSERT_TRUE(w->isMaximized());
  // The query has to be open beforehand, or finding it closed later would say nothing about the
  // closing step.
  ASSERT_TRUE(w->Query1->Active());
  CloseCounter counter;
  w->installEventFilter(&counter);
  form->SpeedClose->click();
  // One entry, so a single close event, and "normal", so the window had already been restored when
  // it arrived.
  EXPECT_EQ(counter.log, QStringList({"close:normal"}));
  // Its own closing step ran: the query is closed before the window goes.
  if (w) EXPECT_FALSE(w->Query1->Active());
  // The window is deleted later, not within close(), and the list of table windows is checked
  // after that has happened.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  settle();
  EXPECT_TRUE(w.isNull());
  EXPECT_TRUE(form->tableWindows().isEmpty());
  EXPECT_FALSE(form->SpeedClose->isEnabled());
  EXPECT_FALSE(form->Close1->isEnabled());
}

TEST_F(MainFormTest, ClosingTheLastWindowFromItselfDisablesClose) {
  const QString path = customerTable();
  open(path);
  open(path);
  auto windows = form->tableWindows();
  ASSERT_EQ(windows.size(), 2);
  form->Close1->trigger();  // the active one, the second
  settle();
  ASSERT_EQ(form->tableWindows().size(), 1);
  // One window is left, so Close must stay on; turning it off at the first closing would be wrong.
  EXPECT_TRUE(form->Close1->isEnabled());
  // Goes past the frame's Close command, so the frame has to notice by itself that its last table
  // window has gone.
  form->tableWindows().first()->close();  // from the window itself
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  settle();
  EXPECT_TRUE(form->tableWindows().isEmpty());
  EXPECT_FALSE(form->SpeedClose->isEnabled());
  EXPECT_FALSE(form->Close1->isEnabled());
}

TEST_F(MainFormTest, ExitWithWindowsOpenAsksNothing) {
  const QString path = customerTable();
  open(path);
  open(path);
  ASSERT_EQ(form->tableWindows().size(), 2);
  CloseCounter counter;
  for (auto* w : form->tableWindows()) w->installEventFilter(&counter);
  // A dialog of any kind counts as a failure and is ended at once, so that the test does not hang
  // in it.
  platform::setModalAnswerer([](QDialog* d) {
    ADD_FAILURE() << "a dialog was shown: " << d->windowTitle().toStdString();
    d->done(0);
  });
  // Inside the message loop, as in the program: the loop ends when the main window has closed.
  bool loopEnded = true;
  // Posted so that the command runs once exec() has started; triggered earlier, its closing could
  // not end a loop that is not yet running.
  QTimer::singleShot(0, form.get(), [&] { form->Exit1->trigger(); });
  // Ends the loop after 10 seconds if closing the main window does not, and loopEnded then tells
  // the two ways out apart.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    loopEnded = false;
    QCoreApplication::quit();
  });
  watchdog.start(10000);
  QCoreApplication::exec();
  watchdog.stop();
  EXPECT_TRUE(loopEnded);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(counter.closes, 0);  // the table windows go with the frame, without their own step
  // The frame is hidden but not destroyed, so its table windows still exist until TearDown deletes
  // the form.
  EXPECT_EQ(form->tableWindows().size(), 2);
}

// Exit asks nothing, but an edit typed and not posted is written, not lost.
TEST_F(MainFormTest, ExitWritesAnEditNotYetPosted) {
  const QString path = customerTable();
  open(path);
  tables::TArcForm* w = form->tableWindows().first();
  // A read-only query would refuse the edit, and the test would then fail for a reason of its own.
  ASSERT_TRUE(w->Query1->CanModify());
  w->Query1->First();
  w->Query1->Edit();
  w->Query1->Fields(1)->setAsString(QStringLiteral("Rossi Nuova S.r.l."));
  // Closes without a Post, so the pending edit is still in the query when the frame begins to
  // close.
  form->close();
  EXPECT_FALSE(form->isVisible());
  // A query of its own reads the table again, so the match must come from what was written and not
  // from the window's edit buffer.
  engine::TQuery check;
  check.DatabaseName = QFileInfo(path).absolutePath() + QLatin1Char('/');
  check.SQL() << QStringLiteral("SELECT * FROM \"clienti.dbf\" WHERE RAGSOC = \"Rossi Nuova S.r.l.\"");
  check.Open();
  EXPECT_EQ(check.RecordCount(), 1);
}

TEST_F(MainFormTest, SpeedExitClosesTheMainWindow) {
  form->SpeedExit->click();
  settle();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(MainFormTest, StatusLineShowsTheLongHint) {
  const QString path = customerTable();
  open(path);
  ASSERT_EQ(form->tableWindows().size(), 1);
  tables::TArcForm* table = form->tableWindows().first();
  // A maximized table window could merge with the frame; at normal size its controls have places
  // of their own.
  table->showNormal();
  settle();
  // The cases are passed in order, like one pointer path. Going from a button to a panel shows
  // that the old hint is cleared, and the last case that a hint returns after an empty one.
  struct Case {
    QWidget* target;
    QPoint pos;
    QString expected;
  } cases[] = {
      {form->SpeedOpen, {13, 13}, "Apre un nuovo file."},
      {form->SpeedClose, {13, 13}, "Chiude il file corrente."},
      {form->SpeedInfo, {13, 13}, "Informazioni sul programma."},
      {form->SpeedExit, {13, 13}, "Esce dal programma."},
      {form->Panel1, {300, 15}, ""},
      {form->StatusLine, {100, 10}, ""},
      {form->Panel2, {50, 10}, ""},
      {table->MaskBtn, {10, 10}, " Seleziona i campi da visualizzare."},  // leading blank kept
      {table->Label3, {3, 3}, ""},  // nothing up to the table window has a hint
      {form->SpeedOpen, {14, 14}, "Apre un nuovo file."},
  };
  for (const Case& c : cases) {
    // The position differs from the last one used on the same widget, 14 instead of 13 for
    // SpeedOpen, so the second visit is a real move.
    QTest::mouseMove(c.target, c.pos);
    settle();
    EXPECT_EQ(form->StatusLine->text(), c.expected) << c.target->objectName().toStdString();
  }
  // Menu bar items under the pointer, then the items of the open drop-down.
  // The bar ignores the test library's synthesized moves: an ordinary mouse move instead.
  const QPoint onInfo = form->MainMenu1->actionGeometry(form->Info).center();
  QMouseEvent move(QEvent::MouseMove, onInfo, form->MainMenu1->mapToGlobal(onInfo), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form->MainMenu1, &move);
  settle();
  EXPECT_EQ(form->StatusLine->text(), QStringLiteral("Informazioni sul programma."));
  // Making a menu title active opens its drop-down, so the test waits until it can be seen before
  // choosing items in it.
  form->MainMenu1->setActiveAction(form->Archivi->menuAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->Archivi->isVisible(); }, 2000));
  settle();
  EXPECT_EQ(form->StatusLine->text(), QStringLiteral("Comandi attivi sugli archivi."));
  form->Archivi->setActiveAction(form->Open1);
  settle();
  EXPECT_EQ(form->StatusLine->text(), QStringLiteral("Apre un nuovo file."));
  form->Archivi->setActiveAction(form->Exit1);
  settle();
  EXPECT_EQ(form->StatusLine->text(), QStringLiteral("Esce dal programma."));
  // An open drop-down takes the mouse input, so it has to be gone before the pointer can reach
  // Panel2.
  form->Archivi->close();
  QTest::qWaitFor([&] { return !form->Archivi->isVisible(); }, 2000);
  QTest::mouseMove(form->Panel2, QPoint(60, 12));
  settle();
  EXPECT_EQ(form->StatusLine->text(), QString());

  // The pointer rests while the window under it goes: the frame's empty area is under it now.
  QTest::mouseMove(table->MaskBtn, QPoint(12, 12));
  settle();
  EXPECT_EQ(form->StatusLine->text(), QStringLiteral(" Seleziona i campi da visualizzare."));
  // No mouse move follows this call, so the hint must be cleared because the window goes, not
  // because the pointer leaves it.
  form->CloseChild();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  settle();
  EXPECT_EQ(form->StatusLine->text(), QString());
}

TEST_F(MainFormTest, DamagedTableReachesTheErrorReportAndTheWindowStays) {
  const QString path = dir.filePath(QStringLiteral("ROTTO.DBF"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("questa non e' una tabella");
  }
  QString title, text;
  QStringList buttons;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  platform::pushModalAnswer([&](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(fd, nullptr);
    // Queued from inside the file dialog's answer, before it is accepted. The error report opens
    // later within the same command, when the test itself has no chance to act.
    platform::pushModalAnswer([&](QDialog* report) {
      auto* box = qobject_cast<QMessageBox*>(report);
      ASSERT_NE(box, nullptr);
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      // The report is modal as well, so the click is needed for the Open command to return.
      platform::clickButton(box, QStringLiteral("OK"));
    });
    fd->selectFile(path);
    static_cast<QDialog*>(fd)->accept();
  });
  form->SpeedOpen->click();
  settle();
  EXPECT_EQ(title, QStringLiteral("Tabrix"));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(buttons, QStringList({"OK"}));
  EXPECT_TRUE(text.endsWith(QLatin1Char('.'))) << text.toStdString();
  // A text that is nothing but the full stop would pass the check on its ending; this one rules it
  // out.
  EXPECT_GT(text.size(), 1);
  const auto windows = form->tableWindows();
  // A failed opening leaves its window in place, titled with the file name, and Close therefore
  // has to be on for it.
  ASSERT_EQ(windows.size(), 1);
  EXPECT_EQ(windows.first()->windowTitle(), QStringLiteral("ROTTO.DBF"));
  EXPECT_TRUE(form->SpeedClose->isEnabled());
  EXPECT_TRUE(form->Close1->isEnabled());
}

TEST_F(MainFormTest, InfoIsDisabledUntilTheAboutBoxReportsItsClosing) {
  form->SpeedInfo->click();
  settle();
  EXPECT_FALSE(form->SpeedInfo->isEnabled());
  EXPECT_FALSE(form->Info->isEnabled());
  // Sent by hand while the About box is still open, so the message alone is shown to turn the
  // controls on.
  QEvent closed(shell::messageEventType(shell::WM_ABOUTCLOSED));
  // sendEvent delivers before it returns, so the controls can be checked without settling.
  QCoreApplication::sendEvent(form.get(), &closed);
  EXPECT_TRUE(form->SpeedInfo->isEnabled());
  EXPECT_TRUE(form->Info->isEnabled());
}
