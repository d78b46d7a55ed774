// Filtering and ordering of record numbers.
//
// Ordering sorts 12-byte entries: an order-preserving 64-bit key and the row's position in the
// filtered result. A million-row sort moves small fixed records; runs of equal keys are sorted
// again by the next part of the value or the next ORDER BY field; the position settles what is
// left, so ties keep record order.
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

// How one ORDER BY field is keyed: chunk by chunk, each an order-preserving 64-bit number, so
// that values compare as the sequence of their chunk keys. Null sorts before every value.
class SortField {
 public:
  SortField(const Table& t, int f) : t_(t), f_(f), def_(t.fields()[size_t(f)]) {
    raw_ = def_.type == FieldType::String &&
           (def_.raw == FieldDef::Raw::NulPadded || (def_.raw == FieldDef::Raw::BlankPadded && !def_.nullable));
  }

  // Key of chunk `chunk` of record r's value; sets `more` when the value goes on past it
  // (padding does not count: equal padding compares equal).
  uint64_t key(RecNo r, int chunk, bool& more) const {
    if (raw_) {
      size_t from = size_t(chunk) * 8;
      const uint8_t* p = bytes(r);
      size_t len = def_.length;
      uint8_t pad = ' ';
      if (def_.raw == FieldDef::Raw::NulPadded) {
        // The text ends at its first NUL; what follows is left over from earlier values.
        if (const void* z = std::memchr(p, 0, len)) len = size_t(static_cast<const uint8_t*>(z) - p);
        pad = 0;
      }
      if (from >= len) return 0;
      for (size_t i = from + 8; i < len; ++i)
        if (p[i] != pad) {
          more = true;
          break;
        }
      return bigEndian(p + from, len - from);
    }
    Value v = readValue(t_, r, f_);
    if (v.isNull()) return 0;
    switch (def_.type) {
      case FieldType::String: {
        // Text in the table's code page (its byte order); 7 bytes a chunk under a presence
        // byte, so that the empty text still sorts after null.
        text_.clear();
        if (!t_.codePage().encode(v.text, text_)) text_ = v.text;
        while (!text_.empty() && text_.back() == ' ') text_.pop_back();
        size_t from = size_t(chunk) * 7;
        if (from + 7 < text_.size()) more = true;
        uint64_t k = 1;
        for (size_t i = 0; i < 7; ++i) k = (k << 8) | (from + i < text_.size() ? uint8_t(text_[from + i]) : 0);
        return k;
      }
      case FieldType::Boolean: return v.b ? 2 : 1;
      case FieldType::Date: return uint64_t(toJulianDay(v.date)) + 1;
      case FieldType::Time: return uint64_t(v.i) + 1;
      case FieldType::DateTime: return uint64_t(toJulianDay(v.date) * 86400000 + v.i) + 1;
      case FieldType::SmallInt:
      case FieldType::Integer:
      case FieldType::Word:
      case FieldType::AutoInc: {
        int64_t i = v.kind == Value::Kind::Int ? v.i : int64_t(v.d);
        uint64_t k = uint64_t(i) ^ 0x8000000000000000ull;
        return k ? k : 1;
      }
      default:
        return doubleKey(v.kind == Value::Kind::Int ? double(v.i) : v.d);
    }
  }

  void prefetch(RecNo r) const {
    if (raw_) __builtin_prefetch(bytes(r));
  }

 private:
  const uint8_t* bytes(RecNo r) const {
    return reinterpret_cast<const uint8_t*>(t_.recordBytes(r).data()) + def_.offset;
  }

  const Table& t_;
  int f_;
  const FieldDef& def_;
  bool raw_ = false;
  mutable std::string text_;
};

// Entry.pos: the position, and in its top bit whether the value goes on past the chunk keyed.
constexpr uint32_t kMore = 0x80000000u, kPos = 0x7FFFFFFFu;

struct Sorter {
  const Statement& st;
  const std::vector<RecNo>& rows;
  std::vector<SortField> fields;

  // Sorts [b, e) by chunk `chunk` of field f, then each run of equal keys by what follows
  // (the next chunk where a value of the run goes on, else the next field); the position
  // breaks the last ties. Every pass reads each record of its range once, so ties never cost
  // comparisons that read records.
  void refine(Entry* b, Entry* e, size_t f, int chunk) {
    const bool desc = st.orderBy[f].descending;
    // Runs after the first pass visit records out of file order: fetch a few rows ahead.
    constexpr ptrdiff_t kAhead = 16;
    for (Entry* x = b; x != e; ++x) {
      if (e - x > kAhead) fields[f].prefetch(rows[x[kAhead].pos & kPos]);
      bool more = false;
      uint64_t k = fields[f].key(rows[x->pos & kPos], chunk, more);
      x->key = desc ? ~k : k;
      x->pos = (x->pos & kPos) | (more ? kMore : 0);
    }
    std::sort(b, e, [](const Entry& x, const Entry& y) {
      return x.key != y.key ? x.key < y.key : (x.pos & kPos) < (y.pos & kPos);
    });
    for (Entry* x = b; x != e;) {
      Entry* y = x + 1;
      bool more = x->pos & kMore;
      while (y != e && y->key == x->key) more |= (y++)->pos & kMore;
      if (y - x > 1) {
        if (more)
          refine(x, y, f, chunk + 1);
        else if (f + 1 < fields.size())
          refine(x, y, f + 1, 0);
      }
      x = y;
    }
  }
};

void sortRows(const Statement& st, std::vector<RecNo>& rows) {
  if (rows.size() < 2) return;
  if (rows.size() > kPos) throw DbError(Msg::SqlTooManyToSort, {});
  Sorter s{st, rows, {}};
  s.fields.reserve(st.orderBy.size());
  for (const OrderField& o : st.orderBy) s.fields.emplace_back(*st.table, o.field);
  std::vector<Entry> e(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) e[i].pos = uint32_t(i);
  s.refine(e.data(), e.data() + e.size(), 0, 0);
  for (Entry& x : e) x.pos = rows[x.pos & kPos];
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
  if (st.verb != Verb::Delete) throw DbError(Msg::SqlOnlyDelete, {});
  st.table->refresh();  // select from what the files hold now
  std::vector<RecNo> rows = filter(st);
  if (!rows.empty()) st.table->remove(rows);
  return rows.size();
}

size_t executeInsert(const Statement& st) {
  if (st.verb != Verb::Insert) throw DbError(Msg::SqlOnlyInsert, {});
  Table& t = *st.table;
  t.refresh();
  const Capabilities caps = t.capabilities();
  if (!caps.canInsert)
    throw caps.reason.empty() ? DbError(Msg::SqlCannotAdd, {st.tableName})
                              : DbError(Msg::SqlCannotAddBecause, {st.tableName, caps.reason});
  // A field the grid would not let anyone type into (an auto-increment, a picture) is not
  // given a value here either.
  for (const auto& [f, v] : st.values)
    if (size_t(f) >= caps.canEditField.size() || !caps.canEditField[size_t(f)])
      throw caps.reason.empty()
          ? DbError(Msg::SqlFieldNoValue, {st.tableName, t.fields()[size_t(f)].name})
          : DbError(Msg::SqlFieldNoValueBecause, {st.tableName, t.fields()[size_t(f)].name, caps.reason});
  t.insert(st.values);
  return 1;
}

size_t executeUpdate(const Statement& st) {
  if (st.verb != Verb::Update) throw DbError(Msg::SqlOnlyUpdate, {});
  Table& t = *st.table;
  t.refresh();
  const Capabilities caps = t.capabilities();
  for (const auto& [f, v] : st.values)
    if (size_t(f) >= caps.canEditField.size() || !caps.canEditField[size_t(f)])
      throw caps.reason.empty()
          ? DbError(Msg::SqlFieldNoChange, {st.tableName, t.fields()[size_t(f)].name})
          : DbError(Msg::SqlFieldNoChangeBecause, {st.tableName, t.fields()[size_t(f)].name, caps.reason});
  const std::vector<RecNo> rows = filter(st);
  size_t done = 0;
  for (RecNo r : rows) {
    // The image as selected: a change by anyone since makes the write refuse this record.
    const std::string expected(t.recordBytes(r));
    try {
      t.update(r, expected, st.values);
    } catch (const DbError& e) {
      if (!done) throw;
      throw DbError(Msg::SqlPartlyUpdated, {nested(e), std::to_string(done), std::to_string(rows.size())});
    }
    ++done;
  }
  return done;
}

size_t execute(const Statement& st) {
  switch (st.verb) {
    case Verb::Delete: return executeDelete(st);
    case Verb::Insert: return executeInsert(st);
    case Verb::Update: return executeUpdate(st);
    case Verb::Select: break;
  }
  throw DbError(Msg::SqlSelectNotExecuted, {});
}

}  // namespace dbe::sql
