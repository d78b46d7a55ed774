// A query opened again on the same statement takes back its last result only when nothing can
// have changed: a write in between, another program's change, another folder or statement, a
// deleted file all mean the records are read again. And the report's fast text path gives the
// bytes AsString would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "../dbengine/sql_memtable.h"
#include "dbengine/Table.h"
#include "engine/Query.h"
#include "platform/TextPort.h"
#include "tables/Report.h"

using engine::EDBEngineError;
using engine::TQuery;
namespace fs = std::filesystem;

namespace {

const std::string kFix = std::string(TABRIX_FIXTURES) + "/dbase/";

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tabrix-qcache-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class QueryCacheTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path path = dir.path / "t.dbf";
  TQuery q;
  void SetUp() override {
    dbe::trimKeptTables(true);
    dbe::setFileSettleTimeForTesting(0);  // the test's own fresh files count as settled
    fs::copy_file(kFix + "db3_cp850.dbf", path);  // 3 live records, CITY and CODE
    q.DatabaseName = QString::fromStdString(dir.path.string());
    q.SQL() << "SELECT * FROM \"t.dbf\"";
  }
  void TearDown() override {
    q.Close();
    dbe::setFileSettleTimeForTesting(-1);
    dbe::trimKeptTables(true);
  }
  // The count, then the live open, as the table window's search does.
  int countThenLive(const std::function<void()>& between) {
    q.RequestLive = false;
    q.Open();
    const int counted = q.RecordCount();
    q.Close();
    between();
    q.RequestLive = true;
    q.Open();
    return counted;
  }
};

TEST_F(QueryCacheTest, WriteBetweenCountAndLiveOpenIsSeen) {
  // Through another query, and straight through the table.
  EXPECT_EQ(countThenLive([&] {
              TQuery other;
              other.DatabaseName = q.DatabaseName;
              other.SQL() << "DELETE FROM \"t.dbf\" WHERE CODE = 1";
              other.ExecSQL();
              ASSERT_EQ(other.RowsAffected(), 1);
            }),
            3);
  EXPECT_EQ(q.RecordCount(), 2);
  q.Close();
  EXPECT_EQ(countThenLive([&] { dbe::openTable(path.string())->remove({1}); }), 2);
  EXPECT_EQ(q.RecordCount(), 1);
}

TEST_F(QueryCacheTest, EditsAndDiscardedInsertsDoNotLinger) {
  q.RequestLive = true;
  q.Open();
  ASSERT_TRUE(q.CanInsert());
  q.Append();  // pending row, discarded by Close
  q.Close();
  q.Open();
  EXPECT_EQ(q.RecordCount(), 3);
  for (int r = 0; r < 3; ++r) EXPECT_FALSE(q.cellText(r, 0).isEmpty()) << r;
  q.Edit();
  q.Fields(1)->setAsString("42");
  q.Post();
  q.Close();
  q.SQL().clear();
  q.SQL() << "SELECT * FROM \"t.dbf\" WHERE CODE = 42";
  q.Open();
  EXPECT_EQ(q.RecordCount(), 1);
}

TEST_F(QueryCacheTest, AnotherProgramsChangeIsSeen) {
  // Replaced between the two opens: the new table's records and fields.
  EXPECT_EQ(countThenLive([&] {
              fs::copy_file(kFix + "db3_cp866.dbf", dir.path / "new.dbf");
              fs::rename(dir.path / "new.dbf", path);
            }),
            3);
  EXPECT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.FieldDefs()[0].Name, "NAME");
  q.Close();

  // Deleted between the two opens.
  q.Open();
  q.Close();
  fs::remove(path);
  EXPECT_THROW(q.Open(), EDBEngineError);
}

TEST_F(QueryCacheTest, InPlaceChangeWhileAnotherWindowHoldsTheTable) {
  // Another window keeps the table open, so it is shared and its records are read from the
  // file as it is now. A change made just now may leave the file's times as they were: such a
  // file is never trusted by its times.
  dbe::setFileSettleTimeForTesting(-1);
  TQuery holder;
  holder.DatabaseName = q.DatabaseName;
  holder.SQL() << "SELECT * FROM \"t.dbf\"";
  holder.Open();
  EXPECT_EQ(countThenLive([&] {
              std::string bytes = readFile(path);
              const size_t first = size_t(uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8);
              std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
              f.seekp(std::streamoff(first));
              f.put('*');
            }),
            3);
  EXPECT_EQ(q.RecordCount(), 2);
}

TEST_F(QueryCacheTest, SameStatementInAnotherFolderIsItsOwn) {
  TempDir other;
  fs::copy_file(kFix + "db3_cp866.dbf", other.path / "t.dbf");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 3);
  q.Close();
  q.DatabaseName = QString::fromStdString(other.path.string());
  q.Open();
  EXPECT_EQ(q.RecordCount(), 1);
  q.Close();
}

// The report's records against AsString turned into Windows-1252 by the program's own rule:
// Latin-1 letters, the page's own upper half (euro, S caron, ellipsis), letters it lacks.
TEST(ReportText, SameBytesAsAsString) {
  using namespace memtable;
  struct Case {
    int codePage;
    std::vector<const char*> texts;
  };
  const Case cases[] = {
      {1252, {"Perch\xC3\xA9 gi\xC3\xA0 \xC2\xA0\xC2\xBF\xC3\xBF", "\xE2\x82\xAC \xC5\xA0 \xE2\x80\xA6|", ""}},
      {866, {"\xD0\x9F\xD1\x80\xD0\xB8 \xE2\x84\x96 1", "a\xD1\x8F" "b", "\xC2\xB0"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = (dir.path / "r.dbf").string();
    std::ofstream(path) << "";
    auto t = std::make_shared<MemTable>(
        std::vector<Col>{{"NOME", 'C', 40}, {"N", 'N'}, {"D", 'D'}, {"NOTE", 'M'}}, c.codePage);
    t->add({S(c.texts[0]), N(-1.5), D(2001, 2, 3), S("x")});
    t->add({S(c.texts[1]), Null(), Null(), Null()});
    t->add({S(c.texts[2]), I(7), D(1999, 12, 31), S("")});
    dbe::registerTable(path, t);
    TQuery q;
    q.DatabaseName = QString::fromStdString(dir.path.string());
    q.SQL() << "SELECT * FROM \"r.dbf\"";
    q.Open();
    QByteArray expected;
    for (q.First(); !q.Eof(); q.Next()) {
      for (int f = 0; f < q.FieldCount(); ++f) {
        expected += tables::reportFieldPrefix(q.FieldDefs()[f].Name);
        expected += platform::toWindows1252(q.Fields(f)->AsString());
        expected += "\r\n";
      }
      expected += "***\r\n";
    }
    const fs::path out = dir.path / "out.txt";
    platform::setPortResolver([&](const QString&) {
      return platform::PortTarget{QString::fromStdString(out.string()), true};
    });
    {
      platform::TextPort port(QStringLiteral("out"));
      q.First();
      tables::writeReportRecords(port, q, {"nome", "N", "D", "NOTE"});
      port.close();
    }
    platform::setPortResolver({});
    EXPECT_EQ(QByteArray::fromStdString(readFile(out)), expected) << c.codePage;
    if (c.codePage == 866) EXPECT_TRUE(expected.contains('?')) << "letters Windows-1252 lacks";
    q.Close();
    dbe::registerTable(path, nullptr);
  }
}

}  // namespace
