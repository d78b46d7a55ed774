// Engine benchmarks on one big DBF, each figure next to its peer measured in the same run:
//   bench_engine DIR TABLE.dbf [SQLITE.db] [--runs N]
// Peers: the C loop over the mapped file (cloop.c), SQLite on the same rows (in-process, no
// index), both warm. Prints medians in milliseconds and the ratios the aims speak of.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cloop.h"
#include "engine/Query.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts its own copy, so the caller's list keeps its order, and takes the middle value: of 7
// timings the one at index 3, of 8 the one at index 4, the upper of the two middle ones. The list
// must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Calls `f` runs + 1 times and leaves the first call out of the figures, so that first-touch costs
// such as page faults are not timed. Callers capture their count by reference and afterwards see
// the one from the last run.
double timeIt(int runs, const std::function<void()>& f) {
  f();  // warm
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  return median(t);
}

// Anonymous resident memory in kB, from Linux's procfs. Pages of a mapped file are counted under
// another heading there, which lets main tell a result's own memory from the table's. atol skips
// the blanks after the colon and stops at the unit; without the line the answer is 0.
long rssAnonKb() {
  std::ifstream s("/proc/self/status");
  std::string line;
  while (std::getline(s, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  return 0;
}

// Builds a new query on each call, so a timing of it takes in the open, the count and the close.
int engineCount(const QString& dir, const QString& sql, bool live = false) {
  engine::TQuery q;
  q.DatabaseName = dir;
  q.SQL().append(sql);
  q.RequestLive = live;
  q.Open();
  int n = q.RecordCount();
  q.Close();
  return n;
}

// Steps through every row instead of asking for COUNT(*), so that SQLite has to deliver the rows
// themselves. A statement that cannot be prepared gives -1, which main's final check takes as no
// count to compare.
long sqliteCount(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    return -1;
  }
  long n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) ++n;
  sqlite3_finalize(st);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_engine DIR TABLE.dbf [SQLITE.db] [--runs N]\n");
    return 2;
  }
  QString dir = QString::fromLocal8Bit(argv[1]);
  QString table = QString::fromLocal8Bit(argv[2]);
  const char* sqlitePath = nullptr;
  int runs = 7;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else
      sqlitePath = argv[i];
  }
  std::string path = (dir + "/" + table).toStdString();
  MappedDbf m;
  if (!m.open(path.c_str())) {
    std::perror(path.c_str());
    return 1;
  }
  uint32_t off = 0, len = 0;
  m.field("COGNOME", off, len);
  QString from = "SELECT * FROM \"" + table + "\"";

  // Memory beyond the mapped file: anonymous memory held by an open result, per row. Measured
  // first, while the heap holds nothing freed that a result could reuse unseen.
  long before = rssAnonKb();
  double bytesPerRow = 0;
  {
    engine::TQuery q;
    q.DatabaseName = dir;
    q.SQL().append(from + " ORDER BY CITTA");
    q.Open();
    long after = rssAnonKb();
    // Growth of 4000 kB over 1,000,000 rows gives 4000 * 1024 / 1,000,000 = 4.1 bytes a row. `q`
    // is still open at the second reading, so its result is counted; no rows give 0 instead of a
    // division by zero.
    bytesPerRow = q.RecordCount() ? double(after - before) * 1024.0 / q.RecordCount() : 0;
  }

  size_t nExact = 0, nPrefix = 0;
  double cExact = timeIt(runs, [&] { nExact = cloopCount(m, off, len, "Rossi", false); });
  double cPrefix = timeIt(runs, [&] { nPrefix = cloopCount(m, off, len, "Ma", true); });

  int eCount = 0, eExact = 0, ePrefix = 0, eOrder = 0;
  double tOpen = timeIt(runs, [&] { eCount = engineCount(dir, from); });
  double tExact = timeIt(runs, [&] { eExact = engineCount(dir, from + " WHERE COGNOME = \"Rossi\""); });
  double tExactLive =
      timeIt(runs, [&] { engineCount(dir, from + " WHERE COGNOME = \"Rossi\"", true); });
  double tPrefix = timeIt(runs, [&] { ePrefix = engineCount(dir, from + " WHERE COGNOME LIKE \"Ma%\""); });
  QString orderSql = from + " WHERE COGNOME LIKE \"Ma%\" ORDER BY CITTA";
  double tOrder = timeIt(runs, [&] { eOrder = engineCount(dir, orderSql); });

  double tSqlite = -1;
  long sCount = -1;
  if (sqlitePath) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(sqlitePath, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      // The connection is opened once, outside the timing: a run covers preparing, stepping and
      // finalizing. The rows must be in a table named `big`.
      tSqlite = timeIt(runs, [&] {
        sCount = sqliteCount(db, "SELECT * FROM big WHERE COGNOME LIKE 'Ma%' ORDER BY CITTA");
      });
    }
    // Also needed after a failed open, since SQLite normally hands back a handle then too.
    sqlite3_close(db);
  }

  std::printf("records %u, runs %d (median ms)\n", m.count, runs);
  std::printf("%-34s %10s %10s %8s\n", "measure", "engine", "peer", "ratio");
  auto row = [](const char* what, double e, double p) {
    std::printf("%-34s %10.2f %10.2f %8.2f\n", what, e, p, p > 0 ? e / p : 0);
  };
  row("open+count vs C loop (exact)", tOpen, cExact);
  row("exact search vs C loop", tExact, cExact);
  row("exact search, live vs C loop", tExactLive, cExact);
  row("prefix search vs C loop", tPrefix, cPrefix);
  if (tSqlite >= 0) row("prefix + ORDER BY vs sqlite3", tOrder, tSqlite);
  else row("prefix + ORDER BY (no sqlite db)", tOrder, 0);
  std::printf("memory beyond the mapped file: %.1f bytes per result row\n", bytesPerRow);
  std::printf("rows: count %d, exact %d (C %zu), prefix %d (C %zu), ordered %d (sqlite %ld)\n",
              eCount, eExact, nExact, ePrefix, nPrefix, eOrder, sCount);
  // The timings mean something only if both sides found the same rows. A negative sCount means
  // there is no SQLite count, so that test is passed over; the exit status carries the verdict to
  // a calling script.
  bool agree = size_t(eExact) == nExact && size_t(ePrefix) == nPrefix &&
               (sCount < 0 || sCount == eOrder);
  if (!agree) std::printf("MISMATCH between engine and peers\n");
  m.close();
  return agree ? 0 : 1;
}
