#include "Table.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <map>

#include "Error.h"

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

static bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
  return true;
}

std::string findFileNoCase(const std::string& dir, const std::string& name) {
  std::string d = dir.empty() ? std::string(".") : dir;
  if (d.back() != '/') d.push_back('/');
  struct stat st;
  if (::stat((d + name).c_str(), &st) == 0) return d + name;
  DIR* h = ::opendir(d.c_str());
  if (!h) return {};
  std::string found;
  while (dirent* e = ::readdir(h)) {
    if (equalNoCase(e->d_name, name)) {
      found = d + e->d_name;
      break;
    }
  }
  ::closedir(h);
  return found;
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

std::shared_ptr<Table> openTable(const std::string& path) {
  static std::map<std::string, std::weak_ptr<Table>> registry;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw DbError(path + ": file not found");
  if (S_ISDIR(st.st_mode)) throw DbError(path + ": is a directory, not a table");
  std::string key = canonical(path);
  if (auto p = pinned().find(key); p != pinned().end()) return p->second;
  auto it = registry.find(key);
  if (it != registry.end()) {
    if (auto t = it->second.lock()) return t;
  }
  std::shared_ptr<Table> t;
  if (endsWithNoCase(path, ".db"))
    t = openParadoxTable(path);
  else
    t = openDbaseTable(path);
  registry[key] = t;
  return t;
}

}  // namespace dbe
