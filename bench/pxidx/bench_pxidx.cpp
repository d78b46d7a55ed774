// Index upkeep on a keyed Paradox table of N records with one maintained secondary index on a
// long integer field (C keyed, A indexed, B), built in memory from the headers of a real table
// and its pair:
//   bench_pxidx TEMPLATE_DIR N RUNS
// Each figure is a median over RUNS, next to its peer in the same run:
// - one insert (in the middle, splitting a full block) and one edit of the indexed field,
//   planned block by block (table, .PX, X, Y) against the full rebuild of the .PX and the pair;
//   the pages each writes, against the two writes of an insert into an unkeyed table without
//   indexes;
// - a bulk delete of every tenth record, incremental against the same deletes plus rebuilds;
// - an exact search through the secondary index (tree, X records, then each table record by its
//   block hint) against a scan of every record.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dbengine/paradox/PxCodec.h"
#include "dbengine/paradox/PxPrimaryUpkeep.h"
#include "dbengine/paradox/PxSecondary.h"
#include "dbengine/paradox/PxTree.h"

using namespace dbe;
using namespace dbe::px;

namespace {

using Clock = std::chrono::steady_clock;

double timeIt(int runs, const std::function<void()>& f) {
  f();
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    std::exit(2);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The template's header with no blocks.
MemStore emptied(const std::string& path) {
  std::string b = slurp(path);
  uint32_t hs = le16(reinterpret_cast<const uint8_t*>(b.data()) + 2);
  b.resize(hs);
  uint8_t* h = reinterpret_cast<uint8_t*>(&b[0]);
  put32(h + 0x06, 0);
  for (int off : {0x0A, 0x0C, 0x0E, 0x10, 0x3A, 0x4D}) put16(h + off, 0);
  return MemStore(path, b);
}

std::string rec(int32_t c, int32_t a, int32_t b) {
  std::string r(12, '\0');
  putInt(reinterpret_cast<uint8_t*>(&r[0]), 4, c);
  putInt(reinterpret_cast<uint8_t*>(&r[4]), 4, a);
  putInt(reinterpret_cast<uint8_t*>(&r[8]), 4, b);
  return r;
}
int32_t aOf(long i) { return int32_t((i * 7919) % 50000); }

// Distinct pages a plan writes: the header counts as one, every block another.
size_t pages(const Plan& p, const PageStore& f) {
  PxHeader h = readPxHeader(f);
  std::set<uint64_t> touched;
  for (const PageWrite& w : p.writes)
    for (uint64_t o = w.offset; o < w.offset + w.bytes.size();) {
      uint64_t page = o < h.headerSize ? 0 : 1 + (o - h.headerSize) / h.blockSize;
      touched.insert(page);
      o = page == 0 ? h.headerSize : h.headerSize + page * h.blockSize;
    }
  return touched.size();
}

struct Files {
  MemStore db, px, x, y;
};

Files build(const std::string& dir, long n) {
  Files f{emptied(dir + "/C.DB"), emptied(dir + "/C.PX"), emptied(dir + "/C.X02"),
          emptied(dir + "/C.Y02")};
  PxHeader h = readPxHeader(f.db);
  uint32_t cap = h.capacity();
  uint32_t blocks = uint32_t((n + cap - 1) / cap);
  std::string blk(h.blockSize, '\0');
  for (uint32_t b = 1; b <= blocks; ++b) {
    std::fill(blk.begin(), blk.end(), '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&blk[0]);
    long from = long(b - 1) * cap, to = std::min(n, from + long(cap));
    put16(p, b < blocks ? uint16_t(b + 1) : 0);
    put16(p + 2, uint16_t(b - 1));
    put16(p + 4, uint16_t(int16_t((to - from - 1) * 12)));
    for (long i = from; i < to; ++i)
      std::memcpy(p + 6 + (i - from) * 12, rec(int32_t(2 * i + 2), aOf(i), int32_t(i)).data(), 12);
    f.db.write(h.blockOffset(b), blk.data(), blk.size());
  }
  std::string head = f.db.readString(0, 0x58);
  uint8_t* hp = reinterpret_cast<uint8_t*>(&head[0]);
  put32(hp + 0x06, uint32_t(n));
  for (int off : {0x0A, 0x0C, 0x10, 0x3A}) put16(hp + off, uint16_t(blocks));
  put16(hp + 0x0E, 1);
  f.db.write(0, head.data(), head.size());
  IndexTree::rebuild(f.px, primaryEntriesOf(f.db), 0);
  SecondaryPlan s = planSecondaryRebuild(f.x, f.y, f.db, 1);
  s.x.applyTo(f.x);
  s.y.applyTo(f.y);
  return f;
}

struct Change {
  size_t pages = 0;
  size_t db = 0, px = 0, x = 0, y = 0;
  uint32_t indexBlocks = 0;
};

// One table change planned incrementally over all four files; `apply` changes the table
// through the KeyedFile and returns the X records before and after.
Change planned(Files& f, const SecondaryDef& d, uint32_t keyChanges,
               const std::function<void(KeyedFile&, IndexTree&, std::vector<std::string>&,
                                        std::vector<std::string>&, PlanningStore&)>& apply) {
  PlanningStore dbs(f.db), pxs(f.px);
  IndexTree tree(pxs, KeyOrder{});
  KeyedFile kf(dbs, tree, KeyOrder::bytes(4));
  std::vector<std::string> before, after;
  apply(kf, tree, before, after, dbs);
  kf.finish(-1);
  tree.finish(keyChanges);  // the .PX change byte moves with inserts, deletes and key edits
  PxHeader th = readPxHeader(dbs);
  SecondaryPlan sp = planSecondary(f.x, f.y, th, xChangesBetween(d, before, after), 2);
  Change c;
  c.db = pages(dbs.plan(), f.db);
  c.px = pages(pxs.plan(), f.px);
  c.x = pages(sp.x, f.x);
  c.y = pages(sp.y, f.y);
  c.pages = c.db + c.px + c.x + c.y;
  c.indexBlocks = tree.blocksWritten();
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_pxidx TEMPLATE_DIR N [RUNS]\n");
    return 1;
  }
  std::string dir = argv[1];
  long n = std::atol(argv[2]);
  int runs = argc > 3 ? std::atoi(argv[3]) : 9;
  auto t0 = Clock::now();
  Files f = build(dir, n);
  PxHeader th = readPxHeader(f.db);
  SecondaryIndex idx(f.x, f.y, th);
  SecondaryDef d = idx.def();
  std::printf("keyed table of %ld records in %u blocks, .PX %u levels, X %u blocks, Y %u levels "
              "(built in %.0f ms)\n",
              n, th.fileBlocks, readPxHeader(f.px).levels, readPxHeader(f.x).fileBlocks,
              readPxHeader(f.y).levels,
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

  // One insert in the middle: the full block splits, half its records change block.
  int32_t newKey = int32_t(n) | 1;
  Change ins;
  double tIns = timeIt(runs, [&] {
    ins = planned(f, d, 1, [&](KeyedFile& kf, IndexTree& tree, std::vector<std::string>& before,
                            std::vector<std::string>& after, PlanningStore& dbs) {
      std::string r = rec(newKey, 4242, -1);
      (void)tree;
      kf.insert(r);
      kf.finish(-1);  // the header knows the new block
      // Before: the blocks as the file has them; after: as planned.
      before = xRecordsOfBlocks(d, f.db, kf.touchedBlocks());
      after = xRecordsOfBlocks(d, dbs, kf.touchedBlocks());
    });
  });
  // One edit of the indexed field.
  Change edit;
  double tEdit = timeIt(runs, [&] {
    edit = planned(f, d, 0, [&](KeyedFile& kf, IndexTree&, std::vector<std::string>& before,
                             std::vector<std::string>& after, PlanningStore&) {
      long i = n / 3;
      std::string old = rec(int32_t(2 * i + 2), aOf(i), int32_t(i)), now = rec(int32_t(2 * i + 2), 4243, int32_t(i));
      std::string found = kf.find(old.substr(0, 4));
      kf.overwrite(now);
      uint32_t blk = 0;
      // The record stays in its block: its hint is that block.
      {
        PlanningStore probe(f.px);
        IndexTree t(probe, KeyOrder{});
        blk = t.findBlock(old.substr(0, 4));
      }
      before = {xRecordOf(d, th, found, {blk, 0, 0})};
      after = {xRecordOf(d, th, now, {blk, 0, 0})};
    });
  });
  // The full rebuild of the .PX and the pair.
  size_t rebuildPages = 0;
  double tRebuild = timeIt(runs, [&] {
    Plan p = planPrimaryRebuild(f.px, f.db, 1);
    SecondaryPlan s = planSecondaryRebuild(f.x, f.y, f.db, 2);
    rebuildPages = pages(p, f.px) + pages(s.x, f.x) + pages(s.y, f.y);
  });
  std::printf("%-34s %9.3f ms  %5zu pages (table %zu, .PX %zu, X %zu, Y %zu)\n",
              "insert, incremental", tIns, ins.pages, ins.db, ins.px, ins.x, ins.y);
  std::printf("%-34s %9.3f ms  %5zu pages (table %zu, .PX %zu, X %zu, Y %zu)\n",
              "edit of indexed field, incremental", tEdit, edit.pages, edit.db, edit.px, edit.x, edit.y);
  std::printf("%-34s %9.3f ms  %5zu pages   rebuild/insert %.0fx time, %.0fx pages\n",
              "full rebuild of .PX + X/Y", tRebuild, rebuildPages, tRebuild / tIns,
              double(rebuildPages) / double(ins.pages));
  std::printf("%-34s %9s     %5d pages   keyed+indexed insert/unkeyed insert %.1fx pages\n",
              "unkeyed insert, no index", "", 2, double(ins.pages) / 2);

  // Bulk delete of every tenth record.
  size_t bulkPages = 0;
  double tBulk = timeIt(std::max(1, runs / 3), [&] {
    Change c = planned(f, d, uint32_t(n / 10), [&](KeyedFile& kf, IndexTree&, std::vector<std::string>& before,
                                 std::vector<std::string>& after, PlanningStore&) {
      for (long i = 0; i < n; i += 10) {
        std::string r = rec(int32_t(2 * i + 2), aOf(i), int32_t(i));
        before.push_back(xRecordOf(d, th, r, {0, 0, 0}));
        kf.remove(r.substr(0, 4));
      }
      (void)after;  // no block empties here, so no record changes block
    });
    bulkPages = c.pages;
  });
  double tBulkRebuild = timeIt(std::max(1, runs / 3), [&] {
    PlanningStore dbs(f.db);
    PlanningStore pxs(f.px);
    IndexTree tree(pxs, KeyOrder{});
    KeyedFile kf(dbs, tree, KeyOrder::bytes(4));
    for (long i = 0; i < n; i += 10) kf.remove(rec(int32_t(2 * i + 2), 0, 0).substr(0, 4));
    kf.finish(-1);
    Plan p = planPrimaryRebuild(f.px, dbs, 1);
    SecondaryPlan s = planSecondaryRebuild(f.x, f.y, dbs, 2);
    (void)p;
    (void)s;
  });
  std::printf("%-34s %9.1f ms  %5zu pages   with rebuilds %9.1f ms (%.2fx)\n",
              "bulk delete of 10%, incremental", tBulk, bulkPages, tBulkRebuild, tBulk / tBulkRebuild);

  // Exact search on the indexed field: 20 records hold each value.
  int32_t want = aOf(n / 2);
  std::string key(4, '\0');
  putInt(reinterpret_cast<uint8_t*>(&key[0]), 4, want);
  size_t hitsIdx = 0, hitsScan = 0;
  double tSeek = timeIt(runs, [&] {
    hitsIdx = 0;
    for (const std::string& xr : idx.seek(key)) {
      XTarget t = targetOf(d, th, xr);
      BlockHead bh = readBlockHead(f.db, th, t.place.block);
      std::string recs = readBlockRecords(f.db, th, t.place.block, bh);
      for (uint32_t i = 0; i < bh.count; ++i)
        if (recs.compare(size_t(i) * 12, 4, t.key) == 0) {
          ++hitsIdx;
          break;
        }
    }
  });
  const std::string& all = f.db.bytes();
  double tScan = timeIt(runs, [&] {
    hitsScan = 0;
    for (uint32_t b = th.firstBlock; b;) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(all.data()) + th.blockOffset(b);
      uint32_t cnt = uint32_t(int16_t(le16(p + 4)) / 12 + 1);
      for (uint32_t i = 0; i < cnt; ++i)
        if (std::memcmp(p + 6 + i * 12 + 4, key.data(), 4) == 0) ++hitsScan;
      b = le16(p);
    }
  });
  std::printf("%-34s %9.4f ms  %zu records   scan %9.3f ms (%zu records)   scan/index %.0fx\n",
              "exact search through the index", tSeek, hitsIdx, tScan, hitsScan, tScan / tSeek);
  return hitsIdx == hitsScan ? 0 : 3;
}
