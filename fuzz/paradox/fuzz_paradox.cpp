// libFuzzer target over the Paradox readers. Input: a little-endian u32 length n, then n bytes
// of .DB file and the rest as its .MB file. The table is opened read-only and every value of
// every record is read; engine errors are the expected outcome for most inputs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzTempDir.h"
#include "dbengine/Error.h"
#include "dbengine/paradox/ParadoxTable.h"

namespace dbe {
// The fuzzer links the engine's shared sources but not the dBASE family.
std::shared_ptr<Table> openDbaseTable(const std::string& path) { throw DbError(path); }
}  // namespace dbe

static const std::string& dir() { return fuzzTempDir("fuzz_paradox"); }

static void put(const std::string& path, const uint8_t* data, size_t n) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  while (n) {
    ssize_t w = ::write(fd, data, n);
    if (w <= 0) std::abort();
    data += w;
    n -= size_t(w);
  }
  ::close(fd);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t n = size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16 | size_t(data[3]) << 24;
  data += 4;
  size -= 4;
  if (n > size) n = size;
  std::string db = dir() + "/t.db", mb = dir() + "/t.mb";
  put(db, data, n);
  if (size > n)
    put(mb, data + n, size - n);
  else
    ::unlink(mb.c_str());
  try {
    dbe::px::OpenOptions o;
    o.forceReadOnly = true;
    auto t = dbe::px::openParadox(db, o);
    for (const dbe::RecordRun& run : t->runs()) (void)run;
    for (dbe::RecNo r : t->naturalOrder())
      for (size_t f = 0; f < t->fields().size(); ++f) {
        try {
          t->value(r, int(f));
        } catch (const dbe::DbError&) {
        }
      }
    (void)t->capabilities();
  } catch (const dbe::DbError&) {
  }
  return 0;
}
