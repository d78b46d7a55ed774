/*
 * Turns one table into text twice, through the engine and through the separate px_tool process, so
 * that a test can compare the two row by row. engineDump joins the results of dumpValue into rows;
 * pxlibDump runs the tool and gives its output to parseDump, which rewrites known differences.
 * sameRow then takes one row from each side and forgives what still differs for certain field
 * types. The files worked on are copies in a TempDir, whose destructor deletes them, so it must
 * outlive the use of its paths.
 */
#pragma once
// Shared helpers of the Paradox tests: temp copies of fixtures, dumps in px_tool's format, and
// running px_tool (pxlib) on a table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dbengine/Table.h"
#include "dbengine/Value.h"
#include "dbengine/paradox/ParadoxTable.h"

namespace pxt {

namespace fs = std::filesystem;

inline std::string fixture(const std::string& name) {
  return std::string(TABRIX_FIXTURES) + "/paradox/" + name;
}

// A path that cannot be opened comes back as an empty string, not as an error.
inline std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
inline void writeFile(const std::string& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// A fresh directory holding copies of the named fixture files.
struct TempDir {
  fs::path dir;
  TempDir() {
    // The process id keeps parallel test processes apart, and this counter keeps apart several
    // directories within one process.
    static int n = 0;
    dir = fs::temp_directory_path() /
          ("tabrix_px_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
    // A killed run may have left a directory under the same process id; its files must not mix
    // with the new copies.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempDir() { fs::remove_all(dir); }
  std::string copy(const std::string& src, const std::string& as = {}) {
    fs::path to = dir / (as.empty() ? fs::path(src).filename().string() : as);
    fs::copy_file(src, to, fs::copy_options::overwrite_existing);
    // Sources may be read-only; a copy is the user's own, writable file.
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
    return to.string();
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

inline std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string o;
  // Unsigned, because a byte such as 0xE9 in a signed char would shift to a negative index; here
  // it gives "e9".
  for (unsigned char c : s) {
    o.push_back(d[c >> 4]);
    o.push_back(d[c & 15]);
  }
  return o;
}

// One line per record, as px_tool prints it. Types pxlib 0.6.8 misreads (BCD, bytes) print "-".
inline std::string dumpValue(const dbe::Table& t, dbe::RecNo r, int f) {
  const dbe::FieldDef& fd = t.fields()[f];
  if (fd.nativeType == '#' || fd.nativeType == 'Y') return "-";
  dbe::Value v = t.value(r, f);
  if (v.isNull()) return "NULL";
  char buf[64];
  switch (v.kind) {
    case dbe::Value::Kind::Text: {
      std::string bytes;
      // Back to the table's own code page, so that the hex shows stored bytes and not the engine's
      // text encoding.
      t.codePage().encode(v.text, bytes);
      return hex(bytes);
    }
    case dbe::Value::Kind::Bytes: return hex(v.text);
    case dbe::Value::Kind::Bool: return v.b ? "1" : "0";
    case dbe::Value::Kind::Int: return std::to_string(v.i);
    case dbe::Value::Kind::Time: return std::to_string(v.i);
    // Julian day 1721426 prints as 1.
    case dbe::Value::Kind::Date: return std::to_string(dbe::toJulianDay(v.date) - 1721425);
    case dbe::Value::Kind::DateTime:
      std::snprintf(buf, sizeof buf, "%.17g",
                    double((dbe::toJulianDay(v.date) - 1721425) * 86400000LL + v.i));
      return buf;
    case dbe::Value::Kind::Double:
      std::snprintf(buf, sizeof buf, "%.17g", v.d);
      return buf;
    default: return "?";
  }
}

inline std::vector<std::string> engineDump(const dbe::Table& t) {
  std::vector<std::string> out;
  for (dbe::RecNo r : t.naturalOrder()) {
    std::string line;
    for (size_t f = 0; f < t.fields().size(); ++f) {
      // Text and bytes are printed as hex, so a '|' inside a value cannot be mistaken for this
      // separator.
      if (f) line += '|';
      line += dumpValue(t, r, int(f));
    }
    out.push_back(line);
  }
  return out;
}

// pxlib's dump, normalised to engineDump's conventions: its blank long integers read as the
// most negative value, and it misreads BCD and bytes fields. Unreadable records stay as such.
struct PxDump {
  // Stays -1 when the output has no "records" line, which tells a failed dump from an empty table.
  long records = -1;
  std::vector<std::string> fields;  // "name type len"
  std::vector<std::string> rows;
};
inline PxDump parseDump(const std::string& text) {
  PxDump d;
  std::istringstream in(text);
  std::string line;
  std::vector<int> types;
  while (std::getline(in, line)) {
    if (line.rfind("records ", 0) == 0) {
      d.records = std::stol(line.substr(8));
    } else if (line.rfind("field ", 0) == 0) {
      d.fields.push_back(line.substr(6));
      std::istringstream fs_(line.substr(6));
      std::string name, tok;
      std::vector<std::string> toks;
      while (fs_ >> tok) toks.push_back(tok);
      // Counted from the end because a name may hold spaces: "Last Name 1 20" has four tokens, and
      // the type is the third. Rows rely on these types, so field lines must come before them.
      types.push_back(std::stoi(toks[toks.size() - 2]));
    } else if (line.find(" unreadable") != std::string::npos) {
      d.rows.push_back("unreadable");
    } else {
      std::string row;
      size_t start = 0;
      for (size_t f = 0; f < types.size(); ++f) {
        size_t bar = line.find('|', start);
        std::string v = line.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        // After the last bar the start moves to the end of the line, so missing fields become
        // empty: "5|ab" with three types gives "5|ab|".
        start = bar == std::string::npos ? line.size() : bar + 1;
        if (types[f] == 0x17 || types[f] == 0x18) v = "-";
        if (v == "-2147483648" && (types[f] == 2 || types[f] == 4 || types[f] == 0x14 || types[f] == 0x16))
          v = "NULL";
        if (f) row += '|';
        row += v;
      }
      d.rows.push_back(row);
    }
  }
  return d;
}

// Keeps empty parts, so n bars give n + 1 values: "a||b" gives three, and an empty string gives
// one.
inline std::vector<std::string> splitBars(const std::string& s) {
  std::vector<std::string> v;
  size_t start = 0;
  while (true) {
    size_t b = s.find('|', start);
    v.push_back(s.substr(start, b == std::string::npos ? std::string::npos : b - start));
    if (b == std::string::npos) return v;
    start = b + 1;
  }
}

// Compares one of our dump rows with pxlib's; fields: "name type len" lines of the dump.
inline bool sameRow(const std::string& ours, const std::string& theirs,
                    const std::vector<std::string>& fields) {
  std::vector<std::string> a = splitBars(ours), b = splitBars(theirs);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    std::istringstream in(i < fields.size() ? fields[i] : std::string());
    std::vector<std::string> toks;
    std::string tok;
    while (in >> tok) toks.push_back(tok);
    // A value without a field line gets type 0, which no exception below covers, so it must match
    // exactly.
    int type = toks.size() >= 2 ? std::stoi(toks[toks.size() - 2]) : 0;
    bool dbl = type == 5 || type == 6 || type == 0x15;
    // One way only: our NULL may face pxlib's 0, but our 0 against its NULL is a mismatch.
    if (dbl && a[i] == "NULL" && b[i] == "0") continue;
    // Without the .MB (see make_paradox_fixtures.sh) pxlib gives blobs that live there as "".
    if (type >= 0x0C && type <= 0x10 && b[i].empty()) continue;
    return false;
  }
  return true;
}

inline std::string pxTool() { return std::string(TABRIX_BINARY_DIR) + "/tests/dbengine/px_tool"; }

// Returns the tool's exit code, or -1 if it could not be started or was ended by a signal. The
// arguments pass through a shell, so callers quote their paths.
inline int runTool(const std::string& args, std::string* out = nullptr) {
  std::string cmd = pxTool() + " " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
  // Closed only after reading to the end, since a tool still writing could block on a full pipe or
  // lose its reader.
  int rc = ::pclose(p);
  if (out) *out = s;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline PxDump pxlibDump(const std::string& db) {
  std::string out;
  runTool("dump '" + db + "'", &out);
  return parseDump(out);
}

}  // namespace pxt
