#pragma once
// Command tests on a real table window: a frame with an MDI area, fresh copies of the fixture
// tables, the search panel set from a test, and the window's state to compare before/after.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QToolButton>

#include "engine/Query.h"
#include "platform/DBGrid.h"
#include "platform/Screen.h"
#include "platform/TextPort.h"
#include "search_dialogs.h"
#include "tables/Arcunit.h"

namespace cmdtest {

inline QString fixture(const QString& name) {
  return QStringLiteral(TABRIX_SOURCE_DIR "/tests/tables/search_fixtures/") + name;
}

// What a user sees of a table window; compared before and after a refused command.
struct WindowState {
  QString sqlText, label;
  QStringList statement, columns;
  bool active = false;
  int rows = -1;
  bool operator==(const WindowState& o) const {
    return sqlText == o.sqlText && label == o.label && statement == o.statement &&
           columns == o.columns && active == o.active && rows == o.rows;
  }
};

inline std::ostream& operator<<(std::ostream& os, const WindowState& s) {
  return os << "{sql=" << s.sqlText << " label=" << s.label << " stmt=" << s.statement.join('|')
            << " cols=" << s.columns.join(',') << " active=" << s.active << " rows=" << s.rows
            << "}";
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    frame = new QMainWindow;
    area = new QMdiArea(frame);
    frame->setCentralWidget(area);
    frame->resize(900, 700);
    frame->show();
  }
  void TearDown() override {
    delete frame;
    platform::setPortResolver({});
  }

  QString copy(const QString& name, const QString& as = QString()) {
    const QString target = dir.filePath(as.isEmpty() ? name : as);
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(fixture(name), target)) << target;
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
  }

  // As the main window opens a table.
  tables::TArcForm* open(const QString& fileName) {
    auto* w = new tables::TArcForm(frame);
    w->Query1->DatabaseName = dir.path() + QLatin1Char('/');
    w->TableName = fileName;
    w->setWindowTitle(fileName);
    w->InitTable();
    return w;
  }
  tables::TArcForm* openClienti() {
    copy("CLIENTI.DBF");
    return form = open("CLIENTI.DBF");
  }

  static void setSearch(tables::TArcForm* w, const QString& keyField, const QString& key,
                        bool exact, const QString& sort = QString()) {
    w->KeyComboBox->setEditText(keyField);
    w->Edit1->setText(key);
    w->SearchKind->setItemIndex(exact ? 1 : 0);
    w->OrdComboBox->setEditText(sort);
  }

  static QStringList gridColumns(tables::TArcForm* w) {
    QStringList c;
    QAbstractItemModel* m = w->DBGrid1->model();
    for (int i = 0; m && i < m->columnCount(); ++i)
      c << m->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    return c;
  }

  static WindowState state(tables::TArcForm* w) {
    WindowState s;
    s.sqlText = w->SqlText;
    s.label = w->FoundedRecsLabel->text();
    s.statement = w->Query1->SQL();
    s.columns = gridColumns(w);
    s.active = w->Query1->Active();
    QAbstractItemModel* m = w->DBGrid1->model();
    s.rows = m ? m->rowCount() : -1;
    return s;
  }

  // Field values of the grid's rows (the query's result as the user sees it).
  static QStringList column(tables::TArcForm* w, const QString& field) {
    QStringList v;
    engine::TQuery* q = w->Query1;
    const int f = q->FieldDefs().IndexOf(field);
    for (int r = 0; f >= 0 && r < q->RecordCount(); ++r) v << q->cellText(r, f);
    return v;
  }

  // Live records of a table file, counted by a query of its own.
  int countRecords(const QString& table, const QString& where = QString()) {
    engine::TQuery q;
    q.DatabaseName = dir.path() + QLatin1Char('/');
    q.SQL() << QStringLiteral("SELECT * FROM \"%1\"%2").arg(table, where);
    q.Open();
    return q.RecordCount();
  }

  static bool restored(tables::TArcForm* w) {
    return !w->Query1->ControlsDisabled() &&
           platform::Screen::instance()->Cursor() == platform::TCursor::crDefault;
  }

  QTemporaryDir dir;
  QMainWindow* frame = nullptr;
  QMdiArea* area = nullptr;
  tables::TArcForm* form = nullptr;
  Dialogs dialogs;
};

inline QString programTitle() {
  return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

}  // namespace cmdtest
