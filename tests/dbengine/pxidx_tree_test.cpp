// The primary index kept in step change by change: every real .PX checks out, and after long
// sequences of inserts and deletes (splits, new levels, merges, the root collapsing) the .PX
// holds exactly the entries a full rebuild would, pxlib accepts it, and one change writes a few
// index blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "dbengine/paradox/PxCodec.h"
#include "dbengine/paradox/PxPrimaryUpkeep.h"
#include "dbengine/paradox/PxTree.h"
#include "px_helpers.h"
#include "pxidx_helpers.h"

using namespace dbe;
using namespace dbe::px;

namespace {

TEST(PxPrimaryIndex, EveryRealPxMatchesItsTable) {
  PXI_NEED_REAL();
  int n = 0;
  for (const auto& e : pxi::fs::recursive_directory_iterator(TABRIX_REAL_FIXTURES)) {
    std::string ext = e.path().extension().string();
    if (ext != ".px" && ext != ".PX") continue;
    std::string dir = e.path().parent_path().string();
    std::string db = pxi::findNoCase(dir, e.path().stem().string() + ".db");
    if (db.empty()) continue;
    SCOPED_TRACE(e.path().string());
    MemStore px = pxi::load(e.path().string()), d = pxi::load(db);
    EXPECT_EQ(checkPrimaryIndex(px, d), "");
    ++n;
  }
  EXPECT_EQ(n, 41);
}

TEST(PxPrimaryIndex, StaleOrDamagedIndexIsNamed) {
  MemStore db = pxi::load(pxt::fixture("keyed.db"));
  MemStore px = pxi::load(pxt::fixture("keyed.px"));
  ASSERT_EQ(checkPrimaryIndex(px, db), "");
  // A record count off by one in the first entry.
  PxHeader h = readPxHeader(px);
  std::string e = px.readString(h.blockOffset(1) + 6, h.recordSize);
  e[h.recordSize - 3] = char(e[h.recordSize - 3] + 1);
  MemStore bad("keyed.px", px.bytes());
  bad.write(h.blockOffset(1) + 6, e.data(), e.size());
  EXPECT_NE(checkPrimaryIndex(bad, db), "");
  // An index whose root points past the file.
  MemStore worse("keyed.px", px.bytes());
  uint8_t root[2] = {0x40, 0};
  worse.write(0x1E, root, 2);
  EXPECT_NE(checkPrimaryIndex(worse, db).find("root"), std::string::npos);
  // A level 4+ header too short for its data part (found by fuzzing: read past the end).
  std::string shortHead = db.bytes().substr(0, 0x60);
  shortHead[2] = 0x60;
  shortHead[3] = 0;
  EXPECT_THROW(readPxHeader(MemStore("short.db", shortHead)), CorruptFile);
  // Told of a block it does not know, planning refuses rather than guessing.
  DbBlockChange c;
  c.block = 99;
  c.oldFirst = std::string(4, '\x80');
  c.newFirst = c.oldFirst;
  EXPECT_THROW(planPrimaryIndex(px, {c}, 1), CorruptFile);
}

// A keyed table driven through KeyedFile (the table writer's block rules) over its .PX.
struct KeyedTable {
  MemStore db, px;
  std::set<int32_t> keys;
  KeyedTable() : db(pxi::load(pxt::fixture("keyed.db"))), px(pxi::load(pxt::fixture("keyed.px"))) {
    for (const std::string& r : readChain(db, readPxHeader(db))) {
      bool blank;
      keys.insert(int32_t(getInt(reinterpret_cast<const uint8_t*>(r.data()), 4, &blank)));
    }
  }
  std::string record(int32_t k) const {
    std::string r(72, '\0');
    putInt(reinterpret_cast<uint8_t*>(&r[0]), 4, k);
    std::string label = "label " + std::to_string(k);
    r.replace(4, label.size(), label);
    putDouble(reinterpret_cast<uint8_t*>(&r[64]), k * 0.5);
    return r;
  }
  std::string key(int32_t k) const { return record(k).substr(0, 4); }
};

// Runs ops through a tree that lives only for one change, as the family will use it: every
// change is one Plan applied to the files.
uint32_t oneChange(KeyedTable& t, bool insert, int32_t k) {
  PlanningStore dbs(t.db), pxs(t.px);
  IndexTree tree(pxs, KeyOrder{});
  KeyedFile f(dbs, tree, KeyOrder::bytes(4));
  if (insert) f.insert(t.record(k));
  else f.remove(t.key(k));
  f.finish(-1);
  tree.finish(1);
  dbs.take().applyTo(t.db);
  pxs.take().applyTo(t.px);
  return tree.blocksWritten();
}

void expectLikeRebuild(KeyedTable& t) {
  ASSERT_EQ(checkPrimaryIndex(t.px, t.db), "");
  MemStore rebuilt("r.px", t.px.bytes());
  planPrimaryRebuild(rebuilt, t.db, 0).applyTo(rebuilt);
  IndexTree a(t.px, KeyOrder{}), b(rebuilt, KeyOrder{});
  EXPECT_EQ(a.leafEntries(), b.leafEntries());
  // Records in key order, exactly the expected set.
  std::vector<std::string> recs = readChain(t.db, readPxHeader(t.db));
  ASSERT_EQ(recs.size(), t.keys.size());
  size_t i = 0;
  for (int32_t k : t.keys) EXPECT_EQ(recs[i++], t.record(k)) << k;
  EXPECT_EQ(readPxHeader(t.db).numRecords, t.keys.size());
}

TEST(PxPrimaryIndex, SplitsMergesAndLevelsEqualARebuild) {
  KeyedTable t;
  for (int32_t k : std::set<int32_t>(t.keys)) {  // the pxlib records get our own contents
    oneChange(t, false, k);
    t.keys.erase(k);
  }
  expectLikeRebuild(t);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int32_t> any(-2000000, 2000000);
  uint32_t maxWritten = 0, levels = 0;
  // Random inserts: blocks split all over, the index grows a second level.
  for (int i = 0; i < 9000; ++i) {
    int32_t k = any(rng);
    if (!t.keys.insert(k).second) continue;
    maxWritten = std::max(maxWritten, oneChange(t, true, k));
  }
  levels = readPxHeader(t.px).levels;
  EXPECT_EQ(levels, 2u);
  expectLikeRebuild(t);
  // Ascending appends at the end fill blocks like a rebuild.
  for (int32_t k = 3000000; k < 3006000; ++k) {
    t.keys.insert(k);
    maxWritten = std::max(maxWritten, oneChange(t, true, k));
  }
  expectLikeRebuild(t);
  EXPECT_LE(maxWritten, 5u) << "one insert should touch a few index blocks";
  // Random deletes down to a handful: blocks leave, index blocks merge, the root collapses.
  std::vector<int32_t> order(t.keys.begin(), t.keys.end());
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i = 0; i + 20 < order.size(); ++i) {
    t.keys.erase(order[i]);
    maxWritten = std::max(maxWritten, oneChange(t, false, order[i]));
    if (i % 4000 == 0) expectLikeRebuild(t);
  }
  EXPECT_EQ(readPxHeader(t.px).levels, 1u);
  EXPECT_EQ(t.px.size(), readPxHeader(t.px).blockOffset(2)) << "one level: the file is one block";
  expectLikeRebuild(t);
  // Down to nothing, and back.
  for (int32_t k : std::set<int32_t>(t.keys)) {
    t.keys.erase(k);
    oneChange(t, false, k);
  }
  expectLikeRebuild(t);
  EXPECT_TRUE(IndexTree(t.px, KeyOrder{}).empty());
  for (int32_t k : {5, 1, 9}) {
    t.keys.insert(k);
    oneChange(t, true, k);
  }
  expectLikeRebuild(t);
}

// The two-level index Paradox itself wrote for 43,185 records, changed in place.
TEST(PxPrimaryIndex, RealTwoLevelIndexChangedInPlace) {
  PXI_NEED_REAL();
  MemStore db = pxi::load(pxi::real("paradoxdriver/areas/ZIPCODES.DB"));
  MemStore px = pxi::load(pxi::real("paradoxdriver/areas/ZIPCODES.PX"));
  PxHeader h = readPxHeader(db);
  ASSERT_EQ(readPxHeader(px).levels, 2u);
  std::vector<std::string> recs = readChain(db, h);
  uint32_t keyLen = h.widths[0];
  std::set<std::string> keys;
  for (const std::string& r : recs) keys.insert(r.substr(0, keyLen));
  std::mt19937 rng(3);
  std::map<std::string, std::string> model;
  for (const std::string& r : recs) model[r.substr(0, keyLen)] = r;
  for (int i = 0; i < 3000; ++i) {
    PlanningStore dbs(db), pxs(px);
    IndexTree tree(pxs, KeyOrder{});
    KeyedFile f(dbs, tree, KeyOrder::bytes(keyLen));
    if (i % 3 == 0) {
      std::string r = recs[rng() % recs.size()];
      std::string zip = std::to_string(10000 + rng() % 90000);
      r.replace(0, keyLen, std::string(keyLen, '\0'));
      r.replace(0, zip.size(), zip);
      if (model.count(r.substr(0, keyLen))) continue;
      f.insert(r);
      model[r.substr(0, keyLen)] = r;
    } else {
      auto it = model.begin();
      std::advance(it, long(rng() % model.size()));
      f.remove(it->first);
      model.erase(it);
    }
    f.finish(-1);
    tree.finish(1);
    dbs.take().applyTo(db);
    pxs.take().applyTo(px);
  }
  EXPECT_EQ(checkPrimaryIndex(px, db), "");
  std::vector<std::string> now = readChain(db, readPxHeader(db));
  ASSERT_EQ(now.size(), model.size());
  size_t i = 0;
  for (auto& [k, r] : model) EXPECT_EQ(now[i++], r);
}

TEST(PxPrimaryIndex, PxlibReadsTheTableAndAcceptsTheIndex) {
  if (!pxt::fs::exists(pxt::pxTool())) GTEST_SKIP() << "no pxlib";
  KeyedTable t;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> any(-100000, 100000);
  for (int i = 0; i < 10000; ++i) {
    int32_t k = any(rng);
    if (t.keys.insert(k).second) oneChange(t, true, k);
  }
  std::vector<int32_t> some(t.keys.begin(), t.keys.end());
  std::shuffle(some.begin(), some.end(), rng);
  for (size_t i = 0; i < 1500; ++i) {
    t.keys.erase(some[i]);
    oneChange(t, false, some[i]);
  }
  ASSERT_EQ(readPxHeader(t.px).levels, 2u) << readPxHeader(t.px).numRecords;
  pxt::TempDir dir;
  pxi::spit(dir.path("keyed.db"), t.db.bytes());
  pxi::spit(dir.path("keyed.px"), t.px.bytes());
  std::string out;
  EXPECT_EQ(pxt::runTool("pxcheck " + dir.path("keyed.db") + " " + dir.path("keyed.px"), &out), 0)
      << out;
  // A full rebuild of the same index is accepted as well.
  MemStore rebuilt("keyed.px", t.px.bytes());
  planPrimaryRebuild(rebuilt, t.db, 0).applyTo(rebuilt);
  pxi::spit(dir.path("rebuilt.px"), rebuilt.bytes());
  EXPECT_EQ(pxt::runTool("pxcheck " + dir.path("keyed.db") + " " + dir.path("rebuilt.px"), &out), 0);
  pxt::PxDump d = pxt::pxlibDump(dir.path("keyed.db"));
  ASSERT_EQ(d.records, long(t.keys.size()));
  size_t i = 0;
  for (int32_t k : t.keys) {
    ASSERT_LT(i, d.rows.size());
    const std::string& row = d.rows[i++];
    EXPECT_EQ(row.substr(0, row.find('|')), std::to_string(k));
  }
}

}  // namespace
