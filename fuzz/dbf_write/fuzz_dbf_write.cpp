// libFuzzer target over the DBF writer, on in-memory files. Input layout as fuzz_dbf's:
//   byte 0: memo file kind (0 none, 1 .DBT, 2 .FPT) and, in its upper bits, writes to leave out
//   (0x10 the edit, 0x20 the insert, 0x40 the delete);
//   bytes 1-4: LE length of the table image, then the table image, then the memo image.
// Whatever a hostile table holds, each write either works or throws DbError, and the table then
// reopens with every value readable or a DbError for it, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dbengine/Error.h"
#include "dbengine/Table.h"
#include "dbengine/dbase/DbfTable.h"
#include "dbengine/io/MemFs.h"

namespace dbe {
// Table.cpp's registry names the Paradox family; this target has none.
std::shared_ptr<Table> openParadoxTable(const std::string& path) {
  throw DbError(path + ": no Paradox here");
}
}  // namespace dbe

static volatile size_t g_sink;

// The in-memory files, with their folder taking new files (the commit's journal goes there).
class Folder : public dbe::io::FileSystem {
 public:
  dbe::io::MemFs mem;
  std::unique_ptr<dbe::io::File> open(const std::string& p, dbe::io::Mode m, bool links) override {
    return mem.open(p, m, links);
  }
  std::unique_ptr<dbe::io::File> create(const std::string& p) override { return mem.create(p); }
  void rename(const std::string& a, const std::string& b) override { mem.rename(a, b); }
  void remove(const std::string& p) override { mem.remove(p); }
  void syncDir(const std::string& d) override { mem.syncDir(d); }
  dbe::io::Identity stat(const std::string& p) override { return mem.stat(p); }
  std::optional<dbe::io::Identity> tryStat(const std::string& p) override { return mem.tryStat(p); }
  std::vector<std::string> listDir(const std::string& d) override { return mem.listDir(d); }
  bool writable(const std::string& p) override { return p == "/t" || mem.writable(p); }
};

static void readAll(dbe::Table& t) {
  size_t sink = t.liveCount();
  uint32_t rows = t.slotCount() < 500 ? t.slotCount() : 500;
  for (dbe::RecNo r = 0; r < rows; ++r)
    for (int f = 0; f < int(t.fields().size()); ++f) {
      try {
        sink += t.value(r, f).text.size();
      } catch (const dbe::DbError&) {
      }
    }
  g_sink = sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t ops = data[0];
  const char* memoName = ops % 3 == 1 ? "/t/fuzz.dbt" : ops % 3 == 2 ? "/t/fuzz.fpt" : nullptr;
  size_t n = size_t(data[1]) | size_t(data[2]) << 8 | size_t(data[3]) << 16 | size_t(data[4]) << 24;
  size_t rest = size - 5;
  if (n > rest) n = rest;
  Folder folder;
  dbe::io::MemFs& mem = folder.mem;
  mem.mkdir("/t");
  mem.put("/t/fuzz.dbf", std::string(reinterpret_cast<const char*>(data + 5), n));
  if (memoName)
    mem.put(memoName, std::string(reinterpret_cast<const char*>(data + 5 + n), rest - n));
  dbe::io::ScopedFileSystem use(folder);
  try {
    auto t = dbe::dbf::openDbf("/t/fuzz.dbf");
    const auto& fields = t->fields();
    std::vector<std::pair<int, dbe::Value>> values;
    for (int f = 0; f < int(fields.size()); ++f) {
      using T = dbe::FieldType;
      switch (fields[size_t(f)].type) {
        case T::String:
        case T::Memo:
          values.push_back({f, dbe::Value::string(std::string(f % 7, 'x'))});
          break;
        case T::Float:
        case T::Integer:
        case T::Currency:
          values.push_back({f, dbe::Value::integer(f)});
          break;
        case T::Boolean:
          values.push_back({f, dbe::Value::boolean(true)});
          break;
        case T::Date:
          values.push_back({f, dbe::Value::ofDate({2001, 2, 3})});
          break;
        default:
          break;
      }
    }
    auto attempt = [&](auto&& write) {
      try {
        write();
      } catch (const dbe::DbError&) {
      }
    };
    const dbe::Capabilities caps = t->capabilities();
    if (!(ops & 0x10) && t->slotCount() > 0 && t->isLive(0)) {
      std::vector<std::pair<int, dbe::Value>> edits;
      for (auto& [f, v] : values)
        if (caps.canEditField[size_t(f)]) edits.push_back({f, v});
      attempt([&] { t->update(0, t->recordBytes(0), edits); });
    }
    if (!(ops & 0x20)) attempt([&] { t->insert(values); });
    if (!(ops & 0x40) && t->slotCount() > 0) {
      std::vector<dbe::RecNo> list;
      for (dbe::RecNo r = 0; r < t->slotCount() && r < 50; r += 3)
        if (t->isLive(r)) list.push_back(r);
      attempt([&] { t->remove(list); });
    }
    readAll(*t);
    t.reset();
    auto again = dbe::dbf::openDbf("/t/fuzz.dbf");
    readAll(*again);
    if (mem.get("/t/fuzz.dbf-journal")) __builtin_trap();  // a finished write leaves no journal
  } catch (const dbe::DbError&) {
  }
  return 0;
}
