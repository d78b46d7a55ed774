// Reading the index files of fixtures-index (made by Harbour and xbase64) and the real ones.
#include "xindex_helpers.h"

namespace xitest {
namespace {

// The file reads through the store, so the store has to live longer; members are destroyed in
// reverse order, which ends file first. Holding all three on the heap also keeps the store at one
// address when openPair returns them.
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
        // The tags are looked up by name from the JSON side below, so this count is what tells of
        // a tag that the list does not have.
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
          // For NTX after the operations, only the set of records under each equal key is
          // compared; their order inside the key is left open.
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
        // The full walk is the reference: the entry a seek should reach is worked out from it and
        // not from the seek itself.
        std::vector<Entry> all;
        t->walk([&](const Entry& e) {
          all.push_back(e);
          return true;
        });
        for (size_t i = 0; i < all.size(); i += 7) {
          // Steps back to the start of the run of equal keys. The comparison is for equality
          // alone, so it serves descending tags too.
          size_t first = i;
          while (first > 0 && t->compareKeys(all[first - 1].key, all[i].key) == 0) --first;
          Entry got;
          // Returning false stops the seek after its first entry, so got is the place it landed
          // on.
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
    // Opened a second time because the first open was given the layout without long names, and a
    // key expression that uses one could not be resolved against it.
    o->file = IndexFile::open(formatOfName(ip), o->store, ip, o->table.layout);
    ASSERT_FALSE(o->file->tags().empty());
    bool anyProblem = false;
    for (Tag* t : o->file->tags()) {
      if (!names && !t->expressionError().empty()) {
        // the long name lives in a database container that is not there: refused, not guessed
        EXPECT_NE(dbe::englishText(t->expressionError()).find("no field named"), std::string::npos);
        continue;
      }
      std::vector<std::string> p = checkTag(*t, o->table, true);
      if (!c.stale) {
        EXPECT_EQ(p, std::vector<std::string>{}) << t->info().name << " " << t->info().keyExpr;
      }
      // Gathers the findings of the tags so that the line after the loop can demand some for the
      // stale file and none for the others.
      anyProblem |= !p.empty();
      if (c.stale) {
        // The stale file has to be told without the full check as well.
        EXPECT_FALSE(checkTag(*t, o->table, false).empty()) << t->info().name;
      }
    }
    EXPECT_EQ(anyProblem, c.stale);
  }
  if (seen == 0) GTEST_SKIP() << "fixtures-real absent";
}


// Damaged trees are reported, never followed for ever: a CDX node whose two entries point to
// one child, and an NDX root that points to itself.
TEST(XIndexRead, DamagedTreesAreReportedNotFollowed) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  std::string dir = fixtureIndexDir() + "/cdx-people";
  Dbf t = readDbf(dir + "/people.dbf");
  {
    MemoryStore s(slurp(dir + "/people.cdx"));
    auto f = IndexFile::open(IndexFormat::Cdx, s, "people.cdx", t.layout);
    Tag* name = f->tag("NAME");
    // Two levels are needed: the root is then an inner node, whose entries hold the child pointers
    // that are changed below.
    ASSERT_EQ(name->depth(), 2);
    // the NAME tag's header: find it by its expression, then its root
    std::string b = s.bytes();
    uint64_t header = 0;
    // Tries each 512-byte step for a header whose expression, 512 bytes in, is NAME with its
    // closing zero, which rules out longer expressions that begin the same. Starting at 1024
    // leaves 0 free to mean not found.
    for (uint64_t off = 1024; off + 1024 <= b.size(); off += 512)
      if (b.compare(off + 512, 5, std::string("NAME\0", 5)) == 0 && uint8_t(b[off + 14]) == 0x60) header = off;
    ASSERT_NE(header, 0u);
    uint32_t root = uint32_t(uint8_t(b[header])) | uint32_t(uint8_t(b[header + 1])) << 8 |
                    uint32_t(uint8_t(b[header + 2])) << 16 | uint32_t(uint8_t(b[header + 3])) << 24;
    // Past the 12-byte node head each entry is a 20-byte key, a 4-byte record number and a 4-byte
    // child pointer, 28 in all. So the pointer of entry 0 is at root + 36 and that of entry 1 at
    // root + 64.
    size_t L = 20, e0 = root + 12 + L + 4, e1 = root + 12 + (L + 8) + L + 4;
    s.write(e1, b.data() + e0, 4);  // entry 1 now leads to entry 0's child
    EXPECT_FALSE(name->verifyTree().empty());
    EXPECT_FALSE(checkTag(*name, t, true).empty());
  }
  {
    std::string ndir = fixtureIndexDir() + "/ndx-people";
    Dbf nt = readDbf(ndir + "/PEOPLE.DBF");
    MemoryStore s(slurp(ndir + "/NAME.NDX"));
    auto f = IndexFile::open(IndexFormat::Ndx, s, "NAME.NDX", nt.layout);
    std::string b = s.bytes();
    // The NDX root is the number of a 512-byte page, not a byte offset. Two of its four bytes are
    // enough for the small fixture.
    uint32_t root = uint32_t(uint8_t(b[0])) | uint32_t(uint8_t(b[1])) << 8;
    // The first child pointer follows the 4-byte entry count of the page. The four bytes copied
    // there are the root number from the start of the file, so a descent comes back to the page it
    // left.
    s.write(uint64_t(root) * 512 + 4, b.data(), 4);  // first child := the root itself
    Tag* tag = f->tags()[0];
    // The walk gives up with an exception, while verifyTree returns its findings as a list.
    EXPECT_THROW(tag->walk([](const Entry&) { return true; }), dbe::CorruptFile);
    EXPECT_FALSE(tag->verifyTree().empty());
  }
}

// The full check in every format: an entry taken out of a tag, and one held twice, are told
// with the record they concern.
TEST(XIndexRead, FullCheckTellsAMissingAndADoubledEntryInEveryFormat) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  struct Case {
    const char* dir;
    const char* table;
    std::vector<const char*> indexes;
  } cases[] = {
      {"cdx-people", "people.dbf", {"people.cdx"}},
      {"ndx-people", "PEOPLE.DBF", {"NAME.NDX", "AMOUNT.NDX", "BORN.NDX"}},
      {"ntx-people", "people.dbf", {"name.ntx", "amount.ntx", "born.ntx"}},
      {"mdx-people", "PEOPLE.DBF", {"PEOPLE.MDX"}},
  };
  auto lines = [](const std::vector<std::string>& v) {
    std::string all;
    for (const std::string& l : v) all += dbe::englishText(l) + "\n";
    return all;
  };
  for (const Case& c : cases) {
    const std::string dir = fixtureIndexDir() + "/" + c.dir;
    Dbf t = readDbf(dir + "/" + c.table);
    for (const char* ix : c.indexes) {
      const std::string bytes = slurp(dir + "/" + ix);
      // Used to pick the entry to work on; each change below is made to a fresh copy of the same
      // bytes, so the removed and the doubled entry do not mix.
      MemoryStore clean(bytes);
      auto file = IndexFile::open(formatOfName(ix), clean, ix, t.layout);
      for (Tag* tag : file->tags()) {
        SCOPED_TRACE(std::string(ix) + " tag " + tag->info().name);
        if (!tag->expressionError().empty()) continue;
        // With no findings beforehand, whatever turns up later comes from the change made.
        ASSERT_EQ(checkTag(*tag, t, true), std::vector<std::string>{});
        Entry third;
        size_t k = 0;
        // Stops at the third entry; a tag with fewer leaves its last one in third.
        tag->walk([&](const Entry& e) {
          third = e;
          return ++k < 3;
        });
        const std::string rec = "record " + std::to_string(third.recno);
        {
          MemoryStore s(bytes);
          auto f = IndexFile::open(formatOfName(ix), s, ix, t.layout);
          ASSERT_TRUE(f->tag(tag->info().name)->remove(third.key, third.recno));
          const std::string all = lines(checkTag(*f->tag(tag->info().name), t, true));
          // A unique tag has one entry for all records with the same key, so the record reported
          // may be another than the one removed, and the number is left out of the text searched
          // for.
          EXPECT_NE(all.find(tag->info().unique ? "no entry for record" : "no entry for " + rec), std::string::npos) << all;
        }
        // Unique tags are left out, since they are not meant to hold two entries with the same
        // key.
        if (!tag->info().unique) {
          MemoryStore s(bytes);
          auto f = IndexFile::open(formatOfName(ix), s, ix, t.layout);
          f->tag(tag->info().name)->insert(third.key, third.recno);
          const std::string all = lines(checkTag(*f->tag(tag->info().name), t, true));
          EXPECT_NE(all.find(rec + " has more than one entry"), std::string::npos) << all;
        }
      }
    }
  }
}

// Lets encode and keyNumber of Tag be tried with a format and key description chosen by the case
// and no file behind them. The overrides return fixed results and are there to make the class
// concrete.
struct FakeTag : Tag {
  FakeTag(IndexFormat f, char type, uint16_t len, uint16_t dec, bool nullable) : Tag(f) {
    info_.keyType = type;
    info_.keyLength = len;
    info_.decimals = dec;
    info_.nullable = nullable;
  }
  int compareKeys(std::string_view, std::string_view) const override { return 0; }
  void walk(const EntryFn&) const override {}
  void seek(std::string_view, bool, const EntryFn&) const override {}
  void insert(const std::string&, uint32_t) override {}
  bool remove(const std::string&, uint32_t) override { return false; }
  void clear() override {}
  int depth() const override { return 1; }
  std::vector<std::string> verifyTree() const override { return {}; }
};

// One table of cases per format: value -> stored key bytes, and the number read back.
TEST(XIndexRead, KeyEncodingsPerFormat) {
  // kind is not set here, so the string cases rely on Str being the default of Value.
  auto str = [](std::string s, bool null = false) {
    Value v;
    v.s = std::move(s);
    v.null = null;
    return v;
  };
  auto num = [](double n) {
    Value v;
    v.kind = Value::Kind::Num;
    v.n = n;
    return v;
  };
  auto date = [](int64_t jd) {
    Value v;
    v.kind = Value::Kind::Date;
    v.jd = jd;
    return v;
  };
  auto boolean = [](bool b) {
    Value v;
    v.kind = Value::Kind::Bool;
    v.b = b;
    return v;
  };
  const int64_t y2000 = julianDay(2000, 1, 1), leap = julianDay(2000, 2, 29);
  // A known pair of date and day number is settled first, because the date keys below are computed
  // from julianDay.
  ASSERT_EQ(y2000, 2451545);
  // CDX numbers are doubles, highest byte first, changed so that plain byte order is number order:
  // 12.5 is 4029 and zeros and gets its top bit set, giving C029, while -1 is BFF0 and zeros and
  // has all its bits inverted, giving 400F and then FF bytes. -0.0 must give the same key as 0.
  struct Case {
    IndexFormat f;
    char type;
    uint16_t len, dec;
    // With this set, the first of the len bytes tells a value from NULL: length 3 stores x as 80
    // 78 20 and NULL as three zero bytes.
    bool nullable;
    Value v;
    // NTX writes a number as zero-filled text, 12.5 as 00012.50. In a negative one the digits are
    // turned round, 0 to 2C, 1 to 2B, 2 to 2A, so that the larger amount sorts earlier.
    const char* hexWant;
  } cases[] = {
      {IndexFormat::Cdx, 'C', 5, 0, false, str("ab"), "6162202020"},  // trailing blanks
      {IndexFormat::Cdx, 'N', 8, 0, false, num(0), "8000000000000000"},
      {IndexFormat::Cdx, 'N', 8, 0, false, num(-0.0), "8000000000000000"},
      {IndexFormat::Cdx, 'N', 8, 0, false, num(12.5), "C029000000000000"},
      {IndexFormat::Cdx, 'N', 8, 0, false, num(-1), "400FFFFFFFFFFFFF"},
      {IndexFormat::Cdx, 'D', 8, 0, false, date(y2000), "C142B42C80000000"},
      {IndexFormat::Cdx, 'D', 8, 0, false, date(0), "8000000000000000"},  // blank date: key of 0
      {IndexFormat::Cdx, 'L', 1, 0, false, boolean(true), "54"},
      {IndexFormat::Cdx, 'L', 1, 0, false, boolean(false), "46"},
      {IndexFormat::Cdx, 'I', 4, 0, false, num(1), "80000001"},
      {IndexFormat::Cdx, 'I', 4, 0, false, num(-1), "7FFFFFFF"},
      {IndexFormat::Cdx, 'C', 3, 0, true, str("x"), "807820"},       // nullable, not NULL
      {IndexFormat::Cdx, 'C', 3, 0, true, str("x", true), "000000"},  // NULL
      {IndexFormat::Ndx, 'C', 4, 0, false, str("ab"), "61622020"},
      {IndexFormat::Ndx, 'N', 8, 0, false, num(-12.5), "00000000000029C0"},
      {IndexFormat::Ndx, 'D', 8, 0, false, date(y2000), "000000802CB44241"},
      {IndexFormat::Ntx, 'N', 8, 2, false, num(-12.5), "2C2C2C2B2A2E272C"},  // ",,,+*.',"
      {IndexFormat::Ntx, 'N', 8, 2, false, num(-499.82), "2C2C282323 2E242A"},
      {IndexFormat::Ntx, 'N', 8, 2, false, num(12.5), "30303031322E3530"},
      {IndexFormat::Ntx, 'N', 8, 2, false, num(0), "30303030302E3030"},
      {IndexFormat::Ntx, 'D', 8, 0, false, date(leap), "3230303030323239"},
      {IndexFormat::Ntx, 'D', 8, 0, false, date(0), "2020202020202020"},
      {IndexFormat::Ntx, 'L', 1, 0, false, boolean(true), "54"},
      {IndexFormat::Mdx, 'N', 12, 0, false, num(-184.10), "379118410000000000000000"},
      {IndexFormat::Mdx, 'N', 12, 0, false, num(-184.19), "379518419000000000000000"},
      {IndexFormat::Mdx, 'N', 12, 0, false, num(0.05), "330550000000000000000000"},
      {IndexFormat::Mdx, 'D', 8, 0, false, date(y2000), "000000802CB44241"},
  };
  for (const Case& c : cases) {
    FakeTag t(c.f, c.type, c.len, c.dec, c.nullable);
    std::string want = c.hexWant;
    want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
    std::string k = t.encode(c.v);
    EXPECT_EQ(hex(k), want) << formatName(c.f) << " " << c.type << " " << c.hexWant;
    if (c.type == 'N' || c.type == 'I') {
      // Compared within rounding, as a number rebuilt from decimal digits need not be the same
      // double to the last bit.
      EXPECT_DOUBLE_EQ(t.keyNumber(k), c.v.n) << formatName(c.f) << " " << c.hexWant;
    }
    if (c.type == 'D') {
      // Day numbers are whole and small enough for a double to hold exactly, so plain equality is
      // right; a blank date reads back as 0.
      EXPECT_EQ(t.keyNumber(k), double(c.v.jd)) << formatName(c.f) << " " << c.hexWant;
    }
  }
  // MDX numbers order by value, not by their bytes
  EXPECT_LT(compareMdxBcd(mdxBcd(-184.19), mdxBcd(-184.15)), 0);
  // Byte order would fail among such numbers: -184.1 begins 37 91 and -184.19 begins 37 95, which
  // would put the smaller number last.
  EXPECT_LT(compareMdxBcd(mdxBcd(-184.15), mdxBcd(-184.1)), 0);
  EXPECT_LT(compareMdxBcd(mdxBcd(0), mdxBcd(0.05)), 0);
  EXPECT_LT(compareMdxBcd(mdxBcd(-0.05), mdxBcd(0)), 0);
  // The leading digits alone would put 99.9 after 100, so the size of the number must decide
  // first.
  EXPECT_LT(compareMdxBcd(mdxBcd(99.9), mdxBcd(100)), 0);
}
}  // namespace
}  // namespace xitest
