// Filtering and ordering of record numbers.
//
// Ordering sorts 12-byte entries: an order-preserving 64-bit key and the row's position in the
// filtered result. A million-row sort moves small fixed records; runs of equal keys are sorted
// again by the next part of the value or the next ORDER BY field; the position settles what is
// left, so ties keep record order.
#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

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

PlanInfo g_lastPlan;
bool g_useIndexes = true;

// An index whose answers are exactly what a scan finds: unfolded keys in byte order, every
// live record in it, kept in step.
int usableIndex(const Table& t, const std::vector<FieldIndex>& xs, int field, size_t from = 0) {
  if (!g_useIndexes) return -1;
  for (size_t i = from; i < xs.size(); ++i) {
    const FieldIndex& x = xs[i];
    if (x.field == field && x.keyCase == FieldIndex::Case::Exact && x.machineOrder && !x.filtered &&
        x.current && size_t(field) < t.fields().size())
      return int(i);
  }
  return -1;
}

// Records into natural order, each once.
void naturalSort(const Table& t, std::vector<RecNo>& rows) {
  // Index answers often come in natural order already.
  {
    bool ordered = true;
    uint64_t prev = 0;
    for (size_t k = 0; k < rows.size() && ordered; ++k) {
      const uint64_t rank = t.naturalRank(rows[k]);
      ordered = k == 0 || rank > prev;
      prev = rank;
    }
    if (ordered) return;
  }
  // Where natural order is record order and the rows are a good part of the table (an index
  // prefix often is), one bit a slot sorts in a pass: no larger than the rows themselves.
  const RecNo slots = t.slotCount();
  if (rows.size() >= 64 && rows.size() * 64 >= slots) {
    bool identity = true;
    for (RecNo r : rows)
      if (r >= slots || t.naturalRank(r) != r) {
        identity = false;
        break;
      }
    if (identity) {
      std::vector<uint64_t> bits((size_t(slots) + 63) / 64);
      for (RecNo r : rows) bits[r >> 6] |= uint64_t(1) << (r & 63);
      rows.clear();
      for (size_t w = 0; w < bits.size(); ++w)
        for (uint64_t b = bits[w]; b; b &= b - 1) rows.push_back(RecNo(w * 64 + size_t(std::countr_zero(b))));
      return;
    }
  }
  std::vector<std::pair<uint64_t, RecNo>> e(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) e[i] = {t.naturalRank(rows[i]), rows[i]};
  if (!std::is_sorted(e.begin(), e.end())) std::sort(e.begin(), e.end());
  rows.clear();
  for (size_t i = 0; i < e.size(); ++i)
    if (i == 0 || e[i].second != e[i - 1].second) rows.push_back(e[i].second);
}

// The candidates (in natural order) that satisfy the whole condition.
void decide(const Statement& st, const std::vector<RecNo>& cand, std::vector<RecNo>& out) {
  const Table& t = *st.table;
  const RecNo slots = t.slotCount();
  out.reserve(cand.size());
  constexpr size_t kAhead = 16;  // candidates lie apart: fetch a few records ahead
  const std::vector<RecordRun>& runs = t.runs();
  if (runs.size() == 1 && runs[0].first == 0 && runs[0].count == slots) {
    // One run holds every slot: records straight from it, its mapping checked at the end.
    std::vector<RecNo> inside;
    const std::vector<RecNo>* c = &cand;
    if (std::any_of(cand.begin(), cand.end(), [&](RecNo r) { return r >= slots; })) {
      std::copy_if(cand.begin(), cand.end(), std::back_inserter(inside), [&](RecNo r) { return r < slots; });
      c = &inside;
    }
    st.where->scanSome(runs[0], *c, out);
    t.checkReadable();
    return;
  }
  for (size_t k = 0; k < cand.size(); ++k) {
    if (k + kAhead < cand.size() && cand[k + kAhead] < slots)
      __builtin_prefetch(t.recordBytes(cand[k + kAhead]).data());
    const RecNo r = cand[k];
    if (r >= slots || !t.isLive(r)) continue;
    const auto* rec = reinterpret_cast<const uint8_t*>(t.recordBytes(r).data());
    if (st.where->eval(rec, r) == Tri::True) out.push_back(r);
  }
}

// The WHERE answered through an index on one of its terms: the index gives the candidates,
// the whole condition then decides each (so a term ANDed with others costs only the
// candidates). False when no term has a usable index or the index declines.
bool seekFilter(const Statement& st, std::vector<RecNo>& out) {
  const Table& t = *st.table;
  std::vector<const Condition*> terms;
  if (const auto* parts = st.where->andParts()) {
    for (const auto& p : *parts) terms.push_back(p.get());
  } else {
    terms.push_back(st.where.get());
  }
  std::vector<FieldIndex> xs;
  bool listed = false;
  // An exact term first: it narrows more than a prefix.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Condition* c : terms) {
      IndexTerm term;
      if (!c->indexTerm(term) || (term.kind == IndexTerm::Kind::Exact) != (pass == 0)) continue;
      if (!listed) {
        xs = t.fieldIndexes();
        listed = true;
        if (xs.empty()) return false;
      }
      // The first index on the field that answers: one may decline (found stale on the way).
      std::vector<RecNo> cand;
      int i = -1;
      while ((i = usableIndex(t, xs, term.field, size_t(i + 1))) >= 0) {
        cand.clear();
        const bool ok = term.kind == IndexTerm::Kind::Exact
                            ? t.indexFindExact(size_t(i), term.key, cand)
                            : t.indexFindPrefix(size_t(i), term.key.bytes, cand);
        if (ok) break;
      }
      if (i < 0) continue;
      naturalSort(t, cand);
      decide(st, cand, out);
      g_lastPlan = {term.kind == IndexTerm::Kind::Exact ? Plan::IndexExact : Plan::IndexPrefix, xs[size_t(i)].name};
      return true;
    }
  }
  return false;
}

// Orders two records by one field exactly as the sorter does: chunk keys compared in turn.
class FieldOrder {
 public:
  FieldOrder(const Table& t, int f) : sf_(t, f) {}
  uint64_t first(RecNo r, bool& more) const { return sf_.key(r, 0, more); }
  void prefetch(RecNo r) const { sf_.prefetch(r); }
  // a and b have equal first chunks, and one of them goes on past it.
  int compareRest(RecNo a, RecNo b) const {
    for (int chunk = 1;; ++chunk) {
      bool ma = false, mb = false;
      const uint64_t ka = sf_.key(a, chunk, ma), kb = sf_.key(b, chunk, mb);
      if (ka != kb) return ka < kb ? -1 : 1;
      if (!ma && !mb) return 0;
    }
  }

 private:
  SortField sf_;
};

// The whole table in the order of one field, walked through its index. The walk is checked
// as it is taken in (every live record once, keys in the executor's order) and runs of equal
// keys are put in natural order; false when the index declines or its order is not ours, and
// the caller sorts.
bool walkOrder(const Statement& st, std::vector<RecNo>& rows) {
  const Table& t = *st.table;
  const OrderField& o = st.orderBy[0];
  const std::vector<FieldIndex> xs = t.fieldIndexes();
  if (xs.empty()) return false;
  const int i = usableIndex(t, xs, o.field);
  if (i < 0) return false;
  rows.clear();
  if (!t.indexWalk(size_t(i), rows)) return false;
  if (rows.size() != t.liveCount()) return false;
  const RecNo slots = t.slotCount();
  std::vector<bool> seen(slots);
  for (RecNo r : rows) {
    if (r >= slots || seen[r] || !t.isLive(r)) return false;
    seen[r] = true;
  }
  if (xs[size_t(i)].descending != o.descending) std::reverse(rows.begin(), rows.end());
  FieldOrder ord(t, o.field);
  auto settleTies = [&](size_t b, size_t e) {
    if (e - b < 2) return;
    std::vector<RecNo> run(rows.begin() + ptrdiff_t(b), rows.begin() + ptrdiff_t(e));
    naturalSort(t, run);
    std::copy(run.begin(), run.end(), rows.begin() + ptrdiff_t(b));
  };
  size_t from = 0;
  bool prevMore = false;
  uint64_t prev = rows.empty() ? 0 : ord.first(rows[0], prevMore);
  constexpr size_t kAhead = 16;  // the walk visits records out of file order
  for (size_t k = 1; k < rows.size(); ++k) {
    if (k + kAhead < rows.size()) ord.prefetch(rows[k + kAhead]);
    bool more = false;
    const uint64_t cur = ord.first(rows[k], more);
    int c = cur != prev ? (prev < cur ? -1 : 1) : (prevMore || more) ? ord.compareRest(rows[k - 1], rows[k]) : 0;
    prev = cur;
    prevMore = more;
    if (o.descending) c = -c;
    if (c > 0) return false;
    if (c < 0) {
      settleTies(from, k);
      from = k;
    }
  }
  settleTies(from, rows.size());
  g_lastPlan = {Plan::IndexOrder, xs[size_t(i)].name};
  return true;
}

std::vector<RecNo> filter(const Statement& st) {
  const Table& t = *st.table;
  g_lastPlan = {};
  if (!st.where) return t.naturalOrder();
  {
    std::vector<RecNo> out;
    if (seekFilter(st, out)) return out;
    g_lastPlan = {};
  }
  std::vector<RecNo> out;
  for (const RecordRun& run : t.runs()) st.where->scan(run, out);
  t.checkReadable();  // the raw scan read the mapping directly
  if (out.capacity() > out.size() + out.size() / 4 + 64) out.shrink_to_fit();
  return out;
}

}  // namespace

PlanInfo lastPlanForTesting() { return g_lastPlan; }
void setIndexUseForTesting(bool enabled) { g_useIndexes = enabled; }

std::vector<RecNo> select(const Statement& st) {
  const bool ordered = st.verb == Verb::Select && !st.orderBy.empty();
  if (ordered && !st.where && st.orderBy.size() == 1) {
    std::vector<RecNo> rows;
    if (walkOrder(st, rows)) return rows;
  }
  std::vector<RecNo> rows = filter(st);
  if (ordered) {
    sortRows(st, rows);
    st.table->checkReadable();
  }
  return rows;
}

size_t executeDelete(const Statement& st) {
  if (st.verb != Verb::Delete) throw DbError(Msg::SqlOnlyDelete, {});
  // Selected from what the files hold now; when another program's change gets in between the
  // selection and the write, the selection is made again (the condition names the records, not
  // their numbers).
  for (int attempt = 1;; ++attempt) {
    st.table->refresh();
    std::vector<RecNo> rows = filter(st);
    try {
      if (!rows.empty()) st.table->remove(rows);
      return rows.size();
    } catch (const TableChanged&) {
      if (attempt >= 20) throw;
    }
  }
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
