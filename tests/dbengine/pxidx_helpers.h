#pragma once
// Helpers of the Paradox index and validity tests: real fixtures, files as memory stores, and a
// table-backed answer to "does table T hold a record with these values".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dbengine/Table.h"
#include "dbengine/paradox/ParadoxTable.h"
#include "dbengine/paradox/PxStore.h"

namespace pxi {

namespace fs = std::filesystem;

inline std::string real(const std::string& rel) {
  return std::string(TABRIX_REAL_FIXTURES) + "/" + rel;
}
inline bool haveReal() {
  struct stat st;
  return ::stat(TABRIX_REAL_FIXTURES, &st) == 0;
}
#define PXI_NEED_REAL() \
  if (!pxi::haveReal()) GTEST_SKIP() << "no real fixtures here"

inline std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
inline void spit(const std::string& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}
inline dbe::px::MemStore load(const std::string& p) { return dbe::px::MemStore(p, slurp(p)); }

// The file in `dir` whose name equals `name` ignoring letter case ("" when none).
inline std::string findNoCase(const std::string& dir, const std::string& name) {
  auto low = [](std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
  };
  for (const auto& e : fs::directory_iterator(dir))
    if (low(e.path().filename().string()) == low(name)) return e.path().string();
  return {};
}

inline std::shared_ptr<dbe::Table> openRO(const std::string& path) {
  dbe::px::OpenOptions o;
  o.forceReadOnly = true;
  return dbe::px::openParadox(path, o);
}

inline bool sameValue(const dbe::Value& a, const dbe::Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case dbe::Value::Kind::Null: return true;
    case dbe::Value::Kind::Int: return a.i == b.i;
    case dbe::Value::Kind::Double: return a.d == b.d;
    case dbe::Value::Kind::Bool: return a.b == b.b;
    case dbe::Value::Kind::Date: return a.date == b.date;
    default: return a.text == b.text && a.i == b.i;
  }
}

// Scans table `name` (found beside `dir`) for a record with these values in `fields`.
inline bool tableHas(const std::string& dir, const std::string& name, const std::vector<int>& fields,
                     const std::vector<dbe::Value>& values) {
  std::string p = findNoCase(dir, name);
  if (p.empty()) throw std::runtime_error("no table " + name + " in " + dir);
  auto t = openRO(p);
  for (dbe::RecNo r : t->naturalOrder()) {
    bool all = true;
    for (size_t i = 0; i < fields.size() && all; ++i) all = sameValue(t->value(r, fields[i]), values[i]);
    if (all) return true;
  }
  return false;
}

}  // namespace pxi
