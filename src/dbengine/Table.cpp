#include "Table.h"

#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "EngineSettings.h"
#include "Error.h"
#include "io/File.h"
#include "io/Path.h"

namespace dbe {

std::vector<RecNo> Table::naturalOrder() const {
  // One pass over the records: the slot count bounds the result (a family's liveCount() may be
  // a pass of its own).
  std::vector<RecNo> out;
  out.reserve(slotCount());
  for (const RecordRun& run : runs()) {
    if (run.deletedFlag < 0) {
      for (uint32_t k = 0; k < run.count; ++k) out.push_back(run.first + k);
      continue;
    }
    const uint8_t* p = run.data + run.deletedFlag;
    for (uint32_t k = 0; k < run.count; ++k, p += run.stride)
      if (*p != '*') out.push_back(run.first + k);
  }
  if (out.size() < out.capacity() / 4 * 3) out.shrink_to_fit();
  return out;
}

using io::equalNoCase;

std::string findFileNoCase(const std::string& dir, const std::string& name) {
  return io::findFileNoCase(dir, name);
}

static std::string canonical(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return path;
  std::string s(r);
  std::free(r);
  return s;
}

static bool endsWithNoCase(const std::string& s, const char* ext) {
  std::string e(ext);
  return s.size() >= e.size() && equalNoCase(s.substr(s.size() - e.size()), e);
}

static std::map<std::string, std::shared_ptr<Table>>& pinned() {
  static std::map<std::string, std::shared_ptr<Table>> m;
  return m;
}

void registerTable(const std::string& path, std::shared_ptr<Table> t) {
  std::string key = canonical(path);
  if (t)
    pinned()[key] = std::move(t);
  else
    pinned().erase(key);
}

// ---- the registry ----
//
// openTable shares one object per file among its holders. When the last holder lets go, the
// table stays open for a short while (kKeepNs), a few at most (kKeepMax): a window closes its
// query and opens the next one on the same file, and mapping a big file again costs more than
// running most statements. A kept table that nobody holds is handed out again only when the
// file system shows its files unchanged since it was read and no write went through it since;
// otherwise it is dropped and the file read afresh.

namespace {

constexpr size_t kKeepMax = 4;
constexpr int64_t kKeepNs = 3'000'000'000;

int64_t nowNs() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t monoNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string dirOf(const std::string& path) { return io::dirName(path); }
std::string stemOf(const std::string& path) { return io::stem(path); }

}  // namespace

FileId FileId::of(const std::string& path) {
  FileId id;
  std::optional<io::Identity> st;
  try {
    st = io::fs().tryStat(path);
  } catch (const DbError&) {
  }
  if (!st) return id;
  id.exists = true;
  id.dev = st->dev;
  id.ino = st->ino;
  id.size = int64_t(st->size);
  id.mode = st->mode;
  id.mtime = st->mtimeNs;
  id.ctime = st->ctimeNs;
  return id;
}

// Files of the same name as the table, whatever the extension and letter case: memo, index,
// code page and key files the families look for.
static std::vector<std::pair<std::string, FileId>> companionsOf(const std::string& path) {
  std::vector<std::pair<std::string, FileId>> out;
  const std::string dir = dirOf(path), stem = stemOf(path);
  std::vector<std::string> names;
  try {
    names = io::fs().listDir(dir);
  } catch (const DbError&) {
    return out;
  }
  for (const std::string& name : names) {
    size_t d = name.find_last_of('.');
    if (d == std::string::npos || d == 0) continue;
    if (!equalNoCase(name.substr(0, d), stem)) continue;
    std::string full = io::join(dir, name);
    out.emplace_back(full, FileId::of(full));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

static bool settledAt(const FileId& id, int64_t taken) {
  return !id.exists || std::max(id.mtime, id.ctime) < taken - fileSettleTimeNs();
}

FilesStamp FilesStamp::of(const std::string& path) {
  FilesStamp s;
  s.taken = nowNs();
  s.dir = FileId::of(dirOf(path));
  s.table = FileId::of(path);
  s.companions = companionsOf(path);
  s.settled = s.table.exists && settledAt(s.table, s.taken);
  for (const auto& c : s.companions) s.settled = s.settled && settledAt(c.second, s.taken);
  s.dirSettled = settledAt(s.dir, s.taken);
  return s;
}

bool FilesStamp::unchanged(const std::string& path) {
  if (!settled) return false;
  if (!(FileId::of(path) == table)) return false;
  FileId d = FileId::of(dirOf(path));
  if (dirSettled && d == dir) {
    for (const auto& c : companions)
      if (!(FileId::of(c.first) == c.second)) return false;
    return true;
  }
  // Something was added, removed or renamed in the directory: the same companions still?
  if (companionsOf(path) != companions) return false;
  dir = d;
  dirSettled = settledAt(d, nowNs());
  return true;
}

namespace {

struct Kept {
  std::string key;
  std::shared_ptr<Table> table;
  FilesStamp stamp;
  uint64_t changes = 0;  // changeCount() when the stamp was taken
  int64_t idleSince = 0; // monotonic; 0 while held
};

std::vector<Kept>& kept() {
  // Never destroyed: a holder let go during exit must not find it gone.
  static auto* k = new std::vector<Kept>;
  return *k;
}

std::map<std::string, std::weak_ptr<Table>>& registry() {
  static auto* r = new std::map<std::string, std::weak_ptr<Table>>;
  return *r;
}

bool heldElsewhere(const Kept& k, long ownRefs) { return k.table.use_count() > ownRefs; }

}  // namespace

bool trimKeptTables(bool all) {
  auto& k = kept();
  const int64_t now = monoNs();
  for (size_t i = 0; i < k.size();) {
    if (heldElsewhere(k[i], 1)) {
      k[i].idleSince = 0;
    } else if (all || (k[i].idleSince && now - k[i].idleSince >= kKeepNs)) {
      k.erase(k.begin() + ptrdiff_t(i));
      continue;
    } else if (!k[i].idleSince) {
      k[i].idleSince = now;
    }
    ++i;
  }
  for (const Kept& e : k)
    if (e.idleSince) return true;
  return false;
}

size_t keptTableCount() { return kept().size(); }

void setFileSettleTimeForTesting(int64_t ns) { setFileSettleTimeNs(ns < 0 ? 2'500'000'000 : ns); }

std::shared_ptr<Table> openTable(const std::string& path) {
  std::optional<io::Identity> st;
  try {
    st = io::fs().tryStat(path);
  } catch (const DbError&) {
  }
  if (!st) throw DbError(Msg::FileNotFound, {path});
  if (S_ISDIR(st->mode)) throw DbError(Msg::DirectoryNotTable, {path});
  std::string key = canonical(path);
  // A table handed out again is first brought up to what its files hold: another program may
  // have changed them while this one held it.
  if (auto p = pinned().find(key); p != pinned().end()) {
    p->second->refresh();
    return p->second;
  }
  trimKeptTables(false);
  auto& keep = kept();
  auto k = std::find_if(keep.begin(), keep.end(), [&](const Kept& e) { return e.key == key; });
  auto it = registry().find(key);
  if (it != registry().end()) {
    // A broken object stays with its holders (each use tells them); a new one reads the files.
    auto t = it->second.lock();
    if (t && !t->broken()) {
      if (k == keep.end() || heldElsewhere(*k, 2)) {  // shared with its holders
        try {
          t->refresh();
          return t;
        } catch (const DbError&) {
          if (!t->broken()) throw;
        }
      } else if (k->table == t && k->changes == t->changeCount() && k->stamp.unchanged(path)) {
        k->idleSince = 0;
        std::rotate(keep.begin(), k, k + 1);
        return t;
      }
    }
  }
  // Not open, or kept but no longer what the files hold: read afresh.
  if (k != keep.end()) keep.erase(k);
  FilesStamp stamp = FilesStamp::of(path);
  std::shared_ptr<Table> t;
  if (endsWithNoCase(path, ".db"))
    t = openParadoxTable(path);
  else
    t = openDbaseTable(path);
  registry()[key] = t;
  if (io::onNetworkFileSystem(path)) return t;
  if (keep.size() >= kKeepMax) keep.pop_back();
  keep.insert(keep.begin(), Kept{key, t, std::move(stamp), t->changeCount(), 0});
  return t;
}

}  // namespace dbe
