// Paradox benchmarks on generated tables, each engine figure next to its peer in the same run
// (page cache warm, medians):
//   bench_paradox gen FILE N      write an N-record table with pxlib
//   bench_paradox run FILE [RUNS] time the engine against the C loop and the pxlib walk
//   bench_paradox genkeyed FILE N an N-record table keyed on ID, with its .PX (pxlib)
//   bench_paradox writes FILE [RUNS]  a one-record edit and a bulk DELETE of 10 % on copies of a
//                                 keyed table (the figures to hold against an older build)
// Aims: open+count, exact and prefix search within 2x of the C loop; a full scan at least 5x
// faster than the pxlib walk; at most 16 bytes a result row beyond the mapped file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dbengine/Value.h"
#include "dbengine/paradox/ParadoxTable.h"
#include "dbengine/sql/Sql.h"
#include "px_peers.h"
#if __has_include("dbengine/io/FaultFs.h")
#include "dbengine/io/FaultFs.h"
#define BENCH_COUNTS_SYNCS 1
#endif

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

std::string withExt(const std::string& db, const char* ext) {
  return db.substr(0, db.find_last_of('.')) + ext;
}

void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
}

// What the syncs alone cost on this file system: `bytes` freshly written to a file (none: one
// small overwrite), then only the sync timed. Median of `runs`.
double syncOf(const std::string& dir, uint64_t bytes, int runs) {
  std::string p = dir + "/sync-floor-probe";
  std::string chunk(1 << 20, 's');
  std::vector<double> t;
  for (int r = 0; r < runs; ++r) {
    int fd = ::open(p.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    if (fd < 0) return 0;
    if (bytes == 0) {
      (void)!::pwrite(fd, chunk.data(), 4096, 0);
      ::fdatasync(fd);
      (void)!::pwrite(fd, chunk.data(), 100, 0);
    }
    for (uint64_t at = 0; at < bytes; at += chunk.size())
      (void)!::pwrite(fd, chunk.data(), size_t(std::min<uint64_t>(chunk.size(), bytes - at)), off_t(at));
    auto a = Clock::now();
    ::fdatasync(fd);
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    ::close(fd);
    ::unlink(p.c_str());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Writes on copies of a keyed table: the edit of one non-key field of one record, and the
// deletion of every tenth record in one change. Medians; every delete starts from a fresh copy.
int writes(const std::string& master, int runs) {
  std::string db = withExt(master, "-work.db"), px = withExt(master, "-work.px");
  auto fresh = [&] {
    copyFile(master, db);
    copyFile(withExt(master, ".px"), px);
  };
  fresh();
  double edit;
  uint32_t n;
  {
    auto t = dbe::px::openParadox(db);
    n = t->liveCount();
    dbe::RecNo r = t->naturalOrder()[n / 2];
    int i = 0;
    edit = timeIt(std::max(runs, 25), [&] {
      t->update(r, t->recordBytes(r), {{3, dbe::Value::real(1000.0 + (++i % 7))}});
    });
  }
  size_t editSyncs = 0, delSyncs = 0;
  uint64_t delJournal = 0, delChanged = 0;
#ifdef BENCH_COUNTS_SYNCS
  {
    // Syncs of one edit and of one bulk delete (file and folder syncs, through the engine's
    // file layer), and the bytes of the journal against the bytes the change writes.
    uint64_t journal = 0, table = 0;
    size_t syncs = 0;
    auto report = [&](const char* what, const dbe::io::FaultFs& f) {
      journal = table = 0;
      for (const dbe::io::LogEntry& e : f.log()) {
        if (e.op != dbe::io::Op::Write) continue;
        bool j = e.path.size() > 8 && e.path.compare(e.path.size() - 8, 8, "-journal") == 0;
        (j ? journal : table) += e.bytes.size();
      }
      syncs = f.syncCount();
      std::printf("%-28s %zu syncs, journal %llu bytes for %llu bytes changed\n", what, syncs,
                  (unsigned long long)journal, (unsigned long long)table);
    };
    dbe::io::FaultFs counting;
    dbe::io::ScopedFileSystem use(counting);
    {
      auto t = dbe::px::openParadox(db);
      dbe::RecNo r = t->naturalOrder()[n / 3];
      counting.clearLog();
      t->update(r, t->recordBytes(r), {{3, dbe::Value::real(4.5)}});
      report("one edit (first commit)", counting);
      counting.clearLog();
      t->update(r, t->recordBytes(r), {{3, dbe::Value::real(5.5)}});
      report("one edit (journal kept)", counting);
      editSyncs = syncs;
    }
    fresh();
    {
      auto t = dbe::px::openParadox(db);
      std::vector<dbe::RecNo> order = t->naturalOrder(), gone;
      for (size_t j = 0; j < order.size(); j += 10) gone.push_back(order[j]);
      counting.clearLog();
      t->remove(gone);
      report("delete 10 %", counting);
      delJournal = journal;
      delChanged = table;
      delSyncs = syncs;
    }
  }
#endif
  // Inserts at the end of the key order (each after the last), one change each.
  double ins;
  {
    fresh();
    auto t = dbe::px::openParadox(db);
    int64_t next = int64_t(n) + 1000;
    ins = timeIt(std::max(runs, 25), [&] {
      t->insert({{0, dbe::Value::integer(++next)}, {1, dbe::Value::string("bench")}});
    });
  }
  std::vector<double> del;
  for (int k = 0; k < runs; ++k) {
    fresh();
    auto t = dbe::px::openParadox(db);
    std::vector<dbe::RecNo> order = t->naturalOrder(), gone;
    for (size_t j = 0; j < order.size(); j += 10) gone.push_back(order[j]);
    auto a = Clock::now();
    t->remove(gone);
    del.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    if (t->liveCount() != n - gone.size()) {
      std::fprintf(stderr, "delete left %u records\n", t->liveCount());
      return 1;
    }
  }
  std::sort(del.begin(), del.end());
  std::printf("== writes on %s: %u records keyed (median of %d)\n", master.c_str(), n, runs);
  std::printf("%-28s %9.3f ms\n", "edit one record", edit);
  std::printf("%-28s %9.3f ms\n", "insert one record", ins);
  std::printf("%-28s %9.2f ms\n", "delete 10 % in one change", del[del.size() / 2]);
  if (editSyncs) {
    // The floor no durable writer goes below: its syncs, each of what it wrote (the journal, then
    // the changed bytes; the remaining syncs small). The old writer made none.
    std::string dir = db.substr(0, db.find_last_of('/') + 1) + ".";
    double one = syncOf(dir, 0, 15);
    double delFloor = syncOf(dir, delJournal, 3) + syncOf(dir, delChanged, 3) +
                      double(delSyncs > 2 ? delSyncs - 2 : 0) * one;
    std::printf("%-28s edit %.3f ms (%zu syncs of %.3f ms), delete %.2f ms\n", "sync floor",
                double(editSyncs) * one, editSyncs, one, delFloor);
    std::printf("%-28s edit %9.3f ms   delete %9.2f ms\n", "less the sync floor",
                std::max(0.0, edit - double(editSyncs) * one), std::max(0.0, del[del.size() / 2] - delFloor));
  }
  std::remove(db.c_str());
  std::remove(px.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && !std::strcmp(argv[1], "gen")) return px_gen(argv[2], std::atol(argv[3]));
  if (argc >= 4 && !std::strcmp(argv[1], "genkeyed"))
    return px_gen_keyed(argv[2], withExt(argv[2], ".px").c_str(), std::atol(argv[3]));
  if (argc >= 3 && !std::strcmp(argv[1], "writes"))
    return writes(argv[2], argc > 3 ? std::atoi(argv[3]) : 7);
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
  auto exact =
      dbe::sql::prepare("SELECT * FROM \"" + file + "\" WHERE NAME = \"" + key + "\"", dir);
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
  if (eValues != pValues)
    std::fprintf(stderr, "note: values engine %ld, pxlib %ld\n", eValues, pValues);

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
  std::printf("%-28s %zu rows, %.1f bytes a row beyond the mapped file (RssAnon)\n",
              "result of all rows", res.size(),
              res.empty() ? 0.0 : double(after - before) * 1024.0 / double(res.size()));
  std::printf("pxlib walk / engine scan = %.1f (aim >= 5); hits exact %ld prefix %ld\n",
              tpScan / teScan, cExact, cPrefix);
  px_unmap(&m);
  return 0;
}
