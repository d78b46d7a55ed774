// Secondary indexes kept by the table writer, on copies of every real table that has them:
// inserts (with block splits), edits of indexed fields and keys (records moving between
// blocks), deletes; then pxlib reads the table and each index file, the index lists match the
// table record for record, and a fresh open finds every record through each index.
#include <gtest/gtest.h>

#include "dbengine/paradox/PxSecondary.h"
#include "pxidx_helpers.h"
#include "px_helpers.h"

using namespace dbe;
using namespace dbe::px;

namespace {

// The folder of `db` copied whole, less its validity files (checked elsewhere).
struct Copy {
  pxt::TempDir dir;
  std::string db;
  explicit Copy(const std::string& realDb) {
    for (const auto& e : pxi::fs::directory_iterator(pxi::fs::path(realDb).parent_path())) {
      std::string ext = e.path().extension().string();
      if (e.is_regular_file() && ext != ".val" && ext != ".VAL") dir.copy(e.path().string());
    }
    db = dir.path(pxi::fs::path(realDb).filename().string());
  }
};

Value valueFor(const FieldDef& f, int n) {
  switch (f.nativeType) {
    case 'A': {
      std::string s = "Z" + std::to_string(100000 + n);
      return Value::string(s.substr(0, f.length));
    }
    case 'I': return Value::integer(100000 + n);
    case 'S': return Value::integer(n % 30000);
    case 'N':
    case '$': return Value::real(n + 0.5);
    case 'D': return Value::ofDate({2000 + n % 20, 1 + n % 12, 1 + n % 28});
    case 'L': return Value::boolean(n % 2);
    default: return Value::null();  // autoincrement, blobs: left to the table
  }
}

std::vector<std::pair<std::string, std::string>> pairsOf(const std::string& dir, const std::string& stem) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : pxi::fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (isSecondaryFile(stem, n, 'X'))
      out.push_back({e.path().string(), pxi::findNoCase(dir, pairedTreeName(n))});
  }
  return out;
}

TEST(PxSecondaryTable, RealTablesKeepTheirIndexesThroughEveryKindOfWrite) {
  PXI_NEED_REAL();
  const char* tables[] = {"paradoxdriver/joins/C.DB",        "paradoxdriver/joins/fk1.db",
                          "paradoxdriver/joins/fk2.db",      "paradoxdriver/joins/fk3.db",
                          "paradoxdriver/joins/fk4.db",      "paradoxdriver/joins/indexed.db",
                          "paradoxdriver/joins/multiple.db", "paradoxdriver/joins/to_multiple.db",
                          "paradoxdriver/joins/case.db",     "paradoxdriver/db/CUSTOMER.DB",
                          "paradoxdriver/db/AREACODES.DB",   "paradoxReader/CUSTOMER.DB"};
  for (const char* rel : tables) {
    SCOPED_TRACE(rel);
    Copy c(pxi::real(rel));
    std::string stem = pxi::fs::path(c.db).stem().string();
    auto before = pairsOf(c.dir.dir.string(), stem);
    ASSERT_FALSE(before.empty());
    std::vector<bool> maintained;
    {
      MemStore t = pxi::load(c.db);
      for (auto& [x, y] : before) {
        MemStore xs = pxi::load(x), ys = pxi::load(y);
        maintained.push_back(SecondaryIndex(xs, ys, readPxHeader(t)).def().maintained);
      }
    }
    {
      auto t = openParadoxTable(c.db);
      ASSERT_TRUE(t->capabilities().canDelete) << t->capabilities().reason;
      const auto& fields = t->fields();
      bool keyed = pxi::fs::exists(pxi::findNoCase(c.dir.dir.string(), stem + ".px"));
      int inserted = 0;
      for (int i = 0; i < 400; ++i) {
        std::vector<std::pair<int, Value>> v;
        for (size_t f = 0; f < fields.size(); ++f) {
          Value x = valueFor(fields[f], (i * 7919) % 1000 + int(f) * 1000);
          if (!x.isNull()) v.push_back({int(f), x});
        }
        try {
          t->insert(v);
          ++inserted;
        } catch (const DbError& e) {
          // Only a sort order the engine cannot reproduce may refuse them.
          ASSERT_NE(std::string(e.what()).find("sort order"), std::string::npos) << e.what();
          break;
        }
      }
      // Edits: an indexed field of every fifth record; the key of every ninth (moves it).
      std::vector<RecNo> all = t->naturalOrder();
      for (size_t k = 0; k < all.size(); k += 5) {
        RecNo r = all[k];
        int f = int(fields.size()) - 1;
        while (f > 0 && valueFor(fields[f], 0).isNull()) --f;
        std::vector<std::pair<int, Value>> ch = {{f, valueFor(fields[f], 5000 + int(k))}};
        if (keyed && k % 9 == 0 && !valueFor(fields[0], 0).isNull() && f != 0)
          ch.push_back({0, valueFor(fields[0], 7000 + int(k))});
        try {
          t->update(r, t->recordBytes(r), ch);
        } catch (const DbError& e) {
          ASSERT_NE(std::string(e.what()).find("sort order"), std::string::npos) << e.what();
        }
      }
      all = t->naturalOrder();
      std::vector<RecNo> gone;
      for (size_t k = 0; k < all.size(); k += 7) gone.push_back(all[k]);
      t->remove(gone);
      ASSERT_GT(inserted + int(gone.size()), 0);
    }
    // pxlib reads the table and each index; the indexes match the table.
    pxt::PxDump d = pxt::pxlibDump(c.db);
    auto t = openParadoxTable(c.db);
    EXPECT_EQ(d.records, long(t->liveCount()));
    MemStore ts = pxi::load(c.db);
    PxHeader th = readPxHeader(ts);
    for (size_t i = 0; i < before.size(); ++i) {
      SCOPED_TRACE(before[i].first);
      MemStore xs = pxi::load(before[i].first), ys = pxi::load(before[i].second);
      SecondaryIndex idx(xs, ys, th);
      if (!maintained[i]) {
        EXPECT_NE(idx.staleness(th, uint8_t(pxi::slurp(c.db)[0x2E])), "") << "reads as out of date";
        continue;
      }
      std::vector<std::string> expect = xRecordsOfTable(idx.def(), ts);
      EXPECT_EQ(idx.check(expect), "");
      EXPECT_EQ(idx.staleness(th, uint8_t(pxi::slurp(c.db)[0x2E])), "");
      pxt::PxDump xd = pxt::pxlibDump(before[i].first);
      EXPECT_EQ(xd.records, long(th.numRecords));
      // Every record is found through the index by its indexed fields.
      size_t missing = 0;
      for (const std::string& xr : expect) {
        std::vector<std::string> hits = idx.seek(std::string_view(xr).substr(0, idx.def().indexBytes));
        if (std::find(hits.begin(), hits.end(), xr) == hits.end()) ++missing;
      }
      EXPECT_EQ(missing, 0u);
    }
  }
}

}  // namespace
