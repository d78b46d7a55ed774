// Key changes of a master record carried into its detail tables where the link asks for it, on
// copies of the real join tables: the details follow with their key, indexes and validity file
// in step, pxlib reads every table and index, and a crash at any point leaves all the tables
// before or all after, whichever is opened first.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dbengine/io/FaultFs.h"
#include "dbengine/io/Replay.h"
#include "dbengine/paradox/PxPrimaryUpkeep.h"
#include "dbengine/paradox/PxSecondary.h"
#include "pxidx_helpers.h"
#include "px_helpers.h"

using namespace dbe;
using namespace dbe::px;

namespace {

// The whole join folder: masters, details, their indexes and validity files.
struct Joins {
  pxt::TempDir dir;
  Joins() {
    for (const auto& e : pxi::fs::directory_iterator(pxi::real("paradoxdriver/joins")))
      if (e.is_regular_file()) dir.copy(e.path().string());
  }
  std::string path(const std::string& n) const { return dir.path(n); }
};

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const DbError& e) {
    return e.what();
  }
  return "ok";
}

RecNo findInt(const Table& t, int f, int64_t v) {
  for (RecNo r : t.naturalOrder())
    if (!t.value(r, f).isNull() && t.value(r, f).i == v) return r;
  return RecNo(-1);
}

// Field f of every record, in natural order (-1 for an empty field).
std::vector<int64_t> ints(const std::string& db, int f) {
  auto t = openParadoxTable(db);
  std::vector<int64_t> v;
  for (RecNo r : t->naturalOrder()) v.push_back(t->value(r, f).isNull() ? -1 : t->value(r, f).i);
  return v;
}

void changeKey(const std::string& db, int64_t from, int64_t to) {
  auto t = openParadoxTable(db);
  RecNo r = findInt(*t, 0, from);
  ASSERT_NE(r, RecNo(-1));
  t->update(r, t->recordBytes(r), {{0, Value::integer(to)}});
}

// C.DB: the key, then A (linked to A.db) and B (linked to B.db), each with its secondary index.
void addDetails(const Joins& j, int n) {
  auto c = openParadoxTable(j.path("C.DB"));
  for (int i = 0; i < n; ++i)
    c->insert({{0, Value::integer(100 + i)}, {1, Value::integer(1 + i % 3)}, {2, Value::integer(4 + i % 3)}});
}

// C.DB linked to A.db by its key instead (its .VAL made so from the real one's bytes): a
// cascade then changes detail keys, and records move between blocks. A holds 1..3 and 10..309,
// C one record for each of 10..309.
void keyLinked(const Joins& j) {
  std::string v = pxi::slurp(j.path("C.VAL"));
  ASSERT_EQ(v[0x20F], 2) << "link Reference A's detail field";
  v[0x20F] = 1;
  pxi::spit(j.path("C.VAL"), v);
  auto a = openParadoxTable(j.path("A.db"));
  for (int k = 10; k < 310; ++k) a->insert({{0, Value::integer(k)}});
  auto c = openParadoxTable(j.path("C.DB"));
  for (int k = 10; k < 310; ++k)
    c->insert({{0, Value::integer(k)}, {1, Value::integer(1 + k % 3)}, {2, Value::integer(4 + k % 3)}});
}

// Everything an independent reader and our own checks say about a table and its index files.
void expectSound(const std::string& dir, const std::string& db, const std::string& px,
                 const std::vector<std::string>& xs) {
  SCOPED_TRACE(db);
  std::string t = pxi::slurp(dir + "/" + db);
  pxt::PxDump d = pxt::pxlibDump(dir + "/" + db);
  EXPECT_EQ(d.records, long(openParadoxTable(dir + "/" + db)->liveCount()));
  MemStore ts = pxi::load(dir + "/" + db);
  if (!px.empty()) {
    EXPECT_EQ(pxt::runTool("pxcheck '" + dir + "/" + db + "' '" + dir + "/" + px + "'"), 0);
    EXPECT_EQ(checkPrimaryIndex(pxi::load(dir + "/" + px), ts), "");
  }
  PxHeader th = readPxHeader(ts);
  for (const std::string& x : xs) {
    MemStore xm = pxi::load(dir + "/" + x), ym = pxi::load(dir + "/" + pairedTreeName(x));
    SecondaryIndex idx(xm, ym, th);
    EXPECT_EQ(idx.check(xRecordsOfTable(idx.def(), ts)), "") << x;
    EXPECT_EQ(idx.staleness(th, uint8_t(t[0x2E])), "") << x;
    EXPECT_EQ(pxt::pxlibDump(dir + "/" + x).records, long(th.numRecords)) << x;
  }
  std::string val = pxi::findNoCase(dir, pxi::fs::path(db).stem().string() + ".val");
  if (!val.empty()) EXPECT_EQ(uint8_t(pxi::slurp(val)[0]), uint8_t(t[0x2E])) << "validity file current";
}

}  // namespace

TEST(PxCascade, AKeyChangeIsCarriedIntoEveryDetailRecord) {
  PXI_NEED_REAL();
  Joins j;
  addDetails(j, 300);
  std::vector<int64_t> aBefore = ints(j.path("C.DB"), 1), bBefore = ints(j.path("C.DB"), 2),
                       keysBefore = ints(j.path("C.DB"), 0);
  ASSERT_GT(std::count(aBefore.begin(), aBefore.end(), 1), 90);
  changeKey(j.path("A.db"), 1, 42);
  changeKey(j.path("B.db"), 5, 55);
  // Each link changes its own field of the details, nothing else.
  std::vector<int64_t> aAfter = ints(j.path("C.DB"), 1), bAfter = ints(j.path("C.DB"), 2);
  ASSERT_EQ(aAfter.size(), aBefore.size());
  EXPECT_EQ(ints(j.path("C.DB"), 0), keysBefore);
  for (size_t i = 0; i < aBefore.size(); ++i) {
    EXPECT_EQ(aAfter[i], aBefore[i] == 1 ? 42 : aBefore[i]) << i;
    EXPECT_EQ(bAfter[i], bBefore[i] == 5 ? 55 : bBefore[i]) << i;
  }
  EXPECT_EQ(ints(j.path("A.db"), 0), (std::vector<int64_t>{2, 3, 42}));
  const std::string dir = j.dir.dir.string();
  expectSound(dir, "A.db", "A.PX", {});
  expectSound(dir, "B.db", "B.PX", {});
  expectSound(dir, "C.DB", "C.PX", {"C.X02", "C.X03"});
  // The details point at the new key: they take edits as before, and a master without details
  // can go.
  auto c = openParadoxTable(j.path("C.DB"));
  RecNo r = c->naturalOrder()[0];
  EXPECT_NE(errorOf([&] { c->update(r, c->recordBytes(r), {{1, Value::integer(1)}}); })
                .find("no master record in A.db"),
            std::string::npos);
  EXPECT_EQ(errorOf([&] { c->update(r, c->recordBytes(r), {{1, Value::integer(42)}}); }), "ok");
}

// The details' own key follows: the record moves to its new place, the primary index with it.
// Tables held open keep an idle journal beside them between writes: a cascade puts its journal
// and links in their place, and the holders write on afterwards, seeing the change.
TEST(PxCascade, HeldTablesWithKeptJournalsTakePartAndWriteOn) {
  PXI_NEED_REAL();
  Joins j;
  addDetails(j, 30);
  auto a = openParadoxTable(j.path("A.db"));
  auto c = openParadoxTable(j.path("C.DB"));
  a->insert({{0, Value::integer(7)}});
  c->insert({{0, Value::integer(900)}, {1, Value::integer(7)}, {2, Value::integer(4)}});
  ASSERT_TRUE(pxi::fs::exists(j.path("A.db-journal")));
  ASSERT_TRUE(pxi::fs::exists(j.path("C.DB-journal")));
  RecNo r = findInt(*a, 0, 7);
  a->update(r, a->recordBytes(r), {{0, Value::integer(70)}});
  {
    auto fresh = openParadoxTable(j.path("C.DB"));
    EXPECT_EQ(fresh->value(findInt(*fresh, 0, 900), 1).i, 70);
  }
  RecNo d = findInt(*c, 0, 900);
  ASSERT_NE(d, RecNo(-1));
  EXPECT_EQ(c->value(d, 1).i, 70) << "the holder sees the cascaded change";
  c->update(d, c->recordBytes(d), {{2, Value::integer(5)}});
  a->insert({{0, Value::integer(8)}});
  const std::string dir = j.dir.dir.string();
  expectSound(dir, "A.db", "A.PX", {});
  expectSound(dir, "C.DB", "C.PX", {"C.X02", "C.X03"});
}

TEST(PxCascade, ADetailKeyChangeMovesTheRecord) {
  PXI_NEED_REAL();
  Joins j;
  keyLinked(j);
  std::vector<int64_t> keys = ints(j.path("C.DB"), 0);
  ASSERT_EQ(keys.size() > 300, true);
  changeKey(j.path("A.db"), 10, 5000);
  std::vector<int64_t> expect = keys;
  expect.erase(std::find(expect.begin(), expect.end(), 10));
  expect.push_back(5000);
  EXPECT_EQ(ints(j.path("C.DB"), 0), expect);
  const std::string dir = j.dir.dir.string();
  expectSound(dir, "A.db", "A.PX", {});
  expectSound(dir, "C.DB", "C.PX", {"C.X02", "C.X03"});
}

// Two programs carrying key changes of two masters into the same detail table at once: each
// waits for the other's locks, and no change is lost.
TEST(PxCascade, TwoProgramsCascadingIntoOneDetailAtOnce) {
  PXI_NEED_REAL();
  Joins j;
  addDetails(j, 300);
  std::vector<int64_t> a0 = ints(j.path("C.DB"), 1), b0 = ints(j.path("C.DB"), 2);
  auto run = [&](const char* master, int64_t from, int64_t base) {
    int64_t k = from;
    for (int i = 1; i <= 15; ++i) {
      changeKey(j.path(master), k, base + i);
      k = base + i;
    }
  };
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int rc = 0;
    try {
      run("B.db", 5, 2000);
    } catch (...) {
      rc = 1;
    }
    ::_exit(rc | (::testing::Test::HasFailure() ? 2 : 0));
  }
  std::string e = errorOf([&] { run("A.db", 1, 1000); });
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_EQ(e, "ok");
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  std::vector<int64_t> a1 = ints(j.path("C.DB"), 1), b1 = ints(j.path("C.DB"), 2);
  ASSERT_EQ(a1.size(), a0.size());
  for (size_t i = 0; i < a0.size(); ++i) {
    EXPECT_EQ(a1[i], a0[i] == 1 ? 1015 : a0[i]) << i;
    EXPECT_EQ(b1[i], b0[i] == 5 ? 2015 : b0[i]) << i;
  }
  expectSound(j.dir.dir.string(), "C.DB", "C.PX", {"C.X02", "C.X03"});
}

// A link over two fields (two.db's whole key, fk4's composite index on them).
TEST(PxCascade, ACompositeKeyIsCarriedFieldByField) {
  PXI_NEED_REAL();
  Joins j;
  {
    auto two = openParadoxTable(j.path("two.db"));
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b)
        two->insert({{0, Value::integer(a)}, {1, Value::integer(b)}, {2, Value::string("t")}});
    auto fk4 = openParadoxTable(j.path("fk4.db"));
    for (int i = 0; i < 60; ++i)
      fk4->insert({{0, Value::integer(1000 + i)}, {1, Value::integer(1 + i % 3)},
                   {2, Value::string("x")}, {3, Value::integer(1 + i / 3 % 3)}});
  }
  std::vector<int64_t> a0 = ints(j.path("fk4.db"), 1), b0 = ints(j.path("fk4.db"), 3);
  {
    auto two = openParadoxTable(j.path("two.db"));
    RecNo r = RecNo(-1);
    for (RecNo k : two->naturalOrder())
      if (two->value(k, 0).i == 2 && two->value(k, 1).i == 3) r = k;
    ASSERT_NE(r, RecNo(-1));
    two->update(r, two->recordBytes(r), {{0, Value::integer(7)}, {1, Value::integer(8)}});
  }
  std::vector<int64_t> a1 = ints(j.path("fk4.db"), 1), b1 = ints(j.path("fk4.db"), 3);
  size_t moved = 0;
  for (size_t i = 0; i < a0.size(); ++i) {
    bool was = a0[i] == 2 && b0[i] == 3;
    moved += was;
    EXPECT_EQ(a1[i], was ? 7 : a0[i]) << i;
    EXPECT_EQ(b1[i], was ? 8 : b0[i]) << i;
  }
  EXPECT_GT(moved, 5u);
  const std::string dir = j.dir.dir.string();
  expectSound(dir, "two.db", "two.px", {});
  expectSound(dir, "fk4.db", "fk4.px", {"fk4.XG0"});
}

// A detail that cannot be written: the key change is refused whole, naming it, and every table
// stays as it was. (A link that prohibits is the validity tests' case.)
TEST(PxCascade, ADetailThatCannotBeWrittenRefusesTheChange) {
  PXI_NEED_REAL();
  Joins j;
  addDetails(j, 30);
  auto files = [&] {
    std::string all;
    for (const char* n : {"A.db", "A.PX", "A.VAL", "C.DB", "C.PX", "C.X02", "C.Y02", "C.VAL"})
      all += pxi::slurp(j.path(n));
    return all;
  };
  ::chmod(j.path("C.DB").c_str(), 0444);
  std::string before = files();
  std::string e = errorOf([&] { changeKey(j.path("A.db"), 1, 42); });
  EXPECT_NE(e.find("cascade into C.DB, which cannot be written"), std::string::npos) << e;
  EXPECT_TRUE(files() == before) << "nothing written";
  // Writable again: the same change goes through.
  ::chmod(j.path("C.DB").c_str(), 0644);
  EXPECT_EQ(errorOf([&] { changeKey(j.path("A.db"), 1, 42); }), "ok");
}

// A failure at any one call of a cascading change (a full disk, a failed sync, a journal that
// cannot be made or removed): refused as a whole, every table as before; or done, as after.
TEST(PxCascade, AFailureAtAnyCallLeavesAllTablesBeforeOrAfter) {
  PXI_NEED_REAL();
  Joins j;
  addDetails(j, 30);
  const std::string dir = j.dir.dir.string();
  io::FolderState initial = io::readFolder(dir);
  auto state = [&] { return std::make_pair(ints(j.path("A.db"), 0), ints(j.path("C.DB"), 1)); };
  auto before = state();
  size_t refused = 0;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    for (const auto& [name, bytes] : initial) pxi::spit(j.path(name), bytes);
    bool done = false;
    std::string error;
    {
      io::FaultFs faults;
      io::ScopedFileSystem use(faults);
      auto a = openParadoxTable(j.path("A.db"));
      faults.countOnly({io::Op::Create, io::Op::Write, io::Op::Sync, io::Op::SyncDir,
                        io::Op::Remove, io::Op::Truncate});
      faults.failAt(n, n % 2 ? ENOSPC : EIO);
      RecNo r = findInt(*a, 0, 1);
      try {
        a->update(r, a->recordBytes(r), {{0, Value::integer(42)}});
        done = true;
      } catch (const DbError& e) {
        error = e.what();
      }
      if (done && faults.calls() < n) break;  // the change ran past every call: nothing failed
    }
    auto now = state();  // each table opened once more: what a crash left is rolled back
    if (done) {
      EXPECT_NE(now, before);
      EXPECT_EQ(now.first, (std::vector<int64_t>{2, 3, 42}));
    } else {
      ++refused;
      EXPECT_EQ(now, before) << error;
    }
    for (const char* jn : {"A.db-journal", "C.DB-journal"})
      EXPECT_FALSE(pxi::fs::exists(j.path(jn))) << jn;
    MemStore cs = pxi::load(j.path("C.DB"));
    EXPECT_EQ(checkPrimaryIndex(pxi::load(j.path("C.PX")), cs), "");
    for (const char* x : {"C.X02", "C.X03"}) {
      MemStore xs = pxi::load(j.path(x)), ys = pxi::load(j.path(pairedTreeName(x)));
      SecondaryIndex idx(xs, ys, readPxHeader(cs));
      EXPECT_EQ(idx.check(xRecordsOfTable(idx.def(), cs)), "") << x;
    }
    ASSERT_LT(n, 500u);
  }
  EXPECT_GT(refused, 20u);
  expectSound(dir, "A.db", "A.PX", {});
  expectSound(dir, "C.DB", "C.PX", {"C.X02", "C.X03"});
}

// The key change of A.db carried into C.DB, cut at every write and by a power loss: whichever
// table is opened first, both read wholly as before or wholly as after, with C's primary and
// secondary indexes in step.
class PxCascadeCrash : public ::testing::TestWithParam<bool> {};

// Cut at every write: a change of a plain field of the details, and one of their key (moves).
TEST_P(PxCascadeCrash, LeavesAllTablesBeforeOrAfter) {
  PXI_NEED_REAL();
  const bool moves = GetParam();
  Joins j;
  if (moves)
    keyLinked(j);
  else
    addDetails(j, 300);
  const int linkField = moves ? 0 : 1;
  const int64_t from = moves ? 10 : 1;
  const std::string dir = j.dir.dir.string();
  auto state = [&](const std::string& d) {
    return std::make_pair(ints(d + "/A.db", 0), ints(d + "/C.DB", linkField));
  };
  auto before = state(dir);
  io::FolderState initial = io::readFolder(dir);
  std::vector<io::LogEntry> log;
  {
    io::FaultFs faults;
    io::ScopedFileSystem use(faults);
    auto a = openParadoxTable(j.path("A.db"));
    faults.clearLog();
    RecNo r = findInt(*a, 0, from);
    a->update(r, a->recordBytes(r), {{0, Value::integer(5000)}});
    log = faults.log();
  }
  auto after = state(dir);
  ASSERT_NE(before, after);
  pxt::TempDir scratch;
  for (const char* first : {"C.DB", "A.db"}) {
    SCOPED_TRACE(first);
    size_t sawBefore = 0, sawAfter = 0, states = 0;
    io::replayCuts(initial, log, dir, scratch.dir.string(),
                   [&](const std::string& folder, const std::string& label) {
                     SCOPED_TRACE(label);
                     ++states;
                     // The first open rolls back; what it shows stands, whatever is opened next.
                     bool aFirst = std::string(first) == "A.db";
                     std::vector<int64_t> shown = ints(folder + "/" + first, aFirst ? 0 : linkField);
                     auto now = state(folder);
                     EXPECT_EQ(shown, aFirst ? now.first : now.second);
                     sawBefore += now == before;
                     sawAfter += now == after;
                     EXPECT_TRUE(now == before || now == after);
                     MemStore cs = pxi::load(folder + "/C.DB");
                     EXPECT_EQ(checkPrimaryIndex(pxi::load(folder + "/C.PX"), cs), "");
                     EXPECT_EQ(checkPrimaryIndex(pxi::load(folder + "/A.PX"), pxi::load(folder + "/A.db")), "");
                     PxHeader th = readPxHeader(cs);
                     for (const char* n : {"C.X02", "C.X03"}) {
                       MemStore xs = pxi::load(folder + "/" + n),
                                ys = pxi::load(folder + "/" + pairedTreeName(n));
                       SecondaryIndex idx(xs, ys, th);
                       EXPECT_EQ(idx.check(xRecordsOfTable(idx.def(), cs)), "") << n;
                     }
                     for (const char* jn : {"A.db-journal", "C.DB-journal"})
                       EXPECT_FALSE(pxi::fs::exists(folder + "/" + jn)) << jn;
                   });
    EXPECT_GT(states, 20u);
    EXPECT_GT(sawBefore, 0u);
    EXPECT_GT(sawAfter, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(PxCascade, PxCascadeCrash, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DetailKeys" : "DetailFields"; });
