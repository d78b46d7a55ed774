/*
 * Reads the fixtures and turns both sides of a comparison into the same text. A table goes from
 * raw bytes to a Dbf, whose layout is handed to the index code and whose records are the source
 * that keys are checked against; long names have to be in that layout before an index file is
 * opened with it. expectTagMatches walks a tag, writes its keys as text and sets them beside the
 * entries of a JSON list. Operation scripts become Op values, and setField writes one script value
 * into a raw record.
 */
#pragma once
// Shared by the index tests: a small independent reading of .DBF tables, the expected key
// lists of ../shared/fixtures-index, and the operation scripts that go with them.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbengine/CodePage.h"
#include "dbengine/dbase/index/IndexFile.h"
#include "dbengine/dbase/index/Maintain.h"

namespace xitest {

namespace fs = std::filesystem;
using namespace dbe::xidx;

inline std::string fixtureIndexDir() {
  return (fs::path(TABRIX_REAL_FIXTURES).parent_path() / "fixtures-index").string();
}
inline std::string realDir() { return TABRIX_REAL_FIXTURES; }

inline std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string hex(std::string_view s) {
  static const char* d = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : s) {
    o += d[c >> 4];
    o += d[c & 15];
  }
  return o;
}

// A table read straight from its bytes: layout, records (deletion flag first), code page.
struct Dbf : RecordSource {
  RecordLayout layout;
  std::vector<std::string> records;
  int codePage = 1252;
  uint32_t count() const override { return uint32_t(records.size()); }
  // Record numbers start at 1, and at() throws for 0 as well as for a number past the end.
  std::string record(uint32_t recno) const override { return records.at(recno - 1); }
  RecordRef ref(uint32_t recno) const { return RecordRef{records.at(recno - 1), recno}; }
};

inline Dbf readDbf(const std::string& path) {
  std::string b = slurp(path);
  Dbf t;
  if (b.size() < 32) return t;
  auto u16 = [&](size_t o) { return uint32_t(uint8_t(b[o]) | (uint8_t(b[o + 1]) << 8)); };
  auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
  uint32_t n = u32(4), hlen = u16(8), rlen = u16(10);
  uint8_t ldid = uint8_t(b[29]);
  t.codePage = ldid == 0x02 ? 850 : ldid == 0x01 ? 437 : 1252;
  uint32_t off = 1;
  // Descriptors are 32 bytes each and end at a carriage return; the header length bounds the loop
  // when that byte is missing.
  for (size_t p = 32; p + 32 <= hlen && b[p] != '\r'; p += 32) {
    FieldDesc f;
    std::string name = b.substr(p, 11);
    name.resize(name.find('\0') == std::string::npos ? 11 : name.find('\0'));
    f.name = name;
    f.type = b[p + 11];
    f.length = uint8_t(b[p + 16]);
    f.decimals = uint8_t(b[p + 17]);
    // A long C field keeps the high byte of its length in the decimals byte: length 44 with
    // decimals 1 is 300. This has to come before off is advanced, or the later fields would start
    // too early.
    if (f.type == 'C') f.length += f.decimals * 256, f.decimals = 0;
    f.offset = off;
    off += f.length;
    t.layout.fields.push_back(f);
  }
  t.layout.recordLength = rlen;
  // VFP: nullable fields take bits of _NullFlags in field order
  int bit = 0;
  // Walks the descriptors again in step with the fields. Bits go to nullable fields alone: if the
  // first and third of three fields are nullable, they get bits 0 and 1.
  for (size_t p = 32, i = 0; i < t.layout.fields.size(); p += 32, ++i) {
    uint8_t flags = uint8_t(b[p + 18]);
    FieldDesc& f = t.layout.fields[i];
    if (f.type == '0') t.layout.nullFlagsField = int(i);
    else if (flags & 0x02) f.nullBit = bit++;
  }
  // Stops at the record count or at the last whole record in the file, whichever comes first, so a
  // cut-off file gives fewer records and no partial one.
  for (uint32_t i = 0; i < n && hlen + size_t(i + 1) * rlen <= b.size(); ++i)
    t.records.push_back(b.substr(hlen + size_t(i) * rlen, rlen));
  return t;
}

// Long field names from a VFP database container named in the table's backlink, as the caller
// of the index code supplies them. False when the table names a container that is not there.
inline bool applyDbcNames(Dbf& t, const std::string& tablePath) {
  std::string b = slurp(tablePath);
  // Only version bytes 0x30 to 0x3F are taken to have a backlink; for other tables no name is
  // missing, hence true.
  if (b.size() < 32 || (uint8_t(b[0]) & 0xF0) != 0x30) return true;
  uint32_t hlen = uint32_t(uint8_t(b[8]) | (uint8_t(b[9]) << 8));
  if (hlen < 263) return true;
  // The backlink is the last 263 bytes of the header, ended by a zero byte; in a 552-byte header
  // it begins at 289.
  std::string link = b.substr(hlen - 263, 263);
  link.resize(link.find('\0') == std::string::npos ? link.size() : link.find('\0'));
  if (link.empty()) return true;
  fs::path dir = fs::path(tablePath).parent_path();
  fs::path dbc;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string a = e.path().filename().string(), c = link;
    for (char& x : a) x = char(std::tolower(uint8_t(x)));
    for (char& x : c) x = char(std::tolower(uint8_t(x)));
    // Case is ignored on both sides, because the name stored in the table may be spelt differently
    // from the file on disk.
    if (a == c) dbc = e.path();
  }
  if (dbc.empty()) return false;
  Dbf d = readDbf(dbc.string());
  int fid = d.layout.fieldIndex("OBJECTID"), fpar = d.layout.fieldIndex("PARENTID"),
      ftyp = d.layout.fieldIndex("OBJECTTYPE"), fname = d.layout.fieldIndex("OBJECTNAME");
  auto i32 = [&](const std::string& r, int f) {
    const FieldDesc& fd = d.layout.fields[size_t(f)];
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= uint32_t(uint8_t(r[fd.offset + k])) << (8 * k);
    return int32_t(u);
  };
  auto str = [&](const std::string& r, int f) {
    const FieldDesc& fd = d.layout.fields[size_t(f)];
    std::string v = r.substr(fd.offset, fd.length);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.pop_back();
    for (char& x : v) x = char(std::tolower(uint8_t(x)));
    return v;
  };
  std::string base = fs::path(tablePath).stem().string();
  for (char& x : base) x = char(std::tolower(uint8_t(x)));
  int32_t tableId = -1;
  for (const std::string& r : d.records)
    if (str(r, ftyp) == "table" && str(r, fname) == base) tableId = i32(r, fid);
  // Rows are matched to the table's fields by order alone. With the null-flags field skipped, the
  // first row names the first ordinary field, the second row the next, and rows beyond the last
  // field are ignored.
  size_t next = 0;
  for (const std::string& r : d.records) {
    if (str(r, ftyp) != "field" || i32(r, fpar) != tableId) continue;
    while (next < t.layout.fields.size() && t.layout.fields[next].type == '0') ++next;
    if (next < t.layout.fields.size()) t.layout.fields[next++].longName = str(r, fname);
  }
  return true;
}

inline QJsonObject readJson(const std::string& path) {
  QFile f(QString::fromStdString(path));
  // A file that cannot be opened gives an empty object, which looks like a list without tags.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

// Every entry of a tag in its logical order (descending tags read backwards).
inline std::vector<Entry> logicalEntries(const Tag& t) {
  std::vector<Entry> out;
  t.walk([&](const Entry& e) {
    out.push_back(e);
    return true;
  });
  // An MDX walk is taken as it comes; reversing it here would turn its descending tags the wrong
  // way round.
  if (t.info().descending && t.format() != IndexFormat::Mdx) std::reverse(out.begin(), out.end());
  return out;
}

// The key as the expected lists write it.
inline std::string keyText(const Tag& t, const std::string& key) {
  switch (t.info().keyType) {
    case 'C': return hex(key);
    case 'D': {
      double jd = t.keyNumber(key);
      // Day 0 stands for a blank date and is written as empty text; 2451545 would give 20000101.
      if (jd == 0) return "";
      int y, m, d;
      civilFromJulian(int64_t(jd), y, m, d);
      char b[16];
      std::snprintf(b, sizeof b, "%04d%02d%02d", y, m, d);
      return b;
    }
    default: {
      char b[64];
      // jsonKeyText uses four decimals as well, so 12.5 is 12.5000 on both sides and digits beyond
      // that do not count.
      std::snprintf(b, sizeof b, "%.4f", t.keyNumber(key));
      return b;
    }
  }
}

inline std::string jsonKeyText(char type, const QJsonValue& v) {
  std::string s = v.toString().toStdString();
  if (type == 'N') {
    char b[64];
    std::snprintf(b, sizeof b, "%.4f", std::strtod(s.c_str(), nullptr));
    return b;
  }
  return s;
}

// Compares a tag with one "tags" element of an expected list; equal keys as sets when asked.
inline void expectTagMatches(const Tag& t, const QJsonObject& jt, bool equalKeysAsSet, const std::string& where) {
  QJsonArray want = jt["entries"].toArray();
  std::vector<Entry> got = logicalEntries(t);
  char type = jt["type"].toString().toStdString()[0];
  // Equal sizes are required first because the loop at the end indexes both lists with one
  // counter.
  ASSERT_EQ(got.size(), size_t(want.size())) << where << " tag " << t.info().name;
  std::vector<std::pair<std::string, uint32_t>> g, w;
  for (const Entry& e : got) g.push_back({keyText(t, e.key), e.recno});
  for (const auto& v : want) {
    QJsonArray a = v.toArray();
    w.push_back({jsonKeyText(type, a[0]), uint32_t(a[1].toInt())});
  }
  // Sorts by record number inside each run of equal keys and leaves the runs in place, so key
  // order is still checked: (A,7) (A,3) (B,1) becomes (A,3) (A,7) (B,1).
  if (equalKeysAsSet) {
    auto sortRuns = [](std::vector<std::pair<std::string, uint32_t>>& x) {
      for (size_t i = 0; i < x.size();) {
        size_t j = i;
        while (j < x.size() && x[j].first == x[i].first) ++j;
        std::sort(x.begin() + long(i), x.begin() + long(j));
        i = j;
      }
    };
    sortRuns(g);
    sortRuns(w);
  }
  for (size_t i = 0; i < g.size(); ++i) {
    if (g[i] != w[i]) {
      ADD_FAILURE() << where << " tag " << t.info().name << " entry " << i << ": got " << g[i].first << "/"
                    << g[i].second << ", want " << w[i].first << "/" << w[i].second;
      return;
    }
  }
}

inline IndexFormat formatOfName(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  for (char& c : ext) c = char(std::toupper(uint8_t(c)));
  if (ext == ".CDX") return IndexFormat::Cdx;
  if (ext == ".NDX") return IndexFormat::Ndx;
  if (ext == ".NTX") return IndexFormat::Ntx;
  if (ext == ".MDX") return IndexFormat::Mdx;
  // Any other extension, or none, counts as IDX.
  return IndexFormat::Idx;
}

// One folder of fixtures-index: table file name and index file names.
struct Folder {
  std::string dir, table, ops;
  std::vector<std::string> indexes;
};

inline std::vector<Folder> folders() {
  return {
      {"cdx-people", "people.dbf", "people.ops", {"people.cdx"}},
      {"cdx-big", "big.dbf", "big.ops", {"big.cdx"}},
      {"cdx-unique-edit", "uniq.dbf", "uniq.ops", {"uniq.cdx"}},
      {"ntx-people", "people.dbf", "people.ops", {"name.ntx", "uname.ntx", "amount.ntx", "born.ntx"}},
      {"ndx-people", "PEOPLE.DBF", "PEOPLE.ops", {"NAME.NDX", "AMOUNT.NDX", "BORN.NDX"}},
      {"mdx-people", "PEOPLE.DBF", "PEOPLE.ops", {"PEOPLE.MDX"}},
  };
}

struct Op {
  std::string kind;
  uint32_t recno = 0;
  std::vector<std::pair<std::string, std::string>> values;
};

inline std::vector<Op> readOps(const std::string& path) {
  std::vector<Op> out;
  std::istringstream in(slurp(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> parts;
    size_t s = 0;
    for (;;) {
      size_t t = line.find('\t', s);
      parts.push_back(line.substr(s, t == std::string::npos ? std::string::npos : t - s));
      if (t == std::string::npos) break;
      s = t + 1;
    }
    Op op;
    op.kind = parts[0];
    size_t first = 1;
    if (op.kind != "append") {
      op.recno = uint32_t(std::stoul(parts[1]));
      first = 2;
    }
    for (size_t i = first; i < parts.size(); ++i) {
      // The split is at the first '=', so the value may hold more of them: NAME=a=b gives a=b.
      size_t eq = parts[i].find('=');
      op.values.push_back({parts[i].substr(0, eq), parts[i].substr(eq + 1)});
    }
    out.push_back(op);
  }
  return out;
}

// Writes `value` (ops-file text) into field `name` of `rec`.
inline void setField(const Dbf& t, std::string& rec, const std::string& name, const std::string& value) {
  int fi = t.layout.fieldIndex(name);
  ASSERT_GE(fi, 0) << name;
  const FieldDesc& f = t.layout.fields[size_t(fi)];
  std::string bytes;
  if (f.type == 'C') {
    const dbe::CodePage* cp = dbe::codePageByNumber(t.codePage);
    ASSERT_TRUE(cp && cp->encode(value, bytes)) << value;
    // The length is applied after encoding because the field counts stored bytes, not the
    // characters of the script.
    bytes.resize(f.length, ' ');
  } else if (f.type == 'D') {
    // The script writes dates with a separator after year and month: 2000-02-29 becomes 20000229.
    bytes = value.empty() ? std::string(8, ' ') : value.substr(0, 4) + value.substr(5, 2) + value.substr(8, 2);
  } else if (f.type == 'N') {
    if (value.empty()) {
      bytes = std::string(f.length, ' ');
    } else {
      char b[64];
      // Right-aligned with the field's own decimals: -12.5 in N(9,2) gives three blanks and
      // -12.50. The value must fit, as the width is only a minimum for snprintf.
      std::snprintf(b, sizeof b, "%*.*f", int(f.length), int(f.decimals), std::strtod(value.c_str(), nullptr));
      bytes = b;
    }
  } else {
    bytes = value;
    bytes.resize(f.length, ' ');
  }
  // bytes must be exactly as long as the field here, or the fields behind it would move.
  rec.replace(f.offset, f.length, bytes);
}

}  // namespace xitest
