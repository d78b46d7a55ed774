// DBF tables with index files written through the engine: the reference operation scripts
// applied through the Table API and through SQL statements give the reference's key lists,
// other readers read what we wrote, real tables stay equal to a fresh rebuild, stale indexes are
// refused, and a crash inside a write that splits index pages leaves everything before or after.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>

#include "dbengine/Table.h"
#include "dbengine/dbase/DbfTable.h"
#include "dbengine/dbase/index/IndexSet.h"
#include "dbengine/io/FaultFs.h"
#include "dbengine/io/Replay.h"
#include "dbengine/sql/Sql.h"
#include "xindex_helpers.h"

namespace xitest {
namespace {

using dbe::DbError;
using dbe::RecNo;
using DValue = dbe::Value;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "dbf-index-XXXXXX").string();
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

void copyIn(const std::string& file, const fs::path& to) {
  fs::path dst = to / fs::path(file).filename();
  fs::copy_file(file, dst, fs::copy_options::overwrite_existing);
  fs::permissions(dst, fs::perms::owner_read | fs::perms::owner_write);
}

// NDX and NTX files are named by the application; a .INF beside the table lists them.
void writeInf(const fs::path& dir, const std::string& table) {
  std::ofstream inf(dir / (fs::path(table).stem().string() + ".inf"));
  inf << "[dbase]\n";
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string x = e.path().extension().string();
    if (x == ".NDX" || x == ".ntx")
      inf << (x == ".ntx" ? "NTX" : "NDX") << ++n << "=" << e.path().filename().string() << "\n";
  }
}

int fieldNo(const dbe::Table& t, const std::string& name) {
  for (size_t k = 0; k < t.fields().size(); ++k)
    if (t.fields()[k].name == name) return int(k);
  ADD_FAILURE() << "no field " << name;
  return 0;
}

// An operation script's value as the engine takes it.
DValue valueOf(const dbe::FieldDef& f, const std::string& v) {
  if (f.nativeType == 'C') return DValue::string(v);
  if (v.empty()) return DValue::null();
  if (f.nativeType == 'D')
    return DValue::ofDate({std::stoi(v.substr(0, 4)), std::stoi(v.substr(5, 2)), std::stoi(v.substr(8, 2))});
  return DValue::real(std::strtod(v.c_str(), nullptr));
}

// The same value as an SQL literal or condition.
std::string sqlLiteral(const dbe::FieldDef& f, const std::string& v) {
  if (f.nativeType == 'C') return "\"" + v + "\"";
  if (v.empty()) return "NULL";
  if (f.nativeType == 'D')
    return "\"" + std::to_string(std::stoi(v.substr(5, 2))) + "/" + std::to_string(std::stoi(v.substr(8, 2))) + "/" +
           v.substr(0, 4) + "\"";
  return v;
}

std::string sqlValueOf(const dbe::Table& t, RecNo r, int f) {
  const dbe::FieldDef& fd = t.fields()[size_t(f)];
  DValue v = t.value(r, f);
  if (v.isNull()) return fd.nativeType == 'C' ? "" : std::string();
  if (fd.nativeType == 'D') {
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", v.date.year, v.date.month, v.date.day);
    return b;
  }
  if (fd.nativeType == 'C') return v.text;
  std::string raw(t.recordBytes(r).substr(fd.offset, fd.length));
  raw.erase(0, raw.find_first_not_of(' '));
  return raw;
}

// A WHERE clause that picks record r by all its values; empty when another live record has
// the same values (then the Table API does that operation).
std::string whereOnly(const dbe::Table& t, RecNo r) {
  if (!t.isLive(r)) return "";
  std::string w;
  for (size_t f = 0; f < t.fields().size(); ++f) {
    std::string v = sqlValueOf(t, r, int(f));
    std::string lit = sqlLiteral(t.fields()[f], v);
    w += std::string(f ? " AND " : " WHERE ") + t.fields()[f].name + (lit == "NULL" ? " IS NULL" : " = " + lit);
  }
  for (RecNo o = 0; o < t.slotCount(); ++o) {
    if (o == r || !t.isLive(o)) continue;
    bool same = true;
    for (size_t f = 0; f < t.fields().size() && same; ++f) same = sqlValueOf(t, o, int(f)) == sqlValueOf(t, r, int(f));
    if (same) return "";
  }
  return w;
}

enum class Path { TableApi, Sql };

// Applies the folder's script to a copy of its "before" files; returns the folder.
void runScript(const Folder& f, Path path, TempDir& tmp) {
  std::string src = fixtureIndexDir() + "/" + f.dir;
  copyFolder(src, tmp.path);
  writeInf(tmp.path, f.table);
  const std::string table = tmp / f.table;
  auto t = dbe::dbf::openDbf(table);
  ASSERT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();
  ASSERT_TRUE(t->capabilities().canDelete) << t->capabilities().reasonText();
  for (bool e : t->capabilities().canEditField) ASSERT_TRUE(e) << t->capabilities().reasonText();
  const std::string quoted = "\"" + f.table + "\"";
  for (const Op& op : readOps(src + "/" + f.ops)) {
    const RecNo r = op.recno - 1;
    std::string where = path == Path::Sql && op.kind != "append" && op.kind != "recall" ? whereOnly(*t, r) : "";
    if (op.kind == "append") {
      if (path == Path::Sql) {
        std::string names, values;
        for (const auto& [n, v] : op.values) {
          names += (names.empty() ? "" : ", ") + n;
          values += (values.empty() ? "" : ", ") + sqlLiteral(t->fields()[size_t(fieldNo(*t, n))], v);
        }
        ASSERT_EQ(dbe::sql::execute(*dbe::sql::prepare("INSERT INTO " + quoted + " (" + names + ") VALUES (" + values +
                                                           ")",
                                                       tmp.path.string())),
                  1u);
        t->refresh();
      } else {
        std::vector<std::pair<int, DValue>> vals;
        for (const auto& [n, v] : op.values) {
          int k = fieldNo(*t, n);
          vals.push_back({k, valueOf(t->fields()[size_t(k)], v)});
        }
        t->insert(vals);
      }
    } else if (op.kind == "replace") {
      // A deleted record is edited as the old programs allow: brought back, edited, deleted.
      const bool deleted = !t->isLive(r);
      if (deleted) dbe::dbf::recallDbf(*t, {r}), where.clear();
      if (!where.empty()) {
        std::string set;
        for (const auto& [n, v] : op.values)
          set += (set.empty() ? "" : ", ") + n + " = " + sqlLiteral(t->fields()[size_t(fieldNo(*t, n))], v);
        ASSERT_EQ(dbe::sql::execute(*dbe::sql::prepare("UPDATE " + quoted + " SET " + set + where, tmp.path.string())),
                  1u)
            << where;
        t->refresh();
      } else {
        std::vector<std::pair<int, DValue>> vals;
        for (const auto& [n, v] : op.values) {
          int k = fieldNo(*t, n);
          vals.push_back({k, valueOf(t->fields()[size_t(k)], v)});
        }
        t->update(r, t->recordBytes(r), vals);
      }
      if (deleted) t->remove({r});
    } else if (op.kind == "delete") {
      if (!t->isLive(r)) continue;  // marked already: nothing changes
      if (!where.empty()) {
        ASSERT_EQ(dbe::sql::execute(*dbe::sql::prepare("DELETE FROM " + quoted + where, tmp.path.string())), 1u)
            << where;
        t->refresh();
      } else {
        t->remove({r});
      }
    } else if (!t->isLive(r)) {
      dbe::dbf::recallDbf(*t, {r});
    }
  }
  // The table as the reference left it.
  Dbf ours = readDbf(table), want = readDbf(src + "/after/" + f.table);
  ASSERT_EQ(ours.records, want.records) << f.dir;
  EXPECT_EQ(dbe::dbf::checkDbf(table), std::vector<std::string>{}) << f.dir;
}

void expectReferenceLists(const Folder& f, TempDir& tmp) {
  std::string src = fixtureIndexDir() + "/" + f.dir;
  Dbf t = readDbf(tmp / f.table);
  for (const std::string& ix : f.indexes) {
    MemoryStore store(slurp(tmp / ix));
    auto file = IndexFile::open(formatOfName(ix), store, ix, t.layout);
    // unique tags: the lowest record of each key, as a rebuild gives
    std::string json = src + "/after/" + ix + (f.dir == "cdx-unique-edit" ? ".rebuild.json" : ".json");
    for (const auto& tv : readJson(json)["tags"].toArray()) {
      QJsonObject jt = tv.toObject();
      Tag* tag = file->tag(jt["tag"].toString().toStdString());
      ASSERT_NE(tag, nullptr) << ix;
      expectTagMatches(*tag, jt, f.dir == "ntx-people", f.dir + "/" + ix);
      EXPECT_EQ(tag->verifyTree(), std::vector<std::string>{}) << ix;
    }
  }
}

bool haveIndexDump() { return ::access("/usr/bin/index_dump", X_OK) == 0; }

// DBD::XBase lists every tag of a file we changed with as many entries as we hold.
void expectIndexDumpReads(const Folder& f, TempDir& tmp) {
  if (!haveIndexDump()) return;
  Dbf t = readDbf(tmp / f.table);
  for (const std::string& ix : f.indexes) {
    MemoryStore store(slurp(tmp / ix));
    auto file = IndexFile::open(formatOfName(ix), store, ix, t.layout);
    for (Tag* tag : file->tags()) {
      if (tag->format() == IndexFormat::Mdx && tag->info().keyType != 'C') continue;  // printed raw
      std::string type = tag->info().keyType == 'C' ? "char" : "num";
      std::string cmd = "index_dump -type=" + type + " '" + (tmp / ix) + "' '" + tag->info().name + "' 2>/dev/null";
      FILE* p = ::popen(cmd.c_str(), "r");
      ASSERT_NE(p, nullptr);
      std::string all;
      char buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
      int rc = ::pclose(p);
      size_t ours = 0;
      tag->walk([&](const Entry&) { return ++ours, true; });
      EXPECT_EQ(rc, 0) << ix << " " << tag->info().name;
      EXPECT_EQ(size_t(std::count(all.begin(), all.end(), '\n')), ours) << "index_dump of " << ix << " "
                                                                          << tag->info().name;
    }
  }
}

TEST(DbfIndex, ScriptsThroughTheTableApiGiveTheReferenceLists) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  for (const Folder& f : folders()) {
    SCOPED_TRACE(f.dir);
    TempDir tmp;
    runScript(f, Path::TableApi, tmp);
    expectReferenceLists(f, tmp);
    expectIndexDumpReads(f, tmp);
  }
}

TEST(DbfIndex, ScriptsThroughSqlStatementsGiveTheReferenceLists) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  for (const Folder& f : folders()) {
    if (f.dir != "cdx-people" && f.dir != "ndx-people") continue;
    SCOPED_TRACE(f.dir);
    TempDir tmp;
    runScript(f, Path::Sql, tmp);
    expectReferenceLists(f, tmp);
  }
}


// Real tables with index files: an insert copying a record and an edit of every key field
// leave every index equal to a fresh rebuild from the table. A candidate key refuses the copy
// with nothing written.
TEST(DbfIndex, RealTablesStayEqualToARebuild) {
  const std::vector<std::pair<std::string, std::string>> tables = {
      {"infused-dbf/foxprodb", "contacts.dbf"},       {"infused-dbf/foxprodb", "calls.dbf"},
      {"infused-dbf/foxprodb", "setup.dbf"},          {"infused-dbf/foxprodb", "types.dbf"},
      {"javadbf/fixtures/foxpro-xsource", "employees.dbf"}, {"javadbf/fixtures/foxpro-xsource", "payments.dbf"},
      {"javadbf/fixtures/foxpro-xsource", "foxref_ref.dbf"}, {"NDbfReaderEx", "test_ix.DBF"},
  };
  if (!fs::exists(realDir() + "/infused-dbf")) GTEST_SKIP() << "fixtures-real absent";
  size_t written = 0, refused = 0;
  for (const auto& [dir, name] : tables) {
    SCOPED_TRACE(dir + "/" + name);
    TempDir tmp;
    copyFolder(realDir() + "/" + dir, tmp.path);
    const std::string p = tmp / name;
    auto t = dbe::dbf::openDbf(p);
    ASSERT_GT(t->slotCount(), 0u);
    auto caps = t->capabilities();
    if (!caps.canInsert) {
      // only a tag this program cannot keep may refuse, and it is named
      EXPECT_NE(caps.reasonText().find("tag"), std::string::npos) << caps.reasonText();
      continue;
    }
    RecNo first = 0, last = t->slotCount() - 1;
    while (!t->isLive(first)) ++first;
    std::vector<std::pair<int, DValue>> copy, keys;
    for (size_t f = 0; f < t->fields().size(); ++f) {
      if (!caps.canEditField[f]) continue;
      copy.push_back({int(f), t->value(first, int(f))});
      if (t->fields()[f].isKey) keys.push_back({int(f), t->value(last, int(f))});
    }
    auto files = dbe::io::readFolder(tmp.path.string());
    try {
      t->insert(copy);
      ++written;
    } catch (const CandidateViolation& e) {
      ++refused;
      EXPECT_TRUE(dbe::io::readFolder(tmp.path.string()) == files) << e.what();
    }
    try {
      if (!keys.empty()) t->update(first, t->recordBytes(first), keys), ++written;
    } catch (const CandidateViolation&) {
    }
    EXPECT_EQ(dbe::dbf::checkDbf(p), std::vector<std::string>{});
  }
  EXPECT_GT(written, 4u);
  EXPECT_GT(refused, 0u);  // the container's tables carry candidate tags on their ids
}

// php-xbase's issue115.cdx holds one entry for nine records: it is never written, every write
// that needs it is refused naming it, and --reindex makes it current again.
TEST(DbfIndex, StaleIndexIsToldAndRefusedUntilReindexed) {
  if (!fs::exists(realDir() + "/php-xbase")) GTEST_SKIP() << "fixtures-real absent";
  TempDir tmp;
  for (const char* n : {"issue115.dbf", "issue115.cdx"}) copyIn(realDir() + "/php-xbase/foxpro/" + n, tmp.path);
  const std::string p = tmp / "issue115.dbf";
  auto files = dbe::io::readFolder(tmp.path.string());
  {
    auto t = dbe::dbf::openDbf(p);
    auto caps = t->capabilities();
    EXPECT_FALSE(caps.canInsert);
    EXPECT_NE(caps.reasonText().find("issue115.cdx"), std::string::npos) << caps.reasonText();
    EXPECT_NE(caps.reasonText().find("out of date"), std::string::npos) << caps.reasonText();
    try {
      t->insert({});
      ADD_FAILURE() << "insert into a table with a stale index";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("issue115.cdx"), std::string::npos) << e.what();
    }
    EXPECT_GT(t->value(0, 0).text.size() + t->slotCount(), 0u);  // still readable
  }
  EXPECT_TRUE(dbe::io::readFolder(tmp.path.string()) == files);
  auto problems = dbe::dbf::checkDbf(p);
  ASSERT_FALSE(problems.empty());
  EXPECT_NE(dbe::englishText(problems.front()).find("issue115.cdx, tag "), std::string::npos) << dbe::englishText(problems.front());
  dbe::dbf::reindexDbf(p);
  EXPECT_EQ(dbe::dbf::checkDbf(p), std::vector<std::string>{});
  EXPECT_TRUE(dbe::dbf::openDbf(p)->capabilities().canInsert);
  EXPECT_EQ(readDbf(p).records, readDbf(realDir() + "/php-xbase/foxpro/issue115.dbf").records);
}

// A crash at any point of an insert that splits index pages leaves the table and its index
// both before or both after the insert.
TEST(DbfIndex, CrashInsideAnInsertThatSplitsAPageLeavesAllOrNothing) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  TempDir dir;
  for (const char* n : {"big.dbf", "big.cdx"}) copyIn(fixtureIndexDir() + "/cdx-big/" + n, dir.path);
  const std::string p = dir / "big.dbf";
  dbe::io::FolderState before, after;
  std::vector<dbe::io::LogEntry> log;
  for (int i = 0; i < 400 && log.empty(); ++i) {
    before = dbe::io::readFolder(dir.path.string());
    dbe::io::FaultFs faults;
    {
      dbe::io::ScopedFileSystem use(faults);
      auto t = dbe::dbf::openDbf(p);
      char name[32];
      std::snprintf(name, sizeof name, "Split%05dxq%07d", i, i * 7919 % 1000003);
      t->insert({{0, DValue::string(name)}, {1, DValue::string("Zzcity")}, {3, DValue::real(i)}});
    }
    after = dbe::io::readFolder(dir.path.string());
    if (after.at("big.cdx").size() > before.at("big.cdx").size()) log = faults.log();
  }
  ASSERT_FALSE(log.empty()) << "no insert grew the index";
  TempDir scratch;
  size_t nBefore = 0, nAfter = 0;
  dbe::io::ReplayOptions opt;
  opt.maxTornPerWrite = 3;
  size_t states = dbe::io::replayCuts(
      {{"big.dbf", before.at("big.dbf")}, {"big.cdx", before.at("big.cdx")}}, log, dir.path.string(),
      scratch.path.string(),
      [&](const std::string& folder, const std::string& label) {
        SCOPED_TRACE(label);
        auto t = dbe::dbf::openDbf(folder + "/big.dbf");  // rolls back what the cut left
        auto now = dbe::io::readFolder(folder);
        bool b = now.at("big.dbf") == before.at("big.dbf") && now.at("big.cdx") == before.at("big.cdx");
        bool a = now.at("big.dbf") == after.at("big.dbf") && now.at("big.cdx") == after.at("big.cdx");
        EXPECT_TRUE(b || a);
        nBefore += b;
        nAfter += a;
        EXPECT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();
      },
      opt);
  EXPECT_EQ(states, nBefore + nAfter);
  EXPECT_GT(nBefore, 0u);
  EXPECT_GT(nAfter, 0u);
  EXPECT_EQ(dbe::dbf::checkDbf(p), std::vector<std::string>{});
}

std::vector<RecNo> selectRows(const std::string& sql, const std::string& dir, bool indexes, dbe::sql::Plan* plan) {
  dbe::sql::setIndexUseForTesting(indexes);
  auto st = dbe::sql::prepare(sql, dir);
  auto rows = dbe::sql::select(*st);
  if (plan) *plan = dbe::sql::lastPlanForTesting().plan;
  dbe::sql::setIndexUseForTesting(true);
  return rows;
}

// Searches answered through a tag give the scan's records in the scan's order, before and after
// the operation script; every kind of search is answered through a tag somewhere.
TEST(DbfIndex, SearchesThroughTagsEqualTheScan) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  std::set<dbe::sql::Plan> used, prefixPlans;
  for (const Folder& f : folders()) {
    if (f.dir == "cdx-unique-edit") continue;  // no single-field tag a search could use
    for (bool afterScript : {false, true}) {
      SCOPED_TRACE(f.dir + (afterScript ? " after the script" : ""));
      TempDir tmp;
      if (afterScript) {
        runScript(f, Path::TableApi, tmp);
      } else {
        copyFolder(fixtureIndexDir() + "/" + f.dir, tmp.path);
        writeInf(tmp.path, f.table);
      }
      auto t = dbe::openTable(tmp / f.table);
      const std::string from = "SELECT * FROM \"" + f.table + "\"";
      std::vector<std::string> cases = {" WHERE NAME = \"\"", " WHERE NAME LIKE \"%\"", " WHERE NAME LIKE \"M%\"",
                                        " WHERE NAME LIKE \"Zz%\"", " ORDER BY NAME", " ORDER BY AMOUNT",
                                        " ORDER BY BORN DESC", " WHERE AMOUNT = 0", " WHERE BORN IS NULL"};
      // values the table holds, deleted records' among them
      for (RecNo r : {RecNo(0), RecNo(7), RecNo(t->slotCount() / 2), RecNo(t->slotCount() - 1)}) {
        for (const char* field : {"NAME", "AMOUNT", "BORN"}) {
          int k = fieldNo(*t, field);
          std::string v = sqlValueOf(*t, r, k), lit = sqlLiteral(t->fields()[size_t(k)], v);
          if (lit == "NULL") continue;
          cases.push_back(std::string(" WHERE ") + field + " = " + lit);
          cases.push_back(std::string(" WHERE ") + field + " = " + lit + " AND CITY <> \"x\" ORDER BY " + field);
        }
        std::string name = sqlValueOf(*t, r, fieldNo(*t, "NAME"));
        if (name.size() > 2) cases.push_back(" WHERE NAME LIKE \"" + name.substr(0, 2) + "%\"");
        // the whole value as the prefix (one record or a few), and with blanks after it
        if (!name.empty()) {
          cases.push_back(" WHERE NAME LIKE \"" + name + "%\"");
          cases.push_back(" WHERE NAME = \"" + name + "   \"");
          cases.push_back(" WHERE NAME LIKE \"" + name + " %\"");
        }
      }
      // one letter: from no record to a good part of the table, on both sides of the point
      // where the tag gives way to the scan
      std::vector<std::string> letters;
      for (char c = 'A'; c <= 'Z'; ++c) letters.push_back(std::string(" WHERE NAME LIKE \"") + c + "%\"");
      cases.insert(cases.end(), letters.begin(), letters.end());
      for (const std::string& c : cases) {
        dbe::sql::Plan plan;
        auto viaIndex = selectRows(from + c, tmp.path.string(), true, &plan);
        auto scan = selectRows(from + c, tmp.path.string(), false, nullptr);
        EXPECT_EQ(viaIndex, scan) << c;
        used.insert(plan);
        if (std::find(letters.begin(), letters.end(), c) != letters.end()) prefixPlans.insert(plan);
      }
    }
  }
  for (auto p : {dbe::sql::Plan::IndexExact, dbe::sql::Plan::IndexPrefix, dbe::sql::Plan::IndexOrder})
    EXPECT_TRUE(used.count(p)) << int(p);
  // a prefix that few records have goes through the tag, one that many have is scanned
  EXPECT_TRUE(prefixPlans.count(dbe::sql::Plan::IndexPrefix));
  EXPECT_TRUE(prefixPlans.count(dbe::sql::Plan::Scan));
}

// The cdx-people table grown to `n` records (every 11th deleted) with its nine tags built
// afresh: 15 surnames of n/15 records each, numbered by record ("Rossi 00042").
std::string largePeople(const TempDir& tmp, uint32_t n) {
  const std::string src = fixtureIndexDir() + "/cdx-people/";
  std::string m = slurp(src + "people.dbf");
  const uint32_t hlen = uint8_t(m[8]) | uint32_t(uint8_t(m[9])) << 8, rlen = uint8_t(m[10]) | uint32_t(uint8_t(m[11])) << 8;
  std::string out = m.substr(0, hlen);
  for (int k = 0; k < 4; ++k) out[size_t(4 + k)] = char((n >> (8 * k)) & 0xFF);
  static const char* const surnames[] = {"Rossi", "Bianchi", "Martin", "Muller", "Smith", "Garcia", "Novak", "Jensen",
                                         "Dubois", "Kowal", "Silva", "Nagy", "Horvat", "Popescu", "Ivanov"};
  static const char* const cities[] = {"Roma", "Lyon", "Graz", "Bern", "Oslo", "Gent", "Brno"};
  const uint32_t amountLen = uint8_t(m[32 + 3 * 32 + 16]);
  for (uint32_t i = 0; i < n; ++i) {
    std::string r(rlen, ' ');
    char b[48];
    r[0] = i % 11 == 10 ? '*' : ' ';
    int len = std::snprintf(b, sizeof b, "%s %05u", surnames[i % 15], unsigned(i));
    r.replace(1, size_t(len), b);
    r.replace(21, std::strlen(cities[i % 7]), cities[i % 7]);
    std::snprintf(b, sizeof b, "19%02u%02u%02u", 40 + i % 60, 1 + i % 12, 1 + i % 28);
    r.replace(36, 8, b);
    std::snprintf(b, sizeof b, "%*.2f", int(amountLen), double(int(i * 7919 % 200000) - 100000) / 100.0);
    r.replace(44, amountLen, b);
    out += r;
  }
  out += '\x1A';
  std::ofstream(tmp / "people.dbf", std::ios::binary) << out;
  copyIn(src + "people.cdx", tmp.path);
  dbe::dbf::reindexDbf(tmp / "people.dbf");
  return tmp / "people.dbf";
}

// An index whose key is the field cut short (NAME in 5 bytes) cannot tell which records have a
// longer prefix or value: such searches are scanned, shorter ones go through it.
TEST(DbfIndex, AKeyShorterThanTheSearchedTextLeavesTheScan) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  TempDir tmp;
  copyIn(fixtureIndexDir() + "/ndx-people/PEOPLE.DBF", tmp.path);
  std::string h(1024, '\0');  // header block and an empty root leaf
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int k = 0; k < n; ++k) h[at + size_t(k)] = char((v >> (8 * k)) & 0xFF);
  };
  put(0, 1, 4);    // root block
  put(4, 2, 4);    // blocks in the file
  put(12, 5, 2);   // key length
  put(14, 31, 2);  // keys a block
  put(18, 16, 2);  // bytes an entry
  h.replace(24, 4, "NAME");
  std::ofstream(tmp / "SHORT.NDX", std::ios::binary) << h;
  std::ofstream(tmp.path / "PEOPLE.INF") << "[dbase]\nNDX1=SHORT.NDX\n";
  dbe::dbf::reindexDbf(tmp / "PEOPLE.DBF");
  ASSERT_EQ(dbe::dbf::checkDbf(tmp / "PEOPLE.DBF"), std::vector<std::string>{});
  auto t = dbe::openTable(tmp / "PEOPLE.DBF");
  const std::string name = sqlValueOf(*t, 3, fieldNo(*t, "NAME"));
  ASSERT_GT(name.size(), 6u);
  struct Case {
    std::string where;
    dbe::sql::Plan plan;
  } cases[] = {
      {"NAME LIKE \"" + name.substr(0, 3) + "%\"", dbe::sql::Plan::IndexPrefix},
      {"NAME LIKE \"" + name.substr(0, 6) + "%\"", dbe::sql::Plan::Scan},
      {"NAME = \"" + name + "\"", dbe::sql::Plan::Scan},
  };
  for (const Case& c : cases) {
    const std::string sql = "SELECT * FROM \"PEOPLE.DBF\" WHERE " + c.where;
    dbe::sql::Plan plan;
    auto viaIndex = selectRows(sql, tmp.path.string(), true, &plan);
    auto scan = selectRows(sql, tmp.path.string(), false, nullptr);
    EXPECT_FALSE(scan.empty()) << c.where;
    EXPECT_EQ(viaIndex, scan) << c.where;
    EXPECT_EQ(plan, c.plan) << c.where;
  }
}

// An NDX whose header counts blocks far past its end is damaged: a new block is never placed
// there (the file would grow to hundreds of gigabytes); the insert is refused, naming the file.
TEST(DbfIndex, ABlockCountPastTheEndOfAnNdxIsRefused) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  TempDir tmp;
  copyFolder(fixtureIndexDir() + "/ndx-people", tmp.path);
  writeInf(tmp.path, "PEOPLE.DBF");
  std::string ndx = slurp(tmp / "NAME.NDX");
  const uint32_t blocks = 0x3B000000;
  for (int k = 0; k < 4; ++k) ndx[size_t(4 + k)] = char((blocks >> (8 * k)) & 0xFF);
  std::ofstream(tmp / "NAME.NDX", std::ios::binary | std::ios::trunc) << ndx;
  auto t = dbe::dbf::openDbf(tmp / "PEOPLE.DBF");
  const int name = fieldNo(*t, "NAME");
  bool refused = false;
  for (int i = 0; i < 60 && !refused; ++i) {
    try {
      t->insert({{name, DValue::string("Aaron " + std::to_string(i))}});
    } catch (const DbError& e) {
      refused = true;
      EXPECT_NE(std::string(e.what()).find("NAME.NDX"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_LT(fs::file_size(tmp / "NAME.NDX"), 1u << 20);
}

// A table large enough that prefix answers of every size are put in record order: through the
// tag from one record up to where the scan takes over, deleted records among the candidates.
TEST(DbfIndex, PrefixSearchesOnALargeTableEqualTheScanAtEverySelectivity) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  TempDir tmp;
  largePeople(tmp, 30000);
  struct Case {
    const char* where;
    dbe::sql::Plan plan;
  } cases[] = {
      {"NAME LIKE \"Rossi 00000%\"", dbe::sql::Plan::IndexPrefix},  // one record
      {"NAME LIKE \"Rossi 000%\"", dbe::sql::Plan::IndexPrefix},    // 7
      {"NAME LIKE \"Rossi 0%\"", dbe::sql::Plan::IndexPrefix},      // 667
      {"NAME LIKE \"Ro%\"", dbe::sql::Plan::IndexPrefix},           // 2000 of 30000
      {"NAME LIKE \"Ross%\" AND CITY = \"Roma\"", dbe::sql::Plan::IndexPrefix},
      {"NAME = \"Rossi 00015\"", dbe::sql::Plan::IndexExact},
      {"NAME LIKE \"Zz%\"", dbe::sql::Plan::IndexPrefix},           // none
      {"NAME LIKE \"M%\"", dbe::sql::Plan::Scan},                   // 4000: past the tag's share
      {"NAME LIKE \"%\"", dbe::sql::Plan::Scan},
  };
  for (const Case& c : cases) {
    const std::string sql = std::string("SELECT * FROM \"people.dbf\" WHERE ") + c.where;
    dbe::sql::Plan plan;
    auto viaIndex = selectRows(sql, tmp.path.string(), true, &plan);
    auto scan = selectRows(sql, tmp.path.string(), false, nullptr);
    EXPECT_EQ(viaIndex, scan) << c.where;
    EXPECT_EQ(plan, c.plan) << c.where;
  }
}

// The full check of a large table (its tags on several threads) tells each kind of problem
// another program can leave, naming the tags it touches; the unique tag holds the first record
// of each city.
TEST(DbfIndex, FullCheckOfALargeTableTellsEachKindOfProblem) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  const uint32_t n = 30000;
  TempDir tmp;
  const std::string p = largePeople(tmp, n);
  EXPECT_EQ(dbe::dbf::checkDbf(p), std::vector<std::string>{});
  const std::string clean = slurp(p);
  const size_t hlen = size_t(uint8_t(clean[8]) | uint8_t(clean[9]) << 8), rlen = size_t(uint8_t(clean[10]) | uint8_t(clean[11]) << 8);
  auto at = [&](uint32_t recno) { return hlen + size_t(recno - 1) * rlen; };
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    std::vector<std::string> expected;  // each in some line
  } cases[] = {
      {"a name changed", [&](std::string& b) { b.replace(at(20001) + 1, 5, "Zzzzz"); },
       {"tag NAME: entry", "under another key", "tag UNAME: entry", "tag BORNNAME: entry", "tag LIVENAME: entry"}},
      {"a record deleted", [&](std::string& b) { b[at(500)] = '*'; },
       {"tag LIVENAME: entry", "which does not belong", "entries for"}},
      {"a record recalled", [&](std::string& b) { b[at(11)] = ' '; }, {"tag LIVENAME: no entry for record 11"}},
      {"a record appended", [&](std::string& b) {
         b.insert(at(n + 1), b.substr(at(5), rlen));
         for (int k = 0; k < 4; ++k) b[size_t(4 + k)] = char(((n + 1) >> (8 * k)) & 0xFF);
       },
       {"tag NAME: no entry for record 30001", "tag CITYDESC: no entry for record 30001", "30000 entries for 30001"}},
      {"the last record gone", [&](std::string& b) {
         for (int k = 0; k < 4; ++k) b[size_t(4 + k)] = char(((n - 1) >> (8 * k)) & 0xFF);
       },
       {"is record 30000, which the table does not have"}},
      {"the first of a city moved", [&](std::string& b) { b.replace(at(1) + 21, 4, "Lyon"); },
       {"tag CITYUNIQ: entry 7 is record 1 under another key", "tag CITYUNIQ: the entry of record 2 belongs to record 1",
        "tag CITYUNIQ: no entry for record 8", "tag CITYDESC: entry"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string b = clean;
    c.change(b);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << b;
    std::vector<std::string> problems = dbe::dbf::checkDbf(p);
    std::string all;
    for (const std::string& l : problems) all += dbe::englishText(l) + "\n";
    for (const std::string& e : c.expected) EXPECT_NE(all.find(e), std::string::npos) << e << " in\n" << all;
  }
}

// Two holders of one table (as two programs): each write takes in what the other wrote to the
// table and its index first; a bulk DELETE keeps the FOR .NOT.DELETED() tags in step.
TEST(DbfIndex, TwoWritersAndABulkDeleteKeepEveryTag) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  for (const Folder& f : folders()) {
    if (f.dir != "cdx-people" && f.dir != "mdx-people") continue;
    SCOPED_TRACE(f.dir);
    TempDir tmp;
    copyFolder(fixtureIndexDir() + "/" + f.dir, tmp.path);
    const std::string p = tmp / f.table;
    auto a = dbe::dbf::openDbf(p), b = dbe::dbf::openDbf(p);
    const int name = fieldNo(*a, "NAME");
    for (int i = 0; i < 30; ++i) {
      dbe::Table& t = i % 2 ? *a : *b;
      t.insert({{name, DValue::string("Writer " + std::to_string(i))}});
      RecNo r = RecNo(i * 3);
      if (t.isLive(r)) t.update(r, t.recordBytes(r), {{name, DValue::string("Edit " + std::to_string(i))}});
    }
    b->refresh();
    EXPECT_EQ(a->slotCount(), b->slotCount());
    const std::string where = " WHERE NAME LIKE \"Writer%\" OR NAME < \"M\"";
    const size_t many = dbe::sql::select(*dbe::sql::prepare("SELECT * FROM \"" + f.table + "\"" + where, tmp.path.string())).size();
    EXPECT_GT(many, 40u);
    EXPECT_EQ(dbe::sql::execute(*dbe::sql::prepare("DELETE FROM \"" + f.table + "\"" + where, tmp.path.string())), many);
    EXPECT_EQ(dbe::dbf::checkDbf(p), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace xitest
