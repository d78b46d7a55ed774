// The commit journal's cost: each case changes the same bytes of a 10^6-record file (100-byte
// records) once through io::Commit and once by bare writes and one sync (the write path without
// a journal), and prints medians, their ratio, the syncs each takes and the journal's size.
//   bench_io DIR [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dbengine/io/Commit.h"
#include "dbengine/io/FaultFs.h"
#include "dbengine/io/Path.h"

using namespace dbe::io;

namespace {

// Together they make a file of 512 + 1,000,000 * 100 = 100,000,512 bytes; record r starts at
// kHeader + r * kRecLen.
constexpr uint64_t kRecords = 1000000, kRecLen = 100, kHeader = 512;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One case: pairs of file offset and bytes, applied in list order by both write paths. Repeating a
// case writes the same bytes again, so each run does the same work.
struct Change {
  const char* name;
  std::vector<std::pair<uint64_t, std::string>> writes;
};

// Times `fn` `runs` times (ms), after one warm-up.
double timeMs(int runs, const std::function<void()>& fn) {
  fn();
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto s = std::chrono::steady_clock::now();
    fn();
    t.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count());
  }
  return median(t);
}

// Builds the Commit inside the timed call, so its setting up and tearing down count as part of the
// cost. `kept` lets successive calls share one Journal; null leaves the Commit without one.
void viaCommit(const std::string& path, File& f, const Change& c, Journal* kept = nullptr) {
  Commit commit(path, kept);
  for (auto& [off, bytes] : c.writes) commit.write(f, off, bytes.data(), bytes.size());
  commit.commit();
}

// Syncs once after the last write, however many there are, so the gap to viaCommit is the price of
// the journal.
void bare(File& f, const Change& c) {
  for (auto& [off, bytes] : c.writes) f.writeAt(off, bytes.data(), bytes.size());
  f.sync();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_io DIR [RUNS]\n");
    return 2;
  }
  const std::string path = join(argv[1], "bench_io.dbf");
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  {
    // Clears the table and the journal an interrupted run may have left, so that the new file does
    // not start beside an old journal.
    std::remove(path.c_str());
    std::remove(journalPathFor(path).c_str());
    auto f = posixFs().create(path);
    // 10,000 records at a time, so 100 writes of 1,000,000 bytes fill the file. The sync
    // afterwards keeps this bulk of dirty pages out of the first measured sync.
    std::string chunk(kRecLen * 10000, ' ');
    for (uint64_t r = 0; r < kRecords; r += 10000)
      f->writeAt(kHeader + r * kRecLen, chunk.data(), chunk.size());
    f->sync();
  }
  std::vector<Change> changes;
  // Four bytes at offset 4 and record 777 at 512 + 77,700 = 78,212: 104 changed bytes in two
  // distant places.
  changes.push_back(
      {"one-record edit (header count + 1 record)",
       {{4, std::string(4, 'c')}, {kHeader + 777 * kRecLen, std::string(kRecLen, 'e')}}});
  changes.push_back({"16 KB block rewrite + header",
                     {{4, std::string(4, 'c')}, {kHeader + 40 * 16384, std::string(16384, 'b')}}});
  Change bulk{"bulk delete marks, 10 % of 10^6 records", {}};
  // Touches records 0, 10, 20 and so on, at offsets 512, 1512, 2512: 100,000 writes of one byte
  // each, many small scattered changes against the single block above.
  for (uint64_t r = 0; r < kRecords; r += 10) bulk.writes.push_back({kHeader + r * kRecLen, "*"});
  changes.push_back(std::move(bulk));

  auto f = posixFs().open(path, Mode::ReadWrite);
  // "kept": the journal file kept between commits (io::Journal), as a table's holder uses it.
  std::printf("%-44s %10s %10s %10s %7s %7s %6s %6s %6s %12s %12s\n", "change", "commit ms",
              "kept ms", "bare ms", "ratio", "kept/b", "syncs", "kept", "bare", "journal B",
              "changed B");
  for (const Change& c : changes) {
    double tc = timeMs(runs, [&] { viaCommit(path, *f, c); });
    double tk;
    {
      // Lives across all runs of this case: the warm-up call bears the cost of the first use and
      // the timed ones reuse it. The block ends it before the bare writes are timed.
      Journal kept(path);
      tk = timeMs(runs, [&] { viaCommit(path, *f, c, &kept); });
    }
    double tb = timeMs(runs, [&] { bare(*f, c); });
    FaultFs counting;
    uint64_t journal = 0, changed = 0;
    size_t syncsCommit, syncsKept, syncsBare;
    {
      // Syncs are counted in a separate, untimed pass. `f` was opened through posixFs(), so the
      // file is opened again through fs() while the counting file system is in force.
      ScopedFileSystem scope(counting);
      auto g = fs().open(path, Mode::ReadWrite);
      Commit commit(path);
      for (auto& [off, bytes] : c.writes) {
        commit.write(*g, off, bytes.data(), bytes.size());
        changed += bytes.size();
      }
      journal = commit.journalSize();
      commit.commit();
      syncsCommit = counting.syncCount();
      Journal kept(path);
      viaCommit(path, *g, c, &kept);  // the first one makes the file
      // Drops what the first commit logged, so that syncsKept covers a commit with the journal
      // file already there.
      counting.clearLog();
      viaCommit(path, *g, c, &kept);
      syncsKept = counting.syncCount();
      counting.clearLog();
      bare(*g, c);
      syncsBare = counting.syncCount();
    }
    // Both ratios divide by the bare time, commit first and then kept: 6 ms against 2 ms prints
    // 3.00. A bare time of zero prints 0.
    std::printf("%-44s %10.2f %10.2f %10.2f %7.2f %7.2f %6zu %6zu %6zu %12llu %12llu\n", c.name,
                tc, tk, tb, tb > 0 ? tc / tb : 0, tb > 0 ? tk / tb : 0, syncsCommit, syncsKept,
                syncsBare, (unsigned long long)journal, (unsigned long long)changed);
  }
  // Closes the handle before the file is removed.
  f.reset();
  std::remove(path.c_str());
  return 0;
}
