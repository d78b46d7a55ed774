// Filtering and ordering of record numbers.
//
// Ordering sorts 12-byte entries (an order-preserving 64-bit key of the first ORDER BY field and
// the row's position in the filtered result), so that a million-row sort moves small fixed
// records and decodes every key once. Equal keys fall back to a full comparison (text longer
// than the key, further ORDER BY fields), then to the position: ties keep record order.
#include <algorithm>
#include <bit>
#include <cstring>

#include "Condition.h"
#include "Sql.h"
#include "dbengine/Error.h"

namespace dbe::sql {

namespace {

#pragma pack(push, 4)
struct Entry {
  uint64_t key;
  uint32_t pos;
};
#pragma pack(pop)
static_assert(sizeof(Entry) == 12);

uint64_t bigEndian(const uint8_t* p, size_t n) {
  uint64_t k = 0;
  for (size_t i = 0; i < 8; ++i) k = (k << 8) | (i < n ? p[i] : 0);
  return k;
}

uint64_t doubleKey(double d) {
  uint64_t b = std::bit_cast<uint64_t>(d);
  return (b & 0x8000000000000000ull) ? ~b : (b | 0x8000000000000000ull);
}

// How one ORDER BY field is keyed and compared. Null sorts before every value.
class SortField {
 public:
  SortField(const Table& t, int f) : t_(t), f_(f), def_(t.fields()[size_t(f)]) {
    raw_ = def_.type == FieldType::String &&
           (def_.raw == FieldDef::Raw::NulPadded || (def_.raw == FieldDef::Raw::BlankPadded && !def_.nullable));
    exact_ = def_.type != FieldType::String || (raw_ && def_.length <= 8);
  }

  // True when equal keys mean equal values.
  bool exact() const { return exact_; }

  uint64_t key(RecNo r) const {
    if (raw_) return bigEndian(bytes(r), def_.length);
    Value v = t_.value(r, f_);
    if (v.isNull()) return 0;
    switch (def_.type) {
      case FieldType::String: {
        textOf(v, a_);
        return bigEndian(reinterpret_cast<const uint8_t*>(a_.data()), a_.size());
      }
      case FieldType::Boolean: return v.b ? 2 : 1;
      case FieldType::Date: return uint64_t(toJulianDay(v.date)) + 1;
      case FieldType::Time: return uint64_t(v.i) + 1;
      case FieldType::DateTime: return uint64_t(toJulianDay(v.date) * 86400000 + v.i) + 1;
      case FieldType::SmallInt:
      case FieldType::Integer:
      case FieldType::Word:
      case FieldType::AutoInc:
      {
        int64_t i = v.kind == Value::Kind::Int ? v.i : int64_t(v.d);
        uint64_t k = uint64_t(i) ^ 0x8000000000000000ull;
        return k ? k : 1;
      }
      default:
        return doubleKey(v.kind == Value::Kind::Int ? double(v.i) : v.d);
    }
  }

  int compare(RecNo a, RecNo b) const {
    if (raw_) return std::memcmp(bytes(a), bytes(b), def_.length);
    Value x = t_.value(a, f_), y = t_.value(b, f_);
    if (x.isNull() || y.isNull()) return int(!x.isNull()) - int(!y.isNull());
    if (def_.type == FieldType::String) {
      textOf(x, a_);
      textOf(y, b_);
      return a_.compare(b_) < 0 ? -1 : (a_ == b_ ? 0 : 1);
    }
    uint64_t kx = key(a), ky = key(b);
    return kx < ky ? -1 : (kx > ky ? 1 : 0);
  }

 private:
  const uint8_t* bytes(RecNo r) const {
    return reinterpret_cast<const uint8_t*>(t_.recordBytes(r).data()) + def_.offset;
  }
  // Text in the table's code page, so the order is the page's byte order.
  void textOf(const Value& v, std::string& out) const {
    out.clear();
    if (!t_.codePage().encode(v.text, out)) out = v.text;
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }

  const Table& t_;
  int f_;
  const FieldDef& def_;
  bool raw_ = false;
  bool exact_ = true;
  mutable std::string a_, b_;
};

void sortRows(const Statement& st, std::vector<RecNo>& rows) {
  if (rows.size() < 2) return;
  const Table& t = *st.table;
  std::vector<SortField> fields;
  fields.reserve(st.orderBy.size());
  for (const OrderField& o : st.orderBy) fields.emplace_back(t, o.field);
  const bool desc0 = st.orderBy[0].descending;

  std::vector<Entry> e(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    uint64_t k = fields[0].key(rows[i]);
    e[i] = Entry{desc0 ? ~k : k, uint32_t(i)};
  }
  const bool tieNeedsCompare = !fields[0].exact() || fields.size() > 1;
  auto less = [&](const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    if (tieNeedsCompare) {
      RecNo ra = rows[a.pos], rb = rows[b.pos];
      for (size_t f = fields[0].exact() ? 1 : 0; f < fields.size(); ++f) {
        int c = fields[f].compare(ra, rb);
        if (c) return st.orderBy[f].descending ? c > 0 : c < 0;
      }
    }
    return a.pos < b.pos;
  };
  std::sort(e.begin(), e.end(), less);
  for (Entry& x : e) x.pos = rows[x.pos];
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = e[i].pos;
}

std::vector<RecNo> filter(const Statement& st) {
  const Table& t = *st.table;
  if (!st.where) return t.naturalOrder();
  std::vector<RecNo> out;
  for (const RecordRun& run : t.runs()) st.where->scan(run, out);
  if (out.capacity() > out.size() + out.size() / 4 + 64) out.shrink_to_fit();
  return out;
}

}  // namespace

std::vector<RecNo> select(const Statement& st) {
  std::vector<RecNo> rows = filter(st);
  if (st.verb == Verb::Select && !st.orderBy.empty()) sortRows(st, rows);
  return rows;
}

size_t executeDelete(const Statement& st) {
  if (st.verb != Verb::Delete) throw DbError("only a DELETE statement deletes records");
  std::vector<RecNo> rows = filter(st);
  if (!rows.empty()) st.table->remove(rows);
  return rows.size();
}

}  // namespace dbe::sql
