// Validity checks and referential integrity enforced by the table writer, on copies of real
// tables with validity files: each check as a row of cases through the Table interface, the
// validity file's counter following the table, and pxlib reading what was written.
#include <gtest/gtest.h>

#include "dbengine/Error.h"
#include "px_helpers.h"

using namespace dbe;
using namespace pxt;

namespace {

#define NEED_REAL()                                          \
  if (!fs::exists(TABRIX_REAL_FIXTURES "/paradoxdriver"))    \
  GTEST_SKIP() << "no real fixtures here"

std::string realDir(const std::string& rel) {
  return std::string(TABRIX_REAL_FIXTURES) + "/paradoxdriver/" + rel;
}

// Copies every file of a real folder, so links and lookups find their tables.
void copyAll(TempDir& d, const std::string& from) {
  for (const auto& e : fs::directory_iterator(from))
    if (e.is_regular_file()) d.copy(e.path().string());
}

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const DbError& e) {
    return e.what();
  }
  return "ok";
}

std::vector<int64_t> ints(const Table& t, int f) {
  std::vector<int64_t> v;
  for (RecNo r : t.naturalOrder()) v.push_back(t.value(r, f).isNull() ? -1 : t.value(r, f).i);
  return v;
}

RecNo findInt(const Table& t, int f, int64_t v) {
  for (RecNo r : t.naturalOrder())
    if (!t.value(r, f).isNull() && t.value(r, f).i == v) return r;
  return RecNo(-1);
}

// Validity file byte 0 equals the table's header byte 0x2E, and pxlib reads the table.
void expectCurrent(const std::string& db, const std::string& val) {
  std::string t = readFile(db), v = readFile(val);
  ASSERT_GT(t.size(), 0x2Eu);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(uint8_t(v[0]), uint8_t(t[0x2E])) << db;
  PxDump d = pxlibDump(db);
  auto ours = openParadoxTable(db);
  EXPECT_EQ(d.rows.size(), ours->liveCount()) << db;
}

TEST(PxValTable, EachCheckThroughTheTableInterface) {
  NEED_REAL();
  TempDir d;
  copyAll(d, realDir("joins"));
  copyAll(d, realDir("fields"));
  // C's secondary indexes are beside the point here.
  for (const char* x : {"C.X02", "C.X03", "C.Y02", "C.Y03"}) fs::remove(d.path(x));
  std::string joinbVal = readFile(d.path("joinb.val"));
  struct Case {
    const char* table;
    bool insert;      // else: edit of the first record
    std::vector<std::pair<int, Value>> ch;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      // joinb.Id must be the first field of some record of joina (1, 2, 3).
      {"joinb.db", true, {{0, Value::integer(2)}}, nullptr},
      {"joinb.db", true, {{0, Value::integer(9)}}, "field Id: the value is not in the lookup table joina.db"},
      {"joinb.db", false, {{0, Value::integer(3)}}, nullptr},
      {"joinb.db", false, {{0, Value::integer(7)}}, "field Id: the value is not in the lookup table"},
      // C's A is required; A and B need masters in A.db (1, 2, 3) and B.db (4, 5, 6).
      {"C.DB", true, {{0, Value::integer(9)}, {2, Value::integer(4)}}, "field A: a value is required"},
      {"C.DB", true, {{0, Value::integer(9)}, {1, Value::integer(1)}, {2, Value::integer(9)}},
       "field B: no master record in B.db has this value"},
      {"C.DB", true, {{0, Value::integer(9)}, {1, Value::integer(7)}, {2, Value::integer(4)}},
       "field A: no master record in A.db has this value"},
      {"C.DB", true, {{0, Value::integer(9)}, {1, Value::integer(3)}, {2, Value::integer(6)}}, nullptr},
      {"C.DB", false, {{2, Value::integer(8)}}, "field B: no master record in B.db"},
      {"C.DB", false, {{2, Value::integer(6)}}, nullptr},
      // logical.BOOL is required, with true as its default.
      {"logical.db", true, {}, nullptr},
      {"logical.db", false, {{0, Value::boolean(false)}}, nullptr},
      {"logical.db", false, {{0, Value::null()}}, "field BOOL: a value is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + (c.insert ? " insert " : " edit ") +
                 std::to_string(&c - cases));
    auto t = openParadoxTable(d.path(c.table));
    std::string before = readFile(d.path(c.table));
    const auto& ch = c.ch;
    RecNo got = RecNo(-1);
    std::string e = errorOf([&] {
      if (c.insert) {
        got = t->insert(ch);
      } else {
        RecNo r = t->naturalOrder()[0];
        t->update(r, t->recordBytes(r), ch);
      }
    });
    if (!c.error) {
      EXPECT_EQ(e, "ok");
      if (c.insert && ch.empty() && got != RecNo(-1)) {
        EXPECT_TRUE(t->value(got, 0).b) << "the default fills the empty field";
      }
    } else {
      EXPECT_NE(e.find(c.error), std::string::npos) << e;
      EXPECT_NE(e.find(c.insert ? "cannot add a record" : "cannot change a record"),
                std::string::npos)
          << e;
      EXPECT_TRUE(readFile(d.path(c.table)) == before) << "nothing written when refused";
    }
  }
  expectCurrent(d.path("joinb.db"), d.path("joinb.val"));
  expectCurrent(d.path("logical.db"), d.path("logical.val"));
  expectCurrent(d.path("C.DB"), d.path("C.VAL"));
  EXPECT_EQ(runTool("pxcheck '" + d.path("C.DB") + "' '" + d.path("C.PX") + "'"), 0);
  // The validity file changes only in its counter byte.
  std::string nowVal = readFile(d.path("joinb.val"));
  ASSERT_EQ(nowVal.size(), joinbVal.size());
  EXPECT_TRUE(nowVal.substr(1) == joinbVal.substr(1));
}

TEST(PxValTable, MasterWithDetailsCannotGoOrChangeItsKey) {
  NEED_REAL();
  TempDir d;
  copyAll(d, realDir("joins"));
  // The link from C set to prohibit key changes (its real update rule cascades them).
  std::string cval = readFile(d.path("C.VAL"));
  ASSERT_EQ(cval[0x209], 1);
  cval[0x209] = 0;
  writeFile(d.path("C.VAL"), cval);
  auto a = openParadoxTable(d.path("A.db"));
  ASSERT_TRUE(a->capabilities().canDelete) << a->capabilities().reasonText();
  // A record 1 has a detail in C.DB.
  RecNo one = findInt(*a, 0, 1);
  ASSERT_NE(one, RecNo(-1));
  std::string before = readFile(d.path("A.db"));
  std::string e = errorOf([&] { a->remove({one}); });
  EXPECT_NE(e.find("has detail records in C.DB"), std::string::npos) << e;
  e = errorOf([&] { a->update(one, a->recordBytes(one), {{0, Value::integer(42)}}); });
  EXPECT_NE(e.find("the key cannot change while C.DB holds detail records"), std::string::npos)
      << e;
  EXPECT_TRUE(readFile(d.path("A.db")) == before);
  // Without details: added, renamed and deleted.
  RecNo nine = RecNo(-1);
  EXPECT_EQ(errorOf([&] { nine = a->insert({{0, Value::integer(9)}}); }), "ok");
  ASSERT_NE(nine, RecNo(-1));
  nine = findInt(*a, 0, 9);
  EXPECT_EQ(errorOf([&] { a->update(nine, a->recordBytes(nine), {{0, Value::integer(10)}}); }),
            "ok");
  RecNo ten = findInt(*a, 0, 10);
  EXPECT_EQ(errorOf([&] { a->remove({ten}); }), "ok");
  EXPECT_EQ(ints(*a, 0), (std::vector<int64_t>{1, 2, 3}));
  // A bulk delete with one master among others is refused whole.
  EXPECT_EQ(errorOf([&] { a->insert({{0, Value::integer(11)}}); }), "ok");
  std::string e2 = errorOf([&] { a->remove({findInt(*a, 0, 11), findInt(*a, 0, 2)}); });
  EXPECT_NE(e2.find("has detail records"), std::string::npos) << e2;
  EXPECT_EQ(ints(*a, 0), (std::vector<int64_t>{1, 2, 3, 11}));
  expectCurrent(d.path("A.db"), d.path("A.VAL"));
  EXPECT_EQ(runTool("pxcheck '" + d.path("A.db") + "' '" + d.path("A.PX") + "'"), 0);
}

// A held table takes in a validity file another program put in, relaxed, tightened in place
// (the same size, at once) or took away: every write is checked by the file as it is now.
TEST(PxValTable, AHeldTableChecksByTheValidityFileAsItIsNow) {
  NEED_REAL();
  TempDir d;
  copyAll(d, realDir("fields"));
  const std::string val = d.path("logical.val");
  std::string strict = readFile(val), relaxed = strict;
  ASSERT_GT(relaxed.size(), 0x37u);
  ASSERT_EQ(relaxed[0x35 + 2], 1) << "BOOL's required flag";
  relaxed[0x35 + 2] = 0;
  auto t = openParadoxTable(d.path("logical.db"));
  auto clear = [&] {
    RecNo r = t->naturalOrder()[0];
    return errorOf([&] { t->update(r, t->recordBytes(r), {{0, Value::null()}}); });
  };
  auto setTrue = [&] {
    RecNo r = t->naturalOrder()[0];
    t->update(r, t->recordBytes(r), {{0, Value::boolean(true)}});
  };
  EXPECT_NE(clear().find("field BOOL: a value is required"), std::string::npos);
  // Replaced under its name.
  writeFile(d.path("new.tmp"), relaxed);
  fs::rename(d.path("new.tmp"), val);
  EXPECT_EQ(clear(), "ok");
  setTrue();
  // Written over in place, straight after our own write.
  writeFile(val, strict);
  EXPECT_NE(clear().find("field BOOL: a value is required"), std::string::npos);
  // Taken away.
  fs::remove(val);
  EXPECT_EQ(clear(), "ok");
  writeFile(val, strict);
  setTrue();
  EXPECT_NE(clear().find("field BOOL: a value is required"), std::string::npos);
}

TEST(PxValTable, UnreadableOrForeignValidityFilesKeepTheTableReadOnly) {
  NEED_REAL();
  TempDir d;
  copyAll(d, realDir("joins"));
  // A level-3 file (the engine does not know its layout) beside a table: no writes.
  std::string level3;
  for (const auto& e : fs::recursive_directory_iterator(TABRIX_REAL_FIXTURES)) {
    std::string ext = e.path().extension().string();
    if (ext != ".val" && ext != ".VAL") continue;
    std::string b = readFile(e.path().string());
    if (b.size() > 1 && b[1] == 0x01) {
      level3 = b;
      break;
    }
  }
  ASSERT_FALSE(level3.empty());
  writeFile(d.path("joinb.val"), level3);
  auto t = openParadoxTable(d.path("joinb.db"));
  EXPECT_FALSE(t->capabilities().canInsert);
  EXPECT_NE(t->capabilities().reasonText().find("validity file"), std::string::npos);
  // The checks of another table (fields that do not match): no writes either.
  writeFile(d.path("joinb.val"), readFile(realDir("fields/logical.val")));
  t = openParadoxTable(d.path("joinb.db"));
  EXPECT_FALSE(t->capabilities().canInsert);
  EXPECT_NE(t->capabilities().reasonText().find("does not match"), std::string::npos)
      << t->capabilities().reasonText();
}

}  // namespace
