// The table window's commands on big tables, offscreen, against the engine doing the same work:
// - a search (read-only count, then the live open) vs one open+count of the same statement;
// - a bulk delete with the search that follows vs the engine's own DELETE of the same records;
// - a printed report of every field of a table to a file, in MB/s.
//   bench_commands DIR BIG.dbf REPORT.dbf [RUNS]
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "dbengine/Table.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Screen.h"
#include "platform/TextPort.h"
#include "tables/Arcunit.h"
#include "tables/Fieldlis.h"

namespace {

QString g_dir;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

tables::TArcForm* openWindow(QMainWindow* frame, const QString& table) {
  auto* w = new tables::TArcForm(frame);
  w->Query1->DatabaseName = g_dir;
  w->TableName = table;
  w->setWindowTitle(table);
  w->InitTable();
  QCoreApplication::processEvents();
  return w;
}

void closeWindow(tables::TArcForm* w) {
  w->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

void setSearch(tables::TArcForm* w, const QString& field, const QString& key, bool exact) {
  w->KeyComboBox->setEditText(field);
  w->Edit1->setText(key);
  w->SearchKind->setItemIndex(exact ? 1 : 0);
  w->OrdComboBox->setEditText(QString());
}

// One open+count of a statement by the engine, read-only.
double engineCount(const QString& sql, int* count) {
  QElapsedTimer t;
  t.start();
  engine::TQuery q;
  q.DatabaseName = g_dir;
  q.SQL() << sql;
  q.Open();
  *count = q.RecordCount();
  const double ms = msSince(t);
  q.Close();
  return ms;
}

double engineExec(const QString& sql, int* affected) {
  QElapsedTimer t;
  t.start();
  engine::TQuery q;
  q.DatabaseName = g_dir;
  q.SQL() << sql;
  q.Prepare();
  q.ExecSQL();
  *affected = q.RowsAffected();
  return msSince(t);
}

bool copyTable(const QString& from, const QString& to) {
  QFile::remove(g_dir + to);
  return QFile::copy(g_dir + from, g_dir + to);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::GuardedApplication app(argc, argv);
  platform::Application application;
  platform::Screen screen;
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_commands DIR BIG.dbf REPORT.dbf [RUNS]\n");
    return 2;
  }
  g_dir = QString::fromLocal8Bit(argv[1]);
  if (!g_dir.endsWith(QLatin1Char('/'))) g_dir += QLatin1Char('/');
  const QString big = QString::fromLocal8Bit(argv[2]), rep = QString::fromLocal8Bit(argv[3]);
  const int runs = argc > 4 ? std::atoi(argv[4]) : 5;

  QMainWindow frame;
  auto* area = new QMdiArea(&frame);
  frame.setCentralWidget(area);
  frame.resize(1024, 768);
  frame.show();
  QCoreApplication::processEvents();
  // Every box is answered at once: "Sì" for the warning, the first port, all fields for a report.
  platform::setModalAnswerer([](QDialog* d) {
    if (auto* f = qobject_cast<tables::TFieldListForm*>(d)) {
      while (f->FieldListBox->count()) {
        f->FieldListBox->setCurrentRow(0);
        f->SnDsBtnClick();
      }
      f->BitBtn1Click();
      return;
    }
    if (!platform::clickButton(d, QStringLiteral("&Sì")) &&
        !platform::clickButton(d, QStringLiteral("Ok")))
      d->reject();
  });

  struct Search {
    const char* label;
    const char* field;
    const char* key;
    bool exact;
  };
  std::vector<double> searchWin, searchHeld, searchRepeat;
  std::vector<int> searchCount;
  const Search searches[] = {
      {"exact COGNOME = \"Rossi\"", "COGNOME", "Rossi", true},
      {"prefix COGNOME LIKE \"Ma%\"", "COGNOME", "Ma", false},
      {"plain (whole table)", "", "", false},
  };

  // Search vs one execution of the same statement. The engine keeps a table mapped while any
  // query holds it: "held" is an execution while the window's result holds the table, "alone"
  // one with no other holder, as RunSearch's opens after its Close. Each timed search follows
  // a search for something else, as when the user changes the key: a search repeated as it is
  // on an unchanged table takes back its last result, and is shown apart ("repeated").
  tables::TArcForm* w = openWindow(&frame, big);
  std::vector<QString> statements;
  for (const Search& s : searches) {
    setSearch(w, s.field, s.key, s.exact);
    w->RunSearch();  // warm
    statements.push_back(w->SqlText);
    int n = 0;
    engineCount(w->SqlText, &n);
    std::vector<double> win, eng, rep;
    const Search& other = searches[(&s - searches + 1) % std::size(searches)];
    for (int i = 0; i < runs; ++i) {
      setSearch(w, other.field, other.key, other.exact);
      w->RunSearch();
      setSearch(w, s.field, s.key, s.exact);
      QElapsedTimer t;
      t.start();
      w->RunSearch();
      win.push_back(msSince(t));
      eng.push_back(engineCount(w->SqlText, &n));
      t.restart();
      w->RunSearch();
      rep.push_back(msSince(t));
    }
    searchWin.push_back(median(win));
    searchRepeat.push_back(median(rep));
    searchHeld.push_back(median(eng));
    searchCount.push_back(n);
  }
  closeWindow(w);
  // "alone": the table as the engine keeps it for a while after its last query closed; "cold":
  // nothing kept, the file mapped afresh.
  for (size_t k = 0; k < statements.size(); ++k) {
    std::vector<double> eng, cold;
    int n = 0;
    for (int i = 0; i < runs; ++i) eng.push_back(engineCount(statements[k], &n));
    for (int i = 0; i < runs; ++i) {
      dbe::trimKeptTables(true);
      cold.push_back(engineCount(statements[k], &n));
    }
    const double a = searchWin[k], held = searchHeld[k], alone = median(eng);
    std::printf("search %-28s %8d rec: RunSearch %7.1f ms; engine open+count held %6.1f ms (x%.2f), alone %6.1f ms (x%.2f), cold %6.1f ms; aim <= 1.3; repeated %.1f ms\n",
                searches[k].label, searchCount[k], a, held, a / held, alone, a / alone, median(cold),
                searchRepeat[k]);
  }

  // Bulk delete plus its search vs the engine's own DELETE, each on a fresh copy.
  {
    const QString copy = QStringLiteral("zapbench.dbf");
    const QString field = QStringLiteral("NOTE"), key = QStringLiteral("cliente storico");
    std::vector<double> win, eng;
    int deleted = 0, left = -1;
    for (int i = 0; i < runs; ++i) {
      // The copy replaces the last one: closing a table on a deleted file frees its cached
      // pages, which belongs to neither side.
      dbe::trimKeptTables(true);
      if (!copyTable(big, copy)) return 1;
      w = openWindow(&frame, copy);
      setSearch(w, field, key, true);
      w->RunSearch();
      const int found = w->FoundedRecsLabel->text().toInt();
      QElapsedTimer t;
      t.start();
      w->BtnZapClick();
      win.push_back(msSince(t));
      left = w->FoundedRecsLabel->text().toInt();
      closeWindow(w);
      dbe::trimKeptTables(true);
      if (!copyTable(big, copy)) return 1;
      eng.push_back(engineExec(QStringLiteral("DELETE FROM \"%1\" WHERE NOTE = \"%2\"").arg(copy, key),
                               &deleted));
      if (found != deleted) std::fprintf(stderr, "found %d, engine deleted %d\n", found, deleted);
    }
    QFile::remove(g_dir + copy);
    const double a = median(win), b = median(eng);
    std::printf("bulk delete of %d records + search: %8.1f ms, engine DELETE %8.1f ms, ratio %.2f (aim <= 2); found after: %d\n",
                deleted, a, b, a / b, left);
  }

  // AsString of every field of every record, as the grid and the report of old asked for them.
  {
    engine::TQuery q;
    q.DatabaseName = g_dir;
    q.SQL() << QStringLiteral("SELECT * FROM \"%1\"").arg(rep);
    q.Open();
    std::vector<double> ns;
    qint64 chars = 0;
    for (int i = 0; i < runs; ++i) {
      QElapsedTimer t;
      t.start();
      chars = 0;
      for (q.First(); !q.Eof(); q.Next())
        for (int f = 0; f < q.FieldCount(); ++f) chars += q.Fields(f)->AsString().size();
      ns.push_back(double(t.nsecsElapsed()) / (double(q.RecordCount()) * q.FieldCount()));
    }
    std::printf("AsString: %.3f us per value (%d records x %d fields, %lld characters)\n",
                median(ns) / 1e3, q.RecordCount(), q.FieldCount(), static_cast<long long>(chars));
  }

  // Report of every field to a file.
  {
    const QString out = g_dir + QStringLiteral("report.txt");
    platform::setPortResolver([&](const QString&) { return platform::PortTarget{out, true}; });
    w = openWindow(&frame, rep);
    std::vector<double> mbs, ms;
    qint64 bytes = 0;
    for (int i = 0; i < runs + 1; ++i) {
      QFile::remove(out);  // truncating the last run's file would be timed as well
      QElapsedTimer t;
      t.start();
      w->StampaBtnClick();
      const double el = msSince(t);
      bytes = QFileInfo(out).size();
      if (i == 0) continue;  // warm
      ms.push_back(el);
      mbs.push_back(bytes / 1e6 / (el / 1e3));
    }
    std::printf("report of %s records, all fields: %lld bytes in %.1f ms = %.1f MB/s (aim >= 50)\n",
                qPrintable(w->FoundedRecsLabel->text()), static_cast<long long>(bytes), median(ms),
                median(mbs));
    closeWindow(w);
    QFile::remove(out);
  }
  return 0;
}
