// The commit journal on in-memory files. The input is a list of operations on the two files of
// a table (write, truncate, read back) followed by the call at which a failure is injected:
//  - reads through the Commit must match a plain model of the queued change;
//  - after commit() the files are the model, or, when it failed, exactly as before (also after
//    the recovery the next opener runs, when the failure left the journal behind);
// and the input is also planted as a journal beside the table: recovery must not crash, and
// touches nothing but the table's own files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbengine/io/Commit.h"
#include "dbengine/io/FaultFs.h"
#include "dbengine/io/MemFs.h"

using namespace dbe;
using namespace dbe::io;

namespace {

struct Input {
  const uint8_t* p;
  size_t n, at = 0;
  uint32_t get(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(at < n ? p[at++] : 0) << (8 * i);
    return v;
  }
  bool more() const { return at < n; }
};

#define check(ok)                                                  \
  do {                                                             \
    if (!(ok)) {                                                   \
      std::fprintf(stderr, "check failed at line %d\n", __LINE__); \
      std::abort();                                                \
    }                                                              \
  } while (0)

void applyModel(std::string& m, uint64_t off, const std::string& b) {
  if (b.empty()) return;  // as with pwrite: nothing written, no growth
  if (m.size() < off + b.size()) m.resize(off + b.size(), '\0');
  m.replace(off, b.size(), b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string original[2] = {std::string(3000, 'T'), std::string(700, 'M')};
  const char* names[2] = {"/d/t.dbf", "/d/t.dbt"};
  {
    MemFs mem;
    mem.put(names[0], original[0]);
    mem.put(names[1], original[1]);
    FaultFs ffs(mem);
    std::string model[2] = {original[0], original[1]};
    Input in{data, size};
    uint32_t failAt = in.get(1);
    bool committed = false, failed = false;
    {
      ScopedFileSystem scope(ffs);
      try {
        std::unique_ptr<File> f[2] = {fs().open(names[0], Mode::ReadWrite),
                                      fs().open(names[1], Mode::ReadWrite)};
        Commit c(names[0]);
        for (int ops = 0; in.more() && ops < 64; ++ops) {
          uint32_t op = in.get(1);
          int k = op & 1;
          uint64_t off = in.get(2) % 6000;
          uint32_t len = in.get(1) * ((op & 0x10) ? 37 : 1);
          switch ((op >> 1) & 3) {
            case 0:
            case 1: {
              std::string b(len, char(op));
              for (size_t i = 0; i < b.size(); ++i) b[i] = char(b[i] + i);
              c.write(*f[k], off, b);
              applyModel(model[k], off, b);
              break;
            }
            case 2:
              c.truncate(*f[k], off);
              model[k].resize(off, '\0');
              break;
            case 3: {
              check(c.size(*f[k]) == model[k].size());
              if (off + len <= model[k].size()) {
                std::string got(len, '\0');
                c.read(*f[k], off, got.data(), len);
                check(got == model[k].substr(off, len));
              }
              break;
            }
          }
        }
        if (failAt) ffs.failAt(failAt);
        c.commit();
        committed = true;
      } catch (const CommitBroken&) {
        failed = true;
      } catch (const DbError&) {
        failed = true;
      }
    }
    ffs.clearFaults();
    {
      ScopedFileSystem scope(mem);
      recoverIfHot(names[0]);
    }
    for (int k = 0; k < 2; ++k) {
      std::string now = *mem.get(names[k]);
      if (committed) check(now == model[k]);
      if (failed) check(now == original[k]);
    }
    check(!mem.get("/d/t.dbf-journal"));
  }
  // The input as a journal planted beside the table: as it is, and with a valid frame (magic,
  // version, length, checksum) so that the parser behind the checksum is reached: version 1
  // with FNV-1a, and version 4 with its word-wise checksum and bytes after its length.
  for (int framed = 0; framed < 3; ++framed) {
    std::string j(reinterpret_cast<const char*>(data), size);
    if (framed == 1) {
      if (j.size() < 32) break;
      std::memcpy(j.data(), "TBXJRNL1", 8);
      uint32_t version = 1;
      uint64_t total = j.size();
      std::memcpy(j.data() + 8, &version, 4);
      std::memcpy(j.data() + 16, &total, 8);
      uint64_t h = journalChecksum(version, reinterpret_cast<const uint8_t*>(j.data()), j.size() - 8);
      std::memcpy(j.data() + j.size() - 8, &h, 8);
    } else if (framed == 2) {
      if (j.size() < 32) break;
      std::memcpy(j.data(), "TBXJRNL1", 8);
      uint32_t version = 4;
      uint64_t total = std::max<uint64_t>(32, j.size() - j.size() / 8);
      std::memcpy(j.data() + 8, &version, 4);
      std::memcpy(j.data() + 16, &total, 8);
      const size_t n = size_t(total) - 8;
      uint64_t h = journalChecksum(version, reinterpret_cast<const uint8_t*>(j.data()), n);
      std::memcpy(j.data() + n, &h, 8);
    }
    MemFs mem;
    mem.put(names[0], original[0]);
    mem.put(names[1], original[1]);
    mem.put("/d/other.dbf", "other");
    mem.put("/d/t.dbf-journal", j);
    ScopedFileSystem scope(mem);
    try {
      recoverIfHot(names[0], false);
      recoverIfHot(names[0]);
    } catch (const DbError&) {
    }
    // Only a file the journal names beside the table may change, never grow past what it was.
    for (const std::string& p : mem.paths()) check(p.rfind("/d/", 0) == 0);
    for (int k = 0; k < 2; ++k)
      check(mem.get(names[k]) && mem.get(names[k])->size() <= original[k].size() + 0);
  }
  return 0;
}
