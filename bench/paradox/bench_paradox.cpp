// Paradox benchmarks on generated tables, each engine figure next to its peer in the same run
// (page cache warm, medians):
//   bench_paradox gen FILE N      write an N-record table with pxlib
//   bench_paradox run FILE [RUNS] time the engine against the C loop and the pxlib walk
// Aims: open+count, exact and prefix search within 2x of the C loop; a full scan at least 5x
// faster than the pxlib walk; at most 16 bytes a result row beyond the mapped file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dbengine/paradox/ParadoxTable.h"
#include "dbengine/sql/Sql.h"
#include "px_peers.h"

namespace {

using Clock = std::chrono::steady_clock;

double timeIt(int runs, const std::function<void()>& f) {
  f();  // warm
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

long rssAnonKb() {
  std::ifstream s("/proc/self/status");
  std::string line;
  while (std::getline(s, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  return 0;
}

void row(const char* what, double engine, double peer, const char* peerName) {
  std::printf("%-28s engine %9.2f ms   %-10s %9.2f ms   engine/peer %.2f\n", what, engine, peerName,
              peer, engine / peer);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && !std::strcmp(argv[1], "gen")) return px_gen(argv[2], std::atol(argv[3]));
  if (argc < 3 || std::strcmp(argv[1], "run")) {
    std::fprintf(stderr, "usage: bench_paradox gen FILE N | run FILE [RUNS]\n");
    return 2;
  }
  std::string path = argv[2];
  int runs = argc > 3 ? std::atoi(argv[3]) : 7;
  std::string dir = path.substr(0, path.find_last_of('/'));
  std::string file = path.substr(path.find_last_of('/') + 1);

  px_mapped m;
  if (px_map(&m, path.c_str()) != 0) return 1;
  // The exact key: the NAME of the middle record, so that the search has hits.
  std::string key;
  {
    auto t = dbe::px::openParadox(path);
    std::vector<dbe::RecNo> order = t->naturalOrder();
    if (order.empty()) return 1;
    key = t->value(order[order.size() / 2], 1).text;
  }
  // NAME is the second field: offset 4, 20 bytes.
  long cAll = 0, cExact = 0, cPrefix = 0;
  double tcCount = timeIt(runs, [&] { cAll = px_cloop(&m, 4, 20, "", 1); });
  // The same loop when it has to map (and unmap) the file itself, as an open does.
  double tcCountMap = timeIt(runs, [&] {
    px_mapped mm;
    if (px_map(&mm, path.c_str()) == 0) {
      cAll = px_cloop(&mm, 4, 20, "", 1);
      px_unmap(&mm);
    }
  });
  double tcExact = timeIt(runs, [&] { cExact = px_cloop(&m, 4, 20, key.c_str(), 0); });
  double tcPrefix = timeIt(runs, [&] { cPrefix = px_cloop(&m, 4, 20, "Ma", 1); });

  long eAll = 0, eExact = 0, ePrefix = 0;
  double teCount = timeIt(runs, [&] { eAll = dbe::px::openParadox(path)->liveCount(); });
  // Open and count without the close (the unmapping) in the time: tables kept until the end.
  double teCountOpen;
  {
    std::vector<std::shared_ptr<dbe::Table>> keep;
    teCountOpen = timeIt(runs, [&] {
      keep.push_back(dbe::px::openParadox(path));
      eAll = keep.back()->liveCount();
    });
  }
  auto exact = dbe::sql::prepare("SELECT * FROM \"" + file + "\" WHERE NAME = \"" + key + "\"", dir);
  auto prefix = dbe::sql::prepare("SELECT * FROM \"" + file + "\" WHERE NAME LIKE \"Ma%\"", dir);
  double teExact = timeIt(runs, [&] { eExact = long(dbe::sql::select(*exact).size()); });
  double tePrefix = timeIt(runs, [&] { ePrefix = long(dbe::sql::select(*prefix).size()); });
  if (eAll != cAll || eExact != cExact || ePrefix != cPrefix) {
    std::fprintf(stderr, "counts differ: all %ld/%ld exact %ld/%ld prefix %ld/%ld\n", eAll, cAll,
                 eExact, cExact, ePrefix, cPrefix);
    return 1;
  }

  auto table = dbe::px::openParadox(path);
  long eValues = 0, pValues = 0;
  double teScan = timeIt(std::max(3, runs / 2), [&] {
    eValues = 0;
    size_t nf = table->fields().size();
    for (dbe::RecNo r : table->naturalOrder())
      for (size_t f = 0; f < nf; ++f) eValues += !table->value(r, int(f)).isNull();
  });
  double tpScan = timeIt(std::max(3, runs / 2), [&] { pValues = px_walk(path.c_str()); });
  if (eValues != pValues) std::fprintf(stderr, "note: values engine %ld, pxlib %ld\n", eValues, pValues);

  // Memory of a result: every record selected.
  auto all = dbe::sql::prepare("SELECT * FROM \"" + file + "\" WHERE NAME LIKE \"%\"", dir);
  long before = rssAnonKb();
  std::vector<dbe::RecNo> res = dbe::sql::select(*all);
  long after = rssAnonKb();

  std::printf("== %s: %ld records, %u blocks of %u bytes (median of %d)\n", file.c_str(), cAll,
              m.fileBlocks, m.blockSize, runs);
  row("open + count + close", teCount, tcCount, "C loop");
  row("open + count + close", teCount, tcCountMap, "C map+loop");
  row("open + count", teCountOpen, tcCount, "C loop");
  row(("exact NAME = '" + key + "'").c_str(), teExact, tcExact, "C loop");
  row("prefix NAME LIKE 'Ma%'", tePrefix, tcPrefix, "C loop");
  row("full scan, every value", teScan, tpScan, "pxlib");
  std::printf("%-28s %zu rows, %.1f bytes a row beyond the mapped file (RssAnon)\n", "result of all rows",
              res.size(), res.empty() ? 0.0 : double(after - before) * 1024.0 / double(res.size()));
  std::printf("pxlib walk / engine scan = %.1f (aim >= 5); hits exact %ld prefix %ld\n", tpScan / teScan,
              cExact, cPrefix);
  px_unmap(&m);
  return 0;
}
