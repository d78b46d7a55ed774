// The façade the table code uses: companions found beside a table, refusals, planned writes
// put on disk the way a commit would, searches through tags, checks and rebuilds.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dbengine/Table.h"
#include "dbengine/dbase/index/IndexSet.h"
#include "xindex_helpers.h"

namespace xitest {
namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "xindex-set-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& n) const { return (path / n).string(); }
};

void copyFolder(const std::string& from, const fs::path& to) {
  for (const auto& e : fs::directory_iterator(from))
    if (e.is_regular_file()) {
      fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing);
      fs::permissions(to / e.path().filename(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

// NDX and NTX files are named by the application; a .INF beside the table lists them.
void writeInf(const fs::path& dir, const std::string& table) {
  std::ofstream inf(dir / (fs::path(table).stem().string() + ".inf"));
  inf << "[dbase]\n";
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string x = e.path().extension().string();
    if (x == ".NDX" || x == ".ntx") inf << (x == ".ntx" ? "NTX" : "NDX") << ++n << "=" << e.path().filename().string() << "\n";
  }
}

// What the table's commit would do with the plan.
void commit(IndexSet& s) {
  for (const PlannedWrite& w : s.takePlan()) {
    std::fstream f(w.path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good()) << w.path;
    f.seekp(std::streamoff(w.offset));
    f.write(w.bytes.data(), std::streamsize(w.bytes.size()));
  }
  s.committed();
}

TableInfo infoOf(const std::string& path, const Dbf& t) {
  TableInfo ti;
  ti.path = path;
  ti.layout = t.layout;
  ti.codePage = t.codePage;
  std::string b = slurp(path);
  ti.productionFlag = b.size() > 28 && (uint8_t(b[28]) & 1);
  return ti;
}

// Runs an operation script through the façade, one commit per operation, and compares every
// tag with the reference list afterwards.
void runScript(const std::string& folder, const std::string& table, const std::string& ops,
               const std::vector<std::string>& indexes, bool ntx) {
  TempDir tmp;
  std::string src = fixtureIndexDir() + "/" + folder;
  copyFolder(src, tmp.path);
  writeInf(tmp.path, table);
  Dbf t = readDbf(tmp / table);
  auto set = IndexSet::open(infoOf(tmp / table, t), t);
  ASSERT_EQ(set->files().size(), indexes.size());
  for (const auto& st : set->tags()) EXPECT_EQ(st.problem, "") << st.file << " " << st.tag;
  ASSERT_TRUE(set->refusals(IndexSet::Change::Insert).empty());
  for (const Op& op : readOps(src + "/" + ops)) {
    std::string before = op.kind == "append" ? std::string() : t.records.at(op.recno - 1);
    std::string after = op.kind == "append" ? std::string(t.layout.recordLength, ' ') : before;
    uint32_t recno = op.kind == "append" ? uint32_t(t.records.size() + 1) : op.recno;
    for (const auto& [f, v] : op.values) setField(t, after, f, v);
    RecordRef b{before, recno}, a{after, recno};
    if (op.kind == "append") set->planInsert(a, t);
    else if (op.kind == "replace") set->planUpdate(b, a, t);
    else if (op.kind == "delete") set->planDeleteMark(b, t), after[0] = '*';
    else set->planRecall(b, t), after[0] = ' ';
    commit(*set);
    if (op.kind == "append") t.records.push_back(after);
    else t.records[recno - 1] = after;
  }
  EXPECT_EQ(set->check(true, t), std::vector<std::string>{});
  for (const std::string& ix : indexes) {
    MemoryStore store(slurp(tmp / ix));
    auto file = IndexFile::open(formatOfName(ix), store, ix, t.layout);
    for (const auto& tv : readJson(src + "/after/" + ix + ".json")["tags"].toArray()) {
      QJsonObject jt = tv.toObject();
      Tag* tag = file->tag(jt["tag"].toString().toStdString());
      ASSERT_NE(tag, nullptr);
      expectTagMatches(*tag, jt, ntx, ix);
    }
  }
}

TEST(XIndexSet, ScriptsThroughPlansAndCommits) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  runScript("cdx-people", "people.dbf", "people.ops", {"people.cdx"}, false);
  runScript("ndx-people", "PEOPLE.DBF", "PEOPLE.ops", {"AMOUNT.NDX", "BORN.NDX", "NAME.NDX"}, false);
  runScript("ntx-people", "people.dbf", "people.ops", {"amount.ntx", "born.ntx", "name.ntx", "uname.ntx"}, true);
  runScript("mdx-people", "PEOPLE.DBF", "PEOPLE.ops", {"PEOPLE.MDX"}, false);
}

// Exact and prefix searches and ordered walks through a tag give what a scan gives.
TEST(XIndexSet, SearchesThroughTagsEqualAScan) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  for (const char* folder : {"cdx-big", "ntx-people", "ndx-people", "mdx-people"}) {
    SCOPED_TRACE(folder);
    TempDir tmp;
    copyFolder(fixtureIndexDir() + "/" + folder + "/after", tmp.path);
    std::string dir = tmp.path.string();
    std::string table = fs::exists(dir + "/big.dbf") ? "big.dbf" : fs::exists(dir + "/people.dbf") ? "people.dbf" : "PEOPLE.DBF";
    writeInf(tmp.path, table);
    Dbf t = readDbf(dir + "/" + table);
    auto set = IndexSet::open(infoOf(dir + "/" + table, t), t);
    int name = t.layout.fieldIndex("NAME"), city = t.layout.fieldIndex("CITY");
    int amount = t.layout.fieldIndex("AMOUNT"), born = t.layout.fieldIndex("BORN");
    auto scan = [&](int f, const std::string& v, bool prefix) {
      std::vector<uint32_t> r;
      const FieldDesc& fd = t.layout.fields[size_t(f)];
      for (uint32_t i = 1; i <= t.count(); ++i) {
        std::string x = t.records[i - 1].substr(fd.offset, fd.length);
        bool hit = prefix ? x.compare(0, v.size(), v) == 0 : x == v;
        if (fd.type == 'N' && !prefix) hit = std::strtod(x.c_str(), nullptr) == std::strtod(v.c_str(), nullptr);
        if (hit) r.push_back(i);
      }
      return r;
    };
    // values taken from records: a duplicate name, a blank, the first and the last record
    for (uint32_t rec : {1u, 2u, 7u, uint32_t(t.count())}) {
      const FieldDesc& nf = t.layout.fields[size_t(name)];
      std::string v = t.records[rec - 1].substr(nf.offset, nf.length);
      auto got = set->findExact(name, v);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, scan(name, v, false));
      for (size_t len : {1u, 3u, 6u}) {
        auto p = set->findPrefix(name, v.substr(0, len));
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(*p, scan(name, v.substr(0, len), true));
      }
      if (amount >= 0 && set->findExact(amount, "0").has_value()) {
        const FieldDesc& af = t.layout.fields[size_t(amount)];
        std::string a = t.records[rec - 1].substr(af.offset, af.length);
        EXPECT_EQ(*set->findExact(amount, a), scan(amount, a, false)) << a;
      }
      if (born >= 0 && set->findExact(born, "20000101").has_value()) {
        const FieldDesc& bf = t.layout.fields[size_t(born)];
        std::string d = t.records[rec - 1].substr(bf.offset, bf.length);
        std::vector<uint32_t> want = scan(born, d, false);
        EXPECT_EQ(*set->findExact(born, d), want) << d;
      }
    }
    EXPECT_EQ(*set->findExact(name, "no such name"), std::vector<uint32_t>{});
    EXPECT_FALSE(set->findPrefix(amount, "1").has_value());  // not a character key
    // CITY only has tags that leave records out (unique, FOR) or read backwards, or none
    EXPECT_FALSE(set->findExact(city, "Paris").has_value());
    // ordered walk: key order, equal keys by record number
    std::vector<uint32_t> walked;
    ASSERT_TRUE(set->walkInOrder(name, [&](uint32_t r) {
      walked.push_back(r);
      return true;
    }));
    std::vector<uint32_t> want(t.count());
    for (uint32_t i = 0; i < t.count(); ++i) want[i] = i + 1;
    const FieldDesc& nf = t.layout.fields[size_t(name)];
    std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) {
      return t.records[a - 1].substr(nf.offset, nf.length) < t.records[b - 1].substr(nf.offset, nf.length);
    });
    EXPECT_EQ(walked, want);
  }
}

// A table changed by a program that left its index alone: the index is found out of date on
// open, writes are refused naming it, and a rebuild makes it current again.
TEST(XIndexSet, StaleIndexIsRefusedUntilRebuilt) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  struct Case {
    const char* folder;
    const char* table;
    const char* index;
  } cases[] = {{"cdx-people", "people.dbf", "people.cdx"},
               {"ndx-people", "PEOPLE.DBF", "NAME.NDX"},
               {"ntx-people", "people.dbf", "name.ntx"},
               {"mdx-people", "PEOPLE.DBF", "PEOPLE.MDX"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TempDir tmp;
    std::string src = fixtureIndexDir() + "/" + c.folder;
    copyFolder(src, tmp.path);
    fs::copy_file(src + "/after/" + c.table, tmp / c.table, fs::copy_options::overwrite_existing);
    writeInf(tmp.path, c.table);
    {
      // the other way round: the table before the changes beside the index files after them
      TempDir older;
      copyFolder(src + "/after", older.path);
      fs::copy_file(src + "/" + c.table, older / c.table, fs::copy_options::overwrite_existing);
      writeInf(older.path, c.table);
      Dbf ot = readDbf(older / c.table);
      EXPECT_FALSE(IndexSet::open(infoOf(older / c.table, ot), ot)->refusals(IndexSet::Change::Insert).empty());
    }
    Dbf t = readDbf(tmp / c.table);
    auto set = IndexSet::open(infoOf(tmp / c.table, t), t);
    std::vector<std::string> no = set->refusals(IndexSet::Change::Insert);
    bool named = false;
    for (const std::string& r : no) {
      const std::string n = dbe::englishText(r);
      named |= n.find(c.index) != std::string::npos;
      EXPECT_NE(n.find("out of date"), std::string::npos) << n;
    }
    EXPECT_TRUE(named) << c.index;
    std::string rec = t.records[0];
    EXPECT_THROW(set->planInsert(RecordRef{rec, t.count() + 1}, t), dbe::DbError);
    EXPECT_FALSE(set->hasPlan());
    EXPECT_FALSE(set->findExact(t.layout.fieldIndex("NAME"), rec.substr(1, 5)).has_value());
    EXPECT_FALSE(set->check(true, t).empty());
    set->rebuild(t);
    commit(*set);
    EXPECT_EQ(set->check(true, t), std::vector<std::string>{});
    EXPECT_TRUE(set->refusals(IndexSet::Change::Insert).empty());
    {
      // full nodes of the rebuilt tree take a new record (a copy of every key: splits)
      Dbf more = t;
      for (uint32_t r = 1; r <= 40; ++r) {
        std::string copy = more.records[r - 1];
        set->planInsert(RecordRef{copy, more.count() + 1}, more);
        more.records.push_back(copy);
      }
      commit(*set);
      EXPECT_EQ(set->check(true, more), std::vector<std::string>{});
    }
    // the rebuilt file holds what the reference tool's own files hold for that table
    set->rebuild(t);
    commit(*set);
    MemoryStore store(slurp(tmp / c.index));
    auto file = IndexFile::open(formatOfName(c.index), store, c.index, t.layout);
    for (const auto& tv : readJson(src + "/after/" + c.index + ".json")["tags"].toArray()) {
      QJsonObject jt = tv.toObject();
      expectTagMatches(*file->tag(jt["tag"].toString().toStdString()), jt, std::string(c.folder) == "ntx-people", c.index);
    }
  }
}

// A write that leaves a stale tag alone is allowed, and the tag stays refused after it.
TEST(XIndexSet, StaleTagStaysRefusedAfterOtherWrites) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  TempDir tmp;
  copyFolder(fixtureIndexDir() + "/cdx-people", tmp.path);
  Dbf t = readDbf(tmp / "people.dbf");
  int name = t.layout.fieldIndex("NAME"), amount = t.layout.fieldIndex("AMOUNT");
  setField(t, t.records[4], "NAME", "Changed Elsewhere");  // another program edited a name
  auto set = IndexSet::open(infoOf(tmp / "people.dbf", t), t);
  EXPECT_FALSE(set->refusals(IndexSet::Change::Update, {name}).empty());
  ASSERT_TRUE(set->refusals(IndexSet::Change::Update, {amount}).empty());
  std::string before = t.records[6], after = before;
  setField(t, after, "AMOUNT", "1234.50");
  set->planUpdate(RecordRef{before, 7}, RecordRef{after, 7}, t);
  ASSERT_TRUE(set->hasPlan());
  commit(*set);
  t.records[6] = after;
  EXPECT_FALSE(set->refusals(IndexSet::Change::Update, {name}).empty());
  EXPECT_FALSE(set->refusals(IndexSet::Change::Insert).empty());
  EXPECT_FALSE(set->findExact(name, t.records[0].substr(1, 20)).has_value());
  EXPECT_EQ(*set->findExact(amount, "   1234.50"), std::vector<uint32_t>{7});
}

// Index files another program changed, removed or added are taken in again.
TEST(XIndexSet, RefreshTakesInOtherProgramsChanges) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  TempDir tmp;
  std::string src = fixtureIndexDir() + "/cdx-people";
  copyFolder(src, tmp.path);
  Dbf t = readDbf(tmp / "people.dbf");
  auto set = IndexSet::open(infoOf(tmp / "people.dbf", t), t);
  ASSERT_TRUE(set->refusals(IndexSet::Change::Insert).empty());
  EXPECT_FALSE(set->refresh(t, false));
  fs::copy_file(src + "/after/people.cdx", tmp / "people.cdx", fs::copy_options::overwrite_existing);
  EXPECT_TRUE(set->refresh(t, false));
  EXPECT_FALSE(set->refusals(IndexSet::Change::Insert).empty());  // it no longer fits this table
  EXPECT_FALSE(set->refresh(t, false));
  fs::remove(tmp / "people.cdx");
  EXPECT_TRUE(set->refresh(t, false));
  EXPECT_TRUE(set->files().empty());
  EXPECT_FALSE(set->check(false, t).empty());  // the table's flag names a structural index
  fs::copy_file(src + "/people.cdx", tmp / "PEOPLE.CDX");
  EXPECT_TRUE(set->refresh(t, false));
  ASSERT_EQ(set->files().size(), 1u);
  EXPECT_TRUE(set->files()[0].structural);
  EXPECT_TRUE(set->refusals(IndexSet::Change::Insert).empty());
  // another program appends a record and leaves the index alone
  t.records.push_back(t.records[0]);
  EXPECT_FALSE(set->refresh(t, true));
  EXPECT_FALSE(set->refusals(IndexSet::Change::Insert).empty());
}

// The folder's listing is kept between refreshes while the folder and the .INF are unchanged:
// a .INF rewritten in place (the folder's times stay) and an index file added later are both
// taken in at the next refresh.
TEST(XIndexSet, KeptFolderListingSeesInfEditsAndNewFiles) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  struct Settle {
    Settle() { dbe::setFileSettleTimeForTesting(30'000'000); }
    ~Settle() { dbe::setFileSettleTimeForTesting(-1); }
  } settle;
  auto age = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
  TempDir tmp;
  copyFolder(fixtureIndexDir() + "/ndx-people", tmp.path);
  std::ofstream(tmp / "PEOPLE.INF") << "NDX1=NAME.NDX\r\n";
  age();
  Dbf t = readDbf(tmp / "PEOPLE.DBF");
  auto set = IndexSet::open(infoOf(tmp / "PEOPLE.DBF", t), t);
  auto names = [&] {
    std::vector<std::string> r;
    for (const CompanionFile& c : set->files()) r.push_back(fs::path(c.path).filename().string());
    return r;
  };
  EXPECT_EQ(names(), std::vector<std::string>{"NAME.NDX"});
  EXPECT_FALSE(set->refresh(t, false));
  age();
  EXPECT_FALSE(set->refresh(t, false));  // listed again now that the folder has settled
  std::ofstream(tmp / "PEOPLE.INF") << "NDX1=NAME.NDX\r\nNDX2=AMOUNT.NDX\r\n";
  EXPECT_TRUE(set->refresh(t, false));
  EXPECT_EQ(names(), (std::vector<std::string>{"NAME.NDX", "AMOUNT.NDX"}));
  age();
  EXPECT_FALSE(set->refresh(t, false));
  fs::copy_file(tmp / "BORN.NDX", tmp / "people.ndx");
  EXPECT_TRUE(set->refresh(t, false));
  EXPECT_EQ(names(), (std::vector<std::string>{"people.ndx", "NAME.NDX", "AMOUNT.NDX"}));
}

TEST(XIndexSet, CompanionsByNameFlagAndInfFile) {
  TempDir tmp;
  for (const char* n : {"Orders.DBF", "ORDERS.cdx", "orders.ndx", "byname.ntx", "other.ndx", "outside.ndx", "notes.txt"})
    std::ofstream(tmp / n) << "x";
  std::ofstream(tmp / "orders.INF") << "[dbase]\r\nNTX1=BYNAME.NTX\r\nNDX2=../outside.ndx\r\nNDX3=missing.ndx\r\n";
  auto names = [&](bool flag) {
    std::vector<std::string> r;
    for (const CompanionFile& c : findCompanions(tmp / "Orders.DBF", flag))
      r.push_back(fs::path(c.path).filename().string() + (c.structural ? "*" : ""));
    return r;
  };
  EXPECT_EQ(names(true), (std::vector<std::string>{"ORDERS.cdx*", "orders.ndx", "byname.ntx"}));
  EXPECT_EQ(names(false), (std::vector<std::string>{"ORDERS.cdx", "orders.ndx", "byname.ntx"}));
}

// An expression outside the subset, a damaged file and a candidate duplicate are refused with
// the file, tag and expression named, and nothing is planned.
TEST(XIndexSet, RefusalsNameWhatIsWrong) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  TempDir tmp;
  std::string src = fixtureIndexDir() + "/ndx-people";
  copyFolder(src, tmp.path);
  {
    // NAME.NDX's key becomes SOUNDEX(NAME); AMOUNT.NDX is cut short
    std::fstream f(tmp / "NAME.NDX", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(24);
    f.write("SOUNDEX(NAME)", 14);
    fs::resize_file(tmp / "AMOUNT.NDX", 100);
  }
  writeInf(tmp.path, "PEOPLE.DBF");
  Dbf t = readDbf(tmp / "PEOPLE.DBF");
  auto set = IndexSet::open(infoOf(tmp / "PEOPLE.DBF", t), t);
  std::vector<std::string> no = set->refusals(IndexSet::Change::Insert);
  ASSERT_EQ(no.size(), 2u);
  EXPECT_NE(no[0].find("AMOUNT.NDX"), std::string::npos) << no[0];
  EXPECT_NE(no[1].find("SOUNDEX(NAME)"), std::string::npos) << no[1];
  EXPECT_THROW(set->planInsert(t.ref(1), t), dbe::DbError);
  EXPECT_FALSE(set->hasPlan());
  EXPECT_FALSE(set->check(false, t).empty());

  std::string types = realDir() + "/infused-dbf/foxprodb";
  if (!fs::exists(types + "/types.CDX")) return;
  TempDir vfp;
  copyFolder(types, vfp.path);
  Dbf v = readDbf(vfp / "types.dbf");
  ASSERT_TRUE(applyDbcNames(v, vfp / "types.dbf"));
  auto vs = IndexSet::open(infoOf(vfp / "types.dbf", v), v);
  ASSERT_TRUE(vs->refusals(IndexSet::Change::Insert).empty());
  std::string dup = v.records[0];
  try {
    vs->planInsert(RecordRef{dup, v.count() + 1}, v);
    ADD_FAILURE() << "a duplicate candidate key was accepted";
  } catch (const CandidateViolation& e) {
    EXPECT_NE(std::string(e.what()).find("TYPE_ID"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(vs->hasPlan());
}

}  // namespace
}  // namespace xitest
