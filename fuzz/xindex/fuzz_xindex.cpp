// libFuzzer target over the index files. Input: byte 0 picks the format (NDX, NTX, MDX, CDX,
// IDX), the rest is the file. Every tag is walked, searched, checked and written into; damage
// must surface as DbError, never as a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dbengine/Error.h"
#include "dbengine/dbase/index/IndexFile.h"
#include "dbengine/dbase/index/Maintain.h"

using namespace dbe::xidx;

namespace {

// NAME C(20), CITY C(15), BORN D, AMOUNT N(10,2)
RecordLayout layout() {
  RecordLayout l;
  uint32_t off = 1;
  for (auto [name, type, len, dec] : {std::tuple{"NAME", 'C', 20u, 0u}, {"CITY", 'C', 15u, 0u},
                                      {"BORN", 'D', 8u, 0u}, {"AMOUNT", 'N', 10u, 2u}}) {
    FieldDesc f;
    f.name = name;
    f.type = type;
    f.length = len;
    f.decimals = dec;
    f.offset = off;
    off += len;
    l.fields.push_back(f);
  }
  l.recordLength = off;
  return l;
}

struct Rows : RecordSource {
  uint32_t count() const override { return 3; }
  std::string record(uint32_t r) const override {
    std::string s(54, ' ');
    s.replace(1, 5, r == 1 ? "Smith" : r == 2 ? "Jones" : "Adams");
    s.replace(36, 8, "20000229");
    s.replace(44, 10, "     -1.50");
    return s;
  }
};

}  // namespace

static volatile size_t g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  static const IndexFormat formats[] = {IndexFormat::Ndx, IndexFormat::Ntx, IndexFormat::Mdx, IndexFormat::Cdx,
                                        IndexFormat::Idx};
  IndexFormat f = formats[data[0] % 5];
  static const RecordLayout lay = layout();
  MemoryStore store(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  size_t sink = 0;
  try {
    auto file = IndexFile::open(f, store, "fuzz", lay);
    Rows rows;
    for (Tag* t : file->tags()) {
      size_t n = 0;
      try {
        t->walk([&](const Entry& e) {
          sink += e.recno;
          return ++n < 100000;
        });
        t->seek("M", true, [&](const Entry& e) {
          sink += e.key.size();
          return ++n < 200000;
        });
        sink += t->verifyTree().size() + size_t(t->depth());
        sink += checkTag(*t, rows, true).size();
        if (t->keyExpression() && t->forExpression()) {
          std::string r = rows.record(1);
          RecordRef ref{r, 4};
          applyToTag(*t, nullptr, ref, rows);
          t->remove(t->keyOf(ref), 4);
          rebuildTag(*t, rows);
          sink += t->verifyTree().size();
        }
      } catch (const dbe::DbError&) {
      }
    }
    file->touch();
  } catch (const dbe::DbError&) {
  }
  g_sink = sink;
  return 0;
}
