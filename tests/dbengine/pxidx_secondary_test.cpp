// Secondary indexes: every real pair read and checked against its table (and against pxlib,
// which opens an X file as a table), exact and prefix searches equal to a scan, and pairs kept
// in step with changes made by the table writer (block splits moving records, so hints
// change), keyed and unkeyed, single and composite; a pair that is not maintained is left
// alone and reads as out of date.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "dbengine/paradox/PxCodec.h"
#include "dbengine/paradox/PxPrimaryUpkeep.h"
#include "dbengine/paradox/PxSecondary.h"
#include "px_helpers.h"
#include "pxidx_helpers.h"

using namespace dbe;
using namespace dbe::px;

namespace {

struct Pair {
  std::string db, x, y;
};

// Every real pair beside its table.
std::vector<Pair> realPairs() {
  std::vector<Pair> out;
  for (const auto& e : pxi::fs::recursive_directory_iterator(TABRIX_REAL_FIXTURES)) {
    std::string ext = e.path().extension().string();
    if (ext.size() != 4 || (ext[1] != 'x' && ext[1] != 'X')) continue;
    std::string dir = e.path().parent_path().string(), stem = e.path().stem().string();
    std::string yext = ext;
    yext[1] = ext[1] == 'x' ? 'y' : 'Y';
    out.push_back({pxi::findNoCase(dir, stem + ".db"), e.path().string(),
                   pxi::findNoCase(dir, stem + yext)});
  }
  std::sort(out.begin(), out.end(), [](const Pair& a, const Pair& b) { return a.x < b.x; });
  return out;
}

// An X record as pxlib's dump prints it.
std::string dumpX(const PxHeader& xh, const std::string& rec) {
  std::string line;
  uint32_t off = 0;
  for (size_t f = 0; f < xh.codes.size(); ++f) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rec.data()) + off;
    if (f) line += '|';
    if (xh.codes[f] == kAlpha) {
      uint32_t n = 0;
      while (n < xh.widths[f] && p[n]) ++n;
      line += n ? pxt::hex(std::string_view(reinterpret_cast<const char*>(p), n)) : "NULL";
    } else {
      bool blank;
      int64_t v = getInt(p, int(xh.widths[f]), &blank);
      line += blank ? "NULL" : std::to_string(v);
    }
    off += xh.widths[f];
  }
  return line;
}

TEST(PxSecondaryRead, RealPairsMatchTheirTablesAndPxlib) {
  PXI_NEED_REAL();
  bool tool = pxt::fs::exists(pxt::pxTool());
  int current = 0, stale = 0;
  for (const Pair& p : realPairs()) {
    SCOPED_TRACE(p.x);
    ASSERT_FALSE(p.db.empty() || p.y.empty());
    MemStore t = pxi::load(p.db), x = pxi::load(p.x), y = pxi::load(p.y);
    PxHeader th = readPxHeader(t);
    SecondaryIndex idx(x, y, th);
    std::string problem = idx.check(xRecordsOfTable(idx.def(), t));
    std::string old = idx.staleness(th, uint8_t(t.bytes()[0x2E]));
    if (pxi::fs::path(p.x).filename() == "case.x01") {  // not maintained, left behind
      EXPECT_FALSE(idx.def().maintained);
      EXPECT_NE(problem, "");
      EXPECT_NE(old, "");
      ++stale;
    } else {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(old, "");
      ++current;
    }
    if (tool) {
      pxt::PxDump d = pxt::pxlibDump(p.x);
      std::vector<std::string> ours;
      for (const std::string& r : idx.list()) ours.push_back(dumpX(idx.xHeader(), r));
      EXPECT_EQ(d.records, long(ours.size()));
      EXPECT_EQ(d.rows, ours);
    }
  }
  EXPECT_EQ(current, 13);
  EXPECT_EQ(stale, 1);
}

TEST(PxSecondaryRead, CompanionNames) {
  struct Case { const char* file; char kind; bool is; };
  const Case cases[] = {{"C.X02", 'X', true},  {"c.x0a", 'X', true},  {"C.XG0", 'X', true},
                        {"C.Y02", 'Y', true},  {"C.Y02", 'X', false}, {"C.X2", 'X', false},
                        {"C.XGZ", 'X', false}, {"CC.X02", 'X', false}, {"C.DB", 'X', false},
                        {"C.XX1", 'X', false}};
  for (const Case& c : cases) EXPECT_EQ(isSecondaryFile("C", c.file, c.kind), c.is) << c.file;
  EXPECT_EQ(pairedTreeName("C.X02"), "C.Y02");
  EXPECT_EQ(pairedTreeName("fk4.xg0"), "fk4.yg0");
}

TEST(PxSecondaryRead, DescriptionsOfRealPairs) {
  PXI_NEED_REAL();
  auto describe = [](const char* db, const char* x, const char* y) {
    MemStore t = pxi::load(pxi::real(db)), xs = pxi::load(pxi::real(x)), ys = pxi::load(pxi::real(y));
    return SecondaryIndex(xs, ys, readPxHeader(t)).def();
  };
  SecondaryDef c = describe("paradoxdriver/db/CUSTOMER.DB", "paradoxdriver/db/CUSTOMER.X06",
                            "paradoxdriver/db/CUSTOMER.Y06");
  EXPECT_EQ(c.fields, std::vector<int>{5});
  EXPECT_TRUE(c.keyedTable && c.maintained && !c.composite);
  EXPECT_EQ(c.indexBytes, 15u);
  SecondaryDef fk4 = describe("paradoxdriver/joins/fk4.db", "paradoxdriver/joins/fk4.XG0",
                              "paradoxdriver/joins/fk4.YG0");
  EXPECT_EQ(fk4.fields, (std::vector<int>{1, 3}));
  EXPECT_TRUE(fk4.composite);
  EXPECT_EQ(fk4.name, "reference");
  SecondaryDef desc = describe("paradoxdriver/joins/indexed.db", "paradoxdriver/joins/indexed.xg0",
                               "paradoxdriver/joins/indexed.yg0");
  EXPECT_FALSE(desc.keyedTable);
  EXPECT_EQ(desc.descending, std::vector<bool>{true});
  EXPECT_EQ(desc.name, "Descending");
  // An X file beside the wrong table is refused.
  MemStore t = pxi::load(pxi::real("paradoxdriver/joins/C.DB"));
  MemStore xs = pxi::load(pxi::real("paradoxdriver/db/CUSTOMER.X06"));
  MemStore ys = pxi::load(pxi::real("paradoxdriver/db/CUSTOMER.Y06"));
  EXPECT_THROW(SecondaryIndex(xs, ys, readPxHeader(t)), CorruptFile);
}

// Table records as the family reads them, for scans to compare with.
std::vector<std::string> tableRecords(const MemStore& t) { return readChain(t, readPxHeader(t)); }

TEST(PxSecondarySeek, ExactAndPrefixEqualAScan) {
  PXI_NEED_REAL();
  struct Case { const char* db; const char* x; const char* y; int field; std::string value; };
  std::vector<Case> cases = {
      {"paradoxdriver/db/CUSTOMER.DB", "paradoxdriver/db/CUSTOMER.X06", "paradoxdriver/db/CUSTOMER.Y06", 5, "Aptos"},
      {"paradoxdriver/db/CUSTOMER.DB", "paradoxdriver/db/CUSTOMER.X06", "paradoxdriver/db/CUSTOMER.Y06", 5, "S"},
      {"paradoxdriver/db/CUSTOMER.DB", "paradoxdriver/db/CUSTOMER.X06", "paradoxdriver/db/CUSTOMER.Y06", 5, "Nowhere"},
      {"paradoxdriver/db/AREACODES.DB", "paradoxdriver/db/AREACODES.XG0", "paradoxdriver/db/AREACODES.YG0", 1, "CA"},
      {"paradoxdriver/db/AREACODES.DB", "paradoxdriver/db/AREACODES.XG0", "paradoxdriver/db/AREACODES.YG0", 1, "N"},
      {"paradoxReader/CUSTOMER.DB", "paradoxReader/CUSTOMER.X06", "paradoxReader/CUSTOMER.Y06", 5, "Kapaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " " + c.value);
    MemStore t = pxi::load(pxi::real(c.db)), x = pxi::load(pxi::real(c.x)), y = pxi::load(pxi::real(c.y));
    PxHeader th = readPxHeader(t);
    SecondaryIndex idx(x, y, th);
    uint32_t off = 0;
    for (int f = 0; f < c.field; ++f) off += th.widths[size_t(f)];
    uint32_t w = th.widths[size_t(c.field)];
    uint32_t keyBytes = 0;
    for (int f = 0; f < th.keyFields; ++f) keyBytes += th.widths[size_t(f)];
    // Exact: the field's full bytes; prefix: just the text.
    for (bool full : {true, false}) {
      std::string key = c.value;
      if (full) key.resize(w, '\0');
      std::vector<std::string> expect;  // table keys, by (value, key) as the index orders them
      std::vector<std::pair<std::string, std::string>> hits;
      for (const std::string& r : tableRecords(t))
        if (r.compare(off, key.size(), key) == 0)
          hits.push_back({r.substr(off, w), r.substr(0, keyBytes)});
      std::sort(hits.begin(), hits.end());
      for (auto& h : hits) expect.push_back(h.second);
      std::vector<std::string> got;
      for (const std::string& xr : idx.seek(key)) got.push_back(targetOf(idx.def(), th, xr).key);
      EXPECT_EQ(got, expect) << (full ? "exact" : "prefix");
    }
  }
}

// A writable copy of a real table without its companions (the writer refuses those), with the
// pair kept aside in memory and brought up to date after each change.
struct Maintained {
  pxt::TempDir dir;
  std::string db;
  std::vector<std::pair<MemStore, MemStore>> pairs;
  Maintained(const std::string& realDb, const std::vector<std::pair<std::string, std::string>>& xy) {
    db = dir.copy(realDb);
    std::string px = pxi::findNoCase(pxi::fs::path(realDb).parent_path().string(),
                                     pxi::fs::path(realDb).stem().string() + ".px");
    if (!px.empty()) dir.copy(px);
    for (auto& [x, y] : xy) pairs.emplace_back(pxi::load(x), pxi::load(y));
  }
  MemStore table() const { return pxi::load(db); }
  // Runs one change through the table writer, then plans every pair's writes from the X
  // records before and after and applies them.
  void change(const std::function<void(Table&)>& f, uint8_t counter) {
    MemStore before = table();
    {
      auto t = dbe::px::openParadox(db);
      f(*t);
    }
    MemStore after = table();
    PxHeader th = readPxHeader(after);
    for (auto& [x, y] : pairs) {
      SecondaryDef d = SecondaryIndex(x, y, readPxHeader(before)).def();
      std::vector<XChange> ch =
          xChangesBetween(d, xRecordsOfTable(d, before), xRecordsOfTable(d, after));
      SecondaryPlan p = planSecondary(x, y, th, ch, counter);
      p.x.applyTo(x);
      p.y.applyTo(y);
    }
  }
  void expectInStep(const char* when) {
    SCOPED_TRACE(when);
    MemStore t = table();
    PxHeader th = readPxHeader(t);
    for (auto& [x, y] : pairs) {
      SecondaryIndex idx(x, y, th);
      EXPECT_EQ(idx.check(xRecordsOfTable(idx.def(), t)), "") << x.name();
      if (pxt::fs::exists(pxt::pxTool())) {
        std::string f = dir.path("check" + pxi::fs::path(x.name()).extension().string());
        pxi::spit(f, x.bytes());
        pxt::PxDump d = pxt::pxlibDump(f);
        EXPECT_EQ(d.records, long(th.numRecords)) << x.name();
      }
    }
  }
};

TEST(PxSecondaryMaintain, KeyedTableThroughSplitsEditsAndDeletes) {
  PXI_NEED_REAL();
  std::string j = pxi::real("paradoxdriver/joins/");
  Maintained m(j + "C.DB", {{j + "C.X02", j + "C.Y02"}, {j + "C.X03", j + "C.Y03"}});
  uint8_t counter = 3;
  // Enough inserts, in an order that splits blocks in the middle, to move records around.
  m.change([](Table& t) {
    for (int i = 0; i < 400; ++i) {
      int k = 10 + (i * 7919) % 4000;
      t.insert({{0, Value::integer(k)}, {1, Value::integer(k % 3 + 1)}, {2, Value::integer(k % 5)}});
    }
  }, counter++);
  m.expectInStep("after inserts");
  MemStore t = m.table();
  EXPECT_GE(readPxHeader(t).fileBlocks, 3u);
  // One insert at a time: each a plan of its own, hints following the split.
  for (int k : {4500, 11, 2003, 2004, 2005}) {
    m.change([k](Table& t) {
      t.insert({{0, Value::integer(k)}, {1, Value::integer(2)}, {2, Value::integer(9)}});
    }, counter++);
  }
  m.expectInStep("after single inserts");
  // Edits of the indexed fields, and of the key (the record moves).
  m.change([](Table& t) {
    std::vector<RecNo> all = t.naturalOrder();
    for (size_t i = 0; i < all.size(); i += 17)
      t.update(all[i], t.recordBytes(all[i]), {{1, Value::integer(100 + int(i))}});
    RecNo r = t.naturalOrder()[5];
    t.update(r, t.recordBytes(r), {{0, Value::integer(99999)}});
  }, counter++);
  m.expectInStep("after edits");
  // Deletes that empty blocks (records of later blocks move into block 1).
  m.change([](Table& t) {
    std::vector<RecNo> all = t.naturalOrder();
    std::vector<RecNo> gone(all.begin(), all.begin() + long(all.size() * 2 / 3));
    t.remove(gone);
  }, counter++);
  m.expectInStep("after deletes");
  // The change counter follows the table's.
  EXPECT_EQ(uint8_t(m.pairs[0].first.bytes()[0x2E]), uint8_t(counter - 1));
}

// Inserts in random key order: a full block hands its edge record to a neighbour with room, or
// splits where the fewest records move; the blocks stay well filled and every moved record's
// hint follows.
TEST(PxSecondaryMaintain, RandomInsertsKeepBlocksFilledAndHintsInStep) {
  PXI_NEED_REAL();
  std::string j = pxi::real("paradoxdriver/joins/");
  Maintained m(j + "C.DB", {{j + "C.X02", j + "C.Y02"}});
  m.change([](Table& t) {
    std::mt19937 rng(7);
    std::set<int> used;
    while (used.size() < 2000) {
      int k = 1000 + int(rng() % 100000);
      if (!used.insert(k).second) continue;
      t.insert({{0, Value::integer(k)}, {1, Value::integer(k % 97)}, {2, Value::integer(k % 5)}});
    }
  }, 3);
  m.expectInStep("after random inserts");
  PxHeader h = readPxHeader(m.table());
  EXPECT_GE(double(h.numRecords) / (double(h.fileBlocks) * h.capacity()), 0.7)
      << h.numRecords << " records in " << h.fileBlocks << " blocks";
}

TEST(PxSecondaryMaintain, EmptyPairGrowsFromNothing) {
  PXI_NEED_REAL();
  // fk1's pair has no block at all (the tree: root 1, no levels).
  std::string j = pxi::real("paradoxdriver/joins/");
  Maintained m(j + "fk1.db", {{j + "fk1.x02", j + "fk1.y02"}});
  ASSERT_EQ(readPxHeader(m.pairs[0].first).fileBlocks, 0u);
  m.change([](Table& t) {
    for (int i = 0; i < 700; ++i) t.insert({{1, Value::integer((i * 31) % 97)}});
  }, 78);
  m.expectInStep("after inserts");
  m.change([](Table& t) { t.remove(t.naturalOrder()); }, 79);
  m.expectInStep("emptied again");
}

// The way a writer with a PlanningStore keeps the pair: X records of the touched blocks, from
// the file and from the plan, one change at a time (block splits and refills included).
TEST(PxSecondaryMaintain, FromTheBlocksAChangeTouched) {
  PXI_NEED_REAL();
  std::string j = pxi::real("paradoxdriver/joins/");
  MemStore db = pxi::load(j + "C.DB"), px = pxi::load(j + "C.PX");
  MemStore x = pxi::load(j + "C.X03"), y = pxi::load(j + "C.Y03");
  SecondaryDef d = SecondaryIndex(x, y, readPxHeader(db)).def();
  auto rec = [](int32_t c, int32_t a, int32_t b) {
    std::string r(12, '\0');
    putInt(reinterpret_cast<uint8_t*>(&r[0]), 4, c);
    putInt(reinterpret_cast<uint8_t*>(&r[4]), 4, a);
    putInt(reinterpret_cast<uint8_t*>(&r[8]), 4, b);
    return r;
  };
  std::vector<int32_t> keys;
  for (int i = 0; i < 900; ++i) keys.push_back(10 + (i * 7919) % 5000);
  for (size_t i = 0; i < keys.size() + 700; ++i) {
    bool insert = i < keys.size();
    PlanningStore dbs(db), pxs(px);
    IndexTree tree(pxs, KeyOrder{});
    KeyedFile f(dbs, tree, KeyOrder::bytes(4));
    if (insert) f.insert(rec(keys[i], 1, keys[i] % 13));
    else f.remove(rec(keys[i - keys.size()], 0, 0).substr(0, 4));
    f.finish(-1);
    tree.finish(1);
    std::vector<XChange> ch = xChangesBetween(d, xRecordsOfBlocks(d, db, f.touchedBlocks()),
                                              xRecordsOfBlocks(d, dbs, f.touchedBlocks()));
    PxHeader th = readPxHeader(dbs);
    SecondaryPlan p = planSecondary(x, y, th, ch, 5);
    dbs.take().applyTo(db);
    pxs.take().applyTo(px);
    p.x.applyTo(x);
    p.y.applyTo(y);
    if (i % 200 == 0 || i + 1 == keys.size() + 700) {
      SecondaryIndex idx(x, y, readPxHeader(db));
      ASSERT_EQ(idx.check(xRecordsOfTable(d, db)), "") << i;
    }
  }
  EXPECT_EQ(checkPrimaryIndex(px, db), "");
}

TEST(PxSecondaryMaintain, CompositeIndexOnAKeyedTable) {
  PXI_NEED_REAL();
  std::string j = pxi::real("paradoxdriver/joins/");
  Maintained m(j + "fk4.db", {{j + "fk4.XG0", j + "fk4.YG0"}});
  m.change([](Table& t) {
    for (int i = 0; i < 300; ++i)
      t.insert({{0, Value::integer(100 + i)}, {1, Value::integer(i % 4)}, {2, Value::string("x")},
                {3, Value::integer(300 - i)}});
  }, 140);
  m.expectInStep("after inserts");
  m.change([](Table& t) {
    std::vector<RecNo> all = t.naturalOrder();
    for (size_t i = 0; i < all.size(); i += 3) t.remove({all[i]});
  }, 141);
  m.expectInStep("after deletes");
}

TEST(PxSecondaryMaintain, UnkeyedTableNumbersAndSlotsFollow) {
  PXI_NEED_REAL();
  // The real unkeyed pair (descending) is not maintained; as a maintained one (type 8) the same
  // files must follow record numbers, blocks and slots.
  std::string j = pxi::real("paradoxdriver/joins/");
  Maintained m(j + "indexed.db", {{j + "indexed.xg0", j + "indexed.yg0"}});
  MemStore& x = m.pairs[0].first;
  uint8_t eight = 8;
  x.write(4, &eight, 1);
  m.change([](Table& t) {
    for (int i = 0; i < 500; ++i) t.insert({{0, Value::integer((i * 37) % 101)}});
  }, 1);
  m.expectInStep("after inserts");
  {
    MemStore t = m.table();
    SecondaryIndex idx(m.pairs[0].first, m.pairs[0].second, readPxHeader(t));
    std::vector<std::string> l = idx.list();
    ASSERT_EQ(l.size(), 500u);
    bool b1, b2;
    // Descending on the value, then ascending record numbers.
    EXPECT_EQ(getInt(reinterpret_cast<const uint8_t*>(l.front().data()), 4, &b1), 100);
    EXPECT_EQ(getInt(reinterpret_cast<const uint8_t*>(l.back().data()), 4, &b2), 0);
    XTarget a = targetOf(idx.def(), readPxHeader(t), l[0]), b = targetOf(idx.def(), readPxHeader(t), l[1]);
    EXPECT_LT(a.place.tupNo, b.place.tupNo);
  }
  m.change([](Table& t) {
    std::vector<RecNo> all = t.naturalOrder();
    t.remove({all[0], all[1], all[250]});
  }, 2);
  m.expectInStep("after deletes (numbers and slots shift)");
}

// Index values that differ in every byte, negative and positive, repeated: the X records the
// table calls for come in exactly the order the index compares them (ascending and descending).
TEST(PxSecondaryMaintain, WideValuesComeInTheIndexOrder) {
  PXI_NEED_REAL();
  std::string j = pxi::real("paradoxdriver/joins/");
  auto wide = [](int i) { return int64_t(int32_t(uint32_t(i) * 2654435761u)) / (i % 3 + 1); };
  Maintained keyed(j + "C.DB", {{j + "C.X02", j + "C.Y02"}});
  keyed.change([&](Table& t) {
    for (int i = 0; i < 600; ++i)
      t.insert({{0, Value::integer(5000 + i)}, {1, Value::integer(wide(i % 450))}, {2, Value::integer(i)}});
  }, 3);
  Maintained unkeyed(j + "indexed.db", {{j + "indexed.xg0", j + "indexed.yg0"}});
  uint8_t eight = 8;  // maintained
  unkeyed.pairs[0].first.write(4, &eight, 1);
  unkeyed.change([&](Table& t) {
    for (int i = 0; i < 600; ++i) t.insert({{0, Value::integer(wide(i % 450))}});
  }, 1);
  for (Maintained* m : {&keyed, &unkeyed}) {
    MemStore t = m->table();
    SecondaryIndex idx(m->pairs[0].first, m->pairs[0].second, readPxHeader(t));
    const SecondaryDef& d = idx.def();
    std::vector<std::string> got = xRecordsOfTable(d, t), want = got;
    std::stable_sort(want.begin(), want.end(),
                     [&](const std::string& a, const std::string& b) { return d.order.compare(a, b) < 0; });
    EXPECT_EQ(got, want) << m->db;
    m->expectInStep("after wide inserts");
  }
}

// The same on a table too large to build through the writer here: 70,000 records laid into
// blocks directly, index values differing in their lower bytes and repeating.
TEST(PxSecondaryMaintain, ManyRecordsComeInTheIndexOrder) {
  PXI_NEED_REAL();
  std::string j = pxi::real("paradoxdriver/joins/");
  MemStore t = pxi::load(j + "C.DB"), x = pxi::load(j + "C.X02"), y = pxi::load(j + "C.Y02");
  PxHeader h = readPxHeader(t);
  const uint32_t n = 70000, cap = h.capacity(), blocks = (n + cap - 1) / cap;
  std::string blk(h.blockSize, '\0');
  for (uint32_t b = 1; b <= blocks; ++b) {
    std::fill(blk.begin(), blk.end(), '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&blk[0]);
    uint32_t from = (b - 1) * cap, to = std::min(n, from + cap);
    put16(p, b < blocks ? uint16_t(b + 1) : 0);
    put16(p + 2, uint16_t(b - 1));
    put16(p + 4, uint16_t(int16_t((int32_t(to - from) - 1) * int32_t(h.recordSize))));
    for (uint32_t i = from; i < to; ++i) {
      uint8_t* r = p + 6 + (i - from) * h.recordSize;
      putInt(r, 4, int64_t(i) + 1);
      putInt(r + 4, 4, int64_t(int32_t((i % 40000) * 2654435761u)) % 3000000);
      putInt(r + 8, 4, i);
    }
    t.write(h.blockOffset(b), blk.data(), blk.size());
  }
  std::string head = t.readString(0, 0x58);
  uint8_t* hp = reinterpret_cast<uint8_t*>(&head[0]);
  put32(hp + 0x06, n);
  for (int off : {0x0A, 0x0C, 0x10, 0x3A}) put16(hp + off, uint16_t(blocks));
  put16(hp + 0x0E, 1);
  t.write(0, head.data(), head.size());
  h = readPxHeader(t);
  SecondaryIndex idx(x, y, h);
  const SecondaryDef& d = idx.def();
  std::vector<std::string> want;
  for (uint32_t b = 1; b <= blocks; ++b) {
    BlockHead bh = readBlockHead(t, h, b);
    std::string recs = readBlockRecords(t, h, b, bh);
    for (uint32_t i = 0; i < bh.count; ++i)
      want.push_back(xRecordOf(d, h, std::string_view(recs).substr(i * h.recordSize, h.recordSize), {b, 0, 0}));
  }
  std::stable_sort(want.begin(), want.end(),
                   [&](const std::string& a, const std::string& b) { return d.order.compare(a, b) < 0; });
  EXPECT_EQ(xRecordsOfTable(d, t), want);
}

TEST(PxSecondaryMaintain, NotMaintainedIsLeftAndReadsOutOfDate) {
  PXI_NEED_REAL();
  std::string j = pxi::real("paradoxdriver/joins/");
  MemStore t = pxi::load(j + "case.db"), x = pxi::load(j + "case.x01"), y = pxi::load(j + "case.y01");
  PxHeader th = readPxHeader(t);
  SecondaryIndex idx(x, y, th);
  XChange c{{}, xRecordOf(idx.def(), th, tableRecords(t)[0], {1, 1, 0})};
  SecondaryPlan p = planSecondary(x, y, th, {c}, 71);
  EXPECT_FALSE(p.maintained);
  EXPECT_TRUE(p.x.empty() && p.y.empty());
  EXPECT_NE(idx.staleness(th, 71), "");
  // Brought up to date by a rebuild, it is current again.
  SecondaryPlan r = planSecondaryRebuild(x, y, t, 71);
  r.x.applyTo(x);
  r.y.applyTo(y);
  SecondaryIndex fresh(x, y, th);
  EXPECT_EQ(fresh.check(xRecordsOfTable(fresh.def(), t)), "");
  EXPECT_EQ(fresh.staleness(th, 71), "");
}

TEST(PxSecondaryMaintain, RebuildEqualsIncrementalUpkeep) {
  PXI_NEED_REAL();
  std::string j = pxi::real("paradoxdriver/joins/");
  Maintained m(j + "C.DB", {{j + "C.X02", j + "C.Y02"}});
  m.change([](Table& t) {
    for (int i = 0; i < 300; ++i)
      t.insert({{0, Value::integer(5000 - i)}, {1, Value::integer(i % 7)}, {2, Value::integer(i)}});
  }, 9);
  MemStore t = m.table();
  MemStore x2("C.X02", m.pairs[0].first.bytes()), y2("C.Y02", m.pairs[0].second.bytes());
  SecondaryPlan r = planSecondaryRebuild(x2, y2, t, 9);
  r.x.applyTo(x2);
  r.y.applyTo(y2);
  SecondaryIndex a(m.pairs[0].first, m.pairs[0].second, readPxHeader(t)), b(x2, y2, readPxHeader(t));
  EXPECT_EQ(a.list(), b.list());
  EXPECT_EQ(b.check(xRecordsOfTable(b.def(), t)), "");
}

// A bulk delete's upkeep: the records that go taken out in one sweep of the index; what stays
// is the index as it was less those, its tree sound. Records the index does not hold exactly
// (another key, a stale hint, one listed twice) are refused, so that the writer rebuilds.
TEST(PxSecondaryMaintain, RecordsTakenOutInOneSweep) {
  PXI_NEED_REAL();
  std::string j = pxi::real("paradoxdriver/joins/");
  Maintained m(j + "C.DB", {{j + "C.X02", j + "C.Y02"}});
  m.change([](Table& t) {
    for (int i = 0; i < 900; ++i)
      t.insert({{0, Value::integer(7 + (i * 7919) % 20000)}, {1, Value::integer(i % 31)}, {2, Value::integer(i)}});
  }, 4);
  MemStore t = m.table();
  PxHeader th = readPxHeader(t);
  MemStore& x = m.pairs[0].first;
  MemStore& y = m.pairs[0].second;
  SecondaryIndex before(x, y, th);
  const SecondaryDef& d = before.def();
  std::set<uint32_t> blocks;
  for (uint32_t b = 1; b <= th.fileBlocks; ++b) blocks.insert(b);
  std::vector<std::string> all = xRecordsOfBlocks(d, t, blocks);
  std::string gone;
  std::set<std::string> out;
  for (size_t i = 0; i < all.size(); i += 7) {
    gone += all[i];
    out.insert(all[i]);
  }
  std::vector<std::string> want;
  for (const std::string& r : before.list())
    if (!out.count(r)) want.push_back(r);

  SecondaryPlan p = planSecondaryWithout(x, y, th, gone, 77);
  MemStore x2("C.X02", x.bytes()), y2("C.Y02", y.bytes());
  p.x.applyTo(x2);
  p.y.applyTo(y2);
  PxHeader after = th;
  after.numRecords = uint32_t(want.size());
  SecondaryIndex idx(x2, y2, after);
  EXPECT_EQ(idx.check(want), "");
  EXPECT_EQ(uint8_t(x2.bytes()[0x2E]), 77);

  const size_t L = d.recordSize;
  std::string otherKey = all[3], staleHint = all[3], twice = all[3] + all[3];
  otherKey[d.indexBytes - 1] ^= 0x55;
  staleHint[L - 1] ^= 0x01;
  for (const std::string& bad : {otherKey, staleHint, twice}) {
    EXPECT_THROW(planSecondaryWithout(x, y, th, bad, 77), CorruptFile);
  }
}

}  // namespace

namespace {

// Damaged index files: every reader and check answers with an error or a finding, never a
// crash or a hang (bytes of real pairs and a grown primary index changed at random).
TEST(PxSecondaryRead, DamagedFilesGiveErrorsNotCrashes) {
  PXI_NEED_REAL();
  std::string j = pxi::real("paradoxdriver/joins/");
  MemStore t = pxi::load(j + "fk4.db");
  std::string x0 = pxi::slurp(j + "fk4.XG0"), y0 = pxi::slurp(j + "fk4.YG0");
  PxHeader th = readPxHeader(t);
  std::mt19937 rng(99);
  int errors = 0;
  for (int round = 0; round < 600; ++round) {
    std::string x = x0, y = y0;
    std::string& victim = round % 2 ? x : y;
    int flips = 1 + int(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      // Mostly the header and the first block, where the structure lives.
      size_t at = rng() % std::min<size_t>(victim.size(), 0x800 + 64);
      if (rng() % 3 == 0) at = 0x800 + rng() % (victim.size() - 0x800);
      victim[at] = char(rng());
    }
    MemStore xs("fk4.XG0", x), ys("fk4.YG0", y);
    try {
      SecondaryIndex idx(xs, ys, th);
      idx.list();
      idx.seek(std::string(4, '\x80'));
      (void)idx.check(xRecordsOfTable(idx.def(), t));
      XChange c{{}, xRecordOf(idx.def(), th, readChain(t, th)[0], {1, 0, 0})};
      c.after[8] = char(0x90);  // a key no record has
      planSecondary(xs, ys, th, {c}, 1);
    } catch (const DbError&) {
      ++errors;
    }
  }
  EXPECT_GT(errors, 0);
}

}  // namespace
