// Tables kept open after their last holder let go: handed out again only while their files are
// as they were; another program's changes (rewritten, replaced, deleted, renamed, a new index
// beside it, new permissions) and our own writes mean the file is read afresh.
#include <sys/stat.h>

#include "dbf_helpers.h"

using namespace dbftest;

namespace {

const std::string kFix = std::string(TABRIX_FIXTURES) + "/dbase/";

class TableCacheTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir / "t.dbf";
  void SetUp() override {
    dbe::trimKeptTables(true);
    // Files written by the test a moment ago: trust their times as if they were old.
    dbe::setFileSettleTimeForTesting(0);
    fs::copy_file(kFix + "db3_cp850.dbf", path);  // 3 live records, CITY and CODE
  }
  void TearDown() override {
    dbe::setFileSettleTimeForTesting(-1);
    dbe::trimKeptTables(true);
  }
  // Opens, notes the object and what it shows, lets it go.
  const dbe::Table* openAndRelease(uint32_t* live = nullptr, std::string* firstField = nullptr) {
    auto t = dbe::openTable(path);
    if (live) *live = t->liveCount();
    if (firstField) *firstField = t->fields().at(0).name;
    return t.get();
  }
};

TEST_F(TableCacheTest, KeptWhileUnchangedReadAfreshOnceChanged) {
  uint32_t live = 0;
  std::string field;
  const dbe::Table* first = openAndRelease(&live);
  EXPECT_EQ(live, 3u);
  // (Network file systems keep nothing: their stat may answer from a cache.)
  if (dbe::keptTableCount()) {
    EXPECT_EQ(openAndRelease(), first) << "an unchanged file is not read again";
  }

  // Replaced through a rename, as editors and copy tools do: a new file at the same path.
  writeFile(dir / "new.dbf", readFile(kFix + "db3_cp866.dbf"));  // 1 live record, NAME and N
  fs::rename(dir / "new.dbf", path);
  const dbe::Table* second = openAndRelease(&live, &field);
  EXPECT_EQ(live, 1u);
  EXPECT_EQ(field, "NAME");

  // Rewritten in place with other contents (the same file, another size).
  writeFile(path, readFile(kFix + "db3_cp850.dbf"));
  openAndRelease(&live, &field);
  EXPECT_EQ(live, 3u);
  EXPECT_EQ(field, "CITY");
  (void)second;
}

TEST_F(TableCacheTest, RecentlyWrittenFileIsNeverTrustedByItsTimes) {
  // File clocks are coarse: an in-place rewrite of the same size right after a read may leave
  // every time as it was. With the real settle time such a file is read again at each open.
  dbe::setFileSettleTimeForTesting(-1);
  uint32_t live = 0;
  openAndRelease(&live);
  EXPECT_EQ(live, 3u);
  std::string bytes = readFile(path);
  const size_t firstRecord = size_t(uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8);
  bytes[firstRecord] = '*';  // another program deletes the first record in place
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }
  openAndRelease(&live);
  EXPECT_EQ(live, 2u);
}

TEST_F(TableCacheTest, DeletedOrRenamedFileIsNotServed) {
  openAndRelease();
  fs::rename(path, dir / "moved.dbf");
  EXPECT_THROW(dbe::openTable(path), dbe::DbError);
  fs::rename(dir / "moved.dbf", path);
  openAndRelease();
  fs::remove(path);
  EXPECT_THROW(dbe::openTable(path), dbe::DbError);
}

TEST_F(TableCacheTest, CompanionsAndPermissionsCount) {
  {
    auto t = dbe::openTable(path);
    EXPECT_TRUE(t->capabilities().canInsert);
  }
  // An index file of the same name appears: inserts would leave it stale, so they are refused.
  writeFile(dir / "T.NDX", std::string(512, '\0'));
  {
    auto t = dbe::openTable(path);
    EXPECT_FALSE(t->capabilities().canInsert);
  }
  fs::remove(dir / "T.NDX");
  // An unrelated file in the folder does not matter; the index gone does.
  writeFile(dir / "other.txt", "x");
  {
    auto t = dbe::openTable(path);
    EXPECT_TRUE(t->capabilities().canInsert);
  }
  ::chmod(path.c_str(), 0444);
  {
    auto t = dbe::openTable(path);
    EXPECT_FALSE(t->capabilities().anyWrite());
  }
}

TEST_F(TableCacheTest, WritesThroughAKeptTableGoToTheFile) {
  const dbe::Table* first = openAndRelease();
  const bool kept = dbe::keptTableCount() > 0;
  {
    auto t = dbe::openTable(path);
    if (kept) EXPECT_EQ(t.get(), first);
    t->remove({0});
  }
  // On disk at once, for every other reader.
  const std::string bytes = readFile(path);
  const size_t firstRecord = size_t(uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8);
  EXPECT_EQ(bytes[firstRecord], '*');
  uint32_t live = 0;
  openAndRelease(&live);
  EXPECT_EQ(live, 2u);
}

TEST_F(TableCacheTest, FewTablesKeptAndNotForLong) {
  for (int i = 0; i < 7; ++i) {
    std::string p = dir / ("t" + std::to_string(i) + ".dbf");
    fs::copy_file(kFix + "db3_cp850.dbf", p);
    dbe::openTable(p);
  }
  EXPECT_LE(dbe::keptTableCount(), 4u);
  EXPECT_EQ(dbe::trimKeptTables(), dbe::keptTableCount() > 0);  // idle ones wait for their time
  dbe::trimKeptTables(true);
  EXPECT_EQ(dbe::keptTableCount(), 0u);

  // A held table is shared as before, whatever happens to the file meanwhile.
  auto a = dbe::openTable(path);
  EXPECT_EQ(dbe::openTable(path).get(), a.get());
  dbe::trimKeptTables(true);
  EXPECT_EQ(dbe::openTable(path).get(), a.get());
}

}  // namespace
