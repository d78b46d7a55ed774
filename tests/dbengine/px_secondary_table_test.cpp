// Secondary indexes kept by the table writer, on copies of every real table that has them:
// inserts (with block splits), edits of indexed fields and keys (records moving between
// blocks), deletes; then pxlib reads the table and each index file, the index lists match the
// table record for record, and a fresh open finds every record through each index.
#include <gtest/gtest.h>

#include <map>

#include "dbengine/io/FaultFs.h"
#include "dbengine/io/Replay.h"
#include "dbengine/paradox/PxPrimaryUpkeep.h"
#include "dbengine/paradox/PxSecondary.h"
#include "dbengine/sql/Sql.h"
#include "pxidx_helpers.h"
#include "px_helpers.h"

using namespace dbe;
using namespace dbe::px;

namespace {

// The folder of `db` copied whole, less its validity files (checked elsewhere).
struct Copy {
  pxt::TempDir dir;
  std::string db;
  explicit Copy(const std::string& realDb) {
    for (const auto& e : pxi::fs::directory_iterator(pxi::fs::path(realDb).parent_path())) {
      std::string ext = e.path().extension().string();
      if (e.is_regular_file() && ext != ".val" && ext != ".VAL") dir.copy(e.path().string());
    }
    db = dir.path(pxi::fs::path(realDb).filename().string());
  }
};

Value valueFor(const FieldDef& f, int n) {
  switch (f.nativeType) {
    case 'A': {
      // Digits: unique in the width, and sorted alike by every sort order.
      std::string s = std::to_string(100000 + n);
      return Value::string(s.substr(s.size() - std::min<size_t>(s.size(), f.length)));
    }
    case 'I': return Value::integer(100000 + n);
    case 'S': return Value::integer(n % 30000);
    case 'N':
    case '$': return Value::real(n + 0.5);
    case 'D': return Value::ofDate({2000 + n % 20, 1 + n % 12, 1 + n % 28});
    case 'L': return Value::boolean(n % 2);
    default: return Value::null();  // autoincrement, blobs: left to the table
  }
}

std::vector<std::pair<std::string, std::string>> pairsOf(const std::string& dir, const std::string& stem) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : pxi::fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (isSecondaryFile(stem, n, 'X'))
      out.push_back({e.path().string(), pxi::findNoCase(dir, pairedTreeName(n))});
  }
  return out;
}

TEST(PxSecondaryTable, RealTablesKeepTheirIndexesThroughEveryKindOfWrite) {
  PXI_NEED_REAL();
  const char* tables[] = {"paradoxdriver/joins/C.DB",        "paradoxdriver/joins/fk1.db",
                          "paradoxdriver/joins/fk2.db",      "paradoxdriver/joins/fk3.db",
                          "paradoxdriver/joins/fk4.db",      "paradoxdriver/joins/indexed.db",
                          "paradoxdriver/joins/multiple.db", "paradoxdriver/joins/to_multiple.db",
                          "paradoxdriver/joins/case.db",     "paradoxdriver/db/CUSTOMER.DB",
                          "paradoxdriver/db/AREACODES.DB",   "paradoxReader/CUSTOMER.DB"};
  for (const char* rel : tables) {
    SCOPED_TRACE(rel);
    Copy c(pxi::real(rel));
    std::string stem = pxi::fs::path(c.db).stem().string();
    auto before = pairsOf(c.dir.dir.string(), stem);
    ASSERT_FALSE(before.empty());
    std::vector<bool> maintained;
    {
      MemStore t = pxi::load(c.db);
      for (auto& [x, y] : before) {
        MemStore xs = pxi::load(x), ys = pxi::load(y);
        maintained.push_back(SecondaryIndex(xs, ys, readPxHeader(t)).def().maintained);
      }
    }
    {
      auto t = openParadoxTable(c.db);
      ASSERT_TRUE(t->capabilities().canDelete) << t->capabilities().reasonText();
      const auto& fields = t->fields();
      bool keyed = pxi::fs::exists(pxi::findNoCase(c.dir.dir.string(), stem + ".px"));
      int inserted = 0;
      for (int i = 0; i < 400; ++i) {
        std::vector<std::pair<int, Value>> v;
        for (size_t f = 0; f < fields.size(); ++f) {
          Value x = valueFor(fields[f], (i * 7919) % 1000 + int(f) * 1000);
          if (!x.isNull()) v.push_back({int(f), x});
        }
        try {
          t->insert(v);
          ++inserted;
        } catch (const DbError& e) {
          // Only a sort order the engine cannot reproduce may refuse them.
          ASSERT_NE(std::string(e.what()).find("sort order"), std::string::npos) << e.what();
          break;
        }
      }
      // Edits: an indexed field of every fifth record; the key of every ninth (moves it).
      std::vector<RecNo> all = t->naturalOrder();
      for (size_t k = 0; k < all.size(); k += 5) {
        RecNo r = all[k];
        int f = int(fields.size()) - 1;
        while (f > 0 && valueFor(fields[f], 0).isNull()) --f;
        std::vector<std::pair<int, Value>> ch = {{f, valueFor(fields[f], 5000 + int(k))}};
        if (keyed && k % 9 == 0 && !valueFor(fields[0], 0).isNull() && f != 0)
          ch.push_back({0, valueFor(fields[0], 7000 + int(k))});
        try {
          t->update(r, t->recordBytes(r), ch);
        } catch (const DbError& e) {
          ASSERT_NE(std::string(e.what()).find("sort order"), std::string::npos) << e.what();
        }
      }
      all = t->naturalOrder();
      std::vector<RecNo> gone;
      for (size_t k = 0; k < all.size(); k += 7) gone.push_back(all[k]);
      t->remove(gone);
      ASSERT_GT(inserted + int(gone.size()), 0);
    }
    // pxlib reads the table and each index; the indexes match the table.
    pxt::PxDump d = pxt::pxlibDump(c.db);
    auto t = openParadoxTable(c.db);
    EXPECT_EQ(d.records, long(t->liveCount()));
    MemStore ts = pxi::load(c.db);
    PxHeader th = readPxHeader(ts);
    for (size_t i = 0; i < before.size(); ++i) {
      SCOPED_TRACE(before[i].first);
      MemStore xs = pxi::load(before[i].first), ys = pxi::load(before[i].second);
      SecondaryIndex idx(xs, ys, th);
      if (!maintained[i]) {
        EXPECT_NE(idx.staleness(th, uint8_t(pxi::slurp(c.db)[0x2E])), "") << "reads as out of date";
        continue;
      }
      std::vector<std::string> expect = xRecordsOfTable(idx.def(), ts);
      EXPECT_EQ(idx.check(expect), "");
      EXPECT_EQ(idx.staleness(th, uint8_t(pxi::slurp(c.db)[0x2E])), "");
      pxt::PxDump xd = pxt::pxlibDump(before[i].first);
      EXPECT_EQ(xd.records, long(th.numRecords));
      // Every record is found through the index by its indexed fields.
      size_t missing = 0;
      for (const std::string& xr : expect) {
        std::vector<std::string> hits = idx.seek(std::string_view(xr).substr(0, idx.def().indexBytes));
        if (std::find(hits.begin(), hits.end(), xr) == hits.end()) ++missing;
      }
      EXPECT_EQ(missing, 0u);
    }
  }
}

// A key edit that moves a record to another block, cut at every write (and by a power loss):
// each state opens as wholly before or wholly after, its .PX and both index pairs with it.
TEST(PxSecondaryTable, CrashDuringAMoveLeavesTableAndIndexesTogether) {
  PXI_NEED_REAL();
  Copy c(pxi::real("paradoxdriver/joins/C.DB"));
  {
    auto t = openParadoxTable(c.db);
    for (int i = 0; i < 400; ++i)
      t->insert({{0, Value::integer(10 + i * 3)}, {1, Value::integer(i % 5)}, {2, Value::integer(i)}});
  }
  auto keys = [](const Table& t) {
    std::vector<int64_t> k;
    for (RecNo r : t.naturalOrder()) k.push_back(t.value(r, 0).i * 1000 + t.value(r, 1).i);
    return k;
  };
  std::vector<int64_t> before = keys(*openParadoxTable(c.db));
  io::FolderState initial = io::readFolder(c.dir.dir.string());
  std::vector<io::LogEntry> log;
  {
    io::FaultFs faults;
    io::ScopedFileSystem use(faults);
    auto t = openParadoxTable(c.db);
    faults.clearLog();
    RecNo r = t->naturalOrder()[5];
    t->update(r, t->recordBytes(r), {{0, Value::integer(1100)}, {1, Value::integer(4)}});
    log = faults.log();
  }
  std::vector<int64_t> after = keys(*openParadoxTable(c.db));
  ASSERT_NE(before, after);
  pxt::TempDir scratch;
  size_t states = 0, sawBefore = 0, sawAfter = 0;
  io::replayCuts(initial, log, c.dir.dir.string(), scratch.dir.string(),
                 [&](const std::string& folder, const std::string& label) {
                   SCOPED_TRACE(label);
                   ++states;
                   std::string db = folder + "/C.DB";
                   std::vector<int64_t> now = keys(*openParadoxTable(db));  // rolls back
                   sawBefore += now == before;
                   sawAfter += now == after;
                   EXPECT_TRUE(now == before || now == after);
                   MemStore ts = pxi::load(db), px = pxi::load(folder + "/C.PX");
                   EXPECT_EQ(checkPrimaryIndex(px, ts), "");
                   PxHeader th = readPxHeader(ts);
                   for (const char* n : {"C.X02", "C.X03"}) {
                     MemStore xs = pxi::load(folder + "/" + n),
                              ys = pxi::load(folder + "/" + pairedTreeName(n));
                     SecondaryIndex idx(xs, ys, th);
                     EXPECT_EQ(idx.check(xRecordsOfTable(idx.def(), ts)), "") << n;
                   }
                 });
  EXPECT_GT(states, 10u);
  EXPECT_GT(sawBefore, 0u);
  EXPECT_GT(sawAfter, 0u);
}

// Another program changes the index files alone while the table is held: put back as they were
// before a write (out of date), the holder refuses to write into them; rebuilt, it writes on and
// keeps them in step.
TEST(PxSecondaryTable, AHeldTableNoticesItsIndexFilesChangedFromOutside) {
  PXI_NEED_REAL();
  Copy c(pxi::real("paradoxdriver/joins/C.DB"));
  const std::string x2 = c.dir.path("C.X02"), y2 = c.dir.path("C.Y02");
  std::string oldX = pxi::slurp(x2), oldY = pxi::slurp(y2);
  auto held = openParadoxTable(c.db);
  held->insert({{0, Value::integer(500)}, {1, Value::integer(1)}, {2, Value::integer(4)}});
  pxi::spit(x2, oldX);
  pxi::spit(y2, oldY);
  std::string table = pxi::slurp(c.db);
  try {
    held->insert({{0, Value::integer(501)}, {1, Value::integer(2)}, {2, Value::integer(5)}});
    ADD_FAILURE() << "written into an index that is out of date";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("C.X02 is out of date"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(pxi::slurp(c.db) == table) << "nothing written";
  // Rebuilt from the table by somebody else: taken in, and kept in step from there.
  {
    MemStore ts = pxi::load(c.db), xs = pxi::load(x2), ys = pxi::load(y2);
    SecondaryPlan p = planSecondaryRebuild(xs, ys, ts, uint8_t(table[0x2E]));
    p.x.applyTo(xs);
    p.y.applyTo(ys);
    pxi::spit(x2, xs.bytes());
    pxi::spit(y2, ys.bytes());
  }
  held->insert({{0, Value::integer(501)}, {1, Value::integer(2)}, {2, Value::integer(5)}});
  RecNo r = held->naturalOrder()[0];
  held->update(r, held->recordBytes(r), {{1, Value::integer(3)}});
  MemStore ts = pxi::load(c.db);
  PxHeader th = readPxHeader(ts);
  for (const char* n : {"C.X02", "C.X03"}) {
    MemStore xs = pxi::load(c.dir.path(n)), ys = pxi::load(c.dir.path(pairedTreeName(n)));
    SecondaryIndex idx(xs, ys, th);
    EXPECT_EQ(idx.check(xRecordsOfTable(idx.def(), ts)), "") << n;
  }
}

// A held table keeps its index files open between writes: they are taken afresh when the file
// system changes under it (and the one they were opened on is gone), when another program
// replaced a file, and they follow what another object wrote; the pairs stay in step.
TEST(PxSecondaryTable, HeldIndexFilesFollowFileSystemsAndOtherWriters) {
  PXI_NEED_REAL();
  Copy c(pxi::real("paradoxdriver/joins/C.DB"));
  auto inStep = [&](const char* when) {
    SCOPED_TRACE(when);
    MemStore ts = pxi::load(c.db);
    PxHeader th = readPxHeader(ts);
    for (const char* n : {"C.X02", "C.X03"}) {
      MemStore xs = pxi::load(c.dir.path(n)), ys = pxi::load(c.dir.path(pairedTreeName(n)));
      SecondaryIndex idx(xs, ys, th);
      EXPECT_EQ(idx.check(xRecordsOfTable(idx.def(), ts)), "") << n;
    }
  };
  auto t = openParadoxTable(c.db);
  int k = 5000;
  auto insert = [&](Table& x) {
    ++k;
    x.insert({{0, Value::integer(k)}, {1, Value::integer(k % 7)}, {2, Value::integer(k % 3)}});
  };
  insert(*t);
  {
    auto faults = std::make_unique<io::FaultFs>();
    io::ScopedFileSystem use(*faults);
    insert(*t);
  }
  insert(*t);  // the file system the files were last opened on is gone
  inStep("across file systems");
  for (int i = 0; i < 3; ++i) insert(*openParadoxTable(c.db));  // another writer grows them
  insert(*t);
  inStep("after another writer");
  // A file put in place of an index file (the same bytes under a new inode).
  std::string x = c.dir.path("C.X02"), copy = x + ".new";
  pxi::fs::copy_file(x, copy);
  pxi::fs::rename(copy, x);
  insert(*t);
  inStep("after the index file was replaced");
  // Made read-only since: refused as at a first write, nothing changed.
  uint32_t live = t->liveCount();
  pxi::fs::permissions(x, pxi::fs::perms::owner_write | pxi::fs::perms::group_write |
                              pxi::fs::perms::others_write, pxi::fs::perm_options::remove);
  EXPECT_THROW(insert(*t), DbError);
  EXPECT_EQ(openParadoxTable(c.db)->liveCount(), live);
  pxi::fs::permissions(x, pxi::fs::perms::owner_write, pxi::fs::perm_options::add);
  insert(*t);
  inStep("after the index file was writable again");
  EXPECT_EQ(openParadoxTable(c.db)->liveCount(), live + 1);
}

// Statements answered through a secondary index give what the scan gives, in the same order,
// after writes that moved records between blocks.
TEST(PxSecondaryTable, SearchesThroughTheIndexEqualTheScan) {
  PXI_NEED_REAL();
  Copy c(pxi::real("paradoxdriver/joins/C.DB"));
  {
    auto t = openParadoxTable(c.db);
    for (int i = 0; i < 600; ++i)
      t->insert({{0, Value::integer(5000 - i * 7)}, {1, Value::integer(i % 7)}, {2, Value::integer(i % 50)}});
    std::vector<RecNo> all = t->naturalOrder();
    for (size_t k = 0; k < all.size(); k += 11)
      t->update(all[k], t->recordBytes(all[k]), {{0, Value::integer(9000 + int(k))}, {1, Value::integer(3)}});
    all = t->naturalOrder();
    std::vector<RecNo> gone;
    for (size_t k = 0; k < all.size(); k += 13) gone.push_back(all[k]);
    t->remove(gone);
    std::vector<FieldIndex> fi = t->fieldIndexes();
    ASSERT_EQ(fi.size(), 2u);
    EXPECT_TRUE(fi[0].current && fi[0].machineOrder);
  }
  struct Case {
    const char* sql;
    bool indexed;
  };
  const Case cases[] = {
      {"SELECT * FROM C WHERE A = 3", true},
      {"SELECT * FROM C WHERE A = 3 ORDER BY B DESC", true},
      {"SELECT * FROM C WHERE B = 17 AND A = 3", true},
      {"SELECT * FROM C WHERE A = 99", true},
      {"SELECT * FROM C WHERE A = 3 OR B = 2", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    std::vector<RecNo> got[2];
    for (int use = 0; use < 2; ++use) {
      dbe::sql::setIndexUseForTesting(use == 1);
      auto st = dbe::sql::prepare(k.sql, c.dir.dir.string());
      got[use] = dbe::sql::select(*st);
      if (use == 1)
        EXPECT_EQ(dbe::sql::lastPlanForTesting().plan != dbe::sql::Plan::Scan, k.indexed);
    }
    dbe::sql::setIndexUseForTesting(true);
    EXPECT_EQ(got[1], got[0]);
  }
}

// A bulk delete across most blocks of a larger table (the indexes are then made anew).
// An insert into a full block between full neighbours: a new block takes that block's last
// record, so one record changes block (its hint in every index with it), not half the block.
TEST(PxSecondaryTable, AnInsertIntoAFullBlockMovesOneRecord) {
  PXI_NEED_REAL();
  Copy c(pxi::real("paradoxdriver/joins/C.DB"));
  auto t = openParadoxTable(c.db);
  // Even keys in ascending order fill one block after another.
  for (int i = 0; i < 2000; ++i)
    t->insert({{0, Value::integer(100000 + 2 * i)}, {1, Value::integer(i % 50)}, {2, Value::integer(i)}});
  auto blocksByKey = [&] {
    MemStore ts = pxi::load(c.db), xs = pxi::load(c.dir.path("C.X02")), ys = pxi::load(c.dir.path("C.Y02"));
    PxHeader th = readPxHeader(ts);
    SecondaryIndex idx(xs, ys, th);
    EXPECT_EQ(idx.check(xRecordsOfTable(idx.def(), ts)), "");
    std::map<std::string, uint32_t> out;
    for (const std::string& x : idx.list()) {
      XTarget at = targetOf(idx.def(), th, x);
      out[at.key] = at.place.block;
    }
    return out;
  };
  std::map<std::string, uint32_t> before = blocksByKey();
  PxHeader h = readPxHeader(pxi::load(c.db));
  ASSERT_GT(h.fileBlocks, 4u);
  // Odd: between two records in the middle of a block the size of the others.
  int middle = 100000 + 2 * int(h.capacity() * 2 + h.capacity() / 2) + 1;
  t->insert({{0, Value::integer(middle)}, {1, Value::integer(7)}, {2, Value::integer(-1)}});
  std::map<std::string, uint32_t> after = blocksByKey();
  ASSERT_EQ(after.size(), before.size() + 1);
  size_t moved = 0;
  for (const auto& [key, b] : before) moved += after.at(key) != b;
  EXPECT_EQ(moved, 1u);
  EXPECT_EQ(readPxHeader(pxi::load(c.db)).fileBlocks, h.fileBlocks + 1);
  EXPECT_EQ(pxt::runTool("pxcheck '" + c.db + "' '" + c.dir.path("C.PX") + "'"), 0);
}

TEST(PxSecondaryTable, BulkDeleteAcrossTheTableKeepsTheIndexes) {
  PXI_NEED_REAL();
  Copy c(pxi::real("paradoxdriver/joins/C.DB"));
  auto t = openParadoxTable(c.db);
  for (int i = 0; i < 4000; ++i)
    t->insert({{0, Value::integer(10 + i)}, {1, Value::integer((i * 37) % 101)}, {2, Value::integer(i % 13)}});
  std::vector<RecNo> all = t->naturalOrder(), gone;
  for (size_t k = 0; k < all.size(); k += 10) gone.push_back(all[k]);
  t->remove(gone);
  t->insert({{0, Value::integer(5)}, {1, Value::integer(50)}, {2, Value::integer(1)}});
  MemStore ts = pxi::load(c.db);
  PxHeader th = readPxHeader(ts);
  EXPECT_EQ(th.numRecords, 4003u - gone.size() + 1);
  for (const char* n : {"C.X02", "C.X03"}) {
    SCOPED_TRACE(n);
    MemStore xs = pxi::load(c.dir.path(n)), ys = pxi::load(c.dir.path(pairedTreeName(n)));
    SecondaryIndex idx(xs, ys, th);
    EXPECT_EQ(idx.check(xRecordsOfTable(idx.def(), ts)), "");
    EXPECT_EQ(idx.staleness(th, uint8_t(pxi::slurp(c.db)[0x2E])), "");
    EXPECT_EQ(pxt::pxlibDump(c.dir.path(n)).records, long(th.numRecords));
  }
  EXPECT_EQ(pxt::runTool("pxcheck '" + c.db + "' '" + c.dir.path("C.PX") + "'"), 0);
}

}  // namespace
