// libFuzzer target over the Paradox writer: a hostile table that opens writable must take a
// delete, an edit and an insert (or refuse them) without crashing, and still open afterwards.
// Input: u32 length of the .DB, u32 length of the .MB, the .DB, the .MB, the rest as the .PX.
// The files live in the file layer's memory file system: no temporary files, no disk syncs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbengine/Error.h"
#include "dbengine/io/MemFs.h"
#include "dbengine/paradox/ParadoxTable.h"

namespace dbe {
std::shared_ptr<Table> openDbaseTable(const std::string& path) {
  throw DbError(path);
}
}  // namespace dbe

static const std::string kDir = "/fuzz";

static void put(dbe::io::MemFs& mem, const std::string& path, const uint8_t* data, size_t n) {
  if (n) mem.put(path, std::string(reinterpret_cast<const char*>(data), n));
}

static uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  size_t n = u32(data), m = u32(data + 4);
  data += 8;
  size -= 8;
  if (n > size) n = size;
  if (m > size - n) m = size - n;
  dbe::io::MemFs mem;
  dbe::io::ScopedFileSystem use(mem);
  mem.mkdir(kDir);
  std::string db = kDir + "/t.db";
  put(mem, db, data, n);
  put(mem, kDir + "/t.mb", data + n, m);
  put(mem, kDir + "/t.px", data + n + m, size - n - m);
  try {
    auto t = dbe::px::openParadox(db);
    dbe::Capabilities c = t->capabilities();
    std::vector<dbe::RecNo> order = t->naturalOrder();
    try {
      if (c.canDelete && !order.empty()) t->remove({order.front()});
    } catch (const dbe::DbError&) {
    }
    order = t->naturalOrder();
    try {
      if (!order.empty())
        for (size_t f = 0; f < t->fields().size(); ++f)
          if (f < c.canEditField.size() && c.canEditField[f]) {
            dbe::Value v = t->value(order.back(), int(f));
            t->update(order.back(), t->recordBytes(order.back()), {{int(f), v}});
          }
    } catch (const dbe::DbError&) {
    }
    try {
      if (c.canInsert) t->insert({{int(t->fields().size() - 1), dbe::Value::null()}});
    } catch (const dbe::DbError&) {
    }
    std::shared_ptr<dbe::Table> again;
    try {
      again = dbe::px::openParadox(db);
    } catch (const dbe::DbError& e) {
      // It opened before our changes: it must open after them.
      std::fprintf(stderr, "reopen failed: %s\n", e.what());
      std::abort();
    }
    for (dbe::RecNo r : again->naturalOrder())
      for (size_t f = 0; f < again->fields().size(); ++f) {
        try {
          again->value(r, int(f));
        } catch (const dbe::DbError&) {
        }
      }
  } catch (const dbe::DbError&) {
  }
  return 0;
}
