// libFuzzer target over the Paradox index and validity code, all in memory. Input: one mode
// byte, then files as (little-endian u32 length, bytes):
//   0: a .VAL — read it, match its pictures, check a record against it;
//   1: a table, its X file and its Y file — read, seek, check, plan an insert and a rebuild;
//   2: a keyed table and its .PX — check, then insert and remove a record through the tree.
// Engine errors are the expected outcome for most inputs; crashes and hangs are the faults.
// Seeds (corpus/): keyed-px and keyalpha-px pack this project's pxlib-written fixtures;
// customer-pair packs CUSTOMER.DB/.X06/.Y06 of teverett/paradoxReader (BSD-3-Clause); val is a
// validity file made in code.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/Error.h"
#include "dbengine/Table.h"
#include "dbengine/paradox/PxCodec.h"
#include "dbengine/paradox/PxPrimaryUpkeep.h"
#include "dbengine/paradox/PxSecondary.h"
#include "dbengine/paradox/PxSortOrder.h"
#include "dbengine/paradox/PxVal.h"

namespace dbe {
std::shared_ptr<Table> openDbaseTable(const std::string& path) { throw DbError(path); }
}  // namespace dbe

using namespace dbe;
using namespace dbe::px;

static std::vector<std::string> split(const uint8_t* d, size_t n) {
  std::vector<std::string> out;
  while (n >= 4 && out.size() < 3) {
    size_t len = size_t(d[0]) | size_t(d[1]) << 8 | size_t(d[2]) << 16 | size_t(d[3]) << 24;
    d += 4;
    n -= 4;
    if (len > n) len = n;
    out.emplace_back(reinterpret_cast<const char*>(d), len);
    d += len;
    n -= len;
  }
  return out;
}

static void val(const std::string& b) {
  MemStore s("t.val", b);
  ValFile v = readVal(s);
  std::vector<PxField> fields;
  for (const ValCheck& k : v.checks) {
    if (size_t(k.field) >= fields.size()) fields.resize(size_t(k.field) + 1, {"f", kAlpha, 10, 0});
    fields[size_t(k.field)] = {k.name, k.code, widthOf(k.code, k.size), k.code == kBcd ? k.size : 0u};
  }
  for (const ValCheck& k : v.checks)
    if (!k.picture.empty()) {
      try {
        matchPicture(k.picture, "Ab-12 x");
      } catch (const DbError&) {
      }
    }
  std::vector<Value> rec(fields.size(), Value::string("1"));
  for (size_t i = 0; i < rec.size(); i += 2) rec[i] = Value::integer(7);
  try {
    fillDefaults(v, fields, defaultCodePage(), rec);
    checkRecord(v, fields, defaultCodePage(), rec, ValOp::Insert, nullptr,
                [](const std::string&, const Value&) { return true; },
                [](const std::string&, const std::vector<int>&, const std::vector<Value>&) { return false; });
  } catch (const DbError&) {
  }
}

static void secondary(const std::string& tb, const std::string& xb, const std::string& yb) {
  MemStore t("t.db", tb), x("t.x02", xb), y("t.y02", yb);
  PxHeader th = readPxHeader(t);
  SecondaryIndex idx(x, y, th);
  idx.list();
  idx.seek(std::string(2, '\x80'));
  std::vector<std::string> recs = xRecordsOfTable(idx.def(), t);
  (void)idx.check(recs);
  (void)idx.staleness(th, 1);
  if (!recs.empty()) {
    std::string r = recs[0];
    r[0] = char(r[0] ^ 0x55);
    auto guard = sortOrderGuard(idx.def().sortId, idx.def().order, idx.def().codes);
    try {
      planSecondary(x, y, th, {{{}, r}, {recs.back(), {}}}, 2, guard);
    } catch (const DbError&) {
    }
  }
  planSecondaryRebuild(x, y, t, 3);
}

static void primary(const std::string& tb, const std::string& pb) {
  MemStore t("t.db", tb), p("t.px", pb);
  (void)checkPrimaryIndex(p, t);
  PxHeader th = readPxHeader(t);
  uint32_t keyLen = 0;
  for (int i = 0; i < th.keyFields; ++i) keyLen += th.widths[size_t(i)];
  std::vector<std::string> recs = readChain(t, th);
  PlanningStore ts(t), ps(p);
  IndexTree tree(ps, KeyOrder{});
  KeyedFile f(ts, tree, KeyOrder::bytes(keyLen));
  if (!recs.empty()) {
    std::string r = recs[recs.size() / 2];
    r[keyLen - 1] = char(r[keyLen - 1] ^ 1);
    try {
      f.insert(r);
    } catch (const DbError&) {
    }
    f.remove(recs[0].substr(0, keyLen));
  }
  f.finish(-1);
  tree.finish(1);
  planPrimaryRebuild(p, t, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  std::vector<std::string> f = split(data + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case 0:
        if (f.size() >= 1) val(f[0]);
        break;
      case 1:
        if (f.size() >= 3) secondary(f[0], f[1], f[2]);
        break;
      case 2:
        if (f.size() >= 2) primary(f[0], f[1]);
        break;
    }
  } catch (const DbError&) {
  }
  return 0;
}
