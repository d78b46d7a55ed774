// The table window: its controls, InitTable, the information dialog, closing, the failure path.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "arcform_support.h"
#include "engine/DBError.h"
#include "platform/DBGrid.h"
#include "platform/DBNavigator.h"
#include "tables/Info.h"

using arctest::WindowTest;
using tables::TArcForm;

namespace {

// One expected control, found by object name. A negative x skips the position check and a negative
// w the size check. DBGrid1 uses both, because its place depends on the window's size and is
// compared with Panel4 further down.
struct Placed {
  const char* name;
  const char* parent;
  int x, y, w, h;  // w < 0: size not designed (labels size to their text)
};

// Positions are relative to the named parent, as QWidget::pos() reports them, so a control moved
// to another panel fails on its parent even if its coordinates still match.
const Placed kLayout[] = {
    {"DBNavigator", "Panel1", 8, 8, 241, 25},
    {"InfoBtn", "Panel1", 259, 6, 33, 29},
    {"StampaBtn", "Panel1", 301, 6, 72, 29},
    {"BtnZap", "Panel1", 376, 6, 72, 29},
    {"Label1", "Panel2", 16, 8, -1, -1},
    {"KeyComboBox", "Panel2", 16, 24, 145, 21},
    {"Label4", "Panel2", 16, 47, -1, -1},
    {"OrdComboBox", "Panel2", 16, 63, 145, 21},
    {"Bevel1", "Panel2", 167, 11, 277, 72},
    {"Button1", "Panel2", 181, 14, 121, 25},
    {"Label2", "Panel2", 204, 40, -1, -1},
    {"Edit1", "Panel2", 183, 58, 121, 20},
    {"SearchKind", "Panel2", 320, 20, 113, 53},
    {"Bevel3", "Panel3", 12, 8, 160, 29},
    {"Label3", "Panel3", 15, 16, -1, -1},
    {"FoundedRecsLabel", "Panel3", 94, 13, 74, 17},
    {"MaskBtn", "Panel3", 181, 8, 85, 29},
    {"FiltroOffBtn", "Panel3", 273, 8, 85, 29},
    {"ChiudiBtn", "Panel3", 364, 8, 85, 29},
    {"DBGrid1", "Panel4", -1, -1, -1, -1},
};

// Searches the whole tree below w, not just direct children, and gives null when no widget has
// that object name.
QWidget* child(QWidget* w, const char* name) { return w->findChild<QWidget*>(QLatin1String(name)); }

}  // namespace

TEST_F(WindowTest, ControlsSitWhereDesignedWithTheirTextsAndHints) {
  copy("arcform_people.dbf");
  TArcForm* w = open("arcform_people.dbf");
  for (const Placed& p : kLayout) {
    SCOPED_TRACE(p.name);
    QWidget* c = child(w, p.name);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->parentWidget(), nullptr);
    EXPECT_EQ(c->parentWidget()->objectName(), QLatin1String(p.parent));
    if (p.x >= 0) {
      EXPECT_EQ(c->pos(), QPoint(p.x, p.y));
    }
    if (p.w >= 0) {
      EXPECT_EQ(c->size(), QSize(p.w, p.h));
    }
  }
  // Panels: the bars' heights, across the whole width; the grid area takes the rest.
  const int cw = w->Client->width(), ch = w->Client->height();
  EXPECT_EQ(w->Panel1->geometry(), QRect(0, 0, cw, 41));
  EXPECT_EQ(w->Panel2->geometry(), QRect(0, 41, cw, 96));
  EXPECT_EQ(w->Panel3->geometry(), QRect(0, ch - 45, cw, 45));
  // 137 is where the two upper bars end, 41 + 96. The grid area fills what is left above the
  // 45-pixel bottom bar, so with a client height of 300 it would be 300 - 45 - 137 = 118 pixels
  // high.
  EXPECT_EQ(w->Panel4->geometry(), QRect(0, 137, cw, ch - 45 - 137));
  // The grid keeps a 4-pixel margin on all four sides of its panel.
  EXPECT_EQ(w->DBGrid1->geometry(), w->Panel4->rect().adjusted(4, 4, -4, -4));

  const std::pair<QWidget*, const char*> texts[] = {
      {w->StampaBtn, "&Stampa"},  {w->BtnZap, "Z a p"},         {w->Button1, "Cerca"},
      {w->MaskBtn, "Filtro On"},  {w->FiltroOffBtn, "Filtro Off"}, {w->ChiudiBtn, "&Chiudi"},
      {w->InfoBtn, ""},           {w->Label1, "Campo Chiave"},   {w->Label4, "Campo Ordinamento"},
      {w->Label2, "Immetti la chiave"}, {w->Label3, "Elementi trovati"}};
  for (auto [c, text] : texts) {
    // A widget that is not a push button is taken for a label, so an entry of another kind added
    // to texts would give a null pointer here.
    const QString actual = qobject_cast<QPushButton*>(c) ? qobject_cast<QPushButton*>(c)->text()
                                                          : qobject_cast<QLabel*>(c)->text();
    EXPECT_EQ(actual, QString::fromUtf8(text)) << c->objectName().toStdString();
  }
  // InfoBtn has an empty text, so its icon is all that identifies it; BtnZap is the opposite, text
  // without an icon.
  EXPECT_FALSE(w->InfoBtn->icon().isNull());
  EXPECT_TRUE(w->BtnZap->icon().isNull());
  EXPECT_EQ(w->SearchKind->title(), QStringLiteral("Modalità di ricerca"));
  ASSERT_EQ(w->SearchKind->count(), 2);
  EXPECT_EQ(w->SearchKind->button(0)->text(), QStringLiteral("Approssimata"));
  EXPECT_EQ(w->SearchKind->button(1)->text(), QStringLiteral("Esatta"));
  EXPECT_EQ(w->SearchKind->ItemIndex(), 0);

  // The comparison covers the whole hint, including the part after the bar and the space that
  // follows it.
  const std::pair<QWidget*, const char*> hints[] = {
      {w->InfoBtn, "Editing del DataBase"},
      {w->StampaBtn, "Stampa tutti gli elementi trovati"},
      {w->BtnZap, "Elimina dalla Tabella tutti i records selezionati"},
      {w->KeyComboBox, "Seleziona il Campo di ricerca"},
      {w->OrdComboBox, "Seleziona il campo di ordinamento"},
      {w->Button1, "Cerca il match fra il Campo e la chiave"},
      {w->Edit1, "Imposta la chiave di ricerca"},
      {w->MaskBtn, "Applica filtro| Seleziona i campi da visualizzare."},
      {w->FiltroOffBtn, "Elimina filtro| Visualizza tutti i campi"}};
  for (auto [c, hint] : hints)
    EXPECT_EQ(platform::hintOf(c), QString::fromUtf8(hint)) << c->objectName().toStdString();

  // The order must follow TNavigateBtn, because the loop uses the same number for the button and
  // its hint. There are ten texts, so ButtonCount must not grow past ten without a new one here.
  const char* navHints[] = {"Primo record",    "Record precedente", "Record successivo",
                            "Ultimo record",   "Inserisce record",  "Elimina record",
                            "Modifica record", "Salva DataBase",    "Annulla modifiche",
                            "Refresh dei dati"};
  for (int i = 0; i < platform::TDBNavigator::ButtonCount; ++i) {
    auto* b = w->DBNavigator->button(platform::TDBNavigator::TNavigateBtn(i));
    EXPECT_EQ(platform::hintOf(b), QString::fromUtf8(navHints[i])) << i;
    EXPECT_TRUE(b->autoRaise()) << i;  // flat
  }

  // The found-records label: lime bold 13-pixel text, centred on black.
  QLabel* f = w->FoundedRecsLabel;
  EXPECT_EQ(f->alignment(), Qt::AlignCenter);
  EXPECT_TRUE(f->font().bold());
  // pixelSize() returns -1 for a font set in points, so this also proves that the size was given
  // in pixels.
  EXPECT_EQ(f->font().pixelSize(), 13);
  EXPECT_EQ(f->palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_EQ(f->palette().color(QPalette::WindowText), QColor(0, 255, 0));
  // A child label does not paint its palette's Window colour unless this is on; without it the
  // black checked above would not show.
  EXPECT_TRUE(f->autoFillBackground());
  EXPECT_EQ(w->Client->font().pixelSize(), 11);
  EXPECT_EQ(w->DBGrid1->TitleFont().pixelSize(), 11);
  EXPECT_FALSE(w->windowIcon().isNull());
}

TEST_F(WindowTest, TabVisitsTheControlsInTheDesignedOrder) {
  copy("arcform_people.dbf");
  TArcForm* w = open("arcform_people.dbf");
  // Keyboard focus needs an active window. The subwindow is activated within the area and the
  // frame within the application, or focusWidget() could be null.
  area->setActiveSubWindow(w);
  frame->activateWindow();
  QApplication::setActiveWindow(frame);
  // The order is not simply left to right: ChiudiBtn, at x 364, comes before FiltroOffBtn, at 273.
  // The radio group counts as one stop, its checked item, which is button 0 in a new window.
  const std::vector<QWidget*> order = {
      w->DBNavigator, w->InfoBtn,     w->StampaBtn, w->BtnZap,  w->KeyComboBox,
      w->Edit1,       w->Button1,     w->SearchKind->button(0), w->OrdComboBox,
      w->MaskBtn,     w->ChiudiBtn,   w->FiltroOffBtn,          w->DBGrid1};
  w->DBNavigator->setFocus(Qt::TabFocusReason);
  for (size_t i = 0; i < order.size(); ++i) {
    QWidget* fw = QApplication::focusWidget();
    // An editable combo box keeps focus in its line edit.
    const bool at = fw == order[i] || (fw && fw->parentWidget() == order[i]);
    EXPECT_TRUE(at) << "step " << i << ": expected " << order[i]->objectName().toStdString()
                    << ", focus on " << (fw ? fw->objectName().toStdString() : "nothing");
    // The key goes to whatever has focus now, as a user's would, so one wrong stop also shows in
    // the steps after it. Thirteen stops need twelve presses; none is sent after the grid.
    if (i + 1 < order.size()) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  // With "Esatta" chosen, the radio group's stop is that item.
  w->SearchKind->setItemIndex(1);
  // Button1 is the stop just before the radio group, so a single Tab is enough to enter it.
  w->Button1->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w->Button1, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), w->SearchKind->button(1));
}

TEST_F(WindowTest, InitTablePlacesTheWindowAndFillsListsAndCount) {
  copy("arcform_people.dbf");
  TArcForm* w = open("arcform_people.dbf");
  // QMdiArea keeps its subwindows as children of its viewport, not of the area itself.
  EXPECT_EQ(w->parentWidget(), area->viewport());
  EXPECT_TRUE(area->subWindowList().contains(w));
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->geometry(), QRect(40, 2, 464, 335));
  EXPECT_EQ(w->windowTitle(), QStringLiteral("arcform_people.dbf"));
  EXPECT_EQ(w->SqlText, QStringLiteral("SELECT * FROM \"arcform_people.dbf\""));
  EXPECT_EQ(w->Query1->SQL(), QStringList{w->SqlText});
  // RequestLive is what the window asks for, CanModify what the engine granted for this statement;
  // the two can differ, so both are checked.
  EXPECT_TRUE(w->Query1->RequestLive);
  EXPECT_TRUE(w->Query1->Active());
  EXPECT_TRUE(w->Query1->CanModify());

  const QStringList fields = {"NOME", "CITTA", "ETA", "NATO", "ATTIVO"};
  for (QComboBox* c : {w->KeyComboBox, w->OrdComboBox}) {
    SCOPED_TRACE(c->objectName().toStdString());
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    EXPECT_EQ(items, fields);
    EXPECT_TRUE(c->isEditable());
    // A combo box normally selects the first item added to it when empty, which would show "NOME"
    // here. The lists must start with no choice, hence both the empty text and index -1.
    EXPECT_EQ(c->currentText(), QString());
    EXPECT_EQ(c->currentIndex(), -1);
  }
  EXPECT_EQ(w->FoundedRecsLabel->text(), QStringLiteral("5"));
  EXPECT_EQ(w->DBGrid1->model()->rowCount(), 5);
  EXPECT_EQ(w->DBGrid1->model()->columnCount(), 5);
  EXPECT_EQ(w->DBGrid1->model()->index(0, 0).data().toString(), QStringLiteral("Rossi Mario"));
}

TEST_F(WindowTest, WindowOpenedBesideAMaximizedOneRestoresToItsPlace) {
  copy("arcform_people.dbf");
  TArcForm* a = open("arcform_people.dbf");
  a->showMaximized();
  TArcForm* b = open("arcform_people.dbf");
  // By default QMdiArea passes the maximized state on to the subwindow that becomes active, so b
  // turns maximized here without asking for it. Its normal geometry has to survive that for
  // showNormal() to bring it back.
  area->setActiveSubWindow(b);
  EXPECT_TRUE(b->isMaximized());
  b->showNormal();
  EXPECT_EQ(b->geometry(), QRect(40, 2, 464, 335));
}

TEST_F(WindowTest, EmptyTableShowsZeroAndAnEmptyGrid) {
  copy("arcform_empty.dbf");
  TArcForm* w = open("arcform_empty.dbf");
  EXPECT_EQ(w->FoundedRecsLabel->text(), QStringLiteral("0"));
  EXPECT_EQ(w->DBGrid1->model()->rowCount(), 0);
  // Columns and field names come from the table's structure, so they are there without any record.
  // A failed open differs: it leaves no columns and a blank count instead of "0".
  EXPECT_EQ(w->DBGrid1->model()->columnCount(), 5);
  EXPECT_EQ(w->KeyComboBox->count(), 5);
}

TEST_F(WindowTest, DoubleQuoteInTheFileNameIsWrittenTwice) {
  const QString name = QStringLiteral("dati \"vecchi\".dbf");
  copy("arcform_people.dbf", name);
  TArcForm* w = open(name);
  EXPECT_EQ(w->SqlText, QStringLiteral("SELECT * FROM \"dati \"\"vecchi\"\".dbf\""));
  // The five records show that the engine turned the doubled quotes back into the real file name;
  // comparing the statement alone would not.
  EXPECT_EQ(w->FoundedRecsLabel->text(), QStringLiteral("5"));
}

// A long name (this system allows 255 bytes) must open that very table: a statement cut at
// 255 characters would name another file or none.
TEST_F(WindowTest, LongFileNameOpensWithTheWholeStatement) {
  // 240 letters and ".dbf" make 244 bytes, which the file system accepts. The statement adds 15
  // characters before the name and a closing quote, 260 in all, so it passes 255 while the name
  // does not.
  const QString name = QString(240, QLatin1Char('a')) + QStringLiteral(".dbf");
  copy("arcform_people.dbf", name);
  TArcForm* w = open(name);
  EXPECT_EQ(w->SqlText, QStringLiteral("SELECT * FROM \"") + name + QLatin1Char('"'));
  EXPECT_EQ(w->FoundedRecsLabel->text(), QStringLiteral("5"));
}

TEST_F(WindowTest, SameFileTwiceGivesTwoIndependentWindows) {
  copy("arcform_people.dbf");
  TArcForm* a = open("arcform_people.dbf");
  TArcForm* b = open("arcform_people.dbf");
  ASSERT_NE(a->Query1, b->Query1);
  EXPECT_EQ(area->subWindowList().size(), 2);
  // Moves only a's cursor. If the windows shared a query or a position, b would no longer report
  // record 0.
  a->Query1->Last();
  EXPECT_EQ(b->Query1->RecNo(), 0);
  // Closing one leaves the other open on its own result.
  a->close();
  EXPECT_TRUE(b->Query1->Active());
  EXPECT_EQ(b->FoundedRecsLabel->text(), QStringLiteral("5"));
  EXPECT_EQ(b->DBGrid1->model()->rowCount(), 5);
}

TEST_F(WindowTest, EveryWayOfClosingClosesTheQueryAndDestroysTheWindow) {
  copy("arcform_people.dbf");
  // The third way needs the fixture's area, so its lambda captures this; the other two work from
  // the window alone.
  const std::pair<const char*, std::function<void(TArcForm*)>> ways[] = {
      {"ChiudiBtn", [](TArcForm* w) { QTest::mouseClick(w->ChiudiBtn, Qt::LeftButton); }},
      {"window's close command", [](TArcForm* w) { w->close(); }},
      {"frame's close of the active child",
       [this](TArcForm* w) {
         area->setActiveSubWindow(w);
         area->closeActiveSubWindow();
       }},
  };
  for (const auto& [how, doClose] : ways) {
    SCOPED_TRACE(how);
    TArcForm* w = open("arcform_people.dbf");
    QPointer<TArcForm> alive(w);
    // Taken before closing, while w is certainly valid. It is read only after the check that the
    // window still exists.
    engine::TQuery* q = w->Query1;
    doClose(w);
    ASSERT_TRUE(alive);  // deleted later, from the event loop
    EXPECT_FALSE(q->Active());
    // No event loop runs in the test, so the pending deletion has to be delivered by hand; until
    // then the window stays alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
  }
  EXPECT_TRUE(area->subWindowList().isEmpty());
}

TEST_F(WindowTest, InformationDialogIsModalFreshEachTimeWithItsSevenLines) {
  copy("arcform_people.dbf");
  TArcForm* w = open("arcform_people.dbf");
  const QStringList lines = {
      QStringLiteral("Il Database é editabile solo mediante una ricerca "),
      QStringLiteral("con chiave esatta."),
      QStringLiteral("Selezionare Ricerca esatta  mediante i bottoni "),
      QStringLiteral("di \"Modalità di ricerca\"."),
      QStringLiteral("E' possibile eseguire una ricerca approssimata "),
      QStringLiteral("solo per visualizzare i record corrispondenti "),
      QStringLiteral("alla chiave approssimata. ")};
  // Guarded pointers, which turn null when the dialog is destroyed. Finding null after the first
  // round also proves that the second round shows a new dialog.
  std::vector<QPointer<QDialog>> seen;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Hides the fixture's member of the same name. It shows that the checks in the lambda ran at
    // all; without a dialog they would be skipped silently.
    bool answered = false;
    // Queued before the click, because the dialog is modal and the click does not return until it
    // closes. The lambda runs while it is open and ends it by clicking Ok. An answer serves one
    // dialog, so each round queues its own.
    platform::pushModalAnswer([&](QDialog* d) {
      answered = true;
      seen.emplace_back(d);
      auto* info = qobject_cast<tables::TInfoForm*>(d);
      ASSERT_NE(info, nullptr);
      EXPECT_TRUE(info->isModal());
      EXPECT_EQ(QApplication::activeModalWidget(), info);
      EXPECT_EQ(info->parentWidget(), w);
      EXPECT_EQ(info->windowTitle(), QStringLiteral("Informazioni sull' editing del DataBase"));
      EXPECT_EQ(info->frameGeometry().topLeft(), QPoint(197, 152));
      EXPECT_EQ(info->frameGeometry().size(), QSize(435, 235));
      EXPECT_EQ(info->InfoPanel->toPlainText().split(QLatin1Char('\n')), lines);
      EXPECT_TRUE(info->InfoPanel->isReadOnly());
      EXPECT_EQ(info->InfoPanel->geometry(), QRect(11, 14, 405, 123));
      EXPECT_EQ(info->InfoPanel->font().pixelSize(), 13);
      // QFontInfo describes the font really in use, while QFont would only repeat what was
      // requested.
      EXPECT_TRUE(QFontInfo(info->InfoPanel->font()).fixedPitch());
      EXPECT_EQ(info->font().pixelSize(), 13);
      EXPECT_EQ(info->BitBtn1->text(), QStringLiteral("Ok"));
      EXPECT_EQ(info->BitBtn1->geometry(), QRect(169, 12, 89, 33));
      EXPECT_EQ(info->Panel1->height(), 55);
      EXPECT_EQ(info->Panel1->geometry().bottom(), info->rect().bottom());
      // Nothing else of the program takes input meanwhile.
      EXPECT_FALSE(w->isEnabled() && QApplication::activeModalWidget() != info);
      QTest::mouseClick(info->BitBtn1, Qt::LeftButton);
    });
    QTest::mouseClick(w->InfoBtn, Qt::LeftButton);
    EXPECT_TRUE(answered);
    // One dialog per click: one entry after the first round, two after the second.
    ASSERT_EQ(seen.size(), size_t(round + 1));
    EXPECT_TRUE(seen.back().isNull()) << "the dialog is destroyed when it closes";
  }
  EXPECT_TRUE(unexpected.empty());
}

TEST_F(WindowTest, EngineErrorInInitTableLeavesTheWindowEmpty) {
  // Not a table: a header that claims more than the file holds.
  QFile bad(dir.filePath(QStringLiteral("rotto.dbf")));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  // The length 12 is given because the data contains zero bytes, at which a plain C string would
  // end. With the 20 filler bytes the file is 32 bytes long.
  bad.write(QByteArray("\x03\x7c\x01\x01\xff\xff\x00\x00\x41\x01\x20\x00", 12) + QByteArray(20, 'x'));
  bad.close();

  // Built step by step instead of through open(): the exception would leave open() before it
  // returned the pointer that the checks below need.
  auto* w = new TArcForm(frame);
  w->Query1->DatabaseName = dir.path() + QLatin1Char('/');
  w->TableName = QStringLiteral("rotto.dbf");
  w->setWindowTitle(w->TableName);
  EXPECT_THROW(w->InitTable(), engine::EDBEngineError);
  // The error does not remove the window: it stays in the area with its caption, but without rows,
  // columns, field names or count.
  EXPECT_TRUE(area->subWindowList().contains(w));
  EXPECT_EQ(w->windowTitle(), QStringLiteral("rotto.dbf"));
  EXPECT_FALSE(w->Query1->Active());
  EXPECT_EQ(w->DBGrid1->model()->rowCount(), 0);
  EXPECT_EQ(w->DBGrid1->model()->columnCount(), 0);
  EXPECT_EQ(w->KeyComboBox->count(), 0);
  EXPECT_EQ(w->OrdComboBox->count(), 0);
  EXPECT_EQ(w->FoundedRecsLabel->text(), QString());
  EXPECT_FALSE(w->DBNavigator->button(platform::TDBNavigator::nbNext)->isEnabled());

  // Through the guard every handler uses, the error reaches the application's report.
  auto* w2 = new TArcForm(frame);
  w2->Query1->DatabaseName = w->Query1->DatabaseName;
  w2->TableName = w->TableName;
  // Has to be queued before guard() runs, because the report is a modal box shown inside that
  // call.
  answerNext(QStringLiteral("OK"));
  // guard() catches what InitTable() throws, shows it in a box and returns false, so the exception
  // does not reach the test.
  EXPECT_FALSE(platform::Application::guard([&] { w2->InitTable(); }));
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].title, QStringLiteral("Tabrix"));
  // Only the final full stop is checked, not the engine's wording.
  EXPECT_TRUE(answered[0].text.endsWith(QLatin1Char('.')));
}

TEST_F(WindowTest, EnterInTheKeyBoxRunsTheSearchWhateverTheShiftKeys) {
  copy("arcform_people.dbf");
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool searches;
  };
  // Return and the keypad's Enter are different key codes in Qt, and the keypad one arrives with
  // its own modifier, so both are listed. Tab and Space prove that filling in the boxes and
  // pressing another key does not start a search.
  const Case cases[] = {{Qt::Key_Return, Qt::NoModifier, true},
                        {Qt::Key_Enter, Qt::KeypadModifier, true},
                        {Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier, true},
                        {Qt::Key_Tab, Qt::NoModifier, false},
                        {Qt::Key_Space, Qt::NoModifier, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.key));
    // A new window for each case, because a search changes SqlText and the count, and the next
    // case has to start from the plain statement with 5 records.
    TArcForm* w = open("arcform_people.dbf");
    const QString plain = w->SqlText;
    w->KeyComboBox->setEditText(QStringLiteral("CITTA"));
    w->Edit1->setText(QStringLiteral("Ro"));
    QTest::keyClick(w->Edit1, c.key, c.mods);
    // A changed statement is the sign that a search ran. The radio group is still on its first
    // item, the approximate search, so "Ro" in CITTA has to find one record of the five.
    EXPECT_EQ(w->SqlText != plain, c.searches) << w->SqlText.toStdString();
    EXPECT_EQ(w->FoundedRecsLabel->text(), c.searches ? QStringLiteral("1") : QStringLiteral("5"));
    w->close();
  }
  EXPECT_TRUE(unexpected.empty());
}
