// Reading the index files of fixtures-index (made by Harbour and xbase64) and the real ones.
#include "xindex_helpers.h"

namespace xitest {
namespace {

struct Opened {
  Dbf table;
  MemoryStore store;
  std::unique_ptr<IndexFile> file;
};

std::unique_ptr<Opened> openPair(const std::string& dir, const std::string& table, const std::string& index) {
  auto o = std::make_unique<Opened>();
  o->table = readDbf(dir + "/" + table);
  o->store = MemoryStore(slurp(dir + "/" + index));
  o->file = IndexFile::open(formatOfName(index), o->store, index, o->table.layout);
  return o;
}

// Every tag of every index file, before and after the operations, lists what the JSON lists.
TEST(XIndexRead, FixtureFilesMatchTheirExpectedLists) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  for (const Folder& f : folders()) {
    for (const char* sub : {"", "/after"}) {
      std::string dir = fixtureIndexDir() + "/" + f.dir + sub;
      for (const std::string& ix : f.indexes) {
        SCOPED_TRACE(dir + "/" + ix);
        auto o = openPair(dir, f.table, ix);
        QJsonObject js = readJson(dir + "/" + ix + ".json");
        QJsonArray tags = js["tags"].toArray();
        ASSERT_EQ(o->file->tags().size(), size_t(tags.size()));
        for (const auto& tv : tags) {
          QJsonObject jt = tv.toObject();
          Tag* t = o->file->tag(jt["tag"].toString().toStdString());
          ASSERT_NE(t, nullptr) << jt["tag"].toString().toStdString();
          EXPECT_EQ(t->info().keyExpr, jt["key"].toString().toStdString());
          EXPECT_EQ(t->info().forExpr, jt["for"].toString().toStdString());
          EXPECT_EQ(t->info().unique, jt["unique"].toBool());
          EXPECT_EQ(t->info().descending, jt["descending"].toBool());
          EXPECT_EQ(t->info().keyLength, jt["length"].toInt());
          EXPECT_EQ(t->info().keyType, jt["type"].toString().toStdString()[0]);
          EXPECT_EQ(t->depth(), jt["tree_levels"].toInt());
          EXPECT_TRUE(t->expressionError().empty()) << t->expressionError();
          bool ntxAfter = f.dir == "ntx-people" && std::string(sub) == "/after";
          expectTagMatches(*t, jt, ntxAfter, dir);
          EXPECT_EQ(t->verifyTree(), std::vector<std::string>{});
        }
      }
    }
  }
}

// A seek lands on the first entry with the key; a prefix seek on the first with the prefix.
TEST(XIndexRead, SeeksLandOnTheFirstEqualKey) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  for (const Folder& f : folders()) {
    std::string dir = fixtureIndexDir() + "/" + f.dir;
    for (const std::string& ix : f.indexes) {
      SCOPED_TRACE(dir + "/" + ix);
      auto o = openPair(dir, f.table, ix);
      for (Tag* t : o->file->tags()) {
        std::vector<Entry> all;
        t->walk([&](const Entry& e) {
          all.push_back(e);
          return true;
        });
        for (size_t i = 0; i < all.size(); i += 7) {
          size_t first = i;
          while (first > 0 && t->compareKeys(all[first - 1].key, all[i].key) == 0) --first;
          Entry got;
          t->seek(all[i].key, false, [&](const Entry& e) {
            got = e;
            return false;
          });
          ASSERT_EQ(got.recno, all[first].recno) << t->info().name << " entry " << i;
          if (t->info().keyType == 'C') {
            std::string prefix = all[i].key.substr(0, 3);
            size_t pf = i;
            while (pf > 0 && all[pf - 1].key.compare(0, 3, prefix) == 0) --pf;
            t->seek(prefix, true, [&](const Entry& e) {
              got = e;
              return false;
            });
            ASSERT_EQ(got.recno, all[pf].recno) << t->info().name << " prefix of entry " << i;
          }
        }
      }
    }
  }
}

// The real index files decode, and all but the stale one agree with their tables.
TEST(XIndexRead, RealIndexFilesReadAndMatchTheirTables) {
  struct Case {
    const char* index;
    const char* table;
    bool stale;
  } cases[] = {
      {"NDbfReaderEx/test_ix.NDX", "NDbfReaderEx/test_ix.DBF", false},
      {"javadbf/fixtures/foxpro-xsource/foxref_ref.cdx", "javadbf/fixtures/foxpro-xsource/foxref_ref.dbf", false},
      {"javadbf/fixtures/foxpro-xsource/employees.cdx", "javadbf/fixtures/foxpro-xsource/employees.dbf", false},
      {"javadbf/fixtures/foxpro-xsource/payments.cdx", "javadbf/fixtures/foxpro-xsource/payments.dbf", false},
      {"infused-dbf/foxprodb/contacts.CDX", "infused-dbf/foxprodb/contacts.dbf", false},
      {"infused-dbf/foxprodb/setup.CDX", "infused-dbf/foxprodb/setup.dbf", false},
      {"infused-dbf/foxprodb/calls.CDX", "infused-dbf/foxprodb/calls.dbf", false},
      {"infused-dbf/foxprodb/types.CDX", "infused-dbf/foxprodb/types.dbf", false},
      {"php-xbase/foxpro/issue115.cdx", "php-xbase/foxpro/issue115.dbf", true},
  };
  int seen = 0;
  for (const Case& c : cases) {
    std::string ip = realDir() + "/" + c.index, tp = realDir() + "/" + c.table;
    if (!fs::exists(ip) || !fs::exists(tp)) continue;
    ++seen;
    SCOPED_TRACE(c.index);
    auto o = openPair(fs::path(ip).parent_path().string(), fs::path(tp).filename().string(),
                      fs::path(ip).filename().string());
    bool names = applyDbcNames(o->table, tp);
    o->file = IndexFile::open(formatOfName(ip), o->store, ip, o->table.layout);
    ASSERT_FALSE(o->file->tags().empty());
    bool anyProblem = false;
    for (Tag* t : o->file->tags()) {
      if (!names && !t->expressionError().empty()) {
        // the long name lives in a database container that is not there: refused, not guessed
        EXPECT_NE(t->expressionError().find("no field named"), std::string::npos);
        continue;
      }
      std::vector<std::string> p = checkTag(*t, o->table, true);
      if (!c.stale) EXPECT_EQ(p, std::vector<std::string>{}) << t->info().name << " " << t->info().keyExpr;
      anyProblem |= !p.empty();
      if (c.stale) EXPECT_FALSE(checkTag(*t, o->table, false).empty()) << t->info().name;
    }
    EXPECT_EQ(anyProblem, c.stale);
  }
  if (seen == 0) GTEST_SKIP() << "fixtures-real absent";
}

}  // namespace
}  // namespace xitest
