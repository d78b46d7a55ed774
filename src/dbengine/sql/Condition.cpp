/*
 * Turns single field tests of a statement into Condition nodes and runs them over a table's
 * records. The compile functions convert the literal once, so a bad one throws CompileError before
 * a record is read, then choose a node: text whose raw bytes are its value is tested in the record
 * buffer, other fields are decoded through readValue. Nodes are joined with three-valued logic,
 * and a scan keeps only undeleted records whose answer is True. Decoding nodes hold a reference to
 * the table, which must outlive them. fieldValue uses the same literal rules to produce a Value
 * instead of a test.
 */
#include "Condition.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "Sql.h"
#include "dbengine/CodePage.h"
#include "dbengine/Error.h"

namespace dbe::sql {

namespace {

// Types in one group share one comparison in ValueCompare::eval. A type that ends up in None is
// refused with a CompileError by compileCompare, compileLike and fieldValue.
enum class Cat { Text, Bool, Num, Date, Time, DateTime, None };

Cat catOf(FieldType t) {
  switch (t) {
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::FmtMemo: return Cat::Text;
    case FieldType::Boolean: return Cat::Bool;
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD: return Cat::Num;
    case FieldType::Date: return Cat::Date;
    case FieldType::Time: return Cat::Time;
    case FieldType::DateTime: return Cat::DateTime;
    default: return Cat::None;
  }
}

// Raw bytes stand for the value of a text field unless a null flag lives elsewhere (a nullable
// blank-padded field); a NUL-padded field is null exactly when it is empty.
bool rawText(const FieldDef& f) {
  return f.type == FieldType::String &&
         (f.raw == FieldDef::Raw::NulPadded || (f.raw == FieldDef::Raw::BlankPadded && !f.nullable));
}

}  // namespace

// A value the file holds damaged is unknown, like a null: one bad record does not stop a search.
Value readValue(const Table& t, RecNo r, int f) {
  // Only CorruptFile becomes a null; any other exception still ends the search.
  try {
    return t.value(r, f);
  } catch (const CorruptFile&) {
    return Value::null();
  }
}

namespace {

// Records far apart: each one is asked for well before it is read.
constexpr size_t kFetchAhead = 64;

// Tests the candidates in the order given, so `out` keeps that order. Each candidate must lie
// inside the run, because its address is its distance from run.first times the stride.
template <class Test>
void scanSomeWith(const RecordRun& run, const std::vector<RecNo>& cand, std::vector<RecNo>& out, Test&& test) {
  const size_t n = cand.size();
  for (size_t k = 0; k < n; ++k) {
    // The bound keeps the look-ahead inside `cand`. The last 64 candidates need no request of
    // their own here: earlier turns of the loop have already made it.
    if (k + kFetchAhead < n) __builtin_prefetch(run.data + size_t(cand[k + kFetchAhead] - run.first) * run.stride);
    const RecNo r = cand[k];
    const uint8_t* rec = run.data + size_t(r - run.first) * run.stride;
    // A negative deletedFlag means the records carry no such mark; otherwise it is the mark's
    // offset inside the record.
    if (run.deletedFlag >= 0 && rec[run.deletedFlag] == '*') continue;
    if (test(rec, r)) out.push_back(r);
  }
}

inline Tri tri(bool b) { return b ? Tri::True : Tri::False; }

// Trailing blanks (and NUL padding) are not part of a text.
inline size_t trimmedLen(const uint8_t* p, size_t n) {
  while (n && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  return n;
}

// Length of the text of a raw field: a NUL-padded field ends at its first NUL (what follows
// is left over from earlier values), then trailing blanks do not count.
inline size_t textLen(const uint8_t* p, size_t n, bool nulPadded) {
  if (nulPadded) {
    // For "AB\0CD " the first NUL is at 2, so n becomes 2 and the old "CD" is never seen.
    const void* z = std::memchr(p, 0, n);
    if (z) n = size_t(static_cast<const uint8_t*>(z) - p);
  }
  return trimmedLen(p, n);
}

// A short prefix byte by byte: a call to memcmp costs more than the compare, and its vector
// loads wait on lines the caller only prefetched.
inline bool startsWith(const uint8_t* p, const std::string& s) {
  // The caller must make sure that `s` is no longer than the field, or the loop reads into the
  // next one. An empty `s` matches everything, null fields included.
  for (size_t i = 0; i < s.size(); ++i)
    if (p[i] != uint8_t(s[i])) return false;
  return true;
}

// Orders by unsigned byte value, not by a language's collation; when the common part is equal the
// shorter text comes first. "AB" against "ABC" compares 2 equal bytes, then 2 < 3 gives -1.
inline int compareBytes(const uint8_t* p, size_t n, const std::string& lit) {
  size_t m = lit.size();
  int c = std::memcmp(p, lit.data(), n < m ? n : m);
  if (c) return c;
  return n < m ? -1 : (n > m ? 1 : 0);
}

// `c` is a three-way result of which only the sign counts, so a comparison node needs one ordering
// for all six operators.
inline bool test(CmpOp op, int c) {
  switch (op) {
    case CmpOp::Eq: return c == 0;
    case CmpOp::Ne: return c != 0;
    case CmpOp::Lt: return c < 0;
    case CmpOp::Gt: return c > 0;
    case CmpOp::Le: return c <= 0;
    case CmpOp::Ge: return c >= 0;
  }
  return false;
}

// Compares rather than subtracts: the difference of two int64_t values can overflow, or lose its
// sign when cut to an int.
template <class T>
inline int cmp3(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// ---- boolean combinations (Kleene logic) ----

// A chain of ANDs (or ORs) is one node with a list, not a nested tree: a long statement
// costs no depth of recursion when evaluated or destroyed.
class AndNode : public Condition {
 public:
  std::vector<std::unique_ptr<Condition>> parts;
  // Lets a caller look at the parts one by one; each of them must be True for the whole to be
  // True.
  const std::vector<std::unique_ptr<Condition>>* andParts() const override { return &parts; }
  Tri eval(const uint8_t* rec, RecNo r) const override {
    // False decides at once, but Unknown is only remembered, since a later part may still be
    // False. The difference shows under a NOT: Unknown AND False is False, so its negation is
    // True, while a plain Unknown would stay Unknown.
    Tri all = Tri::True;
    for (const auto& p : parts) {
      Tri x = p->eval(rec, r);
      if (x == Tri::False) return Tri::False;
      if (x == Tri::Unknown) all = Tri::Unknown;
    }
    return all;
  }
};

class OrNode : public Condition {
 public:
  std::vector<std::unique_ptr<Condition>> parts;
  Tri eval(const uint8_t* rec, RecNo r) const override {
    // The mirror of AndNode: True decides at once, and an Unknown part matters only when no part
    // is True.
    Tri any = Tri::False;
    for (const auto& p : parts) {
      Tri x = p->eval(rec, r);
      if (x == Tri::True) return Tri::True;
      if (x == Tri::Unknown) any = Tri::Unknown;
    }
    return any;
  }
};

class NotNode : public Condition {
 public:
  explicit NotNode(std::unique_ptr<Condition> a) : a_(std::move(a)) {}
  Tri eval(const uint8_t* rec, RecNo r) const override {
    Tri x = a_->eval(rec, r);
    // Unknown stays Unknown, so a record whose field is null is found neither by a comparison nor
    // by its negation.
    return x == Tri::Unknown ? x : (x == Tri::True ? Tri::False : Tri::True);
  }

 private:
  std::unique_ptr<Condition> a_;
};

// Appends `b` when `a` is already a node of this kind, otherwise starts a new node with both.
// Adding C to the node for A AND B gives one list of three parts. Only the left side is flattened:
// a `b` of the same kind stays a nested node. Parts are evaluated in the order they were added.
template <class Node>
std::unique_ptr<Condition> combine(std::unique_ptr<Condition> a, std::unique_ptr<Condition> b) {
  if (auto* n = dynamic_cast<Node*>(a.get())) {
    n->parts.push_back(std::move(b));
    return a;
  }
  auto n = std::make_unique<Node>();
  n->parts.push_back(std::move(a));
  n->parts.push_back(std::move(b));
  return n;
}

// ---- text on raw bytes ----

class RawTextCompare : public Condition {
 public:
  // `lit` must already be in the table's bytes with its trailing blanks and NULs removed, because
  // eval compares it with a field trimmed the same way. When `unencodable` is set `lit` is empty
  // and must not be compared.
  RawTextCompare(const FieldDef& f, int field, CmpOp op, std::string lit, bool unencodable)
      : off_(f.offset), len_(f.length), nul_(f.raw == FieldDef::Raw::NulPadded), field_(field), op_(op),
        lit_(std::move(lit)), unencodable_(unencodable) {}

  // Returns true with `t` filled when the test can be expressed as an index key, here only for an
  // equality. On false `t` is left untouched.
  bool indexTerm(IndexTerm& t) const override {
    // A literal longer than the field, or one with a NUL, finds nothing: the scan says so.
    if (op_ != CmpOp::Eq || unencodable_ || lit_.size() > len_ || lit_.find('\0') != std::string::npos)
      return false;
    t.kind = IndexTerm::Kind::Exact;
    t.field = field_;
    t.key.bytes = lit_;
    return true;
  }

  Tri eval(const uint8_t* rec, RecNo) const override {
    const uint8_t* p = rec + off_;
    // The null test comes before the rest, so that even <> with an unencodable literal does not
    // find null records.
    if (nul_ && p[0] == 0) return Tri::Unknown;
    // No stored text can equal a literal the code page cannot express, so <> is True and = is
    // False. compileCompare refuses the ordering operators for such a literal, so they do not get
    // here.
    if (unencodable_) return tri(op_ == CmpOp::Ne);
    return tri(test(op_, compareBytes(p, textLen(p, len_, nul_), lit_)));
  }

  void scan(const RecordRun& run, std::vector<RecNo>& out) const override {
    // The fast loop reads lit[0] and compares lit_.size() bytes inside the field, so the literal
    // must be non-empty and fit. A leading NUL would match null fields, which eval has to answer
    // with Unknown.
    if (op_ != CmpOp::Eq || unencodable_ || lit_.size() > len_ || lit_.empty() || lit_[0] == 0) {
      Condition::scan(run, out);
      return;
    }
    // The hot path of an exact search: one memcmp and a look at the padding.
    const uint8_t* rec = run.data;
    const size_t n = lit_.size();
    const char* lit = lit_.data();
    const int32_t del = run.deletedFlag;
    for (uint32_t k = 0; k < run.count; ++k, rec += run.stride) {
      const uint8_t* p = rec + off_;
      // The first byte alone rejects many records without a call to memcmp.
      if (p[0] != uint8_t(lit[0]) || std::memcmp(p, lit, n) != 0) continue;
      if (del >= 0 && rec[del] == '*') continue;
      size_t j = n;
      if (nul_) {
        while (j < len_ && p[j] == ' ') ++j;
        // The value ends at the first NUL, and whatever follows is ignored. With the literal "AB",
        // the field "AB \0XY" moves j from 2 to 3, finds the NUL and matches.
        if (j == len_ || p[j] == 0) out.push_back(run.first + k);
      } else {
        while (j < len_ && (p[j] == ' ' || p[j] == 0)) ++j;
        // Here everything up to the field's end must be padding. With the literal "AB", "AB    "
        // matches, while "AB  C " stops at j = 4 and does not.
        if (j == len_) out.push_back(run.first + k);
      }
    }
  }

 private:
  uint32_t off_, len_;
  bool nul_;
  int field_;
  CmpOp op_;
  std::string lit_;
  bool unencodable_;
};

class RawTextLike : public Condition {
 public:
  // Pattern units of zero and above are characters, units below zero are wildcards. `never` says
  // that the pattern holds a character the code page lacks, so no value can match.
  RawTextLike(const FieldDef& f, int field, std::vector<int32_t> pat, bool never, bool utf8)
      : off_(f.offset), len_(f.length), nul_(f.raw == FieldDef::Raw::NulPadded), field_(field),
        pat_(std::move(pat)), never_(never), utf8_(utf8) {
    // A pattern "text%" with no other wildcard is a prefix test, unless the text ends with a
    // blank: trailing blanks of the field are not part of its value.
    size_t k = 0;
    while (k < pat_.size() && pat_[k] >= 0) ++k;
    // "AB%" stops at k = 2, the last unit, and gives the prefix "AB"; "A_%" stops at k = 1 and
    // keeps the general matcher. "AB %" must not find the value "AB", although the field's padding
    // would supply the blank.
    if (k + 1 == pat_.size() && pat_[k] == kAnyRun && (k == 0 || (pat_[k - 1] != ' ' && pat_[k - 1] != 0))) {
      prefixMode_ = true;
      for (size_t j = 0; j < k; ++j) {
        // In a UTF-8 table the units are code points and have to become bytes again to be compared
        // with the record; otherwise a unit already is one byte.
        if (utf8_)
          appendUtf8(prefix_, uint32_t(pat_[j]));
        else
          prefix_.push_back(char(pat_[j]));
      }
    }
  }

  bool indexTerm(IndexTerm& t) const override {
    // "%" alone is the whole table: nothing for an index to narrow.
    if (!prefixMode_ || never_ || prefix_.empty() || prefix_.size() > len_ ||
        prefix_.find('\0') != std::string::npos)
      return false;
    t.kind = IndexTerm::Kind::Prefix;
    t.field = field_;
    t.key.bytes = prefix_;
    return true;
  }

  Tri eval(const uint8_t* rec, RecNo) const override {
    const uint8_t* p = rec + off_;
    if (nul_ && p[0] == 0) return Tri::Unknown;
    // Must come before any use of the pattern: compilePattern stops at the character it cannot
    // encode, so pat_ and prefix_ may be cut short and would match too much.
    if (never_) return Tri::False;
    // The field's text length is not needed, because the prefix does not end in padding. The size
    // test must come first, as startsWith does not know where the field ends.
    if (prefixMode_)
      return tri(prefix_.size() <= len_ && startsWith(p, prefix_));
    const size_t n = textLen(p, len_, nul_);
    if (!utf8_) return tri(likeMatch(p, n, pat_.data(), pat_.size()));
    // Units are characters: "_" stands for one of them, however many bytes it takes.
    chars_.clear();
    std::string_view s(reinterpret_cast<const char*>(p), n);
    for (size_t i = 0; i < s.size();) {
      uint32_t c = readUtf8(s, i);
      // A sequence that readUtf8 reports as invalid becomes U+FFFD, as in compilePattern, so it
      // still counts as a character that "_" can match.
      chars_.push_back(c == 0xFFFFFFFF ? 0xFFFD : c);
    }
    return tri(likeMatch(chars_.data(), chars_.size(), pat_.data(), pat_.size()));
  }

  void scanSome(const RecordRun& run, const std::vector<RecNo>& cand, std::vector<RecNo>& out) const override {
    // The byte test alone has no notion of null: an empty prefix, or one starting with NUL, would
    // accept null fields too. Those cases, and a prefix longer than the field, go through eval.
    if (!prefixMode_ || never_ || prefix_.empty() || prefix_.size() > len_ || prefix_[0] == 0) {
      Condition::scanSome(run, cand, out);
      return;
    }
    const uint32_t off = off_;
    scanSomeWith(run, cand, out, [&](const uint8_t* rec, RecNo) { return startsWith(rec + off, prefix_); });
  }

  void scan(const RecordRun& run, std::vector<RecNo>& out) const override {
    if (!prefixMode_ || never_ || prefix_.empty() || prefix_.size() > len_ || prefix_[0] == 0) {
      Condition::scan(run, out);
      return;
    }
    const uint8_t* rec = run.data;
    const size_t n = prefix_.size();
    const char* pre = prefix_.data();
    const int32_t del = run.deletedFlag;
    for (uint32_t k = 0; k < run.count; ++k, rec += run.stride) {
      const uint8_t* p = rec + off_;
      if (p[0] != uint8_t(pre[0]) || std::memcmp(p, pre, n) != 0) continue;
      // The mark is looked at only for records that match, which spares the others a second read.
      if (del >= 0 && rec[del] == '*') continue;
      out.push_back(run.first + k);
    }
  }

 private:
  uint32_t off_, len_;
  bool nul_;
  int field_;
  std::vector<int32_t> pat_;
  bool never_;
  bool utf8_;
  bool prefixMode_ = false;
  std::string prefix_;  // in the table's bytes
  // Kept between calls to reuse its memory. eval changes it although it is const, so two threads
  // must not share one node.
  mutable std::vector<uint32_t> chars_;
};

// ---- decoded values ----

// Text of a decoded value in the table's code page, trailing blanks dropped.
void valueBytes(const Table& t, const Value& v, std::string& out) {
  out.clear();
  // Text that cannot be encoded is used as it came; the assignment also replaces anything a failed
  // encode left in `out`.
  if (!t.codePage().encode(v.text, out)) out = v.text;
  while (!out.empty() && (out.back() == ' ' || out.back() == 0)) out.pop_back();
}

// `num` holds the literal in every case; `i` is valid only when `integral` is set.
struct Key {
  double num = 0;
  int64_t i = 0;
  bool integral = false;
};

// Decodes the field for each record, so it serves the types whose bytes are not directly
// comparable. compileCompare fills in the operand that belongs to the category after construction,
// and eval reads only that one.
class ValueCompare : public Condition {
 public:
  ValueCompare(const Table& t, int f, Cat cat, CmpOp op) : t_(t), f_(f), cat_(cat), op_(op) {}
  std::string lit;        // Text: bytes in the code page
  bool unencodable = false;
  Key key;                // Num
  int64_t ord = 0;        // Bool (0/1), Date (day), Time (ms), DateTime (ms since day 0)

  bool indexTerm(IndexTerm& t) const override {
    if (op_ != CmpOp::Eq) return false;
    // Only numbers and dates become index keys. Logicals, times and date-times also reach the last
    // branch and are left to the scan.
    if (cat_ == Cat::Num)
      t.key.value = Value::real(key.num);
    else if (cat_ == Cat::Date)
      t.key.value = Value::ofDate(fromJulianDay(ord));
    else
      return false;  // text here is a memo or carries a null flag: not a key an index holds
    t.kind = IndexTerm::Kind::Exact;
    t.field = f_;
    return true;
  }

  Tri eval(const uint8_t*, RecNo r) const override {
    Value v = readValue(t_, r, f_);
    if (v.isNull()) return Tri::Unknown;
    int c = 0;
    switch (cat_) {
      case Cat::Text:
        if (unencodable) return tri(op_ == CmpOp::Ne);
        valueBytes(t_, v, scratch_);
        c = compareBytes(reinterpret_cast<const uint8_t*>(scratch_.data()), scratch_.size(), lit);
        break;
      // The explicit int64_t is needed: the arguments are an int and an int64_t, from which T
      // cannot be deduced.
      case Cat::Bool: c = cmp3<int64_t>(v.b ? 1 : 0, ord); break;
      case Cat::Num:
        // Whole numbers are compared as integers because a double is exact only up to 2^53: as
        // doubles, a stored 9007199254740993 would equal the literal 9007199254740992.
        if (v.kind == Value::Kind::Int && key.integral)
          c = cmp3(v.i, key.i);
        else
          c = cmp3(v.kind == Value::Kind::Int ? double(v.i) : v.d, key.num);
        break;
      case Cat::Date: c = cmp3(toJulianDay(v.date), ord); break;
      case Cat::Time: c = cmp3(v.i, ord); break;
      // Day and time become one count of milliseconds, 86400000 to a day, in the same form as
      // parseDateTimeLiteral. Day 2 at 01:00 is 172800000 + 3600000 = 176400000.
      case Cat::DateTime: c = cmp3(toJulianDay(v.date) * 86400000 + v.i, ord); break;
      case Cat::None: return Tri::False;
    }
    return tri(test(op_, c));
  }

 private:
  const Table& t_;
  int f_;
  Cat cat_;
  CmpOp op_;
  mutable std::string scratch_;
};

// LIKE for text that has to be decoded first, such as memos and nullable blank-padded fields. It
// matches the full pattern each time and offers no index term.
class ValueLikeText : public Condition {
 public:
  ValueLikeText(const Table& t, int f, std::vector<int32_t> pat, bool never)
      : t_(t), f_(f), pat_(std::move(pat)), never_(never) {}
  Tri eval(const uint8_t*, RecNo r) const override {
    Value v = readValue(t_, r, f_);
    if (v.isNull()) return Tri::Unknown;
    if (never_) return Tri::False;
    valueBytes(t_, v, scratch_);
    // In a single-byte page one byte is one character, so the bytes can be matched as they are;
    // UTF-8 must first be split into code points for "_" to count characters.
    if (!t_.codePage().isUtf8())
      return tri(likeMatch(reinterpret_cast<const uint8_t*>(scratch_.data()), scratch_.size(),
                           pat_.data(), pat_.size()));
    chars_.clear();
    for (size_t i = 0; i < scratch_.size();) {
      uint32_t c = readUtf8(scratch_, i);
      chars_.push_back(c == 0xFFFFFFFF ? 0xFFFD : c);
    }
    return tri(likeMatch(chars_.data(), chars_.size(), pat_.data(), pat_.size()));
  }

 private:
  const Table& t_;
  int f_;
  std::vector<int32_t> pat_;
  bool never_;
  mutable std::string scratch_;
  mutable std::vector<uint32_t> chars_;
};

// LIKE on a logical matches the text the user sees for it.
class ValueLikeBool : public Condition {
 public:
  // The pattern has been matched against both display texts at compile time, so eval only picks
  // one of the two results.
  ValueLikeBool(const Table& t, int f, bool onTrue, bool onFalse)
      : t_(t), f_(f), onTrue_(onTrue), onFalse_(onFalse) {}
  Tri eval(const uint8_t*, RecNo r) const override {
    Value v = readValue(t_, r, f_);
    if (v.isNull()) return Tri::Unknown;
    return tri(v.b ? onTrue_ : onFalse_);
  }

 private:
  const Table& t_;
  int f_;
  bool onTrue_, onFalse_;
};

class IsNullNode : public Condition {
 public:
  // Never is for fields that cannot be null, NulByte for those whose first byte tells, and Decode
  // for the rest, where the record's bytes alone do not settle it.
  enum class How { Never, NulByte, Decode };
  IsNullNode(const Table& t, int f, How how, bool negated)
      : t_(t), f_(f), off_(t.fields()[size_t(f)].offset), how_(how), negated_(negated) {}
  Tri eval(const uint8_t* rec, RecNo r) const override {
    bool isNull = false;
    switch (how_) {
      case How::Never: isNull = false; break;
      case How::NulByte: isNull = rec[off_] == 0; break;
      // readValue returns null for a damaged value, so IS NULL finds such records as well.
      case How::Decode: isNull = readValue(t_, r, f_).isNull(); break;
    }
    // Comparing with `negated` flips the answer for IS NOT NULL. The result is True or False,
    // never Unknown, as the question is about the null itself.
    return tri(isNull != negated_);
  }

 private:
  const Table& t_;
  int f_;
  uint32_t off_;
  How how_;
  bool negated_;
};

bool parseNumber(std::string_view s, double& out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be used up: "12abc" stops after "12" and is refused, and a number beyond
  // the range of a double is refused through `ec`.
  return ec == std::errc() && p == s.data() + s.size();
}

// Pattern units from UTF-8 text: code points, or bytes of the code page when `cp` is a
// single-byte page. False when a character has no byte in the page.
bool compilePattern(std::string_view text, const CodePage* cp, std::vector<int32_t>& out) {
  // For a UTF-8 page the units are code points, just as when no page is given.
  if (cp && cp->isUtf8()) cp = nullptr;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    uint32_t c = readUtf8(text, i);
    if (c == '%') {
      out.push_back(kAnyRun);
    } else if (c == '_') {
      out.push_back(kAnyOne);
    } else if (!cp) {
      // Left as it is, 0xFFFFFFFF would turn into -1, and units below zero are not characters.
      out.push_back(int32_t(c == 0xFFFFFFFF ? 0xFFFD : c));
    } else {
      std::string b;
      // The slice from `start` to `i` is one character of the pattern. On false `out` holds only
      // the units before it, so the caller must not match with them.
      if (!cp->encode(text.substr(start, i - start), b) || b.size() != 1) return false;
      out.push_back(int32_t(uint8_t(b[0])));
    }
  }
  return true;
}

std::vector<uint32_t> codePoints(std::string_view s) {
  std::vector<uint32_t> v;
  size_t i = 0;
  while (i < s.size()) v.push_back(readUtf8(s, i));
  return v;
}

std::string trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

bool parseDateTimeLiteral(std::string_view s, int64_t& out) {
  std::string t = trimBlanks(s);
  // The blanks around the literal must be gone by now, or a leading one would be taken for the
  // separator. Without a separator the literal is a date alone and stands for midnight, ms = 0.
  size_t cut = t.find_first_of(" T");
  Date d;
  int64_t ms = 0;
  if (cut == std::string::npos) {
    if (!parseDateLiteral(t, d)) return false;
  } else {
    if (!parseDateLiteral(std::string_view(t).substr(0, cut), d)) return false;
    if (!parseTimeLiteral(trimBlanks(std::string_view(t).substr(cut + 1)), ms)) return false;
  }
  out = toJulianDay(d) * 86400000 + ms;
  return true;
}

}  // namespace

void Condition::scan(const RecordRun& run, std::vector<RecNo>& out) const {
  const uint8_t* rec = run.data;
  for (uint32_t k = 0; k < run.count; ++k, rec += run.stride) {
    if (run.deletedFlag >= 0 && rec[run.deletedFlag] == '*') continue;
    // Unknown counts as not found, so only here, at the end, does the third value collapse into a
    // plain no.
    if (eval(rec, run.first + k) == Tri::True) out.push_back(run.first + k);
  }
}


void Condition::scanSome(const RecordRun& run, const std::vector<RecNo>& cand, std::vector<RecNo>& out) const {
  scanSomeWith(run, cand, out, [&](const uint8_t* rec, RecNo r) { return eval(rec, r) == Tri::True; });
}

// Matches without recursion. On a mismatch it returns to the last "%" and lets it take one more
// character; earlier ones need no retry. For "abcbd" and "a%bd", "%" first takes nothing and "b"
// matches, but "c" is not "d"; it then grows to "bc", after which "bd" matches to the end.
template <class C>
static bool likeImpl(const C* s, size_t n, const int32_t* p, size_t m) {
  size_t i = 0, j = 0, star = SIZE_MAX, mark = 0;
  while (i < n) {
    // The test p[j] >= 0 keeps a wildcard's negative number, once cast to unsigned, from being
    // taken for a character.
    if (j < m && (p[j] == kAnyOne || (p[j] >= 0 && uint32_t(p[j]) == uint32_t(s[i])))) {
      ++i;
      ++j;
    } else if (j < m && p[j] == kAnyRun) {
      star = j++;
      mark = i;
    } else if (star != SIZE_MAX) {
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < m && p[j] == kAnyRun) ++j;
  // The text is used up, so the pattern may have nothing left but "%", which can stand for no
  // characters.
  return j == m;
}

bool likeMatch(const uint8_t* s, size_t n, const int32_t* p, size_t m) { return likeImpl(s, n, p, m); }
bool likeMatch(const uint32_t* s, size_t n, const int32_t* p, size_t m) { return likeImpl(s, n, p, m); }

bool parseLogical(std::string_view text, bool& out) {
  std::string s = trimBlanks(text);
  std::string u;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = uint8_t(s[i]);
    // The plain a-z rule below does not reach the accented letter, whose two UTF-8 bytes are
    // handled together: both cases become the capital, so "sì" is compared as "SÌ".
    if (c == 0xC3 && i + 1 < s.size() && (uint8_t(s[i + 1]) == 0xAC || uint8_t(s[i + 1]) == 0x8C)) {
      u += "\xC3\x8C";  // ì / Ì
      ++i;
    } else {
      u.push_back(char(c >= 'a' && c <= 'z' ? c - 32 : c));
    }
  }
  for (const char* t : {"S", "SI", "S\xC3\x8C", "T", "Y", "1"})
    if (u == t) return out = true, true;
  // The comma expression first sets `out`, then returns true, meaning that the text was
  // recognized, even when the logical is false. An unknown text leaves `out` unchanged.
  for (const char* f : {"N", "NO", "F", "0"})
    if (u == f) return out = false, true;
  return false;
}

std::unique_ptr<Condition> makeAnd(std::unique_ptr<Condition> a, std::unique_ptr<Condition> b) {
  return combine<AndNode>(std::move(a), std::move(b));
}
std::unique_ptr<Condition> makeOr(std::unique_ptr<Condition> a, std::unique_ptr<Condition> b) {
  return combine<OrNode>(std::move(a), std::move(b));
}
std::unique_ptr<Condition> makeNot(std::unique_ptr<Condition> a) {
  return std::make_unique<NotNode>(std::move(a));
}

std::unique_ptr<Condition> compileCompare(const std::shared_ptr<Table>& t, int field, CmpOp op,
                                          const Literal& lit) {
  const FieldDef& fd = t->fields()[size_t(field)];
  Cat cat = catOf(fd.type);
  // Always throws, so the code after a call can rely on the check having passed.
  auto fail = [&](Msg m, const std::vector<std::string>& a) { throw CompileError{nested(m, a), lit.pos}; };
  if (cat == Cat::None)
    fail(Msg::SqlCannotCompare, {fd.name, fieldTypeName(fd.type)});
  if (cat == Cat::Text) {
    if (lit.kind == Literal::Kind::Number)
      fail(Msg::SqlTextNeedsQuotes, {fd.name, lit.text});
    std::string bytes;
    bool ok = t->codePage().encode(lit.text, bytes);
    // Equality with such a text still has a clear answer, but less-than or greater-than would need
    // a place in the byte order that it does not have.
    if (!ok && op != CmpOp::Eq && op != CmpOp::Ne)
      fail(Msg::SqlTextNotInCodePage, {lit.text, t->codePage().name()});
    if (!ok) bytes.clear();
    while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == 0)) bytes.pop_back();
    if (rawText(fd)) return std::make_unique<RawTextCompare>(fd, field, op, std::move(bytes), !ok);
    auto c = std::make_unique<ValueCompare>(*t, field, cat, op);
    c->lit = std::move(bytes);
    c->unencodable = !ok;
    return c;
  }
  auto c = std::make_unique<ValueCompare>(*t, field, cat, op);
  switch (cat) {
    case Cat::Bool: {
      bool b = false;
      if (!parseLogical(lit.text, b))
        fail(Msg::SqlNotLogical, {quoted(lit.text), fd.name});
      c->ord = b ? 1 : 0;
      break;
    }
    case Cat::Num: {
      double d = 0;
      if (lit.kind == Literal::Kind::Number)
        d = lit.number;
      else if (!parseNumber(lit.text, d))
        fail(Msg::SqlNotNumber, {quoted(lit.text), fd.name});
      c->key.num = d;
      // The range is tested before the cast, because converting a double outside int64_t is
      // undefined. 2.5 becomes 2, and 2.0 differs from 2.5, so it stays a plain double.
      if (d >= -9.0e18 && d <= 9.0e18 && double(int64_t(d)) == d) {
        c->key.integral = true;
        c->key.i = int64_t(d);
      }
      break;
    }
    case Cat::Date: {
      Date d;
      if (lit.kind == Literal::Kind::Number || !parseDateLiteral(lit.text, d))
        fail(Msg::SqlNotDate, {lit.kind == Literal::Kind::Number ? lit.text : quoted(lit.text), fd.name});
      c->ord = toJulianDay(d);
      break;
    }
    case Cat::Time: {
      int64_t ms = 0;
      if (lit.kind == Literal::Kind::Number || !parseTimeLiteral(trimBlanks(lit.text), ms))
        fail(Msg::SqlNotTime, {quoted(lit.text), fd.name});
      c->ord = ms;
      break;
    }
    case Cat::DateTime: {
      int64_t v = 0;
      if (lit.kind == Literal::Kind::Number || !parseDateTimeLiteral(lit.text, v))
        fail(Msg::SqlNotDateTime, {quoted(lit.text), fd.name});
      c->ord = v;
      break;
    }
    default: break;
  }
  return c;
}

Value fieldValue(const Table& t, int field, const Literal& lit) {
  const FieldDef& fd = t.fields()[size_t(field)];
  // Declared to return a Value, though it only throws, so that each check can be written as a
  // return statement.
  auto fail = [&](Msg m, const std::vector<std::string>& a) -> Value { throw CompileError{nested(m, a), lit.pos}; };
  const std::string shown = lit.kind == Literal::Kind::Number ? lit.text : quoted(lit.text);
  const Cat cat = catOf(fd.type);
  if (cat == Cat::None)
    return fail(Msg::SqlTypeNoValue, {fd.name, fieldTypeName(fd.type)});
  if (lit.kind == Literal::Kind::Null) return Value::null();
  if (cat == Cat::Text) {
    if (lit.kind == Literal::Kind::Number)
      return fail(Msg::SqlTextNeedsQuotes, {fd.name, lit.text});
    return Value::string(lit.text);
  }
  // Blank text means null for every type that is not text. This must precede the switch, whose
  // parsers would report it as a bad literal.
  if (lit.kind == Literal::Kind::Text && trimBlanks(lit.text).empty()) return Value::null();
  switch (cat) {
    case Cat::Bool: {
      bool b = false;
      if (!parseLogical(lit.text, b))
        return fail(Msg::SqlNotLogical, {shown, fd.name});
      return Value::boolean(b);
    }
    case Cat::Num: {
      double d = 0;
      if (lit.kind == Literal::Kind::Number)
        d = lit.number;
      else if (!parseNumber(lit.text, d))
        return fail(Msg::SqlNotNumber, {shown, fd.name});
      // std::from_chars also reads "inf" and "nan", which are refused here.
      if (!std::isfinite(d)) return fail(Msg::SqlNumberRange, {shown, fd.name});
      if (fd.type == FieldType::Float || fd.type == FieldType::Currency || fd.type == FieldType::BCD)
        return Value::real(d);
      // The bounds lie just inside the int64_t range, so the cast is defined; written with a
      // negation, the test would refuse a NaN too. 2.5 fails the second part, as the cast drops
      // the fraction.
      if (!(d >= -9.2e18 && d <= 9.2e18) || double(int64_t(d)) != d)
        return fail(Msg::SqlNotWhole, {shown, fd.name});
      return Value::integer(int64_t(d));
    }
    case Cat::Date: {
      Date d;
      if (lit.kind == Literal::Kind::Number || !parseDateLiteral(lit.text, d))
        return fail(Msg::SqlNotDate, {shown, fd.name});
      return Value::ofDate(d);
    }
    case Cat::Time: {
      int64_t ms = 0;
      if (lit.kind == Literal::Kind::Number || !parseTimeLiteral(trimBlanks(lit.text), ms))
        return fail(Msg::SqlNotTime, {shown, fd.name});
      return Value::ofTime(ms);
    }
    case Cat::DateTime: {
      int64_t v = 0;
      if (lit.kind == Literal::Kind::Number || !parseDateTimeLiteral(lit.text, v))
        return fail(Msg::SqlNotDateTime, {shown, fd.name});
      // Undoes the sum of parseDateTimeLiteral: 176400000 gives day 2 and leaves 3600000 ms, which
      // is 01:00.
      const int64_t day = v / 86400000;
      return Value::ofDateTime(fromJulianDay(day), v - day * 86400000);
    }
    default:
      return fail(Msg::SqlNoValue, {fd.name});
  }
}

std::unique_ptr<Condition> compileLike(const std::shared_ptr<Table>& t, int field,
                                       const Literal& pattern, bool negated) {
  const FieldDef& fd = t->fields()[size_t(field)];
  Cat cat = catOf(fd.type);
  if (pattern.kind == Literal::Kind::Number)
    throw CompileError{nested(Msg::SqlLikeQuotes, {pattern.text}), pattern.pos};
  std::unique_ptr<Condition> c;
  if (cat == Cat::Text) {
    std::vector<int32_t> pat;
    bool ok = compilePattern(pattern.text, &t->codePage(), pat);
    if (rawText(fd))
      c = std::make_unique<RawTextLike>(fd, field, std::move(pat), !ok, t->codePage().isUtf8());
    else
      c = std::make_unique<ValueLikeText>(*t, field, std::move(pat), !ok);
  } else if (cat == Cat::Bool) {
    std::vector<int32_t> pat;
    // No code page is passed because the two texts below are given as code points, whatever the
    // table uses. The match is case-sensitive: "S%" accepts true, "s%" accepts neither.
    compilePattern(pattern.text, nullptr, pat);
    auto yes = codePoints("S\xC3\xAC"), no = codePoints("No");
    c = std::make_unique<ValueLikeBool>(*t, field, likeMatch(yes.data(), yes.size(), pat.data(), pat.size()),
                                        likeMatch(no.data(), no.size(), pat.data(), pat.size()));
  } else {
    throw CompileError{nested(Msg::SqlLikeFieldType, {fd.name, fieldTypeName(fd.type)}), pattern.pos};
  }
  // NotNode keeps Unknown, so NOT LIKE does not find records whose field is null.
  return negated ? makeNot(std::move(c)) : std::move(c);
}

std::unique_ptr<Condition> compileIsNull(const std::shared_ptr<Table>& t, int field, bool negated) {
  const FieldDef& fd = t->fields()[size_t(field)];
  // Decoding is always possible and is the fallback; raw text fields get a cheaper way that needs
  // at most one byte of the record.
  IsNullNode::How how = IsNullNode::How::Decode;
  if (rawText(fd))
    how = fd.raw == FieldDef::Raw::NulPadded ? IsNullNode::How::NulByte : IsNullNode::How::Never;
  return std::make_unique<IsNullNode>(*t, field, how, negated);
}

}  // namespace dbe::sql
