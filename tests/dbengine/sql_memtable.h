#pragma once
// A table in memory behind dbe::Table, laid out the way the families lay out theirs: one byte
// image per record, text fields as raw bytes in the code page (blank- or NUL-padded), other
// fields in a small private encoding decoded by value(). Lets the SQL and the query component
// be tested without any file format, including the awkward cases (null flags, dead slots, runs
// out of record order).
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <functional>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbengine/CodePage.h"
#include "dbengine/Error.h"
#include "dbengine/Table.h"

namespace memtable {

using dbe::FieldDef;
using dbe::FieldType;
using dbe::RecNo;
using dbe::Value;

// Column kinds: 'C' text blank-padded, 'A' text NUL-padded (empty = null), 'V' text with a
// separate null flag, 'N' float, 'I' integer, 'D' date, 'L' logical, 'T' time, 'M' text memo,
// 'B' binary blob.
struct Col {
  std::string name;
  char kind = 'C';
  uint32_t length = 10;
  uint32_t decimals = 0;
};

class MemTable : public dbe::Table {
 public:
  // paradoxLike: no deleted flag; dead records leave the runs; the runs come in reverse
  // order of blocks of `block` records, so natural order differs from record-number order.
  explicit MemTable(std::vector<Col> cols, int codePage = 1252, bool paradoxLike = false,
                    uint32_t block = 2)
      : cp_(*dbe::codePageByNumber(codePage)), paradox_(paradoxLike), block_(block) {
    uint32_t off = paradox_ ? 0 : 1;
    for (const Col& c : cols) {
      FieldDef f;
      f.name = c.name;
      f.nativeType = c.kind;
      f.length = c.length;
      f.decimals = c.decimals;
      f.offset = off;
      switch (c.kind) {
        case 'C': f.type = FieldType::String; f.raw = FieldDef::Raw::BlankPadded; break;
        case 'A': f.type = FieldType::String; f.raw = FieldDef::Raw::NulPadded; f.nullable = true; break;
        case 'V': f.type = FieldType::String; f.raw = FieldDef::Raw::BlankPadded; f.nullable = true; break;
        case 'N': f.type = FieldType::Float; f.length = 24; break;
        case 'I': f.type = FieldType::Integer; f.length = 20; break;
        case 'D': f.type = FieldType::Date; f.length = 8; break;
        case 'L': f.type = FieldType::Boolean; f.length = 1; break;
        case 'T': f.type = FieldType::Time; f.length = 12; break;
        case 'M': f.type = FieldType::Memo; f.length = 10; break;
        case 'B': f.type = FieldType::Blob; f.length = 10; break;
        default: throw std::logic_error("bad column kind");
      }
      off += f.length;
      fields_.push_back(f);
    }
    recLen_ = off;
    caps_.canInsert = caps_.canDelete = true;
    caps_.canEditField.assign(fields_.size(), true);
  }

  // Appends a record; values by field, missing ones null.
  RecNo add(const std::vector<Value>& values) {
    std::string rec(recLen_, paradox_ ? '\0' : ' ');
    for (size_t f = 0; f < fields_.size(); ++f) put(rec, int(f), f < values.size() ? values[f] : Value::null());
    data_ += rec;
    nullFlags_.push_back(nullsOf(values));
    live_.push_back(true);
    rebuild();
    return RecNo(live_.size() - 1);
  }
  // Overwrites raw bytes of a field (leftovers after a NUL, odd padding).
  void poke(RecNo r, int f, const std::string& bytes) {
    data_.replace(size_t(r) * recLen_ + fields_[size_t(f)].offset, bytes.size(), bytes);
    rebuild();
  }
  void kill(RecNo r) {
    live_[r] = false;
    if (!paradox_) data_[size_t(r) * recLen_] = '*';
    rebuild();
  }

  // Test knobs.
  dbe::Capabilities caps_;
  int removeCalls = 0;
  std::string failNextWrite;  // non-empty: the next write throws DbError with this text
  RecNo refuseUpdateOf = RecNo(-1);  // an update of this record throws DbError
  // Records "another program" appended to the files: refresh() takes them in.
  std::vector<std::vector<Value>> appendedElsewhere;
  int refreshCalls = 0;

  bool refresh() override {
    ++refreshCalls;
    if (appendedElsewhere.empty()) return false;
    for (const auto& v : appendedElsewhere) add(v);
    appendedElsewhere.clear();
    return true;
  }
  // value(r, f) of these throws: CorruptFile (a damaged value) or, when the flag is false, a
  // plain DbError (say, a missing memo file).
  std::map<std::pair<RecNo, int>, bool> badValues;

  // Indexes on one field each, kept as a sorted vector of (key bytes, record). Knobs make one
  // wrong the ways real ones are: `leaveOut` is a FOR condition, `stale` stops it following
  // the table (it keeps what it held when made), a folded keyCase keys the upper-cased text.
  struct Index {
    dbe::FieldIndex info;
    std::function<bool(RecNo)> leaveOut;
    bool stale = false;
    bool decline = false;  // answers false: cannot answer now
    bool scrambled = false;  // the walk comes out of key order
    std::vector<RecNo> extras;  // given with every seek: records that do not match
    mutable std::vector<std::pair<std::string, RecNo>> entries;
    mutable bool built = false;
  };
  std::vector<Index> indexes;
  mutable int indexCalls = 0;

  Index& addIndex(int field, const std::string& name) {
    Index x;
    x.info.name = name;
    x.info.field = field;
    x.info.current = true;
    indexes.push_back(std::move(x));
    return indexes.back();
  }
  // Builds a stale index now: it keeps these entries whatever happens after.
  void freeze(Index& x) {
    buildIndex(x);
    x.stale = true;
  }

  std::vector<dbe::FieldIndex> fieldIndexes() const override {
    std::vector<dbe::FieldIndex> v;
    for (const Index& x : indexes) v.push_back(x.info);
    return v;
  }
  bool indexFindExact(size_t i, const dbe::IndexKey& key, std::vector<RecNo>& out) const override {
    const Index& x = index(i);
    out.clear();
    if (x.decline) return false;
    const FieldDef& d = fields_[size_t(x.info.field)];
    std::string k;
    if (d.raw != FieldDef::Raw::None) {
      k = fold(x, key.bytes);
      k.resize(d.length, d.raw == FieldDef::Raw::NulPadded ? '\0' : ' ');
    } else {
      k = numKey(d, key.value);
    }
    auto lo = std::lower_bound(x.entries.begin(), x.entries.end(), std::make_pair(k, RecNo(0)));
    for (; lo != x.entries.end() && lo->first == k; ++lo) out.push_back(lo->second);
    std::reverse(out.begin(), out.end());  // any order is allowed: not the natural one
    out.insert(out.end(), x.extras.begin(), x.extras.end());
    return true;
  }
  bool indexFindPrefix(size_t i, std::string_view prefix, std::vector<RecNo>& out) const override {
    const Index& x = index(i);
    out.clear();
    if (x.decline) return false;
    const std::string p = fold(x, std::string(prefix));
    auto lo = std::lower_bound(x.entries.begin(), x.entries.end(), std::make_pair(p, RecNo(0)));
    for (; lo != x.entries.end() && lo->first.compare(0, p.size(), p) == 0; ++lo) out.push_back(lo->second);
    out.insert(out.end(), x.extras.begin(), x.extras.end());
    return true;
  }
  bool indexWalk(size_t i, std::vector<RecNo>& out) const override {
    const Index& x = index(i);
    out.clear();
    if (x.decline) return false;
    for (const auto& e : x.entries) out.push_back(e.second);
    if (x.info.descending) std::reverse(out.begin(), out.end());
    if (x.scrambled) std::rotate(out.begin(), out.begin() + ptrdiff_t(out.size() / 2), out.end());
    return true;
  }
  uint64_t naturalRank(RecNo r) const override {
    if (!paradox_) return r;
    if (rank_.size() != live_.size()) {
      rank_.assign(live_.size(), 0);
      uint64_t k = 0;
      for (const auto& run : runs_)
        for (uint32_t j = 0; j < run.count; ++j) rank_[run.first + j] = k++;
    }
    return rank_[r];
  }

  const std::string& path() const override { return path_; }
  const std::vector<FieldDef>& fields() const override { return fields_; }
  const dbe::CodePage& codePage() const override { return cp_; }
  RecNo slotCount() const override { return RecNo(live_.size()); }
  bool isLive(RecNo r) const override { return r < live_.size() && live_[r]; }
  uint32_t liveCount() const override {
    uint32_t n = 0;
    for (bool b : live_) n += b;
    return n;
  }
  const std::vector<dbe::RecordRun>& runs() const override { return runs_; }

  Value value(RecNo r, int f) const override {
    if (auto b = badValues.find({r, f}); b != badValues.end()) {
      if (b->second) throw dbe::CorruptFile("memory", "record " + std::to_string(r + 1) + ": not a number");
      throw dbe::DbError("memory: the memo file is missing");
    }
    const FieldDef& d = fields_[size_t(f)];
    const char* p = data_.data() + size_t(r) * recLen_ + d.offset;
    std::string raw(p, d.length);
    auto trimmed = [&] {
      std::string s = raw;
      while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
      while (!s.empty() && s.front() == ' ') s.erase(0, 1);
      return s;
    };
    switch (d.nativeType) {
      case 'C':
      case 'V': {
        if (d.nullable && nullFlags_[r].count(f)) return Value::null();
        std::string s = raw;
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return Value::string(cp_.decode(s));
      }
      case 'A': {
        if (raw[0] == 0) return Value::null();
        return Value::string(cp_.decode(raw.substr(0, raw.find('\0'))));
      }
      case 'N': {
        std::string s = trimmed();
        return s.empty() ? Value::null() : Value::real(std::stod(s));
      }
      case 'I': {
        std::string s = trimmed();
        return s.empty() ? Value::null() : Value::integer(std::stoll(s));
      }
      case 'D': {
        std::string s = trimmed();
        if (s.empty()) return Value::null();
        return Value::ofDate({std::stoi(s.substr(0, 4)), std::stoi(s.substr(4, 2)), std::stoi(s.substr(6, 2))});
      }
      case 'L': {
        char c = raw[0];
        if (c == 'T') return Value::boolean(true);
        if (c == 'F') return Value::boolean(false);
        return Value::null();
      }
      case 'T': {
        std::string s = trimmed();
        return s.empty() ? Value::null() : Value::ofTime(std::stoll(s));
      }
      case 'M':
      case 'B': {
        std::string s = trimmed();
        if (s.empty()) return Value::null();
        const std::string& m = memos_[size_t(std::stoi(s))];
        return d.nativeType == 'M' ? Value::string(m) : Value::bytes(m);
      }
    }
    return Value::null();
  }

  std::string_view recordBytes(RecNo r) const override {
    return std::string_view(data_).substr(size_t(r) * recLen_, recLen_);
  }
  dbe::Capabilities capabilities() const override { return caps_; }

  void update(RecNo r, std::string_view expected,
              const std::vector<std::pair<int, Value>>& changes) override {
    checkFail();
    if (r == refuseUpdateOf) throw dbe::DbError("record " + std::to_string(r + 1) + " is locked");
    if (!isLive(r)) throw dbe::DbError("record " + std::to_string(r) + " was deleted");
    if (recordBytes(r) != expected) throw dbe::DbError("record " + std::to_string(r) + " was changed by another user");
    std::string rec(recordBytes(r));
    for (const auto& [f, v] : changes) {
      put(rec, f, v);
      if (fields_[size_t(f)].nullable) {
        if (v.isNull()) nullFlags_[r][f] = true;
        else nullFlags_[r].erase(f);
      }
    }
    data_.replace(size_t(r) * recLen_, recLen_, rec);
    rebuild();
  }
  RecNo insert(const std::vector<std::pair<int, Value>>& values) override {
    checkFail();
    std::vector<Value> v(fields_.size());
    for (const auto& [f, x] : values) v[size_t(f)] = x;
    return add(v);
  }
  void remove(const std::vector<RecNo>& recs) override {
    checkFail();
    ++removeCalls;
    for (RecNo r : recs)
      if (!isLive(r)) throw dbe::DbError("record " + std::to_string(r) + " is not live");
    for (RecNo r : recs) {
      live_[r] = false;
      if (!paradox_) data_[size_t(r) * recLen_] = '*';
    }
    rebuild();
  }
  uint64_t changeCount() const override { return changes_; }

 private:
  void checkFail() {
    if (!failNextWrite.empty()) {
      std::string m = failNextWrite;
      failNextWrite.clear();
      throw dbe::DbError(m);
    }
  }

  std::map<int, bool> nullsOf(const std::vector<Value>& values) const {
    std::map<int, bool> m;
    for (size_t f = 0; f < fields_.size(); ++f)
      if (fields_[f].nullable && (f >= values.size() || values[f].isNull())) m[int(f)] = true;
    return m;
  }

  void put(std::string& rec, int f, const Value& v) {
    const FieldDef& d = fields_[size_t(f)];
    std::string s;
    switch (d.nativeType) {
      case 'C':
      case 'V':
      case 'A':
        if (!v.isNull() && !cp_.encode(v.text, s)) throw dbe::DbError("text not in code page");
        if (s.size() > d.length) throw dbe::DbError("text too long for " + d.name);
        break;
      case 'N':
        if (!v.isNull()) {
          char b[40];
          std::snprintf(b, sizeof b, "%.17g", v.kind == Value::Kind::Int ? double(v.i) : v.d);
          s = b;
        }
        break;
      case 'I':
        if (!v.isNull()) s = std::to_string(v.kind == Value::Kind::Int ? v.i : int64_t(v.d));
        break;
      case 'D':
        if (!v.isNull()) {
          char b[16];
          std::snprintf(b, sizeof b, "%04d%02d%02d", v.date.year, v.date.month, v.date.day);
          s = b;
        }
        break;
      case 'L': s = v.isNull() ? "?" : (v.b ? "T" : "F"); break;
      case 'T':
        if (!v.isNull()) s = std::to_string(v.i);
        break;
      case 'M':
      case 'B':
        if (!v.isNull()) {
          memos_.push_back(v.text);
          s = std::to_string(memos_.size() - 1);
        }
        break;
    }
    std::string cell(d.length, d.raw == FieldDef::Raw::NulPadded ? '\0' : ' ');
    cell.replace(0, s.size(), s);
    rec.replace(d.offset, d.length, cell);
  }

  const Index& index(size_t i) const {
    ++indexCalls;
    const Index& x = indexes.at(i);
    if (!x.built) buildIndex(x);
    return x;
  }
  static std::string fold(const Index& x, std::string s) {
    if (x.info.keyCase == dbe::FieldIndex::Case::Upper)
      for (char& c : s) c = char(std::toupper(uint8_t(c)));
    return s;
  }
  // Numbers and dates as order-keeping bytes; null as the empty key, first.
  static std::string numKey(const FieldDef& d, const Value& v) {
    if (v.isNull()) return std::string();
    double n = d.type == FieldType::Date ? double(dbe::toJulianDay(v.date))
                                         : (v.kind == Value::Kind::Int ? double(v.i) : v.d);
    uint64_t b = std::bit_cast<uint64_t>(n);
    b = (b & 0x8000000000000000ull) ? ~b : (b | 0x8000000000000000ull);
    std::string k(8, '\0');
    for (int j = 0; j < 8; ++j) k[size_t(j)] = char(b >> (56 - 8 * j));
    return k;
  }
  void buildIndex(const Index& x) const {
    x.entries.clear();
    const FieldDef& d = fields_[size_t(x.info.field)];
    for (RecNo r = 0; r < live_.size(); ++r) {
      if (!live_[r] || (x.leaveOut && x.leaveOut(r))) continue;
      std::string k;
      if (d.raw != FieldDef::Raw::None) {
        k.assign(data_, size_t(r) * recLen_ + d.offset, d.length);
        if (d.raw == FieldDef::Raw::NulPadded)  // leftovers after the NUL are no part of the key
          if (size_t z = k.find('\0'); z != std::string::npos) std::fill(k.begin() + ptrdiff_t(z), k.end(), '\0');
        k = fold(x, k);
      } else {
        try {
          k = numKey(d, value(r, x.info.field));
        } catch (const dbe::CorruptFile&) {
          k.clear();  // a damaged value is keyed as null
        }
      }
      x.entries.emplace_back(std::move(k), r);
    }
    std::sort(x.entries.begin(), x.entries.end());
    x.built = true;
  }

  void rebuild() {
    ++changes_;
    rank_.clear();
    for (Index& x : indexes)
      if (!x.stale) x.built = false;
    runs_.clear();
    const uint8_t* base = reinterpret_cast<const uint8_t*>(data_.data());
    RecNo n = RecNo(live_.size());
    if (!paradox_) {
      if (n) runs_.push_back({0, n, base, recLen_, 0});
      return;
    }
    // Blocks in reverse order; inside a block, consecutive live records form a run.
    for (int64_t b = (int64_t(n) + block_ - 1) / block_ - 1; b >= 0; --b) {
      RecNo lo = RecNo(b) * block_, hi = std::min<RecNo>(n, lo + block_);
      for (RecNo r = lo; r < hi;) {
        if (!live_[r]) { ++r; continue; }
        RecNo s = r;
        while (r < hi && live_[r]) ++r;
        runs_.push_back({s, r - s, base + size_t(s) * recLen_, recLen_, -1});
      }
    }
  }

  const dbe::CodePage& cp_;
  bool paradox_;
  uint32_t block_;
  std::string path_ = "memory";
  std::vector<FieldDef> fields_;
  uint32_t recLen_ = 0;
  std::string data_;
  std::vector<std::map<int, bool>> nullFlags_;
  std::vector<bool> live_;
  std::vector<std::string> memos_;
  std::vector<dbe::RecordRun> runs_;
  mutable std::vector<uint64_t> rank_;
  uint64_t changes_ = 0;
};

inline Value S(const char* s) { return Value::string(s); }
inline Value N(double d) { return Value::real(d); }
inline Value I(int64_t i) { return Value::integer(i); }
inline Value D(int y, int m, int d) { return Value::ofDate({y, m, d}); }
inline Value L(bool b) { return Value::boolean(b); }
inline Value T(int h, int m, int s) { return Value::ofTime(((h * 60 + m) * 60 + s) * 1000); }
inline Value Null() { return Value::null(); }

}  // namespace memtable
