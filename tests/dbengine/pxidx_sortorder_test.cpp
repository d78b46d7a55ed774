// Sort orders: which pairs of alpha keys are known to sort as their bytes, the refusal naming
// the order otherwise, every order named by a real table known, and the check guarding inserts
// into real indexes and tables.
#include <gtest/gtest.h>

#include "dbengine/paradox/PxCodec.h"
#include "dbengine/paradox/PxSecondary.h"
#include "dbengine/paradox/PxSortOrder.h"
#include "pxidx_helpers.h"

using namespace dbe;
using namespace dbe::px;

namespace {

TEST(PxSortOrder, PairsKnownToSortAsBytes) {
  struct Case { const char* order; std::string a, b; const char* refusal; };  // refusal null: safe
  const Case cases[] = {
      {"ascii", "aB", "Ab", nullptr},               // byte order is the order
      {"intl", "AB12", "AB13", nullptr},
      {"intl", "AB", "ABC", nullptr},               // a prefix sorts first everywhere
      {"intl", "AB", "AB-", "the character \"-\""},
      {"intl", "Kapaa", "Kauai", nullptr},          // same case at the first difference
      {"intl", "AC", "ab", "letters of different case"},
      {"intl", "Zeta", "alpha", "letters of different case"},
      {"intl", "9Z", "A1", nullptr},                // digits before letters everywhere
      {"intl", "A B", "AB", "the character \" \""},
      {"nordan40", "2007L\xC6RER", "2007LARS", "the character \"\\xC6\""},
      {"nordan40", "NORGE", "NORDEN", nullptr},
      {"nordan40", "AAB", "ABB", "the letter pair AA"},   // Danish aa is one letter
      {"czech", "CHATA", "CIHLA", "the letter pair CH"},
      {"czech", "CA", "CB", nullptr},
      {"SPANISH", "LLAMA", "LUZ", "the letter pair LL"},
      {"swedfin", "VB", "WA", "letters its language may sort as one"},
      {"swedfin", "VA", "VB", nullptr},
      {"ANSII850", "AB_C", "AB/C", "the character \"_\""},
      {"DBWINUS0", "CA", "CO", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.order) + ": " + c.a + " / " + c.b);
    const SortOrder* s = findSortOrder(c.order);
    ASSERT_TRUE(s);
    std::string why = englishText(alphaPairSafe(*s, c.a, c.b));
    std::string back = alphaPairSafe(*s, c.b, c.a);
    EXPECT_EQ(why.empty(), back.empty());  // either way round
    if (!c.refusal) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
      EXPECT_NE(why.find(std::string("'") + s->id + "'"), std::string::npos) << why;
    }
  }
  EXPECT_EQ(findSortOrder("ANSIINTL"), findSortOrder("ansiintl"));
  EXPECT_EQ(findSortOrder("klingon"), nullptr);
}

TEST(PxSortOrder, KeysDecidedByOtherFieldsOrUnknownOrders) {
  KeyOrder k{{{0, 4, false}, {4, 3, false}}, 7};
  std::vector<uint8_t> codes = {kLong, kAlpha};
  std::string a("\x80\x00\x00\x01" "ab\0", 7), b("\x80\x00\x00\x02" "AB\0", 7);
  auto u = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  EXPECT_EQ(keyPairSafe("intl", k, codes, u(a), u(b)), "");  // the number decides
  std::string c("\x80\x00\x00\x01" "AB\0", 7);
  EXPECT_NE(keyPairSafe("intl", k, codes, u(a), u(c)), "");
  EXPECT_NE(englishText(keyPairSafe("klingon", k, codes, u(a), u(c))).find("'klingon' is not known"), std::string::npos);
  EXPECT_TRUE(keyOrderIsBytes("intl", {kLong, kDate}));
  EXPECT_TRUE(keyOrderIsBytes("ascii", codes));
  EXPECT_FALSE(keyOrderIsBytes("intl", codes));
}

TEST(PxSortOrder, EveryRealSortOrderIsKnown) {
  PXI_NEED_REAL();
  for (const auto& e : pxi::fs::recursive_directory_iterator(TABRIX_REAL_FIXTURES)) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = char(std::tolower(uint8_t(c)));
    if (ext != ".db" && !(ext.size() == 4 && ext[1] == 'x')) continue;
    MemStore s = pxi::load(e.path().string());
    PxHeader h;
    try {
      h = readPxHeader(s);
    } catch (const DbError&) {
      continue;  // the encrypted tables
    }
    if (h.sortId.empty()) continue;  // level 3 headers end before it
    EXPECT_TRUE(findSortOrder(h.sortId)) << e.path() << ": " << h.sortId;
  }
}

// Neighbouring keys of real keyed tables: the ones the house rule allows inserts next to.
TEST(PxSortOrder, RealKeysUnderTheirOrders) {
  PXI_NEED_REAL();
  struct Case { const char* db; bool allSafe; };
  const Case cases[] = {
      {"python-pxlib/LAND.DB", true},           // nordan40, digits and capitals
      {"python-pxlib/KOMMENT.DB", false},       // nordan40 with Æ, Ø, Å
      {"paradoxReader/HERCULES.DB", true},      // ANSII850: '_' only where neighbours agree
      {"paradoxdriver/db/AREACODES.DB", true},  // DBWINUS0, area codes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    MemStore t = pxi::load(pxi::real(c.db));
    PxHeader h = readPxHeader(t);
    KeyOrder k;
    std::vector<uint8_t> codes;
    for (int i = 0; i < h.keyFields; ++i) {
      k.segs.push_back({k.length, h.widths[size_t(i)], false});
      k.length += h.widths[size_t(i)];
      codes.push_back(h.codes[size_t(i)]);
    }
    std::vector<std::string> recs = readChain(t, h);
    bool all = true;
    for (size_t i = 1; i < recs.size(); ++i)
      all &= keyPairSafe(h.sortId, k, codes, reinterpret_cast<const uint8_t*>(recs[i - 1].data()),
                         reinterpret_cast<const uint8_t*>(recs[i].data())).empty();
    EXPECT_EQ(all, c.allSafe);
  }
}

// The guard on a real secondary index with an alpha field under a non-ascii order.
TEST(PxSortOrder, GuardsInsertsIntoRealIndexes) {
  PXI_NEED_REAL();
  struct Case { const char* db; const char* x; const char* y; int field; const char* value; const char* refusal; };
  const Case cases[] = {
      {"paradoxdriver/db/AREACODES.DB", "paradoxdriver/db/AREACODES.XG0", "paradoxdriver/db/AREACODES.YG0", 1, "NY", nullptr},
      {"paradoxdriver/db/AREACODES.DB", "paradoxdriver/db/AREACODES.XG0", "paradoxdriver/db/AREACODES.YG0", 1, "Ny", "'DBWINUS0'"},
      {"paradoxdriver/db/CUSTOMER.DB", "paradoxdriver/db/CUSTOMER.X06", "paradoxdriver/db/CUSTOMER.Y06", 5, "Aptos", nullptr},
      {"paradoxdriver/db/CUSTOMER.DB", "paradoxdriver/db/CUSTOMER.X06", "paradoxdriver/db/CUSTOMER.Y06", 5, "aptos", "'ANSII850'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " <- " + c.value);
    MemStore t = pxi::load(pxi::real(c.db)), x = pxi::load(pxi::real(c.x)), y = pxi::load(pxi::real(c.y));
    PxHeader th = readPxHeader(t);
    SecondaryDef d = SecondaryIndex(x, y, th).def();
    std::string rec = readChain(t, th)[0];
    uint32_t off = 0;
    for (int f = 0; f < c.field; ++f) off += th.widths[size_t(f)];
    std::string v(c.value);
    v.resize(th.widths[size_t(c.field)], '\0');
    rec.replace(off, v.size(), v);
    std::string key(th.widths[0], '\0');  // a key no record has
    if (th.codes[0] == kAlpha)
      key.replace(0, 3, "999");
    else
      putInt(reinterpret_cast<uint8_t*>(&key[0]), int(th.widths[0]), 9999);
    rec.replace(0, key.size(), key);
    XChange ch{{}, xRecordOf(d, th, rec, {1, 0, 0})};
    auto guard = sortOrderGuard(d.sortId, d.order, d.codes);
    ASSERT_TRUE(bool(guard));
    if (!c.refusal) {
      SecondaryPlan p = planSecondary(x, y, th, {ch}, 1, guard);
      p.x.applyTo(x);
      p.y.applyTo(y);
      EXPECT_FALSE(SecondaryIndex(x, y, th).seek(v + key).empty());
    } else {
      try {
        planSecondary(x, y, th, {ch}, 1, guard);
        ADD_FAILURE() << "accepted";
      } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace
