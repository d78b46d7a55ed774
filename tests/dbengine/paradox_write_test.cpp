// Writing Paradox tables: every change is read back by our engine and by pxlib, the .PX is
// checked entry by entry, refusals leave the files untouched, and a change stopped at any write
// leaves a table that opens with every record as before or as after.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "dbengine/Error.h"
#include "dbengine/io/FaultFs.h"
#include "dbengine/paradox/PxCodec.h"
#include "dbengine/sql/Sql.h"
#include "px_helpers.h"

using namespace dbe;
using namespace pxt;

namespace {

std::shared_ptr<Table> open(const std::string& p) { return px::openParadox(p); }

void expectPxlibAgrees(const std::string& db) {
  auto t = open(db);
  PxDump d = pxlibDump(db);
  ASSERT_EQ(d.records, long(t->liveCount())) << db;
  std::vector<std::string> mine = engineDump(*t);
  ASSERT_EQ(d.rows.size(), mine.size());
  for (size_t r = 0; r < mine.size(); ++r) {
    if (d.rows[r] == "unreadable") continue;
    EXPECT_TRUE(sameRow(mine[r], d.rows[r], d.fields)) << db << " record " << r << "\n ours:  "
                                                       << mine[r] << "\n pxlib: " << d.rows[r];
  }
}

// Walks the .PX tree: every level-1 entry names a data block in chain order with its first key
// and record count; upper levels sum them; the total is the table's record count.
void expectPxMatches(const std::string& db, const std::string& pxp) {
  std::string d = readFile(db), x = readFile(pxp);
  auto u16 = [](const std::string& s, size_t o) { return uint16_t(uint8_t(s[o]) | (uint8_t(s[o + 1]) << 8)); };
  auto s16 = [](const std::string& s, size_t o) { return (uint16_t(uint8_t(s[o]) << 8 | uint8_t(s[o + 1]))) ^ 0x8000; };
  uint32_t dhs = u16(d, 2), drs = u16(d, 0), dbs = uint8_t(d[5]) * 1024;
  uint32_t xhs = u16(x, 2), xrs = u16(x, 0), xbs = uint8_t(x[5]) * 1024;
  uint32_t keyLen = xrs - 6;
  // Data blocks in chain order with their first keys.
  std::vector<std::pair<uint32_t, std::string>> chain;
  std::vector<uint32_t> counts;
  for (uint32_t b = u16(d, 0x0E); b; b = u16(d, dhs + (b - 1) * dbs)) {
    size_t o = dhs + size_t(b - 1) * dbs;
    int16_t ads = int16_t(u16(d, o + 4));
    uint32_t n = ads < 0 ? 0 : ads / drs + 1;
    if (!n) continue;
    chain.push_back({b, d.substr(o + 6, keyLen)});
    counts.push_back(n);
  }
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> leaves;
  std::function<uint32_t(uint32_t, int)> walk = [&](uint32_t blk, int level) -> uint32_t {
    size_t o = xhs + size_t(blk - 1) * xbs;
    int16_t ads = int16_t(u16(x, o + 4));
    uint32_t n = ads < 0 ? 0 : ads / xrs + 1, sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
      size_t e = o + 6 + i * xrs;
      std::string key = x.substr(e, keyLen);
      uint32_t ref = s16(x, e + keyLen), cnt = s16(x, e + keyLen + 2) + (s16(x, e + keyLen + 4) << 16);
      if (level == 1) {
        leaves.push_back({key, ref, cnt});
      } else {
        EXPECT_EQ(walk(ref, level - 1), cnt);
      }
      sum += cnt;
    }
    return sum;
  };
  uint32_t total = walk(u16(x, 0x1E), uint8_t(x[0x20]));
  EXPECT_EQ(total, uint32_t(uint8_t(d[6]) | uint8_t(d[7]) << 8 | uint8_t(d[8]) << 16));
  ASSERT_EQ(leaves.size(), chain.size());
  for (size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(std::get<1>(leaves[i]), chain[i].first);
    EXPECT_EQ(std::get<0>(leaves[i]), chain[i].second);
    EXPECT_EQ(std::get<2>(leaves[i]), counts[i]);
  }
}

std::vector<int64_t> column(const Table& t, int f) {
  std::vector<int64_t> v;
  for (RecNo r : t.naturalOrder()) v.push_back(t.value(r, f).i);
  return v;
}

TEST(ParadoxWrite, UnkeyedDeleteAcrossBlocksAndAppend) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("multi.db"));
  auto t = open(db);
  ASSERT_TRUE(t->capabilities().canDelete);
  ASSERT_TRUE(t->capabilities().canInsert);
  size_t blocks = t->runs().size();
  ASSERT_GE(blocks, 3u);
  // The whole first block (it takes over its successor's records) and some from the last.
  std::vector<RecNo> gone;
  for (uint32_t k = 0; k < t->runs()[0].count; ++k) gone.push_back(t->runs()[0].first + k);
  gone.push_back(99);
  gone.push_back(98);
  RecNo keep = 60;
  std::string keepBytes(t->recordBytes(keep));
  t->remove(gone);
  EXPECT_EQ(t->liveCount(), 100u - gone.size());
  EXPECT_FALSE(t->isLive(0));
  EXPECT_EQ(t->recordBytes(keep), keepBytes);  // RecNos stay put
  EXPECT_EQ(t->value(keep, 0).i, 60);
  expectPxlibAgrees(db);
  auto again = open(db);
  EXPECT_EQ(again->liveCount(), t->liveCount());
  EXPECT_EQ(again->runs().size(), blocks - 1);

  // Appends fill the last block, then open new ones (taken from the free list first).
  std::vector<RecNo> added;
  for (int i = 0; i < 70; ++i)
    added.push_back(t->insert({{0, Value::integer(1000 + i)}, {1, Value::string("new")}}));
  EXPECT_EQ(t->value(added[69], 0).i, 1069);
  std::vector<int64_t> ns = column(*t, 0);
  EXPECT_EQ(ns.back(), 1069);
  EXPECT_EQ(t->liveCount(), 100u - gone.size() + 70);
  expectPxlibAgrees(db);
  std::string s = readFile(db);
  EXPECT_EQ(uint8_t(s[0x0C]) | uint8_t(s[0x0D]) << 8, uint8_t(s[0x0A]) | uint8_t(s[0x0B]) << 8);
}

TEST(ParadoxWrite, EditChecksTheExpectedRecord) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("multi.db"));
  auto t = open(db);
  std::string before(t->recordBytes(5));
  t->update(5, before, {{1, Value::string("edited \xc3\xa9")}});
  EXPECT_EQ(t->value(5, 1).text, "edited \xc3\xa9");
  // A stale image is a conflict; nothing changes.
  EXPECT_THROW(t->update(5, before, {{1, Value::string("lost")}}), DbError);
  EXPECT_EQ(t->value(5, 1).text, "edited \xc3\xa9");
  // Values the field cannot hold are refused before anything is written.
  std::string file = readFile(db);
  std::string now(t->recordBytes(5));
  EXPECT_THROW(t->update(5, now, {{1, Value::string(std::string(101, 'x'))}}), DbError);
  EXPECT_THROW(t->update(5, now, {{1, Value::string("\xe2\x82\xac\xe4\xb8\xad")}}), DbError);  // not in 1252
  EXPECT_THROW(t->update(5, now, {{0, Value::string("abc")}}), DbError);
  EXPECT_EQ(readFile(db), file);
  t->remove({7});
  EXPECT_THROW(t->update(7, now, {{1, Value::string("x")}}), DbError);
  expectPxlibAgrees(db);
}

TEST(ParadoxWrite, KeyedInsertsKeepOrderAndIndex) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed.db"));
  std::string pxp = tmp.copy(fixture("keyed.px"));
  auto t = open(db);
  ASSERT_TRUE(t->capabilities().canInsert);
  RecNo r30 = t->naturalOrder()[3];
  ASSERT_EQ(t->value(r30, 0).i, 30);
  // Into the middle of full blocks (splits), before the first key and past the last one.
  std::vector<int64_t> keys = {-5, 5, 15, 2995, 5000};
  for (int k = 31; k < 40; ++k) keys.push_back(k);
  for (int k = 1001; k < 1400; k += 2) keys.push_back(k);
  for (int64_t k : keys)
    t->insert({{0, Value::integer(k)}, {1, Value::string("ins " + std::to_string(k))}, {2, Value::real(1.5)}});
  EXPECT_EQ(t->value(r30, 0).i, 30);  // still the same record
  std::vector<int64_t> col = column(*t, 0);
  EXPECT_TRUE(std::is_sorted(col.begin(), col.end()));
  EXPECT_EQ(col.size(), 300 + keys.size());
  EXPECT_EQ(std::adjacent_find(col.begin(), col.end()), col.end());
  EXPECT_THROW(t->insert({{0, Value::integer(15)}}), DbError);  // duplicate key
  expectPxMatches(db, pxp);
  expectPxlibAgrees(db);
  EXPECT_EQ(runTool("pxcheck '" + db + "' '" + pxp + "'"), 0);

  // A key edit moves the record; a duplicate key is refused.
  std::string img(t->recordBytes(r30));
  t->update(r30, img, {{0, Value::integer(2505)}});
  EXPECT_EQ(t->value(r30, 0).i, 2505);
  img = std::string(t->recordBytes(r30));
  EXPECT_THROW(t->update(r30, img, {{0, Value::integer(40)}}), DbError);
  col = column(*t, 0);
  EXPECT_TRUE(std::is_sorted(col.begin(), col.end()));
  expectPxMatches(db, pxp);

  // Deleting most records frees blocks and keeps the index right.
  std::vector<RecNo> gone;
  for (RecNo r : t->naturalOrder())
    if (t->value(r, 0).i % 3 != 0) gone.push_back(r);
  t->remove(gone);
  col = column(*t, 0);
  EXPECT_TRUE(std::all_of(col.begin(), col.end(), [](int64_t v) { return v % 3 == 0; }));
  expectPxMatches(db, pxp);
  expectPxlibAgrees(db);
  EXPECT_EQ(runTool("pxcheck '" + db + "' '" + pxp + "'"), 0);
  auto again = open(db);
  EXPECT_EQ(column(*again, 0), col);
}

TEST(ParadoxWrite, IndexGrowsAndShrinksLevels) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed.db"));
  std::string pxp = tmp.copy(fixture("keyed.px"));
  auto t = open(db);
  // Keys between the existing ones, in scattered order: enough splits for a two-level index.
  std::vector<int64_t> keys;
  for (int64_t k = 0; k < 5000; ++k) keys.push_back(100000 + (k * 7919) % 5000);
  for (int64_t k : keys) t->insert({{0, Value::integer(k)}});
  std::string x = readFile(pxp);
  EXPECT_GE(uint8_t(x[0x20]), 2);
  expectPxMatches(db, pxp);
  // pxlib reads a two-level index only with the root as its first block.
  if (uint8_t(x[0x20]) == 2) {
    EXPECT_EQ(runTool("pxcheck '" + db + "' '" + pxp + "'"), 0);
  }
  std::vector<int64_t> col = column(*t, 0);
  EXPECT_TRUE(std::is_sorted(col.begin(), col.end()));
  std::vector<RecNo> gone;
  for (RecNo r : t->naturalOrder())
    if (t->value(r, 0).i >= 100000) gone.push_back(r);
  t->remove(gone);
  EXPECT_EQ(t->liveCount(), 300u);
  x = readFile(pxp);
  EXPECT_EQ(uint8_t(x[0x20]), 1);
  expectPxMatches(db, pxp);
  EXPECT_EQ(runTool("pxcheck '" + db + "' '" + pxp + "'"), 0);
  expectPxlibAgrees(db);
}

TEST(ParadoxWrite, BulkDeleteThroughSql) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed.db"));
  tmp.copy(fixture("keyed.px"));
  auto st = sql::prepare("DELETE FROM \"keyed.db\" WHERE Id < 1000", tmp.dir.string());
  EXPECT_EQ(sql::executeDelete(*st), 100u);
  auto t = open(db);
  EXPECT_EQ(t->liveCount(), 200u);
  EXPECT_EQ(column(*t, 0).front(), 1000);
  expectPxMatches(db, tmp.path("keyed.px"));
  expectPxlibAgrees(db);
}

// Tables written by the desktop programs themselves, changed by us and read back by pxlib: a
// level-3 keyed table (date + alpha key), unkeyed ones of levels 4, 5 and 7, and a level-7
// table keyed on an alpha field.
TEST(ParadoxWrite, RealTablesChanged) {
  struct stat st;
  std::string realDir = std::string(TABRIX_REAL_FIXTURES) + "/paradoxReader/MTDEMO";
  if (::stat(realDir.c_str(), &st) != 0) GTEST_SKIP() << "no real fixtures here";
  TempDir tmp;
  std::string db = tmp.copy(realDir + "/AMOUNT.DB");
  std::string pxp = tmp.copy(realDir + "/AMOUNT.PX");
  auto t = open(db);
  ASSERT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();
  size_t n = t->liveCount();
  RecNo r = t->insert({{0, Value::ofDate({1990, 6, 15})}, {1, Value::string("9999")},
                       {2, Value::real(12.5)}});
  EXPECT_THROW(t->insert({{0, Value::ofDate({1990, 6, 15})}, {1, Value::string("9999")}}), DbError);
  std::vector<RecNo> order = t->naturalOrder();
  size_t at = size_t(std::find(order.begin(), order.end(), r) - order.begin());
  ASSERT_LT(at, order.size());
  if (at > 0) {
    EXPECT_LT(t->recordBytes(order[at - 1]).substr(0, 8), t->recordBytes(r).substr(0, 8));
  }
  if (at + 1 < order.size()) {
    EXPECT_GT(t->recordBytes(order[at + 1]).substr(0, 8), t->recordBytes(r).substr(0, 8));
  }
  t->remove({order[0], order[1]});
  EXPECT_EQ(t->liveCount(), n - 1);
  expectPxMatches(db, pxp);
  EXPECT_EQ(runTool("pxcheck '" + db + "' '" + pxp + "'"), 0);
  expectPxlibAgrees(db);

  std::string db4 = tmp.copy(std::string(TABRIX_REAL_FIXTURES) + "/paradoxdriver/db/CONTACTS.DB");
  auto c = open(db4);
  ASSERT_TRUE(c->capabilities().canInsert) << c->capabilities().reasonText();
  RecNo first = c->naturalOrder()[0];
  c->update(first, c->recordBytes(first), {{1, Value::string("changed")}});
  for (int i = 0; i < 60; ++i) c->insert({{0, Value::string("new " + std::to_string(i))}});
  c->remove({c->naturalOrder()[3]});
  expectPxlibAgrees(db4);

  // Levels 4 and 5, unkeyed: dates and times.
  for (const char* name : {"date4.db", "date5.db"}) {
    std::string d = tmp.copy(std::string(TABRIX_REAL_FIXTURES) + "/paradoxdriver/fields/" + name);
    auto dt = open(d);
    ASSERT_TRUE(dt->capabilities().canInsert) << name << ": " << dt->capabilities().reasonText();
    dt->insert({{0, Value::ofDate({2024, 2, 29})}});
    dt->remove({dt->naturalOrder()[0]});
    expectPxlibAgrees(d);
    auto back = open(d);
    EXPECT_EQ(back->value(back->naturalOrder().back(), 0).date, (Date{2024, 2, 29}));
  }

  // Level 7 with an alpha key in ASCII order.
  std::string geog = std::string(TABRIX_REAL_FIXTURES) + "/paradoxdriver/geog";
  std::string db7 = tmp.copy(geog + "/tblsttes.DB");
  std::string px7 = tmp.copy(geog + "/tblsttes.PX");
  auto s7 = open(db7);
  ASSERT_TRUE(s7->capabilities().canInsert) << s7->capabilities().reasonText();
  s7->insert({{0, Value::string("AB")}, {2, Value::string("Inserted")}});
  s7->insert({{0, Value::string("zz")}});
  EXPECT_THROW(s7->insert({{0, Value::string("AB")}}), DbError);
  std::vector<std::string> states;
  for (RecNo r : s7->naturalOrder()) states.push_back(s7->value(r, 0).text);
  EXPECT_TRUE(std::is_sorted(states.begin(), states.end()));
  EXPECT_EQ(states.back(), "zz");  // byte order: lower case after upper case
  s7->remove({s7->naturalOrder()[0]});
  expectPxMatches(db7, px7);
  EXPECT_EQ(runTool("pxcheck '" + db7 + "' '" + px7 + "'"), 0);
  expectPxlibAgrees(db7);
}

// Keys AB, AC, B, BA, C under 'intl': a new key goes in when it sorts beside its neighbours as
// their bytes do; one whose place under the order is not known is refused, naming the order.
TEST(ParadoxWrite, AlphaKeyInInternationalOrderTakesKeysThatSortAlike) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyalpha.db"));
  std::string pxp = tmp.copy(fixture("keyalpha.px"));
  auto t = open(db);
  Capabilities c = t->capabilities();
  EXPECT_TRUE(c.canInsert) << c.reason;
  EXPECT_TRUE(c.canEditField[0]);
  struct Case {
    const char* key;
    bool ok;
  };
  const Case cases[] = {{"AA", true}, {"BB", true}, {"D9", true}, {"a1", false}, {"B\xc3\xa9", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    std::string file = readFile(db);
    try {
      t->insert({{0, Value::string(k.key)}});
      EXPECT_TRUE(k.ok);
    } catch (const DbError& e) {
      EXPECT_FALSE(k.ok) << e.what();
      EXPECT_NE(std::string(e.what()).find("sort order"), std::string::npos) << e.what();
      EXPECT_TRUE(readFile(db) == file);
    }
  }
  // A key change is placed the same way.
  RecNo bb = t->naturalOrder()[5];
  EXPECT_EQ(t->value(bb, 0).text, "BB");
  EXPECT_THROW(t->update(bb, t->recordBytes(bb), {{0, Value::string("c1")}}), DbError);
  t->update(bb, t->recordBytes(bb), {{0, Value::string("CC")}});
  RecNo first = t->naturalOrder()[0];
  t->remove({first});
  EXPECT_EQ(t->liveCount(), 7u);
  expectPxMatches(db, pxp);
  EXPECT_EQ(runTool("pxcheck '" + db + "' '" + pxp + "'"), 0);
  expectPxlibAgrees(db);
}

TEST(ParadoxWrite, RefusedTablesStayReadableAndUntouched) {
  struct Case {
    const char* what;
    std::function<void(TempDir&, const std::string&)> setup;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"secondary index", [](TempDir& d, const std::string&) { writeFile(d.path("MULTI.X02"), "x"); },
       "secondary index"},
      {"validity file", [](TempDir& d, const std::string&) { writeFile(d.path("multi.VAL"), "x"); },
       "validity"},
      {"write-protected",
       [](TempDir&, const std::string& db) {
         std::string s = readFile(db);
         s[0x38] = 1;
         writeFile(db, s);
       },
       "write-protected"},
      {"rebuild flag",
       [](TempDir&, const std::string& db) {
         std::string s = readFile(db);
         s[0x14] = 1;
         writeFile(db, s);
       },
       "rebuild"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    std::string db = tmp.copy(fixture("multi.db"));
    c.setup(tmp, db);
    std::string file = readFile(db);
    auto t = open(db);
    EXPECT_EQ(t->liveCount(), 100u);
    EXPECT_EQ(t->value(3, 1).text, "row 3");
    Capabilities caps = t->capabilities();
    EXPECT_FALSE(caps.anyWrite());
    EXPECT_NE(caps.reasonText().find(c.reason), std::string::npos) << caps.reasonText();
    try {
      t->remove({1});
      ADD_FAILURE();
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_THROW(t->insert({{0, Value::integer(1)}}), DbError);
    EXPECT_THROW(t->update(2, t->recordBytes(2), {{1, Value::string("x")}}), DbError);
    EXPECT_EQ(readFile(db), file);
  }
}

TEST(ParadoxWrite, KeyedTableOutOfOrderTakesNoInserts) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed.db"));
  tmp.copy(fixture("keyed.px"));
  std::string s = readFile(db);
  uint16_t hs = uint8_t(s[2]) | uint8_t(s[3]) << 8, rs = uint8_t(s[0]) | uint8_t(s[1]) << 8;
  std::string a = s.substr(hs + 6, rs), b = s.substr(hs + 6 + rs, rs);
  s.replace(hs + 6, rs, b);
  s.replace(hs + 6 + rs, rs, a);
  writeFile(db, s);
  auto t = open(db);
  EXPECT_THROW(t->insert({{0, Value::integer(5)}}), DbError);
  RecNo r = t->naturalOrder()[5];
  EXPECT_THROW(t->update(r, t->recordBytes(r), {{0, Value::integer(45)}}), DbError);
  EXPECT_EQ(readFile(db), s);
  t->update(r, t->recordBytes(r), {{1, Value::string("still editable")}});
  t->remove({r});
  EXPECT_EQ(open(db)->liveCount(), 299u);
}

TEST(ParadoxWrite, KeyedTableWithoutItsIndexIsReadOnly) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed.db"));
  auto t = open(db);
  EXPECT_FALSE(t->capabilities().anyWrite());
  EXPECT_NE(t->capabilities().reasonText().find(".PX"), std::string::npos);
  // Found whatever its letter case.
  tmp.copy(fixture("keyed.px"), "KEYED.PX");
  EXPECT_TRUE(open(db)->capabilities().canInsert);
}

TEST(ParadoxWrite, BlobsGoToTheMbAndAreFreed) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("types.db"));
  auto t = open(db);
  int notes = 5, data = 6;
  ASSERT_TRUE(t->capabilities().canEditField[notes]);
  RecNo r = t->naturalOrder()[0];
  std::string memo(100, 'm');
  t->update(r, t->recordBytes(r), {{notes, Value::string(memo)}});
  ASSERT_FALSE(findFileNoCase(tmp.dir.string(), "types.MB").empty());
  std::string big(6000, '\x07');
  t->update(r, t->recordBytes(r), {{data, Value::bytes(big)}});
  RecNo n = t->insert({{0, Value::string("with blobs")}, {notes, Value::string("tiny")},
                       {data, Value::bytes(std::string(300, '\x01'))}});
  auto again = open(db);
  EXPECT_EQ(again->value(r, notes).text, memo);
  EXPECT_EQ(again->value(r, data).text, big);
  EXPECT_EQ(again->value(n, notes).text, "tiny");
  EXPECT_EQ(again->value(n, data).text, std::string(300, '\x01'));
  EXPECT_EQ(again->value(n, 13).i, 6);  // autoincrement continues after the highest value
  std::string mb = readFile(findFileNoCase(tmp.dir.string(), "types.MB"));
  EXPECT_EQ(mb.size() % 4096, 0u);
  // Replacing and deleting free the old blobs: the single-blob block becomes free (type 4).
  size_t bigBlock = std::string::npos;
  for (size_t o = 4096; o < mb.size(); o += 4096)
    if (mb[o] == 2) bigBlock = o;
  ASSERT_NE(bigBlock, std::string::npos);
  t->remove({r});
  mb = readFile(findFileNoCase(tmp.dir.string(), "types.MB"));
  EXPECT_EQ(mb[bigBlock], 4);
  EXPECT_EQ(t->value(n, data).text, std::string(300, '\x01'));
  expectPxlibAgrees(db);
}

TEST(ParadoxWrite, BlobFileOfTheWrongSizeTakesNoBlobs) {
  // pxlib leaves its .MB at a length that is not a multiple of 4 KB (its own reader refuses it).
  TempDir tmp;
  std::string db = tmp.copy(fixture("blobs.db"));
  std::string mb = tmp.copy(fixture("blobs.mb"));
  auto t = open(db);
  Capabilities c = t->capabilities();
  EXPECT_TRUE(c.canDelete);
  EXPECT_TRUE(c.canEditField[0]);
  EXPECT_FALSE(c.canEditField[1]);
  EXPECT_NE(c.reasonText().find(".MB"), std::string::npos);
  std::string before = readFile(mb);
  RecNo r = t->naturalOrder()[0];
  EXPECT_THROW(t->update(r, t->recordBytes(r), {{1, Value::string("new memo text")}}), DbError);
  t->update(r, t->recordBytes(r), {{0, Value::integer(42)}});
  t->remove({t->naturalOrder()[2]});  // its blob stays where it is
  EXPECT_EQ(readFile(mb), before);
  EXPECT_EQ(t->value(t->naturalOrder()[2], 1).text.size(), 5000u);
}

// Blob files written by the desktop programs: our blobs go in beside theirs, theirs stay intact.
TEST(ParadoxWrite, RealBlobFilesTakeNewBlobs) {
  struct stat st;
  std::string src = std::string(TABRIX_REAL_FIXTURES) + "/python-pxlib";
  if (::stat(src.c_str(), &st) != 0) GTEST_SKIP() << "no real fixtures here";
  TempDir tmp;
  std::string db = tmp.copy(src + "/KOMMENT.DB");
  tmp.copy(src + "/KOMMENT.MB");
  std::string pxp = tmp.copy(src + "/KOMMENT.PX");
  auto t = open(db);
  ASSERT_TRUE(t->capabilities().canEditField[3]) << t->capabilities().reasonText();
  std::vector<RecNo> rs = t->naturalOrder();
  std::vector<std::string> before;
  for (RecNo r : rs) before.push_back(t->value(r, 3).text);
  std::string longText(3000, 'x'), shortText = "kort kommentar med \xc3\xa6\xc3\xb8\xc3\xa5 og mer tekst enn ledet rommer";
  shortText += std::string(200, '.');
  t->update(rs[0], t->recordBytes(rs[0]), {{3, Value::string(longText)}});
  t->update(rs[1], t->recordBytes(rs[1]), {{3, Value::string(shortText)}});
  t->remove({rs[2]});
  auto again = open(db);
  std::vector<RecNo> now = again->naturalOrder();
  ASSERT_EQ(now.size(), rs.size() - 1);
  EXPECT_TRUE(again->value(now[0], 3).text == longText);
  EXPECT_EQ(again->value(now[1], 3).text, shortText);  // cp865 round trip
  for (size_t i = 3; i < rs.size(); ++i) EXPECT_EQ(again->value(now[i - 1], 3).text, before[i]) << i;
  expectPxMatches(db, pxp);
  expectPxlibAgrees(db);
}

// Fails a change at its first, second, ... write (as a full disk would): every failure leaves
// the files and the object as before, the first run that goes through leaves them as after.
void failAtEveryWrite(const char* table, const char* index,
                      const std::function<void(Table&)>& change,
                      const std::multiset<int64_t>& before, const std::multiset<int64_t>& after) {
  for (uint64_t n = 1; n < 200; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    TempDir tmp;
    std::string db = tmp.copy(fixture(table));
    if (index) tmp.copy(fixture(index));
    bool done = false;
    auto t = open(db);
    {
      io::FaultFs faults;
      io::ScopedFileSystem use(faults);
      faults.countOnly({io::Op::Write});
      faults.failAt(n, ENOSPC);
      try {
        change(*t);
        done = true;
      } catch (const DbError&) {
      }
    }
    auto ids = [](const Table& tt) {
      std::multiset<int64_t> s;
      for (RecNo r : tt.naturalOrder()) s.insert(tt.value(r, 0).i);
      return s;
    };
    EXPECT_EQ(ids(*t), done ? after : before);
    auto again = open(db);
    EXPECT_EQ(ids(*again), done ? after : before);
    EXPECT_EQ(again->capabilities().reasonText().find("disagrees"), std::string::npos);
    if (done) {
      if (index) expectPxMatches(db, tmp.path(index));
      break;
    }
  }
}

TEST(ParadoxWrite, FailedWriteLeavesBeforeOrAfter) {
  std::multiset<int64_t> keyed;
  for (int i = 0; i < 300; ++i) keyed.insert(i * 10);
  auto with = [](std::multiset<int64_t> s, std::initializer_list<int64_t> add,
                 std::initializer_list<int64_t> drop) {
    for (int64_t v : drop) s.erase(v);
    for (int64_t v : add) s.insert(v);
    return s;
  };
  // Keyed insert into a full block: a split.
  failAtEveryWrite("keyed.db", "keyed.px", [](Table& t) { t.insert({{0, Value::integer(15)}}); },
                   keyed, with(keyed, {15}, {}));
  // A key edit that moves the record inside its block, and one to another block.
  for (int64_t to : {75, 2505})
    failAtEveryWrite("keyed.db", "keyed.px",
                     [to](Table& t) {
                       RecNo r = t.naturalOrder()[5];
                       t.update(r, t.recordBytes(r), {{0, Value::integer(to)}});
                     },
                     keyed, with(keyed, {to}, {50}));
  {
    TempDir tmp;
    std::string db = tmp.copy(fixture("keyed.db"));
    std::string pxp = tmp.copy(fixture("keyed.px"));
    auto t = open(db);
    RecNo r = t->naturalOrder()[5];
    t->update(r, t->recordBytes(r), {{0, Value::integer(75)}});
    EXPECT_EQ(t->value(r, 0).i, 75);
    EXPECT_EQ(t->naturalOrder()[7], r);
    expectPxMatches(db, pxp);
  }
  std::multiset<int64_t> multi;
  for (int i = 0; i < 100; ++i) multi.insert(i);
  // Deleting records that empty the first block and more.
  std::multiset<int64_t> rest;
  for (int i = 40; i < 100; ++i) rest.insert(i);
  failAtEveryWrite("multi.db", nullptr,
                   [](Table& t) {
                     std::vector<RecNo> rs;
                     for (RecNo r = 0; r < 40; ++r) rs.push_back(r);
                     t.remove(rs);
                   },
                   multi, rest);
  // Appending into a new block.
  failAtEveryWrite("multi.db", nullptr,
                   [](Table& t) { t.insert({{0, Value::integer(500)}}); }, multi,
                   with(multi, {500}, {}));
}

}  // namespace
