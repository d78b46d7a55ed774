// Write figures of the dBASE engine on a big table: a one-record edit of a held table, and a
// bulk delete of 10 % of the records (the first tenth, and every tenth record), each a median
// of several runs. Built from this tree and from an older one by run.sh, so that both are timed
// in one run on the same files.
//   bench_writes DIR TABLE.dbf [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dbengine/Table.h"
#include "dbengine/dbase/DbfTable.h"
#if __has_include("dbengine/io/FaultFs.h")
#include "dbengine/io/Commit.h"
#include "dbengine/io/FaultFs.h"
#define HAVE_IO 1
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
int fieldIndex(const dbe::Table& t, const char* name) {
  for (size_t k = 0; k < t.fields().size(); ++k)
    if (t.fields()[k].name == name) return int(k);
  std::fprintf(stderr, "no field %s\n", name);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_writes DIR TABLE.dbf [RUNS]\n");
    return 2;
  }
  const fs::path dir = argv[1], src = dir / argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
  const fs::path work = dir / "writes.dbf";
  try {
    // One-record edit of a held table, on records spread over the file.
    fs::copy_file(src, work, fs::copy_options::overwrite_existing);
    std::vector<double> edit;
    {
      auto t = dbe::dbf::openDbf(work.string());
      const int note = fieldIndex(*t, "NOTE");
      const dbe::RecNo n = t->slotCount();
      for (int i = 0; i <= runs; ++i) {
        dbe::RecNo r = dbe::RecNo((uint64_t(i) * 7919 * 127) % n);
        auto t0 = Clock::now();
        t->update(r, t->recordBytes(r), {{note, dbe::Value::string("edit " + std::to_string(i))}});
        if (i > 0) edit.push_back(ms(Clock::now() - t0));  // the first warms the caches
      }
    }
    int syncs = -1, laterSyncs = -1;
    std::string journal = "n/a";
#ifdef HAVE_IO
    // Syncs and journal bytes of one edit and of one bulk delete, counted apart from the timing.
    auto journalBytes = [](const dbe::io::FaultFs& f) {
      uint64_t n = 0;
      for (const auto& e : f.log())
        if (e.op == dbe::io::Op::Write && e.path.size() > 8 &&
            e.path.compare(e.path.size() - 8, 8, "-journal") == 0)
          n += e.bytes.size();
      return n;
    };
    uint64_t deleteJournal = 0;
    size_t deleted = 0;
    {
      dbe::io::FaultFs faults;
      dbe::io::ScopedFileSystem use(faults);
      auto t = dbe::dbf::openDbf(work.string());
      faults.clearLog();
      t->update(5, t->recordBytes(5), {{fieldIndex(*t, "NOTE"), dbe::Value::string("counted")}});
      syncs = int(faults.syncCount());
      // The first write of a holder makes the journal; the ones after reuse it.
      faults.clearLog();
      t->update(6, t->recordBytes(6), {{fieldIndex(*t, "NOTE"), dbe::Value::string("again")}});
      laterSyncs = int(faults.syncCount());
      journal = std::to_string(journalBytes(faults)) + " bytes";
      std::vector<dbe::RecNo> list;
      for (dbe::RecNo r = 0; r < t->slotCount(); ++r)
        if (r % 10 == 3) list.push_back(r);
      faults.clearLog();
      t->remove(list);
      deleteJournal = journalBytes(faults);
      deleted = list.size();
    }
#endif
    std::printf("edit of one record: %.3f ms median of %d (syncs %s first, %s after; journal %s)\n",
                median(edit), runs, syncs < 0 ? "n/a" : std::to_string(syncs).c_str(),
                laterSyncs < 0 ? "n/a" : std::to_string(laterSyncs).c_str(), journal.c_str());
#ifdef HAVE_IO
    std::printf("journal of a delete of every tenth record: %llu bytes for %zu changed bytes\n",
                (unsigned long long)deleteJournal, deleted + 3);
#endif

    // Bulk delete of 10 %: a fresh copy each run; only remove() is timed.
    for (int pattern = 0; pattern < 2; ++pattern) {
      std::vector<double> del;
      for (int i = 0; i < runs; ++i) {
        fs::copy_file(src, work, fs::copy_options::overwrite_existing);
        auto t = dbe::dbf::openDbf(work.string());
        const dbe::RecNo n = t->slotCount();
        std::vector<dbe::RecNo> list;
        for (dbe::RecNo r = 0; r < n; ++r)
          if (pattern == 0 ? r < n / 10 : r % 10 == 3) list.push_back(r);
        auto t0 = Clock::now();
        t->remove(list);
        del.push_back(ms(Clock::now() - t0));
      }
      std::printf("bulk delete of 10 %% (%s): %.1f ms median of %d\n",
                  pattern == 0 ? "the first tenth" : "every tenth record", median(del), runs);
    }
    fs::remove(work);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
