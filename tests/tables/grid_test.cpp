// The grid: virtual reading, following the query, the visible flags of the fields.
#include <QHeaderView>
#include <QScrollBar>
#include <QWheelEvent>

#include "arcform_support.h"
#include "platform/DBGrid.h"

using arctest::WindowTest;
using tables::TArcForm;

TEST_F(WindowTest, GridReadsOnlyTheRowsOnScreen) {
  copy("grid_many.dbf");
  TArcForm* w = open("grid_many.dbf");
  platform::TDBGrid* g = w->DBGrid1;
  platform::TQueryModel* m = g->queryModel();
  area->setActiveSubWindow(w);
  QApplication::setActiveWindow(frame);
  g->setFocus();
  // The model holds a window of the records; the grid's bar spans all of them.
  ASSERT_EQ(w->Query1->RecordCount(), 3000);
  EXPECT_EQ(m->rowCount(), platform::TQueryModel::WindowRows);
  QScrollBar* bar = g->recordScrollBar();
  EXPECT_TRUE(bar->isVisible());
  const int page = bar->pageStep();
  EXPECT_EQ(bar->maximum(), 3000 - page);
  EXPECT_EQ(g->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  g->viewport()->repaint();
  QCoreApplication::processEvents();
  const int onScreen = g->viewport()->height() / g->verticalHeader()->defaultSectionSize() + 2;
  EXPECT_GT(m->rowsDecoded(), 0);
  EXPECT_LE(m->rowsDecoded(), onScreen);

  // A repaint decodes nothing again; the end of the table costs one more screen.
  m->resetRowsDecoded();
  g->viewport()->repaint();
  EXPECT_EQ(m->rowsDecoded(), 0);
  QTest::keyClick(g, Qt::Key_End, Qt::ControlModifier);
  g->viewport()->repaint();
  EXPECT_EQ(w->Query1->RecNo(), 2999);
  EXPECT_EQ(g->currentRecord(), 2999);
  EXPECT_EQ(g->currentIndex().data().toString(), QStringLiteral("R02999"));
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_LE(m->rowsDecoded(), onScreen);

  // Across the window's edge, record by record, the grid and the query stay together.
  w->Query1->setRecNo(1990);
  for (int i = 0; i < 30; ++i) QTest::keyClick(g, Qt::Key_Down);
  EXPECT_EQ(w->Query1->RecNo(), 2020);
  EXPECT_EQ(g->currentRecord(), 2020);
  EXPECT_EQ(g->currentIndex().data().toString(), QStringLiteral("R02020"));
  QTest::keyClick(g, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(g->currentIndex().data().toString(), QStringLiteral("R00000"));
  EXPECT_EQ(bar->value(), 0);

  // The bar shows any record at the top; it does not move the cursor.
  bar->setValue(1500);
  const QModelIndex top = g->indexAt(QPoint(5, 2));
  EXPECT_EQ(m->recordOfRow(top.row()), 1500);
  EXPECT_EQ(top.data().toString(), QStringLiteral("R01500"));
  EXPECT_EQ(w->Query1->RecNo(), 0);
  QTest::keyClick(g, Qt::Key_Down);
  EXPECT_EQ(w->Query1->RecNo(), 1);
  EXPECT_EQ(g->currentIndex().data().toString(), QStringLiteral("R00001"));

  // The wheel scrolls three records a notch.
  const int before = bar->value();
  QWheelEvent wheel(QPointF(10, 10), g->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(g->viewport(), &wheel);
  EXPECT_EQ(bar->value(), before + 3);
  EXPECT_EQ(m->recordOfRow(g->indexAt(QPoint(5, 2)).row()), before + 3);

  // A taller window makes a longer page.
  w->resize(w->width(), w->height() + 200);
  QCoreApplication::processEvents();
  EXPECT_GT(bar->pageStep(), page);
  EXPECT_EQ(bar->maximum(), 3000 - bar->pageStep());
}

TEST_F(WindowTest, GridFollowsTheQueryAndTheVisibleFlags) {
  copy("arcform_people.dbf");
  TArcForm* w = open("arcform_people.dbf");
  QAbstractItemModel* m = w->DBGrid1->model();
  auto titles = [&] {
    QStringList t;
    for (int c = 0; c < m->columnCount(); ++c) t << m->headerData(c, Qt::Horizontal).toString();
    return t;
  };
  EXPECT_EQ(titles(), (QStringList{"NOME", "CITTA", "ETA", "NATO", "ATTIVO"}));
  w->Query1->FieldByName(QStringLiteral("CITTA"))->setVisible(false);
  w->Query1->FieldByName(QStringLiteral("NATO"))->setVisible(false);
  EXPECT_EQ(titles(), (QStringList{"NOME", "ETA", "ATTIVO"}));
  EXPECT_EQ(m->index(2, 1).data().toString(), QStringLiteral("51"));
  w->Query1->FieldByName(QStringLiteral("CITTA"))->setVisible(true);
  EXPECT_EQ(titles(), (QStringList{"NOME", "CITTA", "ETA", "ATTIVO"}));

  // The cursor moves the current row; a new statement replaces rows and columns.
  w->Query1->MoveBy(3);
  EXPECT_EQ(w->DBGrid1->currentIndex().row(), 3);
  EXPECT_EQ(m->headerData(3, Qt::Vertical).toString(), QStringLiteral("\u25B8"));
  w->Query1->Close();
  EXPECT_EQ(m->rowCount(), 0);
  w->Query1->SQL() = QStringList{QStringLiteral(
      "SELECT * FROM \"arcform_people.dbf\" WHERE CITTA = \"Roma\"")};
  w->Query1->Open();
  EXPECT_EQ(m->rowCount(), 1);
  EXPECT_EQ(titles().size(), 5);  // fields created afresh, all visible
  EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("Bianchi Anna"));

  // Suspended, the grid reads nothing; resumed, it shows the query as it is then.
  w->Query1->DisableControls();
  w->Query1->Close();
  w->Query1->SQL() = QStringList{w->SqlText};
  w->Query1->Open();
  EXPECT_EQ(m->index(0, 0).data(), QVariant());
  w->Query1->EnableControls();
  EXPECT_EQ(m->rowCount(), 5);
}
