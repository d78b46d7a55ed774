// Writing dBASE-family tables: what the engine writes is read back by dbfread (an independent
// reader) and by the engine; refused writes leave every file byte for byte as it was.
#include <sys/stat.h>

#include <cstring>
#include <optional>

#include "dbengine/dbase/DbfFormat.h"
#include "dbengine/dbase/DbfTable.h"
#include "dbengine/io/FaultFs.h"
#include "dbf_helpers.h"

using namespace dbftest;
using dbe::DbError;
using dbe::Value;

namespace {

// Gives the path of the shared file itself, so a test that writes has to work on a copy made with
// copyTable.
std::string fixture(const std::string& name) {
  return std::string(TABRIX_FIXTURES) + "/dbase/" + name;
}
// Despite its name this copies nothing: it builds a path under the "real" folder, and the callers
// pass it to copyTable before they write.
std::string realCopy(const std::string& rel) {
  return std::string(TABRIX_FIXTURES) + "/real/" + rel;
}

// A missing name is recorded as a failure without stopping the test: the caller goes on with field
// 0, so later checks may fail as a consequence of this one.
int fieldIndex(const dbe::Table& t, const std::string& name) {
  for (size_t k = 0; k < t.fields().size(); ++k)
    if (t.fields()[k].name == name) return int(k);
  ADD_FAILURE() << "no field " << name;
  return 0;
}

// A value of the field's type that fits it.
Value sample(const dbe::FieldDef& f, int variant) {
  using T = dbe::FieldType;
  switch (f.type) {
    case T::String:
      return Value::string(std::string("Nuovo \xC3\xA8 ") + char('a' + variant)).text.size() >
                     f.length
                 ? Value::string(std::string(1, char('a' + variant)))
                 : Value::string(std::string("Nuovo \xC3\xA8 ") + char('a' + variant));
    case T::Float:
      // A field without decimals gets a whole number, since 40.5 would not survive being stored
      // there.
      return f.decimals == 0 ? Value::integer(40 + variant) : Value::real(40.5 + variant);
    case T::Boolean:
      return Value::boolean(variant % 2 == 0);
    case T::Date:
      return Value::ofDate({2023, 5, 17 + variant});
    case T::Memo:
      // 708 bytes for variant 0, more than one 512-byte block, so a memo file with blocks of that
      // size needs a value spanning two.
      return Value::string(std::string(700 + variant, 'm') + " fine \xC3\xA8");
    case T::Integer:
      return Value::integer(-77 - variant);
    case T::Currency:
      return Value::real(12.3456 + variant);
    case T::DateTime:
      // The time is in milliseconds since midnight: 5:06:07 is 18367 seconds, so 18367000 plus the
      // variant.
      return Value::ofDateTime({2021, 3, 4}, (5 * 3600 + 6 * 60 + 7) * 1000 + variant);
    default:
      // Types not listed above are written as null, so the update and the insert still name the
      // field.
      return Value::null();
  }
}

// A journal kept idle between commits is no change: it does not count.
bool idleJournal(const std::string& path, const std::string& bytes) {
  // The size test comes first because size() - 8 would wrap around on a shorter path and compare
  // would throw. Contents shorter than the 8-byte mark simply compare unequal, so a cut-off
  // journal counts as a change.
  return path.size() > 8 && path.compare(path.size() - 8, 8, "-journal") == 0 &&
         bytes.compare(0, 8, "TBXJIDLE") == 0;
}

// The contents of a folder, keyed by full path, so that a changed byte, a new file and a missing
// file all make two snapshots differ. As the keys hold the folder's path, snapshots are comparable
// only when taken of the same TempDir.
struct Snapshot {
  std::map<std::string, std::string> files;
  explicit Snapshot(const TempDir& d) {
    for (const auto& e : fs::directory_iterator(d.path)) {
      std::string bytes = readFile(e.path().string());
      // A journal that is not idle stays in the map, so a refused or failed write that leaves one
      // behind breaks the comparison.
      if (!idleJournal(e.path().string(), bytes)) files[e.path().string()] = bytes;
    }
  }
  bool operator==(const Snapshot& o) const { return files == o.files; }
};

// The parameter is the fixture's name without its extension; the test adds ".dbf".
class WriteReadBack : public ::testing::TestWithParam<const char*> {};

// Edits record 0, appends a record and deletes another through one table object, checks that
// object, then closes it and compares the files as seen by a fresh object and by Python. The
// header and file size are checked last, against the bytes read before the first write.
TEST_P(WriteReadBack, UpdateInsertDeleteSeenByDbfread) {
  if (!havePython()) GTEST_SKIP() << "no /usr/bin/python3 with dbfread";
  TempDir dir;
  std::string p = copyTable(fixture(std::string(GetParam()) + ".dbf"), dir);
  std::string before = readFile(p);
  {
    auto t = dbe::dbf::openDbf(p);
    ASSERT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();
    const auto& fields = t->fields();
    // Record 0 gets variant 0 and the new record variant 1, so for the types sample() covers a
    // value landing in the wrong record shows up as a mismatch.
    std::vector<std::pair<int, Value>> changes, row;
    for (size_t f = 0; f < fields.size(); ++f) {
      changes.push_back({int(f), sample(fields[f], 0)});
      row.push_back({int(f), sample(fields[f], 1)});
    }
    uint64_t c0 = t->changeCount();
    t->update(0, t->recordBytes(0), changes);
    EXPECT_GT(t->changeCount(), c0);
    dbe::RecNo r = t->insert(row);
    // Record numbers start at 0, so the new record's number equals the old count, kept as 32
    // little-endian bits at byte 4 of the header: a table of 5 records gives the insert number 5.
    EXPECT_EQ(r, dbe::dbf::rd32le(reinterpret_cast<const uint8_t*>(before.data()) + 4));
    uint32_t live = t->liveCount();
    // The search starts after record 0, whose new values are still to be compared. It ends at the
    // inserted record at the latest, as that one is live.
    dbe::RecNo victim = 1;
    while (!t->isLive(victim)) ++victim;
    t->remove({victim});
    EXPECT_EQ(t->liveCount(), live - 1);
    EXPECT_FALSE(t->isLive(victim));
    // The same object shows the new values at once.
    for (auto& [f, v] : changes)
      EXPECT_TRUE(sameAs(t->value(0, f), v))
          << fields[size_t(f)].name << ": " << describe(t->value(0, f));
    for (auto& [f, v] : row)
      EXPECT_TRUE(sameAs(t->value(r, f), v))
          << fields[size_t(f)].name << ": " << describe(t->value(r, f));
  }
  // The writing object is gone by now, so what is compared below comes from the files and not from
  // anything it held in memory.
  auto t = dbe::dbf::openDbf(p);
  std::string enc = t->codePage().name();
  Dump d = runDump(p, enc, true);
  expectMatches(*t, d);
  // Deleted records keep their slot, so the record count takes them in and the deleted count is
  // the slots less the live ones.
  EXPECT_EQ(d.pydbfRecords, int(t->slotCount()));
  EXPECT_EQ(d.pydbfDeleted, int(t->slotCount() - t->liveCount()));
  // Header count, end-of-file marker and a date of today's kind.
  std::string after = readFile(p);
  const auto* h = reinterpret_cast<const uint8_t*>(after.data());
  uint32_t hl = dbe::dbf::rd16le(h + 8), rl = dbe::dbf::rd16le(h + 10);
  // Header, then the records, then one end marker and nothing more: a header of 97 bytes and 10
  // records of 19 give 97 + 190 + 1 = 288. A stale marker left before the new record, or a second
  // one after it, would break this sum.
  EXPECT_EQ(after.size(), hl + size_t(t->slotCount()) * rl + 1);
  EXPECT_EQ(after.back(), '\x1A');
  EXPECT_EQ(dbe::dbf::rd32le(h + 4), t->slotCount());
  // Byte 1 is the year less 1900, so 120 stands for 2020.
  EXPECT_GE(h[1], 120);
  EXPECT_EQ(after.substr(hl - 1, 1),
            before.substr(hl - 1, 1));  // descriptors and header length kept
}

INSTANTIATE_TEST_SUITE_P(Variants, WriteReadBack,
                         ::testing::Values("db3_people", "fp_items", "vfp_types", "vfp_nocptrans"));

// Varchars marked "binary" (NOCPTRANS) in a table written by Visual FoxPro 9 take text edits;
// dbfread ignores the length byte, so it shows a shorter value followed by its padding.
TEST(DbfWrite, VisualFoxProVarcharEditSeenByDbfread) {
  std::string src =
      std::string(TABRIX_REAL_FIXTURES) + "/javadbf/bug-56-index-out-of-bounds/56-testdata.dbf";
  if (!fs::exists(src)) GTEST_SKIP() << "no fixtures-real";
  if (!havePython()) GTEST_SKIP() << "no /usr/bin/python3 with dbfread";
  TempDir dir;
  std::string p = copyTable(src, dir);
  {
    auto t = dbe::dbf::openDbf(p);
    int full = fieldIndex(*t, "KMMC"), shorter = fieldIndex(*t, "KSXM");
    ASSERT_TRUE(t->capabilities().canEditField[size_t(full)]) << t->capabilities().reasonText();
    // The two values take the two ways a varchar is stored. The first is 10 characters and fills
    // its field, leaving no room for a length byte; the second is shorter and needs one.
    t->update(0, t->recordBytes(0),
              {{full, Value::string("Caff\xC3\xA8 1234")}, {shorter, Value::string("Xi'an")}});
  }
  auto t = dbe::dbf::openDbf(p);
  EXPECT_EQ(t->value(0, fieldIndex(*t, "KMMC")).text, "Caff\xC3\xA8 1234");
  EXPECT_EQ(t->value(0, fieldIndex(*t, "KSXM")).text, "Xi'an");
  // A field of the same record that was not among the changes has to come through the edit as it
  // was.
  EXPECT_EQ(t->value(0, fieldIndex(*t, "KMH")).text, "1");
  Dump d = runDump(p, "cp1252");
  auto text = [&](const char* name) { return fromHex(d.values[{0, fieldIndex(*t, name)}].second); };
  EXPECT_EQ(text("KMMC"), "Caff\xC3\xA8 1234");
  EXPECT_EQ(text("KSXM").substr(0, 5), "Xi'an");
  // A value shorter than its field keeps its length in the field's last byte, here 5 for the five
  // characters of "Xi'an".
  EXPECT_EQ(text("KSXM").back(), '\x05');
}

TEST(DbfWrite, RefusedWritesLeaveTheFilesAlone) {
  TempDir dir;
  std::string p = copyTable(fixture("db3_cp850.dbf"), dir);
  auto t = dbe::dbf::openDbf(p);
  // Taken as a separate string before the edit on the next line, so it keeps the old bytes and no
  // longer matches the record afterwards.
  std::string stale(t->recordBytes(0));
  t->update(0, stale, {{0, Value::string("\xC3\x91")}});  // Ñ is in 850
  // Taken after the accepted edit, so it is the state each refused write below has to leave.
  Snapshot snap(dir);
  // One write that must be refused; `error` is a part of the expected message, not the whole of
  // it.
  struct Bad {
    const char* what;
    std::function<void()> run;
    const char* error;
  };
  const Bad bad[] = {
      {"stale record image",
       [&] {
         // The value itself would fit, so the outdated image is the one ground for refusal.
         t->update(0, stale, {{0, Value::string("x")}});
       },
       "changed"},
      {"euro sign not in 850",
       [&] {
         t->update(1, t->recordBytes(1), {{0, Value::string("\xE2\x82\xAC")}});
       },
       "the character \xE2\x82\xAC (U+20AC) has no place in code page 850"},
      {"text too long",
       [&] {
         t->update(1, t->recordBytes(1), {{0, Value::string(std::string(16, 'x'))}});
       },
       "field holds 15"},
      {"number too wide",
       [&] {
         t->update(1, t->recordBytes(1), {{1, Value::integer(1000)}});
       },
       "does not fit"},
      {"second change bad",
       [&] {
         // The first change is acceptable on its own. It must not reach the file when the second
         // is refused, so the values have to be checked before anything is written.
         t->update(1, t->recordBytes(1), {{0, Value::string("ok")}, {1, Value::string("abc")}});
       },
       "not a number"},
      {"wrong kind",
       [&] {
         t->update(1, t->recordBytes(1), {{0, Value::integer(3)}});
       },
       "kind"},
      {"insert with bad value",
       [&] {
         t->insert({{0, Value::string("\xE2\x82\xAC")}});
       },
       "code page"},
      {"delete of a missing slot",
       [&] {
         // Slot 0 exists and is named first, so a delete that worked through the list as it
         // checked it would already have flagged it. The snapshot and the isLive(0) check after
         // the loop would both show that.
         t->remove({0, 99});
       },
       "no longer exists"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    try {
      b.run();
      ADD_FAILURE() << "accepted";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find(b.error), std::string::npos) << e.what();
    }
    // Compared after each attempt, so a write that leaks through is reported under the case that
    // caused it.
    EXPECT_TRUE(Snapshot(dir) == snap);
  }
  EXPECT_TRUE(t->isLive(0));
  if (havePython()) {
    Dump d = runDump(p, "cp850");
    // A named key, because the comma in a braced {0, 0} would be taken as separating the arguments
    // of the EXPECT_EQ macro.
    std::pair<uint32_t, int> first(0, 0);
    EXPECT_EQ(d.values[first].second, "c391");  // dbfread sees Ñ
  }
}

TEST(DbfWrite, SharedObjectSeesItsOwnWrites) {
  TempDir dir;
  std::string p = copyTable(fixture("db3_cp866.dbf"), dir);
  auto a = dbe::openTable(p);
  // Another spelling of the same path: the registry has to see through the "/./" and hand out the
  // object already open, or two objects would hold one table.
  auto b = dbe::openTable(dir.path.string() + "/./db3_cp866.dbf");
  ASSERT_EQ(a.get(), b.get());
  uint32_t n = b->slotCount();
  a->insert({{0, Value::string("\xD0\x94\xD0\xB0")}, {1, Value::integer(9)}});  // Да
  EXPECT_EQ(b->slotCount(), n + 1);
  EXPECT_EQ(b->value(n, 0).text, "\xD0\x94\xD0\xB0");
  // The cached list of runs must grow with the insert as well, not just the slot count.
  EXPECT_EQ(b->runs()[0].count, n + 1);
  EXPECT_EQ(b->liveCount(), a->liveCount());
}

// An index file that cannot be read refuses every write it might need to know of, naming the
// file, and leaves the table readable.
TEST(DbfWrite, UnreadableIndexRefusesWritesNamingIt) {
  TempDir dir;
  std::string p = copyTable(fixture("db3_people.dbf"), dir);
  std::string ndx(512, '\0');
  std::memcpy(&ndx[24], "STR(QTY,6)+DTOS(BORN)", 21);
  // The key expression takes bytes 24 to 44 and survives the cut at 100, but the 512-byte header
  // page is incomplete. The upper-case name also requires the index to be matched to
  // db3_people.dbf without regard to case.
  writeFile(dir / "DB3_PEOPLE.NDX", ndx.substr(0, 100));
  auto t = dbe::dbf::openDbf(p);
  auto caps = t->capabilities();
  int name = fieldIndex(*t, "NAME");
  EXPECT_FALSE(caps.canInsert);
  EXPECT_FALSE(caps.canDelete);
  // NAME does not occur in the key expression, yet its edit is refused too: nothing read from a
  // damaged index is used to narrow the refusal.
  EXPECT_FALSE(caps.canEditField[size_t(name)]);
  EXPECT_NE(caps.reasonText().find("DB3_PEOPLE.NDX"), std::string::npos) << caps.reasonText();
  EXPECT_NO_THROW(t->value(0, name));
  Snapshot snap(dir);
  // The capabilities only announce the refusal; these calls check that the writes themselves
  // enforce it.
  EXPECT_THROW(t->insert({{name, Value::string("x")}}), DbError);
  EXPECT_THROW(t->update(0, t->recordBytes(0), {{name, Value::string("x")}}), DbError);
  EXPECT_THROW(t->remove({0}), DbError);
  EXPECT_TRUE(Snapshot(dir) == snap);

  // An announced production index that is absent refuses inserts and edits.
  fs::remove(dir.path / "DB3_PEOPLE.NDX");
  std::string bytes = readFile(p);
  // Byte 28 of the header is the flag that announces a production index; the index itself is not
  // there.
  bytes[28] = 1;
  writeFile(p, bytes);
  // Opened anew because the table was changed behind the object `t`. The field number found
  // through `t` still holds, as the field descriptors are untouched.
  caps = dbe::dbf::openDbf(p)->capabilities();
  EXPECT_FALSE(caps.canInsert);
  EXPECT_FALSE(caps.canEditField[size_t(name)]);
  EXPECT_NE(caps.reasonText().find("production index"), std::string::npos) << caps.reasonText();
}

TEST(DbfWrite, ReadOnlyFileOffersNothing) {
  TempDir dir;
  std::string p = copyTable(fixture("db3_people.dbf"), dir);
  ::chmod(p.c_str(), 0444);
  auto t = dbe::dbf::openDbf(p);
  EXPECT_FALSE(t->capabilities().anyWrite());
  EXPECT_NE(t->capabilities().reasonText().find("read-only"), std::string::npos);
  EXPECT_THROW(t->remove({0}), DbError);
  // This opens the shared fixture in place rather than a copy, and a reason for refusing writes
  // must still be given.
  EXPECT_TRUE(dbe::dbf::openDbf(fixture("db3_people.dbf"), {true})->capabilities().reasonText().size() >
              0);
  TempDir dir2;
  std::string q = copyTable(fixture("db3_people.dbf"), dir2);
  ::chmod((dir2 / "db3_people.dbt").c_str(), 0444);
  auto u = dbe::dbf::openDbf(q);
  // The table file is writable here, but its memo file is not, and that alone takes away all
  // writes, even a delete, which changes no memo.
  EXPECT_FALSE(u->capabilities().anyWrite());
  EXPECT_NE(u->capabilities().reasonText().find("db3_people.dbt is read-only"), std::string::npos)
      << u->capabilities().reasonText();
  // A writable table in a folder that takes no new file: no room for the journal, no writes.
  TempDir dir3;
  std::string r = copyTable(fixture("db3_people.dbf"), dir3);
  ::chmod(dir3.path.c_str(), 0555);
  auto v = dbe::dbf::openDbf(r);
  EXPECT_FALSE(v->capabilities().anyWrite());
  EXPECT_NE(v->capabilities().reasonText().find("is read-only, and a change needs room"),
            std::string::npos)
      << v->capabilities().reasonText();
  EXPECT_THROW(v->remove({0}), DbError);
  ::chmod(dir3.path.c_str(), 0755);
}

TEST(DbfWrite, DbaseIvMemoWithSmallBlocks) {
  std::string src = realCopy("NDbfReaderEx/ENGINE_TEST_4_64.dbf");
  TempDir dir;
  std::string p = copyTable(src, dir);
  std::string memoPath = dir / "ENGINE_TEST_4_64.DBT";
  std::string memoBefore = readFile(memoPath);
  // 150 bytes of text and the 8-byte memo header make 158, which takes three blocks of 64 bytes.
  std::string text(150, 'q');
  {
    auto t = dbe::dbf::openDbf(p);
    int b = fieldIndex(*t, "B");
    t->update(2, t->recordBytes(2), {{b, Value::string(text)}});
  }
  auto t = dbe::dbf::openDbf(p);
  int b = fieldIndex(*t, "B");
  EXPECT_EQ(t->value(2, b).text, text);
  // The memo of a record that was not edited must still be found at its old place.
  EXPECT_EQ(t->value(0, b).text, ">aAaA aAaA aAaA aAaA aAaA aAaA aAaA aAaA>");
  std::string memo = readFile(memoPath);
  const auto* m = reinterpret_cast<const uint8_t*>(memo.data());
  // The new memo is expected at the old end of the file: a memo file of 640 bytes would put it at
  // block 10 and the next free block at 13.
  uint32_t start = uint32_t(memoBefore.size() / 64);
  EXPECT_EQ(memo.substr(start * 64, 4), std::string("\xFF\xFF\x08\x00", 4));
  EXPECT_EQ(dbe::dbf::rd32le(m + start * 64 + 4), 158u);  // length counts the 8-byte header
  EXPECT_EQ(dbe::dbf::rd32le(m), start + 3);              // next free block after three blocks
  EXPECT_EQ(memo.size() % 64, 0u);
  // The table refers to the memo by block number, as decimal text right-aligned in 10 characters:
  // block 25 is eight spaces and then "25".
  EXPECT_EQ(std::string(t->recordBytes(2).substr(t->fields()[size_t(b)].offset, 10)),
            std::string(10 - std::to_string(start).size(), ' ') + std::to_string(start));
}

TEST(DbfWrite, Dbase7AutoincrementAndIntegers) {
  TempDir dir;
  std::string p = copyTable(realCopy("php-xbase/dBase/dBaseVII_int.dbf"), dir);
  auto t = dbe::dbf::openDbf(p);
  ASSERT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();
  dbe::RecNo r = t->insert({{0, Value::integer(-5000000)}});
  // dBASE 7 integers are big-endian with the sign bit flipped, so that their bytes sort in numeric
  // order: -5000000 is FFB3B4C0 and is stored as 7FB3B4C0. Byte 0 of the record is the delete
  // flag, hence the offset of 1.
  EXPECT_EQ(std::string(t->recordBytes(r).substr(1, 4)), std::string("\x7F\xB3\xB4\xC0", 4));
  // With its sign bit flipped this number would become four zero bytes; the engine refuses it, and
  // the value inserted before must remain.
  EXPECT_THROW(t->update(r, t->recordBytes(r), {{0, Value::integer(INT32_MIN)}}), DbError);
  EXPECT_EQ(dbe::dbf::openDbf(p)->value(r, 0).i, -5000000);
}

TEST(DbfWrite, VfpNullsAndAutoincrement) {
  TempDir dir;
  std::string p = copyTable(realCopy("php-xbase/foxpro/vfp.dbf"), dir);
  auto t = dbe::dbf::openDbf(p);
  ASSERT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();
  int ai = fieldIndex(*t, "AI"), name = fieldIndex(*t, "NAME"), vc = fieldIndex(*t, "VARCHAR");
  int integer = fieldIndex(*t, "INTEGER");
  // The table numbers this field itself, so it is closed to edits, and the inserts below leave it
  // out.
  EXPECT_FALSE(t->capabilities().canEditField[size_t(ai)]);
  dbe::RecNo r = t->insert({{name, Value::string("Drax")}, {vc, Value::string("ab")}});
  auto u = dbe::dbf::openDbf(p);
  EXPECT_EQ(u->value(r, ai).i, 4);
  EXPECT_EQ(u->value(r, vc).text, "ab");
  EXPECT_EQ(u->value(r, name).text, "Drax");
  u->update(r, u->recordBytes(r),
            {{vc, Value::string("0123456789")}, {integer, Value::integer(8)}});
  EXPECT_EQ(u->value(r, vc).text, "0123456789");
  // Whether the field takes nulls is up to the table's own definition, so this step runs only when
  // it does.
  if (u->fields()[size_t(integer)].nullable) {
    u->update(r, u->recordBytes(r), {{integer, Value::null()}});
    EXPECT_TRUE(u->value(r, integer).isNull());
  }
  dbe::RecNo r2 = u->insert({});
  // The second insert goes through another object than the first and must get the number after 4,
  // so the counter has to be read from the file and written back with each insert.
  EXPECT_EQ(u->value(r2, ai).i, 5);
}

}  // namespace

namespace {

// A write or a sync that fails at any step (a full disk, a failing device) fails the change
// and leaves every file byte for byte as before it; the table stays writable.
TEST(DbfWrite, AFailedWriteOrSyncLeavesTheFilesAsTheyWere) {
  const std::string newName = "Interrotto";
  const std::string newMemo(1500, 'z');
  for (dbe::io::Op op : {dbe::io::Op::Write, dbe::io::Op::Sync}) {
    // Each round takes a fresh copy and lets a later step fail. The first round in which nothing
    // fails means that n has passed the last write or sync of the two changes, and it ends the
    // loop.
    for (uint64_t n = 1; n < 40; ++n) {
      SCOPED_TRACE(std::string(dbe::io::opName(op)) + " " + std::to_string(n) + " fails");
      TempDir dir;
      std::string p = copyTable(fixture("db3_people.dbf"), dir);
      Snapshot original(dir);
      // Filled once the update has gone through. It tells which change failed: while it is empty
      // the files must equal the original, afterwards they must equal the state between update and
      // insert.
      std::optional<Snapshot> edited;
      bool failed = false;
      {
        dbe::io::FaultFs faults;
        dbe::io::ScopedFileSystem use(faults);
        auto t = dbe::dbf::openDbf(p);
        // The fault is armed after the table is open, so it strikes the changes and not the
        // opening.
        faults.countOnly({op});
        faults.failAt(n);
        try {
          t->update(0, t->recordBytes(0),
                    {{0, Value::string(newName)}, {5, Value::string(newMemo)}});
          edited.emplace(dir);
          t->insert({{0, Value::string("nuovo")}, {5, Value::string(newMemo)}});
        } catch (const DbError& e) {
          failed = true;
          EXPECT_TRUE(Snapshot(dir) == (edited ? *edited : original)) << e.what();
        }
      }
      // The scope of the failing file system has ended, so this opening uses the ordinary one and
      // shows what the next user of the files would get.
      auto t = dbe::dbf::openDbf(p);
      EXPECT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();
      if (!failed) {
        EXPECT_EQ(t->value(0, 0).text, newName);
        EXPECT_EQ(t->value(t->slotCount() - 1, 0).text, "nuovo");
        EXPECT_EQ(t->value(t->slotCount() - 1, 5).text, newMemo);
        break;
      }
    }
  }
}

}  // namespace

namespace {

// The engine's encoding of dBASE 7 doubles and timestamps gives the bytes dBASE wrote.
TEST(DbfWrite, Dbase7DoublesAndTimestampsAsDbaseWritesThem) {
  for (const char* name : {"dBaseVII_double.dbf", "dBaseVII_ts.dbf"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::string p = copyTable(realCopy(std::string("php-xbase/dBase/") + name), dir);
    auto t = dbe::dbf::openDbf(p);
    std::vector<dbe::RecNo> live = t->naturalOrder();
    // With fewer than two live records the loop below would not run and the test would pass
    // without checking anything.
    ASSERT_GE(live.size(), 2u);
    for (size_t k = 0; k + 1 < live.size(); ++k) {
      dbe::RecNo from = live[k], to = live[k + 1];
      // Copied out before the update and without the delete flag. Decoding the value and encoding
      // it again into another record must give exactly these bytes, so a rounding error in either
      // direction shows.
      std::string want(t->recordBytes(from).substr(1));
      Value v = t->value(from, 0);
      t->update(to, t->recordBytes(to), {{0, v}});
      EXPECT_EQ(std::string(t->recordBytes(to).substr(1)), want) << describe(v);
    }
  }
}

TEST(DbfWrite, Dbase7AutoincrementCounter) {
  std::string src = std::string(TABRIX_REAL_FIXTURES) + "/php-xbase/dBase/dBaseVII.dbf";
  if (!fs::exists(src)) GTEST_SKIP() << "no fixtures-real";
  TempDir dir;
  std::string p = copyTable(src, dir);
  auto t = dbe::dbf::openDbf(p);
  ASSERT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();
  int ai = fieldIndex(*t, "AUTO_INC"), name = fieldIndex(*t, "NAME");
  dbe::RecNo r = t->insert({{name, Value::string("Gamora")}});
  EXPECT_EQ(t->value(r, ai).i, 3);
  // Inserted through a second object while `t` is still open; getting 4 after 3 shows that the
  // counter lives in the table's header and not in the object.
  dbe::RecNo r2 = dbe::dbf::openDbf(p)->insert({});
  EXPECT_EQ(dbe::dbf::openDbf(p)->value(r2, ai).i, 4);
}

}  // namespace

namespace {

// A bulk delete is one change: when a write fails midway every record is live again.
TEST(DbfWrite, BulkDeleteIsAllOrNothing) {
  TempDir dir;
  std::string p = copyTable(fixture("db3_people.dbf"), dir);
  dbe::io::FaultFs faults;
  dbe::io::ScopedFileSystem use(faults);
  // Declared after the file system scope and therefore destroyed before it, so the table's release
  // still goes through `faults`.
  auto t = dbe::dbf::openDbf(p);
  std::string before = readFile(p);
  // Every write of the change may fail (journal, flags, header), and every sync.
  for (dbe::io::Op op : {dbe::io::Op::Write, dbe::io::Op::Sync}) {
    // The same object is used again after each failure, which also checks that a change taken back
    // leaves it able to write. The loop has no upper bound: it ends with the first delete that
    // succeeds.
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(dbe::io::opName(op)) + " " + std::to_string(n));
      // The fault of the round before is cleared first, then the kind of step to count is set,
      // then the one to fail.
      faults.clearFaults();
      faults.countOnly({op});
      faults.failAt(n);
      try {
        t->remove({0, 3, 4});
      } catch (const DbError&) {
        EXPECT_EQ(readFile(p), before);
        EXPECT_TRUE(t->isLive(0) && t->isLive(3) && t->isLive(4));
        // A journal may stay behind only if it is marked idle; otherwise the next opening would
        // take it for an unfinished change.
        EXPECT_TRUE(!fs::exists(p + "-journal") ||
                    idleJournal(p + "-journal", readFile(p + "-journal")));
        continue;
      }
      // The change went through: the fault came after its last write. Put the records back.
      faults.clearFaults();
      for (dbe::RecNo r : {0u, 3u, 4u}) EXPECT_FALSE(t->isLive(r));
      writeFile(p, before);
      // The old object has the three records as deleted, so a new one is opened on the restored
      // bytes before syncs take their turn.
      t = dbe::dbf::openDbf(p);
      break;
    }
  }
  faults.clearFaults();
  // Out of order and with 0 named twice: the repeat must neither fail nor be counted again, so
  // three records go and one stays live.
  t->remove({4, 0, 3, 0});
  for (dbe::RecNo r : {0u, 3u, 4u}) EXPECT_FALSE(t->isLive(r));
  EXPECT_EQ(t->liveCount(), 1u);
  EXPECT_EQ(dbe::dbf::openDbf(p)->liveCount(), 1u);
}

}  // namespace

namespace {

// Tables of a database container index on the long field names the container keeps.
TEST(DbfWrite, ContainerLongNamesKeyTheIndex) {
  std::string src = std::string(TABRIX_REAL_FIXTURES) + "/infused-dbf/foxprodb";
  if (!fs::exists(src)) GTEST_SKIP() << "no fixtures-real";
  TempDir dir;
  for (const auto& e : fs::directory_iterator(src)) {
    fs::copy_file(e.path(), dir.path / e.path().filename());
    // copy_file takes the permissions along, and a read-only source would otherwise make the copy
    // refuse writes.
    fs::permissions(dir.path / e.path().filename(), fs::perms::owner_write, fs::perm_options::add);
  }
  auto t = dbe::dbf::openDbf(dir / "types.dbf", {});
  // types.CDX keys on contact_type_id, stored in the table as CONTACT_TY.
  int key = fieldIndex(*t, "CONTACT_TY"), other = fieldIndex(*t, "CONTACT_T2");
  // The index expression does not name the field as the table stores it, so this holds only if the
  // container was found and its long names read.
  EXPECT_TRUE(t->fields()[size_t(key)].isKey);
  EXPECT_FALSE(t->fields()[size_t(other)].isKey);
  // With the container's names the keys are understood and kept in step.
  EXPECT_TRUE(t->capabilities().canEditField[size_t(key)]) << t->capabilities().reasonText();
  EXPECT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();
  t->update(0, t->recordBytes(0), {{key, Value::integer(77)}});
  t->insert({{key, Value::integer(78)}});
  // An empty list means the check found nothing wrong with the table after a key was changed and
  // another added.
  EXPECT_EQ(dbe::dbf::checkDbf(dir / "types.dbf"), std::vector<std::string>{});
  // A back-link to the table itself is no container.
  std::string self = readFile(dir / "types.dbf");
  size_t at = self.find("foxpro-db-test.dbc");
  // Needed before the replace, which throws when given npos.
  ASSERT_NE(at, std::string::npos);
  std::string link = "types.dbf";
  self.replace(at, link.size(), link);
  // The new name is shorter, so a zero byte ends it and the rest of the old name is ignored.
  // Overwriting in place keeps the header's length and all offsets.
  self[at + link.size()] = '\0';
  writeFile(dir / "types.dbf", self);
  // The field asked about is not a key, but without the long names the engine cannot tell which
  // fields the index uses, so it is closed as well.
  EXPECT_FALSE(
      dbe::dbf::openDbf(dir / "types.dbf", {})->capabilities().canEditField[size_t(other)]);
  // Puts the original link back, so that the missing container is the only thing wrong in the next
  // step.
  writeFile(dir / "types.dbf", readFile(src + "/types.dbf"));
  fs::remove(dir.path / "FOXPRO-DB-TEST.DBC");
  auto u = dbe::dbf::openDbf(dir / "types.dbf", {});
  for (bool e : u->capabilities().canEditField) EXPECT_FALSE(e);
  EXPECT_NE(u->capabilities().reasonText().find("database container"), std::string::npos);
}

}  // namespace
