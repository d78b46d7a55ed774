// The plain functions that work out what a Paradox change writes: planned pages and blob-file
// changes, applied to bytes in memory and read back.
#include <gtest/gtest.h>

#include <cstring>

#include "dbengine/Error.h"
#include "dbengine/paradox/PxBlobFile.h"
#include "dbengine/paradox/PxPages.h"
#include "dbengine/paradox/PxStore.h"

using namespace dbe::px;

namespace {

std::string applyWrites(std::string file, const std::vector<ByteWrite>& ws) {
  for (const ByteWrite& w : ws) {
    if (file.size() < w.offset + w.size) file.resize(w.offset + w.size, '\0');
    file.replace(w.offset, w.size, w.data, w.size);
  }
  return file;
}

const uint8_t* u8(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(PxPlan, PagesWriteOnlyWhatDiffers) {
  std::string file(100 + 3 * 64, 'a');  // a 100-byte header, three pages of 64, the last short
  file.resize(100 + 2 * 64 + 10);
  PageOverlay o;
  o.reset(u8(file), file.size(), 100, 64);
  // Rewriting a page with its own bytes writes nothing; one changed byte writes one byte.
  std::memcpy(o.write(0, 0, 64), file.data() + 100, 64);
  o.write(1, 0, 64)[40] = 'x';
  // The short last page from its end in the file on (zeros count as changed there), and a
  // page past the end whole.
  o.write(2, 0, 64)[30] = 'y';
  o.fresh(3)[5] = 'z';
  std::vector<ByteWrite> ws = o.writes();
  ASSERT_EQ(ws.size(), 3u);
  EXPECT_EQ(ws[0].offset, 100u + 64 + 40);
  EXPECT_EQ(ws[0].size, 1u);
  EXPECT_EQ(ws[1].offset, 100u + 128 + 10);
  EXPECT_EQ(ws[1].size, 54u);
  EXPECT_EQ(ws[2].offset, 100u + 192);
  EXPECT_EQ(ws[2].size, 64u);
  std::string out = applyWrites(file, ws);
  EXPECT_EQ(out.size(), 100u + 4 * 64);
  EXPECT_EQ(out[100 + 64 + 40], 'x');
  EXPECT_EQ(out[100 + 128 + 30], 'y');
  EXPECT_EQ(out[100 + 192 + 5], 'z');
  EXPECT_EQ(out.substr(0, 100 + 64 + 40), file.substr(0, 100 + 64 + 40));
  // Reads during the planning see the planned bytes.
  EXPECT_EQ(o.read(1)[40], 'x');
  EXPECT_EQ(o.read(0)[0], 'a');
}

// A block written whole, then its links alone, then whole again (a block emptied and reused in
// one change): the last write wins, read back and applied.
TEST(PxPlan, TheLastWriteOfABlockWinsOverItsLinksWrittenBetween) {
  MemStore base("x", std::string(32, '.'));
  PlanningStore p(base);
  p.write(8, "AAAAAAAA", 8);
  p.write(8, "ll", 2);
  p.write(8, "BBBBBBBB", 8);
  p.write(20, "cc", 2);
  p.write(20, "dd", 2);  // nothing written between: taken in place
  EXPECT_EQ(p.readString(8, 8), "BBBBBBBB");
  EXPECT_EQ(p.readString(20, 2), "dd");
  Plan plan = p.take();
  MemStore applied("x", std::string(32, '.'));
  plan.applyTo(applied);
  EXPECT_EQ(applied.bytes(), "........BBBBBBBB....dd..........");
}

TEST(PxPlan, BlobsGoInAndOutOfTheFile) {
  std::string mb = newBlobFileHeader();
  std::vector<std::pair<uint32_t, std::string>> stored;
  {
    BlobPlan plan(u8(mb), mb.size(), "t.mb");
    for (const std::string& data :
         {std::string(100, 's'), std::string(2048, 'm'), std::string(2049, 'l'),
          std::string(9000, 'h'), std::string(17, 't')}) {
      uint16_t mod;
      uint32_t loc = plan.add(data, mod);
      stored.push_back({loc, data});
    }
    mb = applyWrites(mb, plan.writes());
  }
  EXPECT_EQ(mb.size() % kMbPage, 0u);
  // Small ones share one sub-allocated block; large ones have blocks of their own.
  EXPECT_EQ(stored[0].first & 0xFFFFFF00u, stored[4].first & 0xFFFFFF00u);
  EXPECT_EQ(stored[2].first & 0xFF, 0xFFu);
  EXPECT_EQ(stored[3].first & 0xFF, 0xFFu);
  for (const auto& [loc, data] : stored) {
    std::string out, why;
    ASSERT_TRUE(readBlob(u8(mb), mb.size(), loc, uint32_t(data.size()), false, out, why)) << why;
    EXPECT_EQ(out, data);
  }
  {
    BlobPlan plan(u8(mb), mb.size(), "t.mb");
    plan.drop(stored[0].first);
    plan.drop(stored[3].first);
    plan.drop(0x12345600u);  // no block there: nothing
    mb = applyWrites(mb, plan.writes());
  }
  std::string out, why;
  EXPECT_FALSE(readBlob(u8(mb), mb.size(), stored[0].first, 100, false, out, why));
  EXPECT_FALSE(readBlob(u8(mb), mb.size(), stored[3].first, 9000, false, out, why));
  EXPECT_TRUE(readBlob(u8(mb), mb.size(), stored[4].first, 17, false, out, why)) << why;
  std::string noHeader;
  BlobPlan bad(u8(noHeader), 0, "t.mb");
  uint16_t mod;
  EXPECT_THROW(bad.add(std::string(100, 'x'), mod), dbe::DbError);
}

}  // namespace
