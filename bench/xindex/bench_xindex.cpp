// Seeks through a CDX tag against a scan of the same records, on a generated table:
//   bench_xindex [RECORDS] [--runs N]        (default 10^6 records, 7 runs)
// The CDX is the structural index of fixtures-index/cdx-people with its NAME and AMOUNT tags
// rebuilt over the generated records (the other tags emptied). Records live in memory, so the
// scan is the cheapest one possible: a byte compare of the field in every record.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/dbase/index/IndexFile.h"
#include "dbengine/dbase/index/Maintain.h"

using namespace dbe::xidx;
using Clock = std::chrono::steady_clock;

namespace {

// Takes its vector by value, so sorting leaves the caller's samples in order. It needs at least
// one sample: 7 give the fourth smallest, and an even count gives the upper of the two middle ones
// (index 2 of 4).
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Calls f once untimed to warm the caches, then takes the median of the timed calls in
// milliseconds. f therefore runs runs + 1 times, and whatever it accumulates outside itself must
// allow for that.
double timeIt(int runs, const std::function<void()>& f) {
  f();
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  return median(t);
}

struct Table : RecordSource {
  RecordLayout layout;
  std::vector<std::string> recs;
  uint32_t count() const override { return uint32_t(recs.size()); }
  // Record numbers start at 1, so r must lie in 1..count(); record 1 is recs[0].
  std::string record(uint32_t r) const override { return recs[r - 1]; }
};

}  // namespace

int main(int argc, char** argv) {
  uint32_t n = 1000000;
  int runs = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else n = uint32_t(std::atol(argv[i]));
  }
  // people.dbf: NAME C(20), CITY C(15), BORN D, AMOUNT N(10,2), QTY N(4)
  Table t;
  // Byte 0 of a record is its deletion mark, so fields start at 1: NAME 1, CITY 21, BORN 36,
  // AMOUNT 44, QTY 54, which makes the record length 58.
  uint32_t off = 1;
  for (auto [name, type, len, dec] : {std::tuple{"NAME", 'C', 20u, 0u}, {"CITY", 'C', 15u, 0u}, {"BORN", 'D', 8u, 0u},
                                      {"AMOUNT", 'N', 10u, 2u}, {"QTY", 'N', 4u, 0u}}) {
    FieldDesc f;
    f.name = name;
    f.type = type;
    f.length = len;
    f.decimals = dec;
    f.offset = off;
    off += len;
    t.layout.fields.push_back(f);
  }
  t.layout.recordLength = off;
  static const char* surnames[] = {"Rossi", "Bianchi", "Martin", "Muller", "Smith", "Garcia", "Novak", "Jensen",
                                   "Dubois", "Kowalski", "Silva", "Nagy", "Horvat", "Popescu", "Ivanov", "Berg"};
  // The fixed seed lets repeated runs of one build with the same arguments work on the same
  // records and probes.
  std::mt19937 rng(7);
  t.recs.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Starting from spaces marks the record as live, pads NAME and leaves the fields not filled
    // below blank.
    std::string r(off, ' ');
    char name[32];
    // Numbers run from 0 to n / 2, so names can repeat and a seek may have several entries to
    // walk. Even ten digits after the longest surname make 19 characters, which fit the 20 of
    // NAME.
    std::snprintf(name, sizeof name, "%s %06u", surnames[rng() % 16], unsigned(rng() % (n / 2 + 1)));
    std::memcpy(&r[1], name, std::strlen(name));
    char amt[16];
    // The cast to int comes before the subtraction so that amounts can be negative. They span
    // -10000.00 to 9999.99, at most 9 characters, so the text is exactly 10 wide.
    std::snprintf(amt, sizeof amt, "%10.2f", double(int(rng() % 2000000) - 1000000) / 100.0);
    std::memcpy(&r[t.layout.fields[3].offset], amt, 10);
    t.recs.push_back(std::move(r));
  }
  std::ifstream in(std::string(TABRIX_FIXTURES_INDEX) + "/cdx-people/people.cdx", std::ios::binary);
  MemoryStore store(std::string(std::istreambuf_iterator<char>(in), {}));
  // A file that could not be opened also reads as an empty string, so this test covers it.
  if (store.size() == 0) {
    std::fprintf(stderr, "fixtures-index/cdx-people/people.cdx not found\n");
    return 1;
  }
  auto file = IndexFile::open(IndexFormat::Cdx, store, "people.cdx", t.layout);
  auto b0 = Clock::now();
  // Tags that are not rebuilt are emptied, since their entries would describe the fixture's
  // records and not the generated ones.
  for (Tag* tag : file->tags()) {
    if (tag->info().name == "NAME" || tag->info().name == "AMOUNT" || tag->info().name == "LIVENAME")
      rebuildTag(*tag, t);
    else tag->clear();
  }
  double buildMs = std::chrono::duration<double, std::milli>(Clock::now() - b0).count();
  Tag& name = *file->tag("NAME");
  std::printf("%u records; CDX %.1f MB, NAME tree %d levels, NAME, AMOUNT and LIVENAME built in %.0f ms\n", n,
              double(store.size()) / 1e6, name.depth(), buildMs);

  const FieldDesc& nf = t.layout.fields[0];
  std::vector<std::string> probes;
  // Probes are whole, space-padded fields of existing records, so each has at least one match.
  for (int i = 0; i < 200; ++i) probes.push_back(t.recs[rng() % n].substr(nf.offset, nf.length));
  // Collects results from the timed code and feeds the exit status, so the compiler cannot drop
  // the work as unused.
  size_t sink = 0;
  double seek = timeIt(runs, [&] {
    for (const std::string& k : probes)
      name.seek(k, false, [&](const Entry& e) {
        // Entries with an equal key follow one another, so the first different key ends the walk.
        if (e.key != k) return false;
        sink += e.recno;
        return true;
      });
  }) / double(probes.size());
  // One run scans for a single key, matching the per-probe seek time. It goes on after a match
  // because names can repeat.
  double scan = timeIt(runs, [&] {
    const std::string& k = probes[sink % probes.size()];
    for (uint32_t r = 0; r < n; ++r)
      if (std::memcmp(t.recs[r].data() + nf.offset, k.data(), nf.length) == 0) sink += r;
  });
  std::printf("exact search: seek %.4f ms, scan %.2f ms, scan/seek = %.0f\n", seek, scan, scan / seek);

  // prefixes that about 1/16 ("Martin") and 1/80 ("Martin 0") of the names carry
  for (std::string prefix : {"Martin", "Martin 0"}) {
    size_t hits = 0;
    double pseek = timeIt(runs, [&] {
      // Reset on each call, or the hits of all the runs would add up.
      hits = 0;
      name.seek(prefix, true, [&](const Entry& e) {
        if (e.key.compare(0, prefix.size(), prefix) != 0) return false;
        ++hits;
        return true;
      });
    });
    double pscan = timeIt(runs, [&] {
      size_t h = 0;
      for (uint32_t r = 0; r < n; ++r)
        if (std::memcmp(t.recs[r].data() + nf.offset, prefix.data(), prefix.size()) == 0) ++h;
      sink += h;
    });
    std::printf("prefix \"%s\" (%.1f %% of the records): seek+walk %.2f ms, scan %.2f ms, scan/seek = %.1f\n",
                prefix.c_str(), 100.0 * double(hits) / n, pseek, pscan, pscan / pseek);
  }

  // one record appended and both tags kept in step, planned into an overlay
  double ins = timeIt(runs, [&] {
    // Changes go to a fresh overlay, so every run starts from the same built index.
    OverlayStore ov(store);
    auto f2 = IndexFile::open(IndexFormat::Cdx, ov, "people.cdx", t.layout);
    std::string r = t.recs[rng() % n];
    // The new record takes the number after the last one; the null before-image below marks it as
    // an insert.
    RecordRef ref{r, n + 1};
    for (const char* tn : {"NAME", "AMOUNT"}) applyToTag(*f2->tag(tn), nullptr, ref, t);
    sink += ov.writes().size();
  });
  std::printf("insert into two tags (planned, incl. opening the file): %.3f ms\n", ins);
  // bulk delete of 10 %: every deletion mark taken out of the FOR .NOT.DELETED() tag
  std::vector<uint32_t> victims;
  // Takes records 1, 11, 21 and so on: 100000 of 10^6.
  for (uint32_t r = 1; r <= n; r += 10) victims.push_back(r);
  // A third of the runs, at least one: 7 give 2 timed passes after the warm-up.
  double bulk = timeIt(std::max(1, runs / 3), [&] {
    OverlayStore ov(store);
    auto f2 = IndexFile::open(IndexFormat::Cdx, ov, "people.cdx", t.layout);
    Tag& live = *f2->tag("LIVENAME");
    for (uint32_t r : victims) {
      std::string before = t.recs[r - 1], after = before;
      // Only the mark in byte 0 differs between the two images, and the table's own record stays
      // unmarked for the next run.
      after[0] = '*';
      RecordRef b{before, r};
      applyToTag(live, &b, RecordRef{after, r}, t);
    }
    sink += ov.writes().size();
  });
  std::printf("deletion marks on 10 %% (%zu records) kept in the FOR .NOT.DELETED() tag: %.0f ms (%.1f us each)\n",
              victims.size(), bulk, 1000.0 * bulk / double(victims.size()));

  // One timed run still means two checks, counting the warm-up.
  double full = timeIt(1, [&] { sink += checkTag(name, t, true).size(); });
  std::printf("full check of the NAME tag against the table: %.0f ms (%.0f in-memory scans)\n", full, full / scan);
  return sink == 42 ? 1 : 0;
}
