// libFuzzer target over the DBF reader and its memo readers. Input layout:
//   byte 0: memo file kind (0 none, 1 .DBT, 2 .FPT), bytes 1-4: LE length of the table image,
//   then the table image, then the memo image.
// Every value of every record is read; damage must surface as DbError, never as a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dbengine/Error.h"
#include "dbengine/Table.h"
#include "dbengine/dbase/DbfTable.h"

namespace dbe {
// Table.cpp's registry names the Paradox family; this target has none.
std::shared_ptr<Table> openParadoxTable(const std::string& path) {
  throw DbError(path + ": no Paradox here");
}
}  // namespace dbe

static volatile size_t g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  char kind = data[0] % 3 == 1 ? 'D' : data[0] % 3 == 2 ? 'F' : 0;
  size_t n = size_t(data[1]) | size_t(data[2]) << 8 | size_t(data[3]) << 16 | size_t(data[4]) << 24;
  size_t rest = size - 5;
  if (n > rest) n = rest;
  std::string_view dbf(reinterpret_cast<const char*>(data + 5), n);
  std::string_view memo(reinterpret_cast<const char*>(data + 5 + n), rest - n);
  try {
    auto t = dbe::dbf::openDbfBuffer("fuzz.dbf", dbf, memo, kind);
    size_t sink = t->liveCount() + t->naturalOrder().size();
    for (const auto& run : t->runs()) sink += run.data[uint64_t(run.count - 1) * run.stride];
    uint32_t rows = t->slotCount() < 2000 ? t->slotCount() : 2000;
    for (dbe::RecNo r = 0; r < rows; ++r) {
      sink += t->recordBytes(r).size();
      for (int f = 0; f < int(t->fields().size()); ++f) {
        try {
          dbe::Value v = t->value(r, f);
          sink += v.text.size();
        } catch (const dbe::DbError&) {
        }
      }
    }
    g_sink = sink;
  } catch (const dbe::DbError&) {
  }
  return 0;
}
