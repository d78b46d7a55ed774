// The byte-level parts of the dBASE family, called directly: where new memo blocks go and how
// they read back, and the header reader's layout.
#include <gtest/gtest.h>

#include <cstring>

#include "dbengine/Error.h"
#include "dbengine/dbase/DbfHeader.h"
#include "dbengine/dbase/DbfMemo.h"

using namespace dbe::dbf;

namespace {

// A memo file of `size` bytes whose header says `next` is free, for each kind.
std::string memoFile(MemoKind k, uint32_t blockSize, uint32_t next, size_t size) {
  std::string f(size, '\0');
  auto* h = reinterpret_cast<uint8_t*>(f.data());
  if (k == MemoKind::Fpt) {
    wr32be(h, next);
    h[6] = uint8_t(blockSize >> 8);
    h[7] = uint8_t(blockSize);
  } else {
    wr32le(h, next);
    if (k == MemoKind::Dbt4) {
      h[20] = uint8_t(blockSize);
      h[21] = uint8_t(blockSize >> 8);
    } else {
      h[16] = 0x03;
    }
  }
  return f;
}

TEST(DbfMemo, NewBlocksGoAfterEveryUsedOneAndReadBack) {
  struct Case {
    const char* name;
    Flavour flavour;
    bool fpt;
    MemoKind kind;
    uint32_t blockSize, next;
    size_t size;
    uint32_t firstBlock;  // where the first new memo must go
  };
  const Case cases[] = {
      {"fpt, next free at the end", Flavour::Vfp, true, MemoKind::Fpt, 64, 10, 640, 10},
      {"fpt, file longer than next free", Flavour::Vfp, true, MemoKind::Fpt, 64, 9, 700, 11},
      {"fpt, empty: after the 512-byte header", Flavour::Fox2, true, MemoKind::Fpt, 64, 0, 512, 8},
      {"dbt4, small blocks", Flavour::Db4, false, MemoKind::Dbt4, 64, 12, 768, 12},
      {"dbt4, header says past the end", Flavour::Db4, false, MemoKind::Dbt4, 512, 4, 1024, 4},
      {"dbt3, only the header", Flavour::Db3, false, MemoKind::Dbt3, 512, 1, 512, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string f = memoFile(c.kind, c.blockSize, c.next, c.size);
    const auto* p = reinterpret_cast<const uint8_t*>(f.data());
    MemoFormat fmt = memoFormatOf(c.flavour, p, f.size(), c.fpt, "m");
    ASSERT_EQ(fmt.kind, c.kind);
    ASSERT_EQ(fmt.blockSize, c.blockSize);
    // Two memos, the first longer than a block; a 10-byte pointer and a 4-byte one.
    std::string longText(c.blockSize + 3, 'x');
    std::vector<PendingMemo> memos = {{1, 10, longText, false}, {11, 4, "short", false}};
    std::string rec(15, ' ');
    auto writes =
        planMemos(fmt, c.flavour, p, f.size(), memos, reinterpret_cast<uint8_t*>(rec.data()), "m");
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].offset, uint64_t(c.firstBlock) * c.blockSize);
    EXPECT_EQ(writes[0].bytes.size() % c.blockSize, 0u);
    EXPECT_EQ(writes[1].offset, writes[0].offset + writes[0].bytes.size());
    EXPECT_EQ(writes[2].offset, 0u);  // the header goes last
    ASSERT_EQ(writes[2].bytes.size(), 4u);
    const auto* nh = reinterpret_cast<const uint8_t*>(writes[2].bytes.data());
    uint64_t next = c.kind == MemoKind::Fpt ? rd32be(nh) : rd32le(nh);
    EXPECT_EQ(next * c.blockSize, writes[1].offset + writes[1].bytes.size());
    // Apply and read back through the pointers the record now holds.
    for (auto& w : writes) {
      if (f.size() < w.offset + w.bytes.size()) f.resize(w.offset + w.bytes.size(), '\0');
      f.replace(size_t(w.offset), w.bytes.size(), w.bytes);
    }
    EXPECT_EQ(std::stoul(rec.substr(1, 10)), c.firstBlock);
    uint32_t second = rd32le(reinterpret_cast<const uint8_t*>(rec.data()) + 11);
    p = reinterpret_cast<const uint8_t*>(f.data());
    EXPECT_EQ(readMemo(fmt, c.flavour, p, f.size(), c.firstBlock, true, "m", "r").data, longText);
    MemoValue s = readMemo(fmt, c.flavour, p, f.size(), second, true, "m", "r");
    EXPECT_EQ(s.data, "short");
    EXPECT_TRUE(s.text);
  }
}

TEST(DbfMemo, DamagedBlocksNameTheBlockAndTheRecord) {
  std::string f = memoFile(MemoKind::Fpt, 64, 9, 576);
  f[512 + 3] = 1;
  wr32be(reinterpret_cast<uint8_t*>(&f[512 + 4]), 1000);  // length past the end
  const auto* p = reinterpret_cast<const uint8_t*>(f.data());
  MemoFormat fmt = memoFormatOf(Flavour::Vfp, p, f.size(), true, "t.fpt");
  for (uint32_t block : {8u, 9u, 40u}) {
    try {
      readMemo(fmt, Flavour::Vfp, p, f.size(), block, true, "t.fpt", "record 3, field NOTE");
      ADD_FAILURE() << block;
    } catch (const dbe::CorruptFile& e) {
      EXPECT_EQ(e.file(), "t.fpt");
      EXPECT_NE(
          std::string(e.what()).find("block " + std::to_string(block) + " (record 3, field NOTE)"),
          std::string::npos)
          << e.what();
    }
  }
}

TEST(DbfHeader, LayoutOfLongCharacterFieldsAndTheRecordCount) {
  // A Clipper-style C field of 300 bytes keeps its high length byte in the decimals.
  std::string h(32, '\0');
  h[0] = 0x03;
  h[8] = char(32 + 64 + 1);
  h[10] = char((1 + 300 + 3) & 0xFF);
  h[11] = char((1 + 300 + 3) >> 8);
  wr32le(reinterpret_cast<uint8_t*>(&h[4]), 3);
  std::string d(32, '\0');
  std::memcpy(&d[0], "LONG", 4);
  d[11] = 'C';
  d[16] = char(300 & 0xFF);
  d[17] = char(300 >> 8);
  h += d;
  d.assign(32, '\0');
  std::memcpy(&d[0], "N", 1);
  d[11] = 'N';
  d[16] = 3;
  h += d;
  h += '\r';
  h += std::string(2 * 304, ' ');  // two whole records of the three counted, then a partial one
  h += "  x";
  const auto* p = reinterpret_cast<const uint8_t*>(h.data());
  Layout L = readLayout("t.dbf", p, h.size());
  buildColumns(L, "t.dbf", p, h.size(), [](std::string_view s) { return std::string(s); });
  ASSERT_EQ(L.cols.size(), 2u);
  EXPECT_EQ(L.cols[0].len, 300u);
  EXPECT_EQ(L.cols[0].dec, 0u);
  EXPECT_EQ(L.cols[1].off, 301u);
  EXPECT_EQ(L.count, 2u);
  ASSERT_EQ(L.refusals.size(), 1u);
  EXPECT_NE(dbe::englishText(L.refusals[0]).find("truncated"), std::string::npos);
}

}  // namespace
