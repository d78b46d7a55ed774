// Reading Paradox tables: pxlib-written fixtures compared with pxlib's own reading, the value
// encodings of every field type, the real tables of the period, and damaged files.
#include <sys/stat.h>

#include <cstring>
#include <map>

#include "dbengine/Error.h"
#include "dbengine/paradox/PxCodec.h"
#include "px_helpers.h"

using namespace dbe;
using namespace pxt;

namespace {

std::shared_ptr<Table> open(const std::string& p) { return px::openParadox(p); }

TEST(ParadoxRead, PxlibFixturesMatchPxlibsReading) {
  // (sameRow: pxlib reads an all-zero number or timestamp as 0 where the format says blank.)
  for (const char* name : {"types", "keyed", "keyalpha", "multi", "blobs"}) {
    SCOPED_TRACE(name);
    PxDump want = parseDump(readFile(fixture(std::string(name) + ".dump")));
    auto t = open(fixture(std::string(name) + ".db"));
    ASSERT_EQ(long(t->liveCount()), want.records);
    ASSERT_EQ(t->fields().size(), want.fields.size());
    // The dump line begins with the field name and a space. Comparing one character past the name
    // catches a longer name: for a field "Id", a line starting "Idx" yields "Idx", not "Id ".
    for (size_t f = 0; f < want.fields.size(); ++f)
      EXPECT_EQ(want.fields[f].substr(0, t->fields()[f].name.size() + 1), t->fields()[f].name + " ");
    std::vector<std::string> got = engineDump(*t);
    for (size_t r = 0; r < want.rows.size(); ++r) {
      if (want.rows[r] == "unreadable") continue;  // blob data in the .MB: pxlib cannot attach it
      EXPECT_TRUE(sameRow(got[r], want.rows[r], want.fields)) << "record " << r << "\n ours:  "
                                                                << got[r] << "\n pxlib: " << want.rows[r];
    }
  }
}

TEST(ParadoxRead, EveryFieldTypeDecodes) {
  auto t = open(fixture("types.db"));
  ASSERT_EQ(t->liveCount(), 6u);
  std::map<std::string, int> f;
  for (size_t i = 0; i < t->fields().size(); ++i) f[t->fields()[i].name] = int(i);
  std::vector<RecNo> rs = t->naturalOrder();
  // Takes a position in natural order and a field name, so the checks below depend neither on
  // record numbers nor on column positions; at() throws on a misspelt name.
  auto v = [&](int r, const char* name) { return t->value(rs[r], f.at(name)); };
  EXPECT_EQ(v(1, "Name").text, "Bj\xc3\xb6rn");  // cp1252 table, UTF-8 out
  EXPECT_EQ(t->codePage().number(), 1252);
  EXPECT_EQ(v(2, "Born").date, (Date{1, 1, 1}));
  EXPECT_EQ(v(3, "Born").date, (Date{9999, 12, 31}));
  // The lowest value a two-byte field can hold: integers are stored with the sign bit flipped, so
  // -32768 would become all zero bytes, which means blank. The four-byte check on "Long" uses
  // -2147483647 for the same reason.
  EXPECT_EQ(v(1, "Small").i, -32767);
  EXPECT_EQ(v(3, "Small").i, 0);
  EXPECT_EQ(v(1, "Price").d, -1234.5);
  EXPECT_EQ(v(2, "Ratio").d, -0.001);
  EXPECT_EQ(v(1, "Long").i, -2147483647);
  EXPECT_EQ(v(0, "Flag").kind, Value::Kind::Bool);
  EXPECT_FALSE(v(0, "Flag").b);
  EXPECT_TRUE(v(1, "Flag").b);
  EXPECT_TRUE(v(4, "Flag").isNull());
  EXPECT_EQ(v(2, "At").kind, Value::Kind::Time);  // midnight is a value, not blank
  EXPECT_EQ(v(2, "At").i, 0);
  // The last millisecond of a day: 24 * 3600 * 1000 - 1.
  EXPECT_EQ(v(3, "At").i, 86399999);
  Value ts = v(1, "Stamp");
  EXPECT_EQ(ts.date, (Date{2001, 2, 28}));
  // A timestamp carries its day in date and the milliseconds since midnight in i; 3659000 is
  // 01:00:59.
  EXPECT_EQ(ts.i, 3600 * 1000 + 59000);
  EXPECT_EQ(v(0, "Counter").i, 1);
  EXPECT_DOUBLE_EQ(v(0, "Amount").d, 123.45);
  EXPECT_DOUBLE_EQ(v(1, "Amount").d, -123.45);
  EXPECT_DOUBLE_EQ(v(2, "Amount").d, 0.01);
  EXPECT_DOUBLE_EQ(v(3, "Amount").d, 99999999999999999999999999999.99);
  EXPECT_DOUBLE_EQ(v(4, "Amount").d, -7);
  // The explicit length keeps the NUL inside the literal; without it the string would end after
  // the first byte. The next check shows that the zero padding of a bytes field is returned as
  // data, not trimmed.
  EXPECT_EQ(v(1, "Raw").text, std::string("\xff\x00\x10zz\x01", 6));
  EXPECT_EQ(v(2, "Raw").text, std::string("abc\0\0\0", 6));
  EXPECT_EQ(v(1, "Notes").text, "short memo");
  EXPECT_EQ(v(1, "Data").kind, Value::Kind::Bytes);
  EXPECT_EQ(v(1, "Data").text, std::string("\x01\x02\x00\x03", 4));
  EXPECT_EQ(v(2, "Fmt").text, "fmt");
  EXPECT_EQ(v(4, "Ole").text, "ole!");
  // The sixth record is blank in every column, so each type's blank encoding must come back as
  // null rather than as zero or empty text.
  for (size_t i = 0; i < t->fields().size(); ++i) EXPECT_TRUE(t->value(rs[5], int(i)).isNull());
  EXPECT_EQ(t->fields()[f["Name"]].raw, FieldDef::Raw::NulPadded);
  EXPECT_EQ(t->fields()[f["Amount"]].decimals, 2u);
}

TEST(ParadoxRead, BlobsFromTheMbFile) {
  auto t = open(fixture("blobs.db"));
  std::vector<RecNo> rs = t->naturalOrder();
  ASSERT_EQ(rs.size(), 4u);
  std::string big;
  // Repeats the alphabet up to 5000 bytes, so a lost, doubled or misplaced piece of a blob shifts
  // the letters and fails the comparison.
  for (int i = 0; i < 5000; ++i) big.push_back(char('a' + i % 26));
  EXPECT_EQ(t->value(rs[0], 1).text, "in leader");
  EXPECT_EQ(t->value(rs[1], 1).text, "a memo that is longer than its leader");  // sub-allocated
  EXPECT_TRUE(t->value(rs[2], 1).text == big.substr(0, 3000));                 // own block
  EXPECT_TRUE(t->value(rs[3], 1).text == big);
  EXPECT_TRUE(t->value(rs[1], 2).isNull());
  // The blob file is found whatever its letter case.
  TempDir tmp;
  // The table and its blob file get names that differ in case, so on a case-sensitive file system
  // an exact-name lookup would miss the blob file.
  std::string db = tmp.copy(fixture("blobs.db"), "Blobs.DB");
  tmp.copy(fixture("blobs.mb"), "BLOBS.mb");
  auto u = open(db);
  EXPECT_TRUE(u->value(u->naturalOrder()[3], 1).text == big);
}

TEST(ParadoxRead, KeyedTableRunsAreBlocksInKeyOrder) {
  auto t = open(fixture("keyed.db"));
  EXPECT_TRUE(t->fields()[0].isKey);
  EXPECT_FALSE(t->fields()[1].isKey);
  EXPECT_GT(t->runs().size(), 1u);
  // Starts below the smallest key, 0, so the strict comparison also holds for the first record.
  int64_t last = -1;
  uint32_t n = 0;
  for (const RecordRun& run : t->runs())
    for (uint32_t k = 0; k < run.count; ++k, ++n) {
      // Record numbers within a run are consecutive from run.first, while the bytes lie stride
      // apart from run.data. Both ways to a record must give the same bytes, and keys must rise
      // across run borders too.
      int64_t v = t->value(run.first + k, 0).i;
      EXPECT_GT(v, last);
      last = v;
      EXPECT_EQ(std::memcmp(run.data + k * run.stride, t->recordBytes(run.first + k).data(), run.stride), 0);
    }
  EXPECT_EQ(n, 300u);
}

TEST(ParadoxRead, CodecMatchesTheDocumentedBytes) {
  uint8_t b[8];
  // Integers are stored high byte first with the sign bit flipped, so plain byte comparison sorts
  // them by value: 1 is 0001 and becomes 8001, -2 is fffe and becomes 7ffe.
  px::putInt(b, 2, 1);
  EXPECT_EQ(hex(std::string_view((char*)b, 2)), "8001");
  px::putInt(b, 2, -2);
  EXPECT_EQ(hex(std::string_view((char*)b, 2)), "7ffe");
  // A positive double only gets its sign bit set: 100.5 is 4059200000000000 in IEEE form and
  // becomes c059200000000000.
  px::putDouble(b, 100.5);
  EXPECT_EQ(hex(std::string_view((char*)b, 8)), "c059200000000000");
  // A negative double has all its bits inverted, so that larger magnitudes sort lower: -1.0 is
  // bff0000000000000 and becomes 400fffffffffffff.
  px::putDouble(b, -1.0);
  EXPECT_EQ(hex(std::string_view((char*)b, 8)), "400fffffffffffff");
  uint8_t bcd[17];
  // The low digit of the first byte, 2, equals the number of decimals. The other 32 half-bytes are
  // digits, inverted for a negative value: fedcba turns back into 012345, which is 123.45 aligned
  // right, and each leading zero becomes f.
  px::encodeField(px::kBcd, 17, 2, Value::real(-123.45), defaultCodePage(), bcd, "f");
  EXPECT_EQ(hex(std::string_view((char*)bcd, 17)), "42ffffffffffffffffffffffffff" "fedcba");
  uint8_t d[4];
  // Dates count days with 1 January of year 1 as day 1. 2000-01-01 is day 730120, hex 0b2408, and
  // the flipped sign bit makes it 800b2408.
  px::encodeField(px::kDate, 4, 0, Value::ofDate({2000, 1, 1}), defaultCodePage(), d, "f");
  EXPECT_EQ(hex(std::string_view((char*)d, 4)), "800b2408");
  uint8_t ts[8];
  // Timestamps are doubles of milliseconds on the same day count: day 719163 * 86400000 =
  // 62135683200000, encoded like any positive double.
  px::encodeField(px::kTimestamp, 8, 0, Value::ofDateTime({1970, 1, 1}, 0), defaultCodePage(), ts, "f");
  EXPECT_EQ(hex(std::string_view((char*)ts, 8)), "c2cc418ba99a0000");
}

// ---- real tables written by the desktop programs of the period

struct RealCase {
  const char* path;
  long records;        // -1: must fail to open
  const char* error;   // part of the message when it fails
};

// Paths are relative to the folder of real fixtures. A row with -1 must be refused with the given
// message; the others must open with exactly this many live records.
const RealCase kReal[] = {
    {"paradoxdriver/areas/AREACODE.DB", 239, nullptr},
    {"paradoxdriver/areas/STATES.DB", 53, nullptr},
    {"paradoxdriver/areas/ZIPCODES.DB", 43185, nullptr},
    {"paradoxReader/MTDEMO/CUSTOMER.DB", 28, nullptr},
    {"paradoxReader/MTDEMO/KRENTAL.DB", 198, nullptr},
    {"paradoxReader/PCLDATA/PCL.DB", 161, nullptr},
    {"paradoxReader/HERCULES.DB", 20, nullptr},
    {"paradoxReader/MEMBRE.DB", 6, nullptr},
    {"python-pxlib/KOMMENT.DB", 59, nullptr},
    {"python-pxlib/LAND.DB", 216, nullptr},
    {"Paradox.pm/BIOLIFE.DB", 28, nullptr},
    {"paradoxdriver/encrypt/encrypted.db", -1, "password-protected"},
    {"paradoxdriver/encrypt/encrypted35.db", -1, "password-protected"},
    {"paradoxdriver/encrypt/encryptedmemo.db", -1, "password-protected"},
};

std::string real(const std::string& p) { return std::string(TABRIX_REAL_FIXTURES) + "/" + p; }

TEST(ParadoxRealTables, KnownTablesOpenWithTheirCounts) {
  struct stat st;
  if (::stat(TABRIX_REAL_FIXTURES, &st) != 0) GTEST_SKIP() << "no real fixtures here";
  for (const RealCase& c : kReal) {
    SCOPED_TRACE(c.path);
    if (c.records < 0) {
      try {
        open(real(c.path));
        ADD_FAILURE() << "opened";
      } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
      continue;
    }
    auto t = open(real(c.path));
    EXPECT_EQ(long(t->liveCount()), c.records);
  }
}

// Every table opens and every value reads, or the table fails with a clear engine error.
TEST(ParadoxRealTables, EveryTableReadsOrFailsClearly) {
  struct stat st;
  if (::stat(TABRIX_REAL_FIXTURES, &st) != 0) GTEST_SKIP() << "no real fixtures here";
  int opened = 0, refused = 0;
  for (const auto& e : fs::recursive_directory_iterator(TABRIX_REAL_FIXTURES)) {
    std::string ext = e.path().extension().string();
    // The cast matters because tolower is undefined for negative values, which a plain char above
    // 127 can be.
    for (char& ch : ext) ch = char(std::tolower(uint8_t(ch)));
    if (ext != ".db") continue;
    std::string rel = fs::relative(e.path(), TABRIX_REAL_FIXTURES).string();
    std::shared_ptr<Table> t;
    try {
      t = open(e.path().string());
    } catch (const DbError& err) {
      ++refused;
      std::printf("[px-real] %s: refused: %s\n", rel.c_str(), err.what());
      // Password protection is the one accepted reason for refusing a table; any other error fails
      // the test, but the walk goes on to the next file.
      EXPECT_NE(std::string(err.what()).find("password-protected"), std::string::npos) << rel;
      continue;
    }
    ++opened;
    int badValues = 0;
    std::string firstBad;
    for (RecNo r : t->naturalOrder())
      for (size_t f = 0; f < t->fields().size(); ++f) {
        // Each value is read under its own try, so one unreadable blob is counted and the rest of
        // the table is still read.
        try {
          t->value(r, int(f));
        } catch (const DbError& err) {
          if (!badValues++) firstBad = err.what();
        }
      }
    Capabilities c = t->capabilities();
    // The strings built inside the argument list live until printf returns, so their c_str()
    // pointers stay valid for the call.
    std::printf("[px-real] %s: %u records, %zu fields, cp %d, %s%s%s\n", rel.c_str(),
                t->liveCount(), t->fields().size(), t->codePage().number(),
                c.anyWrite() ? "writable" : ("read-only: " + c.reasonText()).c_str(),
                badValues ? "; unreadable values: " : "", badValues ? firstBad.c_str() : "");
    // Only a table whose .MB is missing may have values that cannot be read.
    if (badValues) {
      EXPECT_NE(firstBad.find("missing"), std::string::npos) << rel << ": " << firstBad;
    }
  }
  // A lower bound, which also catches a fixture folder that is present but nearly empty. The
  // refusals must be exactly three, as many as kReal lists with -1.
  EXPECT_GT(opened, 60);
  EXPECT_EQ(refused, 3);
}

TEST(ParadoxRealTables, SpotValues) {
  struct stat st;
  if (::stat(TABRIX_REAL_FIXTURES, &st) != 0) GTEST_SKIP() << "no real fixtures here";
  auto z = open(real("paradoxdriver/areas/ZIPCODES.DB"));
  EXPECT_EQ(z->codePage().number(), 437);
  // The leading zeros show that the column is read as text and not turned into a number.
  EXPECT_EQ(z->value(z->naturalOrder()[0], 0).text, "00401");
  auto k = open(real("python-pxlib/KOMMENT.DB"));
  EXPECT_EQ(k->codePage().number(), 865);
  int memos = 0;
  for (RecNo r : k->naturalOrder())
    if (!k->value(r, 3).isNull()) ++memos;
  EXPECT_GT(memos, 36);  // the ones pxlib could not read come from the .MB
  // Code page 936 is double-byte: ASCII text reads, other bytes read as U+FFFD, never as 1252.
  auto g = open(real("paradoxdriver/db/GENERAL.DB"));
  EXPECT_EQ(g->codePage().number(), 936);
  EXPECT_EQ(g->value(g->naturalOrder()[0], 1).text, "Mari");
  // Graphic blobs: the bitmap after the 8 bytes that precede it in the .MB.
  auto gr = open(real("paradoxdriver/fields/graphic240.db"));
  std::string bmp = gr->value(gr->naturalOrder()[0], 1).text;
  // Stops the test before the header bytes below are indexed on a short or empty value.
  ASSERT_GT(bmp.size(), 6u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // A BMP file stores its own size from byte 2 on, low byte first. Equality with the blob length
  // shows that nothing precedes the bitmap or trails it; three bytes are enough for sizes below 16
  // MB.
  EXPECT_EQ(uint32_t(uint8_t(bmp[2]) | uint8_t(bmp[3]) << 8 | uint8_t(bmp[4]) << 16), bmp.size());
  auto h = open(real("paradoxReader/HERCULES.DB"));
  bool longMemo = false;
  for (RecNo r : h->naturalOrder()) longMemo |= h->value(r, 1).text.size() > 100;
  EXPECT_TRUE(longMemo);
}

// ---- damaged files

void poke16(std::string& s, size_t off, uint16_t v) {
  // Writes the low byte first, as the table headers and block headers expect: 999 (03e7) is stored
  // as e7 03.
  s[off] = char(v & 0xFF);
  s[off + 1] = char(v >> 8);
}

TEST(ParadoxDamaged, ClearErrorsNeverCrashes) {
  std::string good = readFile(fixture("multi.db"));
  // The header length is in bytes 2 and 3 and the block size, in KB, in byte 5. Block 1 thus
  // starts at hs, with the number of the next block at hs + 0 and the offset of its last record at
  // hs + 4.
  uint16_t hs = uint8_t(good[2]) | (uint8_t(good[3]) << 8);
  uint32_t bs = uint8_t(good[5]) * 1024;
  struct Case {
    const char* what;
    std::string bytes;
    const char* expect;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", "", "empty file"});
  cases.push_back({"short", good.substr(0, 40), "too short"});
  cases.push_back({"dbf", std::string("\x03\x7b\x01\x01\x02\x00\x00\x00\x41\x00\x0b\x00", 12) +
                              std::string(200, '\0'), "not a Paradox"});
  // Keeps the header, the whole first block and only 100 bytes of the second, so the file ends
  // inside a block.
  cases.push_back({"truncated", good.substr(0, hs + bs + 100), "truncated"});
  {
    std::string s = good;
    poke16(s, hs + 0, 1);  // block 1 points back at itself
    cases.push_back({"loop", s, "loops"});
  }
  {
    std::string s = good;
    poke16(s, hs + 0, 999);
    cases.push_back({"past end", s, "beyond"});
  }
  {
    std::string s = good;
    // The word holds (count - 1) * record size, so a valid block has a multiple of the record size
    // here.
    poke16(s, hs + 4, 7);  // not a multiple of the record size
    cases.push_back({"bad count", s, "impossible record count"});
  }
  {
    std::string s = good;
    s[0x78] = char(0x42);  // unknown field type
    cases.push_back({"garbage field", s, "unknown type"});
  }
  {
    std::string s = good;
    // From 0x78 on each field has a type byte and a size byte, so 0x7B is the size of the second
    // field.
    s[0x7B] = char(50);  // field sizes no longer add up
    cases.push_back({"sizes", s, "record size"});
  }
  {
    std::string s = good;
    s[0x04] = 1;
    cases.push_back({"index file", s, "index file"});
  }
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = tmp.path("bad.db");
    writeFile(p, c.bytes);
    // Only CorruptFile is caught: any other exception escapes and fails the test. The message must
    // name both the damage and the file.
    try {
      open(p);
      ADD_FAILURE() << "opened";
    } catch (const CorruptFile& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("bad.db"), std::string::npos);
    }
    EXPECT_EQ(readFile(p), c.bytes);  // nothing written
  }
}

TEST(ParadoxDamaged, HeaderCountDisagreeingWithBlocksReadsButRefusesWrites) {
  TempDir tmp;
  std::string s = readFile(fixture("multi.db"));
  // Byte 6 is the low byte of the header's record count, so the header now claims 105 records
  // while the blocks hold 100.
  s[6] = char(s[6] + 5);
  std::string p = tmp.path("count.db");
  writeFile(p, s);
  auto t = open(p);
  // The count comes from the blocks, not from the header.
  EXPECT_EQ(t->liveCount(), 100u);
  EXPECT_FALSE(t->capabilities().anyWrite());
  EXPECT_NE(t->capabilities().reasonText().find("disagrees"), std::string::npos);
  EXPECT_THROW(t->remove({t->naturalOrder()[0]}), DbError);
  EXPECT_EQ(readFile(p), s);
}

TEST(ParadoxDamaged, BadBlobPointersFailThatValueOnly) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("blobs.db"));
  std::string mb = tmp.copy(fixture("blobs.mb"));
  std::string s = readFile(db);
  uint16_t hs = uint8_t(s[2]) | (uint8_t(s[3]) << 8);
  uint16_t rs = uint8_t(s[0]) | (uint8_t(s[1]) << 8);
  // Record 1's memo points past the end; record 2's at a block of the other kind.
  size_t memo1 = hs + 6 + rs * 1 + 2 + 1, memo2 = hs + 6 + rs * 2 + 2 + 1;
  // The offsets skip the file header, the 6-byte block header, whole records, the 2-byte first
  // field and one more byte to reach the blob pointer. Its byte 2 holds bits 16 to 23 of the
  // position, so 7f moves it beyond 8 MB.
  s[memo1 + 2] = char(0x7F);
  // The pointer's low byte selects the kind of blob and the bytes above it give the block: ff 10
  // 00 means a single blob at 0x1000, the first block after the .MB header.
  s[memo2 + 0] = char(0xFF);  // a single-blob pointer at the sub-allocated block
  s[memo2 + 1] = 0x10;
  s[memo2 + 2] = 0;
  writeFile(db, s);
  // Opening succeeds despite the damage, because a blob pointer is followed only when its value is
  // asked for. The intact records before and after must still read.
  auto t = open(db);
  std::vector<RecNo> rs_ = t->naturalOrder();
  EXPECT_EQ(t->value(rs_[0], 1).text, "in leader");
  try {
    t->value(rs_[1], 1);
    ADD_FAILURE();
  } catch (const CorruptFile& e) {
    EXPECT_NE(std::string(e.what()).find("past the end"), std::string::npos) << e.what();
  }
  EXPECT_THROW(t->value(rs_[2], 1), CorruptFile);
  EXPECT_EQ(t->value(rs_[3], 1).text.size(), 5000u);
}

}  // namespace
