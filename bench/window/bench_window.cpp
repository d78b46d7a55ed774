// Table window on the offscreen platform: open to first painted rows for a big and a small
// table against the engine's own open+count, a jump to the last record with its repaint, and the
// memory the window needs per row beyond the mapped file.
//   bench_window DIR BIG.dbf SMALL.dbf [RUNS]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QMdiArea>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/DBNavigator.h"
#include "platform/Screen.h"
#include "tables/Arcunit.h"

namespace {

QString g_dir;

// Anonymous resident memory of the process, in bytes (file mappings are not counted).
long long rssAnon() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("RssAnon:")) return line.mid(8).trimmed().split(' ').value(0).toLongLong() * 1024;
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
};

// What the main window's Open command does after the dialog, up to the first painted rows.
double g_initMs = 0;  // InitTable's share of the last openWindow

tables::TArcForm* openWindow(QMainWindow* frame, const QString& table, double* ms) {
  PaintWatch watch;
  QElapsedTimer t;
  t.start();
  auto* w = new tables::TArcForm(frame);
  w->DBGrid1->viewport()->installEventFilter(&watch);
  w->Query1->DatabaseName = g_dir;
  w->TableName = table;
  w->setWindowTitle(table);
  QElapsedTimer ti;
  ti.start();
  w->InitTable();
  g_initMs = ti.nsecsElapsed() / 1e6;
  w->show();
  while (!watch.painted) QCoreApplication::processEvents();
  *ms = t.nsecsElapsed() / 1e6;
  w->DBGrid1->viewport()->removeEventFilter(&watch);
  return w;
}

void closeWindow(tables::TArcForm* w) {
  w->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

double engineOpenCount(const QString& table, int* count) {
  QElapsedTimer t;
  t.start();
  engine::TQuery q;
  q.DatabaseName = g_dir;
  q.SQL() = QStringList{QStringLiteral("SELECT * FROM \"") + table + QLatin1Char('"')};
  q.RequestLive = true;
  q.Open();
  *count = q.RecordCount();
  const double ms = t.nsecsElapsed() / 1e6;
  q.Close();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::GuardedApplication app(argc, argv);
  platform::Application application;
  platform::Screen screen;
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_window DIR BIG.dbf SMALL.dbf [RUNS]\n");
    return 2;
  }
  g_dir = QString::fromLocal8Bit(argv[1]);
  if (!g_dir.endsWith(QLatin1Char('/'))) g_dir += QLatin1Char('/');
  const QString big = QString::fromLocal8Bit(argv[2]), small = QString::fromLocal8Bit(argv[3]);
  const int runs = argc > 4 ? std::atoi(argv[4]) : 7;

  QMainWindow frame;
  auto* area = new QMdiArea(&frame);
  frame.setCentralWidget(area);
  frame.resize(1024, 768);
  frame.show();
  QCoreApplication::processEvents();

  // Warm Qt's lazy initialisations with the small table, and the page cache with a read of the
  // big file, before memory is measured; freed memory would hide growth measured later.
  int rows = 0, smallRows = 0;
  double ms;
  closeWindow(openWindow(&frame, small, &ms));
  {
    QFile f(g_dir + big);
    if (f.open(QIODevice::ReadOnly))
      while (!f.read(1 << 20).isEmpty()) {
      }
  }

  // Memory: anonymous memory grown by a window on the big table, shown, at its last record.
  const long long before = rssAnon();
  tables::TArcForm* w = openWindow(&frame, big, &ms);
  w->DBNavigator->BtnClick(platform::TDBNavigator::nbLast);
  w->DBGrid1->viewport()->repaint();
  QCoreApplication::processEvents();
  const long long after = rssAnon();
  const long long decoded = w->DBGrid1->queryModel()->rowsDecoded();
  closeWindow(w);
  engineOpenCount(big, &rows);

  std::vector<double> engineBig, winBig, winSmall, jump, initBig;
  for (int i = 0; i < runs; ++i) {
    engineBig.push_back(engineOpenCount(big, &rows));
    engineOpenCount(small, &smallRows);
    w = openWindow(&frame, small, &ms);
    winSmall.push_back(ms);
    closeWindow(w);
    w = openWindow(&frame, big, &ms);
    winBig.push_back(ms);
    initBig.push_back(g_initMs);
    // Jump to the last record through the navigator, and the repaint that shows it.
    QElapsedTimer t;
    t.start();
    w->DBNavigator->BtnClick(platform::TDBNavigator::nbLast);
    w->DBGrid1->viewport()->repaint();
    jump.push_back(t.nsecsElapsed() / 1e6);
    if (w->DBGrid1->currentRecord() != rows - 1) std::fprintf(stderr, "jump missed the end\n");
    w->DBNavigator->BtnClick(platform::TDBNavigator::nbFirst);
    closeWindow(w);
  }

  const double eb = median(engineBig), wb = median(winBig), ws = median(winSmall),
               jl = median(jump);
  std::printf("rows %d (small table %d), median of %d runs\n", rows, smallRows, runs);
  std::printf("engine open+count, big:            %8.1f ms\n", eb);
  std::printf("window open to painted rows, big:  %8.1f ms\n", wb);
  std::printf("  of which InitTable, big:          %8.1f ms\n", median(initBig));
  std::printf("window open to painted rows, small:%8.1f ms\n", ws);
  std::printf("budget small + 1.2 x engine:       %8.1f ms  -> big/budget = %.2f (aim <= 1)\n",
              ws + 1.2 * eb, wb / (ws + 1.2 * eb));
  std::printf("window cost beyond engine, big:    %8.1f ms (small window %.1f ms)\n", wb - eb, ws);
  std::printf("jump to last + repaint:            %8.2f ms (aim <= 50)\n", jl);
  std::printf("anonymous memory per row:          %8.2f bytes (aim <= 16; %lld rows decoded)\n",
              double(after - before) / std::max(1, rows), decoded);
  return 0;
}
