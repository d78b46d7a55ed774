/*
 * Lets tests compare what the engine reads from a dBASE table with what dbfread reads from the
 * same file. A test puts a table into a TempDir, runDump runs the Python script on it, parseDump
 * turns the tab-separated output into a Dump, and expectMatches walks the engine's table against
 * that. Single values go through sameValue, which knows how the dump writes each kind; sameAs
 * compares two engine values with each other.
 */
#pragma once
// Shared helpers of the dBASE tests: scratch folders, and the dumps of the independent reader
// (dbfread through dbf_dump.py) compared with what the engine reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbengine/Error.h"
#include "dbengine/Table.h"

namespace dbftest {

namespace fs = std::filesystem;

// Owns its folder: the destructor deletes it with everything inside, so pass the object by
// reference, as a copy would delete the same folder when it ends.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X characters with a unique suffix, so it needs a writable string
    // and not a constant.
    std::string tmpl = (fs::temp_directory_path() / "dbftest-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The overload with an error code reports failure without throwing, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// Returns the bytes unchanged, or an empty string if the file cannot be opened.
inline std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void writeFile(const std::string& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Copies a fixture table and its companions (same stem, any extension) into dir.
inline std::string copyTable(const std::string& src, const TempDir& dir) {
  // The stem drops only the last extension, so orders.dbf brings orders.dbt along but not
  // orders2.dbf.
  fs::path s(src);
  for (const auto& e : fs::directory_iterator(s.parent_path()))
    if (e.path().stem() == s.stem()) {
      // Throws if the target already exists, so the same table can be copied into a folder only
      // once.
      fs::copy_file(e.path(), dir.path / e.path().filename());
      // A copy can inherit a read-only mode from its fixture; the owner's write permission is
      // added so that tests can change the table.
      fs::permissions(dir.path / e.path().filename(), fs::perms::owner_write,
                      fs::perm_options::add);
    }
  return dir / s.filename().string();
}

// Turns each pair of digits into one byte, so "4170" becomes "Ap"; an odd digit at the end is
// ignored.
inline std::string fromHex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

struct Dump {
  std::vector<std::string> fieldNames;
  // Counts deleted records too; the live ones are this number less the size of the deleted list.
  uint32_t slots = 0;
  std::vector<uint32_t> deleted;
  // (slot, field) -> (kind, payload)
  std::map<std::pair<uint32_t, int>, std::pair<std::string, std::string>> values;
  int pydbfRecords = -1, pydbfDeleted = -1;  // python3-dbf's counts, when asked for
};

// The first part of a line selects its meaning: "val", 3, 1, "text", "4170" stores kind text and
// payload 4170 for slot 3, field 1. Lines with an unknown first part are skipped.
inline Dump parseDump(const std::string& text) {
  Dump d;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    std::stringstream ls(line);
    std::string p;
    while (std::getline(ls, p, '\t')) parts.push_back(p);
    // getline yields no empty part after a final tab, so an empty payload has to be added by hand.
    if (!line.empty() && line.back() == '\t') parts.push_back("");
    if (parts.empty()) continue;
    if (parts[0] == "fields" && parts.size() > 1) {
      // Entries are separated by commas, and anything from a colon onwards is cut off, leaving the
      // bare field name.
      std::stringstream fl(parts[1]);
      std::string f;
      while (std::getline(fl, f, ',')) d.fieldNames.push_back(f.substr(0, f.find(':')));
    } else if (parts[0] == "slots") {
      d.slots = uint32_t(std::stoul(parts[1]));
    } else if (parts[0] == "del") {
      d.deleted.push_back(uint32_t(std::stoul(parts[1])));
    } else if (parts[0] == "pydbf" && parts.size() >= 3) {
      d.pydbfRecords = std::stoi(parts[1]);
      d.pydbfDeleted = std::stoi(parts[2]);
    } else if (parts[0] == "val" && parts.size() >= 4) {
      d.values[{uint32_t(std::stoul(parts[1])), std::stoi(parts[2])}] = {
          parts[3], parts.size() > 4 ? parts[4] : ""};
    }
  }
  return d;
}

// Needs both the interpreter and the dbfread module, so that a test can find out before it calls
// runDump.
inline bool havePython() {
  return ::access("/usr/bin/python3", X_OK) == 0 &&
         std::system("/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1") == 0;
}

// dbfread's view of a table written by us.
inline Dump runDump(const std::string& table, const std::string& encoding, bool pydbf = false) {
  // The single quotes let the table's path contain spaces, but not a single quote. Error output is
  // joined to normal output so that a failed run can show its message.
  std::string cmd = std::string("/usr/bin/python3 ") + TABRIX_SOURCE_DIR +
                    "/tests/dbengine/dbf_dump.py '" + table + "' " + encoding +
                    (pydbf ? " --pydbf" : "") + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Called only after the output has been read to its end; it waits for the script and returns
    // its exit status.
    int rc = ::pclose(p);
    EXPECT_EQ(rc, 0) << out;
  }
  return parseDump(out);
}

inline std::string describe(const dbe::Value& v) {
  using K = dbe::Value::Kind;
  char b[96];
  switch (v.kind) {
    case K::Null:
      return "null";
    case K::Bool:
      return v.b ? "true" : "false";
    case K::Int:
      return "int " + std::to_string(v.i);
    case K::Double:
      // Seventeen significant digits are enough to keep any two different doubles apart in the
      // text.
      std::snprintf(b, sizeof b, "num %.17g", v.d);
      return b;
    case K::Text:
      return "text '" + v.text + "'";
    case K::Date:
      std::snprintf(b, sizeof b, "date %04d-%02d-%02d", v.date.year, v.date.month, v.date.day);
      return b;
    case K::DateTime:
      std::snprintf(b, sizeof b, "datetime %04d-%02d-%02d +%lldms", v.date.year, v.date.month,
                    v.date.day, (long long)v.i);
      return b;
    case K::Bytes:
      return "bytes(" + std::to_string(v.text.size()) + ")";
    default:
      return "?";
  }
}

// Same value, numbers compared by magnitude whatever their kind.
inline bool sameAs(const dbe::Value& a, const dbe::Value& b) {
  using K = dbe::Value::Kind;
  auto num = [](const dbe::Value& v) { return v.kind == K::Int ? double(v.i) : v.d; };
  bool an = a.kind == K::Int || a.kind == K::Double, bn = b.kind == K::Int || b.kind == K::Double;
  // The tolerance is relative above 1 and absolute below it: near 1000000 a difference of 0.001
  // passes, near zero only 0.000000001.
  if (an && bn) return std::fabs(num(a) - num(b)) <= 1e-9 * std::max(1.0, std::fabs(num(b)));
  return describe(a) == describe(b);
}

// Does the engine's value match what dbfread reported?
inline bool sameValue(const dbe::Value& v, const std::string& kind, const std::string& payload) {
  using K = dbe::Value::Kind;
  if (kind == "null") return v.kind == K::Null;
  if (kind == "bool") return v.kind == K::Bool && v.b == (payload == "T");
  if (kind == "int" || kind == "num") {
    double want = std::stod(payload);
    // A value that is not a number becomes NAN, and every comparison with that is false, so a
    // wrong kind fails here without a separate check.
    double got = v.kind == K::Int ? double(v.i) : v.kind == K::Double ? v.d : NAN;
    return std::fabs(got - want) <= 1e-9 * std::max(1.0, std::fabs(want));
  }
  // Text travels as hex, so tabs and line breaks inside a value cannot upset the dump's line
  // format.
  if (kind == "text") return v.kind == K::Text && v.text == fromHex(payload);
  if (kind == "bytes") return v.kind == K::Bytes && v.text == fromHex(payload);
  if (kind == "date") {
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", v.date.year, v.date.month, v.date.day);
    return v.kind == K::Date && payload == b;
  }
  if (kind == "datetime") {
    if (v.kind != K::DateTime) return false;
    char b[40];
    // Milliseconds since midnight: 45296789 gives 12 hours, 34 minutes, 56 seconds and 789
    // milliseconds, written as 12:34:56.789.
    long long ms = v.i;
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02lld:%02lld:%02lld.%03lld", v.date.year,
                  v.date.month, v.date.day, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return payload == b;
  }
  return false;
}

// Every slot, deletion flag and value of the table against the dump.
inline void expectMatches(const dbe::Table& t, const Dump& d) {
  // Fatal, because the loop below indexes the engine's fields by the dump's count. It leaves only
  // this helper; the calling test carries on.
  ASSERT_EQ(t.fields().size(), d.fieldNames.size());
  for (size_t f = 0; f < d.fieldNames.size(); ++f) EXPECT_EQ(t.fields()[f].name, d.fieldNames[f]);
  ASSERT_EQ(t.slotCount(), d.slots);
  for (uint32_t r = 0; r < d.slots; ++r) {
    bool dead = std::find(d.deleted.begin(), d.deleted.end(), r) != d.deleted.end();
    EXPECT_EQ(t.isLive(r), !dead) << "slot " << r;
  }
  EXPECT_EQ(t.liveCount(), d.slots - d.deleted.size());
  // Only the values listed in the dump are compared, each looked up in the engine by its slot and
  // field number.
  for (const auto& [key, kv] : d.values) {
    dbe::Value v = t.value(key.first, key.second);
    // dbfread does not read VFP null flags: it shows the blank bytes under a null.
    if (v.isNull() && t.fields()[size_t(key.second)].nullable) continue;
    EXPECT_TRUE(sameValue(v, kv.first, kv.second))
        << t.path() << " slot " << key.first << " field " << d.fieldNames[size_t(key.second)]
        << ": engine has " << describe(v) << ", dbfread has " << kv.first << " " << kv.second;
  }
}

}  // namespace dbftest
