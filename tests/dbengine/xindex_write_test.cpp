// Keeping index files in step: the operation scripts of fixtures-index applied through the
// writers, judged by the reference tools' lists and by DBD::XBase reading the written files.
#include <unistd.h>

#include <random>
#include <set>

#include "xindex_helpers.h"

namespace xitest {
namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "xindex-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

bool haveIndexDump() { return ::access("/usr/bin/index_dump", X_OK) == 0; }

// Record numbers of a tag in stored order as DBD::XBase's index_dump lists them.
std::vector<uint32_t> indexDumpRecords(const std::string& file, const Tag& t) {
  std::string type = t.info().keyType == 'C' ? "char" : "num";
  // NDX and NTX hold one tag; index_dump wants a name all the same
  std::string cmd = "index_dump -type=" + type + " '" + file + "' '" + t.info().name + "' 2>/dev/null";
  std::vector<uint32_t> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  // keys may hold NUL bytes (DBD::XBase restores some trailing blanks as NUL)
  std::string all;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
  std::istringstream in(all);
  std::string l;
  while (std::getline(in, l)) {
    size_t sp = l.find_last_of(' ');
    std::string last = sp == std::string::npos ? l : l.substr(sp + 1);
    if (last.empty() || last.find_first_not_of("0123456789") != std::string::npos) {
      out.push_back(0xFFFFFFFFu);  // not a "key record" line
      continue;
    }
    out.push_back(uint32_t(std::stoul(last)));
  }
  ::pclose(p);
  return out;
}

std::vector<uint32_t> storedRecords(const Tag& t) {
  std::vector<uint32_t> r;
  t.walk([&](const Entry& e) {
    r.push_back(e.recno);
    return true;
  });
  return r;
}

struct OpenIndex {
  std::string name;
  std::unique_ptr<MemoryStore> store;
  std::unique_ptr<IndexFile> file;
};

// Applies one operation to the table and to every tag.
void applyOp(Dbf& t, std::vector<OpenIndex>& ix, const Op& op) {
  std::string before, after;
  uint32_t recno;
  if (op.kind == "append") {
    after = std::string(t.layout.recordLength, ' ');
    recno = uint32_t(t.records.size() + 1);
  } else {
    recno = op.recno;
    before = after = t.records.at(recno - 1);
  }
  if (op.kind == "delete") after[0] = '*';
  if (op.kind == "recall") after[0] = ' ';
  for (const auto& [f, v] : op.values) setField(t, after, f, v);
  RecordRef b{before, recno}, a{after, recno};
  for (OpenIndex& o : ix)
    for (Tag* tag : o.file->tags()) applyToTag(*tag, op.kind == "append" ? nullptr : &b, a, t);
  if (op.kind == "append") t.records.push_back(after);
  else t.records[recno - 1] = after;
}

TEST(XIndexWrite, OperationScriptsGiveTheReferenceLists) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  TempDir tmp;
  for (const Folder& f : folders()) {
    SCOPED_TRACE(f.dir);
    std::string dir = fixtureIndexDir() + "/" + f.dir;
    Dbf t = readDbf(dir + "/" + f.table);
    Dbf want = readDbf(dir + "/after/" + f.table);
    std::vector<OpenIndex> ix;
    for (const std::string& name : f.indexes) {
      OpenIndex o;
      o.name = name;
      o.store = std::make_unique<MemoryStore>(slurp(dir + "/" + name));
      o.file = IndexFile::open(formatOfName(name), *o.store, name, t.layout);
      ix.push_back(std::move(o));
    }
    for (const Op& op : readOps(dir + "/" + f.ops)) applyOp(t, ix, op);
    ASSERT_EQ(t.records, want.records) << "the operations did not give the reference table";
    for (OpenIndex& o : ix) {
      o.file->touch();
      // unique tags: this engine keeps what a rebuild gives (the lowest record of each key)
      std::string jsonName = dir + "/after/" + o.name + (f.dir == "cdx-unique-edit" ? ".rebuild.json" : ".json");
      QJsonArray tags = readJson(jsonName)["tags"].toArray();
      std::string path = (tmp.path / (f.dir + "-" + o.name)).string();
      std::ofstream(path, std::ios::binary) << o.store->bytes();
      for (const auto& tv : tags) {
        QJsonObject jt = tv.toObject();
        Tag* tag = o.file->tag(jt["tag"].toString().toStdString());
        ASSERT_NE(tag, nullptr);
        expectTagMatches(*tag, jt, f.dir == "ntx-people", o.name);
        EXPECT_EQ(tag->verifyTree(), std::vector<std::string>{}) << o.name;
        EXPECT_EQ(checkTag(*tag, t, true), std::vector<std::string>{}) << o.name;
        // index_dump prints MDX numeric and date keys as raw bytes: lines cannot be split there
        bool readable = !(tag->format() == IndexFormat::Mdx && tag->info().keyType != 'C');
        if (haveIndexDump() && readable) {
          std::vector<uint32_t> dumped = indexDumpRecords(path, *tag), ours = storedRecords(*tag);
          EXPECT_EQ(dumped.size(), ours.size()) << "index_dump of " << o.name << " tag " << tag->info().name;
          for (size_t i = 0; i < std::min(dumped.size(), ours.size()); ++i)
            if (dumped[i] != ours[i]) {
              ADD_FAILURE() << "index_dump of " << o.name << " tag " << tag->info().name << " differs at entry " << i
                            << ": " << dumped[i] << " for " << ours[i];
              break;
            }
        }
      }
    }
  }
}


// Generated keys grow each format's tree to three levels (record numbers past what a CDX leaf
// of three-byte entries can hold, so leaves are re-encoded), then shrink it back to one leaf;
// then the same keys are filled in bottom-up as a rebuild does.
TEST(XIndexWrite, SplitsUpToThreeLevelsAndBack) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  struct Case {
    const char* dir;
    const char* table;
    const char* index;
    const char* tag;
    bool freeList;
  } cases[] = {
      {"cdx-people", "people.dbf", "people.cdx", "NAME", true},
      {"ndx-people", "PEOPLE.DBF", "NAME.NDX", "NAME", false},
      {"ntx-people", "people.dbf", "name.ntx", "NAME", true},
      {"mdx-people", "PEOPLE.DBF", "PEOPLE.MDX", "NAME", true},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    std::string dir = fixtureIndexDir() + "/" + c.dir;
    Dbf t = readDbf(dir + "/" + c.table);
    MemoryStore store(slurp(dir + "/" + c.index));
    auto file = IndexFile::open(formatOfName(c.index), store, c.index, t.layout);
    Tag& tag = *file->tag(c.tag);
    tag.clear();
    ASSERT_EQ(tag.depth(), 1);
    const size_t L = tag.info().keyLength;
    std::mt19937 rng(42);
    std::vector<Entry> all;
    std::set<uint32_t> used;
    while (all.size() < 4000) {
      uint32_t rec = 1 + rng() % 200000;
      if (!used.insert(rec).second) continue;
      std::string k(L, ' ');
      size_t len = 1 + rng() % L;
      for (size_t i = 0; i < len; ++i) k[i] = char('a' + rng() % 4);  // many shared prefixes and equal keys
      all.push_back({k, rec});
    }
    for (const Entry& e : all) tag.insert(e.key, e.recno);
    EXPECT_GE(tag.depth(), 3);
    auto sorted = all;
    std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
      return a.key < b.key || (a.key == b.key && a.recno < b.recno);
    });
    auto check = [&](const std::vector<Entry>& want, const char* when) {
      SCOPED_TRACE(when);
      std::vector<Entry> got;
      tag.walk([&](const Entry& e) {
        got.push_back(e);
        return true;
      });
      ASSERT_EQ(got.size(), want.size());
      std::vector<std::pair<std::string, uint32_t>> g, w;
      for (const Entry& e : got) g.push_back({e.key, e.recno});
      for (const Entry& e : want) w.push_back({e.key, e.recno});
      if (tag.format() == IndexFormat::Ntx) std::sort(g.begin(), g.end());  // equal keys in the order added
      EXPECT_TRUE(g == w);
      EXPECT_EQ(tag.verifyTree(), std::vector<std::string>{});
      if (haveIndexDump() && !want.empty()) {
        std::string path = (tmp.path / c.index).string();
        std::ofstream(path, std::ios::binary) << store.bytes();
        std::vector<uint32_t> ours;
        for (const Entry& e : got) ours.push_back(e.recno);
        EXPECT_TRUE(indexDumpRecords(path, tag) == ours) << "index_dump disagrees";
      }
    };
    check(sorted, "after the inserts");
    uint64_t grown = store.size();
    std::shuffle(all.begin(), all.end(), rng);
    std::set<std::pair<std::string, uint32_t>> left;
    for (const Entry& e : all) left.insert({e.key, e.recno});
    for (size_t i = 0; i < all.size(); ++i) {
      ASSERT_TRUE(tag.remove(all[i].key, all[i].recno)) << i;
      left.erase({all[i].key, all[i].recno});
      if (i == all.size() / 2) {
        std::vector<Entry> want;
        for (const auto& [k, r] : left) want.push_back({k, r});
        check(want, "half deleted");
      }
    }
    EXPECT_FALSE(tag.remove(all[0].key, all[0].recno));
    EXPECT_EQ(tag.depth(), 1);
    check({}, "all deleted");
    // emptied pages are used again where the format keeps a free list
    for (size_t i = 0; i < all.size() / 2; ++i) tag.insert(all[i].key, all[i].recno);
    if (c.freeList) {
      EXPECT_LE(store.size(), grown);
    }
    // a rebuild fills the nodes bottom-up
    tag.clear();
    tag.fill(sorted);
    EXPECT_GE(tag.depth(), 3);
    check(sorted, "filled");
  }
}

// Real files written by the original products: a copy of every record appended, then every
// record given the values of its neighbour; each tag then equals a fresh rebuild, and DBD::XBase
// reads it. (Candidate tags would refuse the copies; they are left out.)
// A batch of removals, taken leaf by leaf, leaves the file exactly as the same removals one by
// one in key order (NDX: the same entries; the bytes past a node's keys keep what was there):
// scattered entries, a run that empties whole leaves and an interior node,
// and the tree's last entries. A missing entry is reported by its record.
TEST(XIndexWrite, BatchRemovalEqualsSingleRemovals) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  struct Case {
    const char* dir;
    const char* table;
    const char* index;
    const char* tag;
    bool sameBytes;
  } cases[] = {
      {"cdx-people", "people.dbf", "people.cdx", "NAME", true},
      {"mdx-people", "PEOPLE.DBF", "PEOPLE.MDX", "NAME", true},
      {"ndx-people", "PEOPLE.DBF", "NAME.NDX", "NAME", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    std::string dir = fixtureIndexDir() + "/" + c.dir;
    Dbf t = readDbf(dir + "/" + c.table);
    MemoryStore grown(slurp(dir + "/" + c.index));
    std::vector<Entry> sorted;
    {
      auto file = IndexFile::open(formatOfName(c.index), grown, c.index, t.layout);
      Tag& tag = *file->tag(c.tag);
      tag.clear();
      std::mt19937 rng(7);
      std::set<uint32_t> used;
      const size_t L = tag.info().keyLength;
      while (sorted.size() < 4000) {
        uint32_t rec = 1 + rng() % 300000;
        if (!used.insert(rec).second) continue;
        std::string k(L, ' ');
        size_t len = 1 + rng() % L;
        for (size_t i = 0; i < len; ++i) k[i] = char('a' + rng() % 4);
        tag.insert(k, rec);
        sorted.push_back({k, rec});
      }
      ASSERT_GE(tag.depth(), 3);
      std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
        return a.key < b.key || (a.key == b.key && a.recno < b.recno);
      });
    }
    std::vector<Entry> gone;
    for (size_t i = 0; i < sorted.size(); ++i)
      if (i % 7 == 3 || (i >= 1000 && i < 2200) || i + 20 >= sorted.size()) gone.push_back(sorted[i]);
    MemoryStore one(grown.bytes()), batch(grown.bytes());
    auto f1 = IndexFile::open(formatOfName(c.index), one, c.index, t.layout);
    auto f2 = IndexFile::open(formatOfName(c.index), batch, c.index, t.layout);
    Tag& t1 = *f1->tag(c.tag);
    Tag& t2 = *f2->tag(c.tag);
    for (const Entry& e : gone) ASSERT_TRUE(t1.remove(e.key, e.recno));
    std::vector<Entry> shuffled = gone;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    EXPECT_EQ(t2.removeMany(shuffled), 0u);
    if (c.sameBytes) {
      EXPECT_TRUE(one.bytes() == batch.bytes()) << "the batch wrote other bytes";
    }
    EXPECT_TRUE(storedRecords(t1) == storedRecords(t2));
    EXPECT_EQ(t2.verifyTree(), std::vector<std::string>{});
    std::vector<uint32_t> want;
    size_t g = 0;
    for (const Entry& e : sorted) {
      if (g < gone.size() && gone[g].recno == e.recno) {
        ++g;
        continue;
      }
      want.push_back(e.recno);
    }
    EXPECT_TRUE(storedRecords(t2) == want);
    std::vector<Entry> again{gone[0], sorted[0]};
    EXPECT_EQ(t2.removeMany(again), gone[0].recno);
  }
}

// CDX leaves lose entries in their packed bytes; a key that shared its trailing blanks with the
// removed one before it is stored longer afterwards, and leaves packed full of such pairs no
// longer hold what is left: those are split, the others keep their entries and keys exact.
TEST(XIndexWrite, BatchRemovalFromCdxLeavesThatGrow) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  std::string dir = fixtureIndexDir() + "/cdx-people";
  Dbf t = readDbf(dir + "/people.dbf");
  MemoryStore store(slurp(dir + "/people.cdx"));
  auto file = IndexFile::open(formatOfName("people.cdx"), store, "people.cdx", t.layout);
  Tag& tag = *file->tag("NAME");
  tag.clear();
  const size_t L = tag.info().keyLength;
  ASSERT_GE(L, 4u);
  // "pq" then blanks, and "pq", blanks, "Z": the second stores one byte after the first
  std::vector<Entry> all, gone, kept;
  uint32_t rec = 1;
  for (char a = 'a'; a <= 'z'; ++a)
    for (char b = 'a'; b <= 'z'; ++b) {
      std::string p(L, ' '), q(L, ' ');
      p[0] = q[0] = a;
      p[1] = q[1] = b;
      q[L - 1] = 'Z';
      all.push_back({p, rec++});
      all.push_back({q, rec++});
    }
  for (const Entry& e : all) tag.insert(e.key, e.recno);
  ASSERT_GE(tag.depth(), 2);
  for (size_t i = 0; i < all.size(); ++i) {
    // every blank key but the few that end a leaf run, and every tenth of the others
    bool drop = i % 2 == 0 ? i % 26 != 10 : i % 20 == 7;
    (drop ? gone : kept).push_back(all[i]);
  }
  std::vector<Entry> batch = gone;
  std::shuffle(batch.begin(), batch.end(), std::mt19937(5));
  EXPECT_EQ(tag.removeMany(batch), 0u);
  EXPECT_EQ(tag.verifyTree(), std::vector<std::string>{});
  std::vector<Entry> stored;
  tag.walk([&](const Entry& e) {
    stored.push_back(e);
    return true;
  });
  ASSERT_EQ(stored.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(stored[i].key, kept[i].key) << i;
    EXPECT_EQ(stored[i].recno, kept[i].recno) << i;
  }
  // a second batch naming one entry already gone reports it and leaves the tag readable
  std::vector<Entry> again{kept[3], gone[0]};
  EXPECT_EQ(tag.removeMany(again), gone[0].recno);
  EXPECT_EQ(tag.verifyTree(), std::vector<std::string>{});
}

TEST(XIndexWrite, RealFilesTakeInsertsAndKeyEdits) {
  struct Case {
    const char* index;
    const char* table;
  } cases[] = {
      {"NDbfReaderEx/test_ix.NDX", "NDbfReaderEx/test_ix.DBF"},
      {"javadbf/fixtures/foxpro-xsource/foxref_ref.cdx", "javadbf/fixtures/foxpro-xsource/foxref_ref.dbf"},
      {"javadbf/fixtures/foxpro-xsource/employees.cdx", "javadbf/fixtures/foxpro-xsource/employees.dbf"},
      {"infused-dbf/foxprodb/contacts.CDX", "infused-dbf/foxprodb/contacts.dbf"},
      {"infused-dbf/foxprodb/calls.CDX", "infused-dbf/foxprodb/calls.dbf"},
  };
  TempDir tmp;
  int seen = 0;
  for (const Case& c : cases) {
    std::string ip = realDir() + "/" + c.index, tp = realDir() + "/" + c.table;
    if (!fs::exists(ip) || !fs::exists(tp)) continue;
    ++seen;
    SCOPED_TRACE(c.index);
    Dbf t = readDbf(tp);
    applyDbcNames(t, tp);  // tags whose long names stay unknown are left out below
    MemoryStore store(slurp(ip));
    auto file = IndexFile::open(formatOfName(ip), store, ip, t.layout);
    std::vector<Tag*> tags;
    for (Tag* tag : file->tags())
      if (!tag->info().candidate && tag->expressionError().empty()) tags.push_back(tag);
    ASSERT_FALSE(tags.empty());
    uint32_t n = t.count();
    for (uint32_t r = 1; r <= n; ++r) {
      std::string copy = t.records[r - 1];
      for (Tag* tag : tags) applyToTag(*tag, nullptr, RecordRef{copy, n + r}, t);
      t.records.push_back(copy);
    }
    for (uint32_t r = 1; r <= n; ++r) {
      std::string before = t.records[r - 1], after = t.records[r % n];
      for (Tag* tag : tags) {
        RecordRef b{before, r};
        applyToTag(*tag, &b, RecordRef{after, r}, t);
      }
      t.records[r - 1] = after;
    }
    file->touch();
    std::string path = (tmp.path / fs::path(ip).filename()).string();
    std::ofstream(path, std::ios::binary) << store.bytes();
    for (Tag* tag : tags) {
      EXPECT_EQ(checkTag(*tag, t, true), std::vector<std::string>{}) << tag->info().name;
      if (haveIndexDump() && !tag->info().nullable) {  // index_dump prints nullable keys oddly
        EXPECT_TRUE(indexDumpRecords(path, *tag) == storedRecords(*tag)) << "index_dump of " << tag->info().name;
      }
    }
  }
  if (seen == 0) GTEST_SKIP() << "fixtures-real absent";
}

// A compact .IDX is one CDX tag at offset 0. Made here from the NAME tag of cdx-people (its
// header, an empty root leaf), filled from the table, then opened again from its bytes.
TEST(XIndexWrite, CompactIdxFromACdxTag) {
  if (!fs::exists(fixtureIndexDir())) GTEST_SKIP() << "fixtures-index absent";
  std::string dir = fixtureIndexDir() + "/cdx-people";
  Dbf t = readDbf(dir + "/people.dbf");
  std::string cdx = slurp(dir + "/people.cdx");
  MemoryStore c(cdx);
  auto cf = IndexFile::open(IndexFormat::Cdx, c, "people.cdx", t.layout);
  Tag* nameTag = cf->tag("NAME");
  ASSERT_NE(nameTag, nullptr);
  uint64_t header = 0;
  for (uint64_t off = 1024; off + 1024 <= cdx.size(); off += 512) {
    std::string h = cdx.substr(off, 1024);
    if (h.compare(512, 5, "NAME\0", 5) == 0 && uint8_t(h[14]) == 0x60) header = off;
  }
  ASSERT_NE(header, 0u);
  std::string idx = cdx.substr(header, 1024);
  idx[14] = char(0x20);                    // compact, not compound
  idx.replace(0, 4, std::string("\x00\x04\x00\x00", 4));  // root at 1024
  idx.replace(4, 4, std::string(4, '\0'));  // no free pages
  std::string leaf(512, '\0');
  leaf[0] = 3;  // root leaf, empty
  leaf.replace(4, 8, std::string(8, '\xFF'));
  idx += leaf;
  MemoryStore store(idx);
  auto f = IndexFile::open(IndexFormat::Idx, store, "name.idx", t.layout);
  ASSERT_EQ(f->tags().size(), 1u);
  Tag& tag = *f->tags()[0];
  EXPECT_EQ(tag.info().name, "name");
  EXPECT_EQ(tag.info().keyExpr, "NAME");
  rebuildTag(tag, t);
  f->touch();
  MemoryStore again(store.bytes());
  auto g = IndexFile::open(IndexFormat::Idx, again, "name.idx", t.layout);
  for (const auto& tv : readJson(dir + "/people.cdx.json")["tags"].toArray())
    if (tv.toObject()["tag"].toString() == "NAME") expectTagMatches(*g->tags()[0], tv.toObject(), false, "name.idx");
  EXPECT_EQ(checkTag(*g->tags()[0], t, true), std::vector<std::string>{});
}
}  // namespace
}  // namespace xitest
