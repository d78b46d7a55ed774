/*
 * Turns the text of a dBASE index key or FOR expression into a value for a given record.
 * KeyExpr::parse runs a recursive-descent Parser over the text once and leaves a tree of Nodes
 * whose result kinds are settled; eval then walks that tree for each record, reading field bytes
 * at the offsets copied into the nodes. Because the parser refuses operands and arguments of the
 * wrong kind or number, the evaluation code indexes children and picks Value members without
 * checking again. Dates travel as Julian day numbers, with 0 standing for a blank or unreadable
 * date throughout.
 */
#include "dbengine/dbase/index/KeyExpr.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace dbe::xidx {

namespace {

// Changes ASCII letters only, so bytes above 127 stay as they are whatever the locale; function
// names are brought to this form before callFn compares them.
std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return r;
}

bool eqNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Strips NULs as well as blanks, while trimLeft strips blanks alone. Both return views into the
// argument, so the result must be copied before a temporary argument dies.
std::string_view trimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return s.substr(0, n);
}

std::string_view trimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

}  // namespace

// Counts years from March, which puts the leap day at the end of the year: January and February
// become months 10 and 11 of the year before. For 2000-01-01, a = 1, yy = 6799, mm = 10, and the
// sum is 2451545. All divisions are meant to truncate.
int64_t julianDay(int y, int m, int d) {
  int a = (14 - m) / 12;
  int64_t yy = int64_t(y) + 4800 - a;
  int mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

// Inverse of julianDay: splits the day count into 400-year cycles of 146097 days, then 4-year
// cycles of 1461, then March-based months. 2451545 gives b = 67, dd = 99, e = 306 and mm = 10,
// which is 1 January of 100 * 67 + 99 - 4800 + 1 = 2000.
void civilFromJulian(int64_t jd, int& y, int& m, int& d) {
  int64_t a = jd + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t dd = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * dd / 4;
  int64_t mm = (5 * e + 2) / 153;
  d = int(e - (153 * mm + 2) / 5 + 1);
  m = int(mm + 3 - 12 * (mm / 10));
  y = int(100 * b + dd - 4800 + mm / 10);
}

// Reads YYYYMMDD. A short text, a character that is not a digit (so a blank date too), or a month
// or day out of range gives 0, the blank date the rest of the code tests for.
int64_t julianFromDbfDate(std::string_view t) {
  if (t.size() < 8) return 0;
  int v[8];
  for (int i = 0; i < 8; ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    v[i] = t[i] - '0';
  }
  int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  int m = v[4] * 10 + v[5], d = v[6] * 10 + v[7];
  if (m < 1 || m > 12 || d < 1 || d > 31) return 0;
  return julianDay(y, m, d);
}

// Drops an alias up to the first "->", then tries the short names of all fields before any long
// name, so a short name wins when both would match. Letter case is ignored for ASCII; -1 means no
// such field.
int RecordLayout::fieldIndex(std::string_view name) const {
  size_t arrow = name.find("->");
  if (arrow != std::string_view::npos) name = name.substr(arrow + 2);
  for (size_t i = 0; i < fields.size(); ++i)
    if (eqNoCase(fields[i].name, name)) return int(i);
  for (size_t i = 0; i < fields.size(); ++i)
    if (!fields[i].longName.empty() && eqNoCase(fields[i].longName, name)) return int(i);
  return -1;
}

// Null bits are numbered across the bytes of the flags field, lowest bit first: nullBit 10 is bit
// 2 of the flags field's second byte. A field without a null bit, a table without a flags field or
// a record too short to hold the byte all count as not null.
bool RecordLayout::isNull(std::string_view rec, int field) const {
  const FieldDesc& f = fields[size_t(field)];
  if (f.nullBit < 0 || nullFlagsField < 0) return false;
  const FieldDesc& nf = fields[size_t(nullFlagsField)];
  uint32_t byte = nf.offset + uint32_t(f.nullBit) / 8;
  if (byte >= rec.size()) return false;
  return (uint8_t(rec[byte]) >> (f.nullBit % 8)) & 1;
}

// ---------------------------------------------------------------------------------------------

struct KeyExpr::Node {
  // One step of a parsed expression. kind is fixed by the parser and is the kind eval returns;
  // which of the other members matter depends on op: lit for Lit, field and the null flags for
  // Field, cmp for Cmp, fn for Call, kids for the operators and calls.
  enum Op {
    Lit, Field, Deleted, Recno, Add, Sub, Mul, Div, Neg, And, Or, Not, Cmp, Call
  } op = Lit;
  Value::Kind kind = Value::Kind::Str;
  Value lit;
  FieldDesc field;
  FieldDesc nullFlags;
  bool hasNullFlags = false;
  std::string cmp;   // comparison operator
  std::string fn;    // function name, upper case
  std::vector<std::unique_ptr<Node>> kids;
};

namespace {

using Node = KeyExpr::Node;
using Kind = Value::Kind;

// Decodes one field from the record's raw bytes into the Value member that its kind uses. A field
// that would run past the end of the record is read as empty, which yields blanks, zero, a blank
// date or false instead of reading out of bounds.
Value fieldValue(const Node& n, const RecordRef& r) {
  const FieldDesc& f = n.field;
  Value v;
  v.kind = n.kind;
  std::string_view raw;
  if (size_t(f.offset) + f.length <= r.bytes.size()) raw = r.bytes.substr(f.offset, f.length);
  else raw = std::string_view();
  if (n.hasNullFlags && f.nullBit >= 0) {
    uint32_t byte = n.nullFlags.offset + uint32_t(f.nullBit) / 8;
    // The null mark is added to the value and the bytes are still decoded below, so a caller gets
    // both.
    if (byte < r.bytes.size() && ((uint8_t(r.bytes[byte]) >> (f.nullBit % 8)) & 1)) v.null = true;
  }
  // Assembles a little-endian integer byte by byte, independent of the machine's byte order and
  // alignment; bytes missing from raw count as zero.
  auto le = [&](int bytes) {
    uint64_t u = 0;
    for (int i = 0; i < bytes && size_t(i) < raw.size(); ++i) u |= uint64_t(uint8_t(raw[i])) << (8 * i);
    return u;
  };
  switch (f.type) {
    case 'C':
      v.s.assign(raw);
      // Brings the value to the full field width even when raw is empty, so string keys built from
      // this field keep a constant length.
      v.s.resize(f.length, ' ');
      break;
    case 'N':
    case 'F': {
      // The digits are right-aligned in the field, so blanks come off both sides, and a decimal
      // comma is taken as a point. An empty field counts as 0, and so does anything strtod turns
      // into an infinity or NaN.
      std::string t(trimLeft(trimRight(raw)));
      for (char& c : t)
        if (c == ',') c = '.';
      v.n = t.empty() ? 0 : std::strtod(t.c_str(), nullptr);
      if (!std::isfinite(v.n)) v.n = 0;
      break;
    }
    case 'I':
      // The cast through int32_t restores the sign: FF FF FF FF is -1, not 4294967295.
      v.n = double(int32_t(uint32_t(le(4))));
      break;
    case 'Y':
      // Stored as an integer count of ten-thousandths: 12345 is 1.2345.
      v.n = double(int64_t(le(8))) / 10000.0;
      break;
    case 'B': {
      uint64_t u = le(8);
      std::memcpy(&v.n, &u, 8);
      break;
    }
    case 'T': {
      int32_t jd = int32_t(uint32_t(le(4)));
      // The day number is in the first four bytes and the milliseconds since midnight in the next
      // four, hence the shift. 43200000 ms, which is noon, adds 0.5 to the day number.
      int32_t ms = raw.size() >= 8 ? int32_t(uint32_t(le(8) >> 32)) : 0;
      v.n = jd == 0 && ms == 0 ? 0 : double(jd) + double(ms) / 86400000.0;
      break;
    }
    case 'D':
      v.jd = julianFromDbfDate(raw);
      break;
    case 'L': {
      char c = raw.empty() ? ' ' : raw[0];
      v.b = c == 'T' || c == 't' || c == 'Y' || c == 'y';
      break;
    }
  }
  return v;
}

// Gives YYYYMMDD, so that comparing the strings compares the dates. A blank date becomes eight
// blanks, which sort before any digit and keep the width.
std::string dtos(int64_t jd) {
  if (jd == 0) return std::string(8, ' ');
  int y, m, d;
  civilFromJulian(jd, y, m, d);
  // The digit loop below writes exactly four year digits, so years that do not fit are left to
  // snprintf.
  if (y < 0 || y > 9999) {
    char b[32];
    std::snprintf(b, sizeof b, "%04d%02d%02d", y, m, d);
    return b;
  }
  // keys of every record of a table go through here: no printf
  std::string s(8, '0');
  for (int i = 3; i >= 0; --i, y /= 10) s[size_t(i)] = char('0' + y % 10);
  s[4] = char('0' + m / 10);
  s[5] = char('0' + m % 10);
  s[6] = char('0' + d / 10);
  s[7] = char('0' + d % 10);
  return s;
}

// Formats like STR(): right-aligned in exactly len characters, or len asterisks when the number
// does not fit, so STR(12345, 3) is "***".
std::string strOf(double n, long len, long dec) {
  if (len < 1) len = 1;
  if (dec < 0) dec = 0;
  // Leaves room for the point and one digit before it: with len 5, a request for 4 decimals
  // becomes 3. With len 2 or less no decimals are kept.
  if (dec > 0 && dec > len - 2) dec = len > 2 ? len - 2 : 0;
  // xBase rounds halves away from zero; printf would round them to even
  double scale = std::pow(10.0, double(dec));
  // k is the number as an integer count of its last printed digit. The factor just above 1 lifts
  // products that fell a hair short of a half: 1.005 * 100 comes out as 100.49999999999999, and is
  // nudged over 100.5 so that it rounds to 101 and prints 1.01.
  double k = std::round(std::fabs(n) * scale * (1 + 1e-15));
  std::string t;
  if (k < 1e15 && dec <= 15) {
    // The digits of k with the point `dec` places from the right: what printf gives for
    // k / scale, without its cost (k / scale is within a tenth of a last digit of it).
    uint64_t u = uint64_t(k);
    // Filled from the end backwards. With k = 1234 and dec = 2 the loop writes "34", then the
    // point goes in front, then "12". The do-while runs at least once, so k = 5 gives "0.05" with
    // its leading zero.
    char b[40];
    size_t at = sizeof b;
    for (long i = 0; i < dec; ++i, u /= 10) b[--at] = char('0' + u % 10);
    if (dec > 0) b[--at] = '.';
    do {
      b[--at] = char('0' + u % 10);
      u /= 10;
    } while (u);
    if (n < 0) b[--at] = '-';
    t.assign(b + at, sizeof b - at);
  } else {
    char b[400];
    std::snprintf(b, sizeof b, "%s%.*f", n < 0 ? "-" : "", int(dec), k / scale);
    t = b;
  }
  // -0.00 prints as zero in xBase
  bool allZero = true;
  for (char c : t)
    if (c >= '1' && c <= '9') allZero = false;
  // The sign comes from n before rounding, so -0.001 with two decimals arrives here as "-0.00".
  // This must precede the width check, since the dropped sign may be what makes the text fit.
  if (allZero && !t.empty() && t[0] == '-') t.erase(0, 1);
  if (long(t.size()) > len) return std::string(size_t(len), '*');
  return std::string(size_t(len) - t.size(), ' ') + t;
}

// A value of another kind counts as false here; the parser already demands Bool wherever this is
// used.
bool truthy(const Value& v) { return v.kind == Kind::Bool && v.b; }

// Returns -1, 0 or 1. Only a's kind is looked at, because parseCmp refuses operands of different
// kinds. Strings compare by bytes without blank padding, so a string sorts after its own prefix.
int cmpValues(const Value& a, const Value& b, bool exactEq) {
  switch (a.kind) {
    case Kind::Str: {
      if (!exactEq) {
        // "=" compares up to the right operand's length (SET EXACT OFF)
        size_t n = b.s.size();
        std::string_view l(a.s);
        // Only the left side is cut: "SMITH" = "SM" holds, "SM" = "SMITH" does not, and an empty
        // right side equals every string.
        if (l.size() > n) l = l.substr(0, n);
        int c = l.compare(b.s);
        return c < 0 ? -1 : c > 0;
      }
      int c = a.s.compare(b.s);
      return c < 0 ? -1 : c > 0;
    }
    case Kind::Num:
      return a.n < b.n ? -1 : a.n > b.n;
    case Kind::Date:
      return a.jd < b.jd ? -1 : a.jd > b.jd;
    case Kind::Bool:
      return int(a.b) - int(b.b);
  }
  return 0;
}

Value eval(const Node& n, const RecordRef& r);

// Drops the fraction towards zero. The caller must know that argument i exists; optional ones are
// tested against kids.size() first.
long argNum(const Node& n, size_t i, const RecordRef& r) {
  Value v = eval(*n.kids[i], r);
  return long(v.n);
}

// Runs the function named in fn. Parser::call has already checked the name, argument count and
// kinds, so kids are indexed freely here. A function added to the parser needs a branch here too,
// or its calls yield an empty value.
Value callFn(const Node& n, const RecordRef& r) {
  Value out;
  out.kind = n.kind;
  const std::string& f = n.fn;
  auto s0 = [&] { return eval(*n.kids[0], r); };
  if (f == "UPPER" || f == "LOWER") {
    Value v = s0();
    out.s = std::move(v.s);
    const bool up = f == "UPPER";
    for (char& c : out.s) {
      if (up && c >= 'a' && c <= 'z') c = char(c - 32);
      if (!up && c >= 'A' && c <= 'Z') c = char(c + 32);
    }
    // The argument's null mark is carried over, so UPPER() of a null field is still null.
    out.null = v.null;
  } else if (f == "DTOS") {
    out.s = dtos(s0().jd);
  } else if (f == "DTOC") {
    int64_t jd = s0().jd;
    if (jd == 0) {
      out.s = "  /  /  ";
    } else {
      int y, m, d;
      civilFromJulian(jd, y, m, d);
      char b[16];
      // Month first, with a two-digit year. The extra + 100 and second % keep the year's remainder
      // from going negative for years below zero. The text is eight characters wide, the same as
      // the blank form above.
      std::snprintf(b, sizeof b, "%02d/%02d/%02d", m, d, ((y % 100) + 100) % 100);
      out.s = b;
    }
  } else if (f == "STR") {
    double v = s0().n;
    long len = n.kids.size() > 1 ? argNum(n, 1, r) : 10;
    long dec = n.kids.size() > 2 ? argNum(n, 2, r) : 0;
    out.s = strOf(v, len, dec);
  } else if (f == "VAL") {
    std::string t(trimLeft(s0().s));
    out.n = std::strtod(t.c_str(), nullptr);
    if (!std::isfinite(out.n)) out.n = 0;
  } else if (f == "SUBSTR" || f == "LEFT" || f == "RIGHT") {
    std::string s = s0().s;
    // start counts from 1. The three functions reduce to a start and a length: SUBSTR("ABCDEF", 3,
    // 2) takes "CD", and RIGHT("ABCDEF", 2) gets start 6 - 2 + 1 = 5 and takes "EF".
    long start = 1, len = long(s.size());
    if (f == "SUBSTR") {
      start = argNum(n, 1, r);
      if (start < 1) start = 1;
      len = n.kids.size() > 2 ? argNum(n, 2, r) : long(s.size()) - start + 1;
    } else if (f == "LEFT") {
      len = argNum(n, 1, r);
    } else {
      len = argNum(n, 1, r);
      if (len < 0) len = 0;
      // Without this limit, RIGHT with a length beyond the string would make start zero or
      // negative, and the conversion to size_t below would wrap.
      if (len > long(s.size())) len = long(s.size());
      start = long(s.size()) - len + 1;
    }
    if (len < 0) len = 0;
    // std::string::substr throws when the position is beyond the end, so a start there gives an
    // empty string instead. A length that runs past the end needs no care, as substr cuts it.
    if (size_t(start - 1) >= s.size()) out.s.clear();
    else out.s = s.substr(size_t(start - 1), size_t(len));
  } else if (f == "TRIM" || f == "RTRIM") {
    out.s = std::string(trimRight(s0().s));
  } else if (f == "LTRIM") {
    out.s = std::string(trimLeft(s0().s));
  } else if (f == "ALLTRIM") {
    out.s = std::string(trimLeft(trimRight(s0().s)));
  } else if (f == "PADR" || f == "PADL") {
    std::string s = s0().s;
    long len = argNum(n, 1, r);
    if (len < 0) len = 0;
    char pad = ' ';
    if (n.kids.size() > 2) {
      std::string p = eval(*n.kids[2], r).s;
      if (!p.empty()) pad = p[0];
    }
    if (long(s.size()) >= len) {
      // A string that is too long loses its end in PADR but its beginning in PADL: PADL("12345",
      // 3) is "345". When it is too short, PADL("7", 3, "0") gives "007"; only the first character
      // of the third argument is used.
      out.s = f == "PADR" ? s.substr(0, size_t(len)) : s.substr(s.size() - size_t(len));
    } else {
      std::string fill(size_t(len) - s.size(), pad);
      out.s = f == "PADR" ? s + fill : fill + s;
    }
  } else if (f == "IIF") {
    // Evaluates just the branch chosen and replaces out whole, null mark included. The kind still
    // fits, since the parser requires both branches to have the same one.
    out = truthy(eval(*n.kids[0], r)) ? eval(*n.kids[1], r) : eval(*n.kids[2], r);
  }
  return out;
}

Value eval(const Node& n, const RecordRef& r) {
  switch (n.op) {
    case Node::Lit:
      return n.lit;
    case Node::Field:
      return fieldValue(n, r);
    case Node::Deleted: {
      Value v;
      v.kind = Kind::Bool;
      // The first byte of a record is its deletion mark, '*' when deleted, so field offsets count
      // from that byte.
      v.b = !r.bytes.empty() && r.bytes[0] == '*';
      return v;
    }
    case Node::Recno: {
      Value v;
      v.kind = Kind::Num;
      v.n = r.recno;
      return v;
    }
    case Node::Add:
    case Node::Sub: {
      Value a = eval(*n.kids[0], r), b = eval(*n.kids[1], r);
      Value v;
      v.kind = n.kind;
      if (a.kind == Kind::Str) {
        if (n.op == Node::Add) {
          v.s = a.s + b.s;
        } else {
          // "-" on strings moves the left side's trailing blanks to the end: "AB  " - "CD" is
          // "ABCD  ". The result is as long as with "+", so the key width does not depend on the
          // data.
          std::string_view t = trimRight(a.s);
          v.s = std::string(t) + b.s + std::string(a.s.size() - t.size(), ' ');
        }
      } else if (a.kind == Kind::Date && b.kind == Kind::Date) {
        v.n = double(a.jd - b.jd);
      } else if (a.kind == Kind::Date) {
        // A blank date stays blank; adding days to its 0 would otherwise produce a real, very
        // early date. A fractional number of days is truncated.
        v.jd = a.jd == 0 ? 0 : a.jd + int64_t(n.op == Node::Add ? b.n : -b.n);
      } else {
        v.n = n.op == Node::Add ? a.n + b.n : a.n - b.n;
      }
      return v;
    }
    case Node::Mul:
    case Node::Div: {
      Value a = eval(*n.kids[0], r), b = eval(*n.kids[1], r);
      Value v;
      v.kind = Kind::Num;
      // Division by zero yields 0, which keeps infinities and NaN from that source out of the
      // keys.
      v.n = n.op == Node::Mul ? a.n * b.n : (b.n == 0 ? 0 : a.n / b.n);
      return v;
    }
    case Node::Neg: {
      Value v = eval(*n.kids[0], r);
      v.n = -v.n;
      return v;
    }
    case Node::And:
    case Node::Or: {
      Value v;
      v.kind = Kind::Bool;
      bool a = truthy(eval(*n.kids[0], r));
      v.b = n.op == Node::And ? (a && truthy(eval(*n.kids[1], r))) : (a || truthy(eval(*n.kids[1], r)));
      return v;
    }
    case Node::Not: {
      Value v;
      v.kind = Kind::Bool;
      v.b = !truthy(eval(*n.kids[0], r));
      return v;
    }
    case Node::Cmp: {
      Value a = eval(*n.kids[0], r), b = eval(*n.kids[1], r);
      Value v;
      v.kind = Kind::Bool;
      const std::string& o = n.cmp;
      if (o == "$") {
        // "$" asks whether the left string occurs in the right one: "BC" $ "ABCD" is true, and an
        // empty left string is found in anything.
        v.b = b.s.find(a.s) != std::string::npos;
        return v;
      }
      // Prefix comparison applies to "=", "!=", "<>" and "#" only; "==" and the ordering operators
      // compare whole strings. So "SMITH" != "SM" is false while "SMITH" > "SM" is true.
      int c = cmpValues(a, b, o == "==" || (o != "=" && o != "!=" && o != "<>" && o != "#"));
      if (o == "=" || o == "==") v.b = c == 0;
      else if (o == "!=" || o == "<>" || o == "#") v.b = c != 0;
      else if (o == "<") v.b = c < 0;
      else if (o == "<=") v.b = c <= 0;
      else if (o == ">") v.b = c > 0;
      else v.b = c >= 0;
      return v;
    }
    case Node::Call:
      return callFn(n, r);
  }
  return Value();
}

// --- parser --------------------------------------------------------------------------------

struct Parser {
  // One method per precedence level, each calling the next tighter one: .OR., .AND., .NOT.,
  // comparison, + and -, * and /, unary sign, primary. They share pos, which moves forward only.
  // fields and usesDeleted refer to the KeyExpr being built, and KeyExpr::parse initializes this
  // struct by position, so the order of the members matters.
  std::string_view src;
  const RecordLayout& layout;
  size_t pos = 0;
  std::set<int>& fields;
  bool& usesDeleted;

  // Never returns, which is why callers can leave a kind unset or omit a return after it. The text
  // is copied into the exception because src is only a view.
  [[noreturn]] void fail(Msg why, const std::vector<std::string>& args = {}) {
    throw ExprError(std::string(src), nested(why, args));
  }

  void skip() {
    while (pos < src.size() && (src[pos] == ' ' || src[pos] == '\t' || src[pos] == '\r' ||
                                src[pos] == '\n' || src[pos] == '\0'))
      ++pos;
  }
  // Skips blanks even when the answer is no, so pos may move but no token is consumed. Near the
  // end substr returns fewer characters, and the size test turns that into a mismatch.
  bool at(std::string_view t) {
    skip();
    return src.substr(pos, t.size()).size() == t.size() && eqNoCase(src.substr(pos, t.size()), t);
  }
  bool eat(std::string_view t) {
    if (!at(t)) return false;
    pos += t.size();
    return true;
  }
  void expect(std::string_view t) {
    if (!eat(t)) fail(Msg::ExprExpected, {std::string(t), std::to_string(pos + 1)});
  }

  static std::unique_ptr<Node> make(Node::Op op, Kind k) {
    auto n = std::make_unique<Node>();
    n->op = op;
    n->kind = k;
    return n;
  }
  static std::unique_ptr<Node> bin(Node::Op op, Kind k, std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
    auto n = make(op, k);
    n->kids.push_back(std::move(a));
    n->kids.push_back(std::move(b));
    return n;
  }

  std::unique_ptr<Node> parseOr() {
    auto a = parseAnd();
    while (eat(".OR.")) {
      auto b = parseAnd();
      need(*a, Kind::Bool, ".OR.");
      need(*b, Kind::Bool, ".OR.");
      a = bin(Node::Or, Kind::Bool, std::move(a), std::move(b));
    }
    return a;
  }
  std::unique_ptr<Node> parseAnd() {
    auto a = parseNot();
    while (eat(".AND.")) {
      auto b = parseNot();
      need(*a, Kind::Bool, ".AND.");
      need(*b, Kind::Bool, ".AND.");
      a = bin(Node::And, Kind::Bool, std::move(a), std::move(b));
    }
    return a;
  }
  std::unique_ptr<Node> parseNot() {
    // Binds looser than a comparison, so .NOT. A = B negates the whole comparison. "!" is taken
    // only when it does not begin "!=".
    if (eat(".NOT.") || (at("!") && !at("!=") && eat("!"))) {
      auto a = parseNot();
      need(*a, Kind::Bool, ".NOT.");
      auto n = make(Node::Not, Kind::Bool);
      n->kids.push_back(std::move(a));
      return n;
    }
    return parseCmp();
  }
  std::unique_ptr<Node> parseCmp() {
    auto a = parseAdd();
    // Longer operators must come before their own prefixes: with "<" first, "<=" would be split
    // and its "=" left for the operand parser to reject.
    static const char* ops[] = {"==", "!=", "<>", "<=", ">=", "=", "#", "<", ">", "$"};
    for (const char* o : ops) {
      if (eat(o)) {
        auto b = parseAdd();
        if (a->kind != b->kind) fail(Msg::ExprOperandsDiffer, {o});
        if (std::string(o) == "$" && a->kind != Kind::Str) fail(Msg::ExprDollarStrings);
        auto n = bin(Node::Cmp, Kind::Bool, std::move(a), std::move(b));
        n->cmp = o;
        // Returns after one comparison, so A = B = C is not chained; the second "=" is left over
        // and ends as an error in the caller.
        return n;
      }
    }
    return a;
  }
  std::unique_ptr<Node> parseAdd() {
    auto a = parseMul();
    for (;;) {
      bool plus;
      if (eat("+")) plus = true;
      else if (at("-") && !at("->")) {
        eat("-");
        plus = false;
      } else {
        break;
      }
      auto b = parseMul();
      Kind k;
      // The allowed pairs: two strings, two numbers, date plus or minus number (a date), and date
      // minus date (a number of days). Number plus date is refused, as eval looks for the date on
      // the left.
      if (a->kind == Kind::Str && b->kind == Kind::Str) k = Kind::Str;
      else if (a->kind == Kind::Num && b->kind == Kind::Num) k = Kind::Num;
      else if (a->kind == Kind::Date && b->kind == Kind::Num) k = Kind::Date;
      else if (!plus && a->kind == Kind::Date && b->kind == Kind::Date) k = Kind::Num;
      else fail(Msg::ExprOperandsDoNotFit, {plus ? "+" : "-"});
      // The node built so far becomes the left child, which makes the operators left-associative:
      // 10 - 3 - 2 is (10 - 3) - 2 = 5.
      a = bin(plus ? Node::Add : Node::Sub, k, std::move(a), std::move(b));
    }
    return a;
  }
  std::unique_ptr<Node> parseMul() {
    auto a = parseUnary();
    for (;;) {
      bool mul;
      if (eat("*")) mul = true;
      else if (eat("/")) mul = false;
      else break;
      auto b = parseUnary();
      need(*a, Kind::Num, mul ? "*" : "/");
      need(*b, Kind::Num, mul ? "*" : "/");
      a = bin(mul ? Node::Mul : Node::Div, Kind::Num, std::move(a), std::move(b));
    }
    return a;
  }
  std::unique_ptr<Node> parseUnary() {
    if (at("-") && !at("->")) {
      eat("-");
      auto a = parseUnary();
      need(*a, Kind::Num, "unary -");
      auto n = make(Node::Neg, Kind::Num);
      n->kids.push_back(std::move(a));
      return n;
    }
    if (eat("+")) return parseUnary();
    return parsePrimary();
  }
  void need(const Node& n, Kind k, const char* what) {
    if (n.kind != k) fail(Msg::ExprWrongOperand, {what});
  }

  std::unique_ptr<Node> parsePrimary() {
    skip();
    if (pos >= src.size()) fail(Msg::ExprUnexpectedEnd);
    char c = src[pos];
    if (c == '(') {
      ++pos;
      auto a = parseOr();
      expect(")");
      return a;
    }
    if (c == '"' || c == '\'' || c == '[') {
      // There is no escape character; a string holding one kind of quote has to be delimited by
      // another kind, or by brackets.
      char close = c == '[' ? ']' : c;
      size_t end = src.find(close, pos + 1);
      if (end == std::string_view::npos) fail(Msg::ExprUnterminated);
      auto n = make(Node::Lit, Kind::Str);
      n->lit.kind = Kind::Str;
      n->lit.s = std::string(src.substr(pos + 1, end - pos - 1));
      pos = end + 1;
      return n;
    }
    // The logical constants are tried before numbers, since both can start with a point.
    if (eat(".T.") || eat(".Y.")) return boolLit(true);
    if (eat(".F.") || eat(".N.")) return boolLit(false);
    if ((c >= '0' && c <= '9') || (c == '.' && pos + 1 < src.size() && src[pos + 1] >= '0' && src[pos + 1] <= '9')) {
      size_t start = pos;
      while (pos < src.size() && ((src[pos] >= '0' && src[pos] <= '9') || src[pos] == '.')) ++pos;
      auto n = make(Node::Lit, Kind::Num);
      n->lit.kind = Kind::Num;
      n->lit.n = std::strtod(std::string(src.substr(start, pos - start)).c_str(), nullptr);
      return n;
    }
    // The cast to uint8_t is needed because isalpha is undefined for the negative values that
    // bytes above 127 have where char is signed.
    if (std::isalpha(uint8_t(c)) || c == '_') {
      size_t start = pos;
      while (pos < src.size() && (std::isalnum(uint8_t(src[pos])) || src[pos] == '_')) ++pos;
      std::string name(src.substr(start, pos - start));
      skip();
      if (src.substr(pos, 2) == "->") {  // alias: the table itself
        // The name before the arrow is discarded unchecked, and what follows is always looked up
        // as a field, never as a function.
        pos += 2;
        skip();
        size_t s2 = pos;
        while (pos < src.size() && (std::isalnum(uint8_t(src[pos])) || src[pos] == '_')) ++pos;
        if (s2 == pos) fail(Msg::ExprFieldAfterArrow);
        name = std::string(src.substr(s2, pos - s2));
        return fieldNode(name);
      }
      // A name followed by "(" is a function call even when a field has the same name.
      if (eat("(")) return call(upper(name));
      return fieldNode(name);
    }
    fail(Msg::ExprUnexpectedAt, {std::string(1, c), std::to_string(pos + 1)});
  }

  std::unique_ptr<Node> boolLit(bool b) {
    auto n = make(Node::Lit, Kind::Bool);
    n->lit.kind = Kind::Bool;
    n->lit.b = b;
    return n;
  }

  // Settles the kind from the field type and refuses types that have no decoding in fieldValue; a
  // type added here needs a case there as well.
  std::unique_ptr<Node> fieldNode(const std::string& name) {
    int i = layout.fieldIndex(name);
    if (i < 0) fail(Msg::ExprNoField, {name});
    const FieldDesc& f = layout.fields[size_t(i)];
    Kind k;
    switch (f.type) {
      case 'C': k = Kind::Str; break;
      case 'N': case 'F': case 'I': case 'Y': case 'B': case 'T': k = Kind::Num; break;
      case 'D': k = Kind::Date; break;
      case 'L': k = Kind::Bool; break;
      default: fail(Msg::ExprFieldNotInKey, {name, std::string(1, f.type)});
    }
    auto n = make(Node::Field, k);
    // The descriptors are copied, so evaluation does not need the layout to outlive parsing.
    n->field = f;
    if (layout.nullFlagsField >= 0) {
      n->hasNullFlags = true;
      n->nullFlags = layout.fields[size_t(layout.nullFlagsField)];
    }
    fields.insert(i);
    return n;
  }

  // Entered with the opening parenthesis already consumed. Arguments are parsed before the name is
  // examined, so an error inside an argument is reported ahead of an unknown function.
  std::unique_ptr<Node> call(const std::string& fn) {
    std::vector<std::unique_ptr<Node>> args;
    if (!eat(")")) {
      for (;;) {
        args.push_back(parseOr());
        if (eat(")")) break;
        expect(",");
      }
    }
    // Must run before kindAt, which indexes args without a bounds check.
    auto argc = [&](size_t lo, size_t hi) {
      if (args.size() < lo || args.size() > hi) fail(hi != lo ? Msg::ExprArgCountRange : Msg::ExprArgCount,
                                                     {fn, std::to_string(lo), std::to_string(hi)});
    };
    auto kindAt = [&](size_t i, Kind k) {
      if (args[i]->kind != k) fail(Msg::ExprArgType, {std::to_string(i + 1), fn});
    };
    Kind out = Kind::Str;
    if (fn == "DELETED") {
      argc(0, 0);
      // Recorded on the KeyExpr, so it can tell that its result depends on the deletion mark
      // without walking the tree.
      usesDeleted = true;
      return make(Node::Deleted, Kind::Bool);
    }
    if (fn == "RECNO") {
      argc(0, 0);
      return make(Node::Recno, Kind::Num);
    }
    if (fn == "UPPER" || fn == "LOWER" || fn == "TRIM" || fn == "RTRIM" || fn == "LTRIM" || fn == "ALLTRIM") {
      argc(1, 1);
      kindAt(0, Kind::Str);
    } else if (fn == "DTOS" || fn == "DTOC") {
      argc(1, 1);
      kindAt(0, Kind::Date);
    } else if (fn == "STR") {
      argc(1, 3);
      for (size_t i = 0; i < args.size(); ++i) kindAt(i, Kind::Num);
    } else if (fn == "VAL") {
      argc(1, 1);
      kindAt(0, Kind::Str);
      out = Kind::Num;
    } else if (fn == "SUBSTR") {
      argc(2, 3);
      kindAt(0, Kind::Str);
      for (size_t i = 1; i < args.size(); ++i) kindAt(i, Kind::Num);
    } else if (fn == "LEFT" || fn == "RIGHT") {
      argc(2, 2);
      kindAt(0, Kind::Str);
      kindAt(1, Kind::Num);
    } else if (fn == "PADR" || fn == "PADL") {
      argc(2, 3);
      kindAt(0, Kind::Str);
      kindAt(1, Kind::Num);
      if (args.size() > 2) kindAt(2, Kind::Str);
    } else if (fn == "IIF") {
      argc(3, 3);
      kindAt(0, Kind::Bool);
      if (args[1]->kind != args[2]->kind) fail(Msg::ExprIifBranches);
      out = args[1]->kind;
    } else {
      fail(Msg::ExprNoFunction, {fn});
    }
    auto n = make(Node::Call, out);
    n->fn = fn;
    n->kids = std::move(args);
    return n;
  }
};

}  // namespace

KeyExpr::KeyExpr() = default;
KeyExpr::~KeyExpr() = default;
KeyExpr::KeyExpr(KeyExpr&&) noexcept = default;
KeyExpr& KeyExpr::operator=(KeyExpr&&) noexcept = default;

// Cuts the text at the first NUL, trims it and parses the rest; throws ExprError when it does not
// parse completely. Empty text is accepted and leaves no tree, which eval treats as true for each
// record, as suits an absent FOR condition.
KeyExpr KeyExpr::parse(std::string_view text, const RecordLayout& layout) {
  KeyExpr e;
  // Stored expressions end at a NUL and may carry blanks after it.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  e.text_ = std::string(trimLeft(trimRight(text)));
  if (e.text_.empty()) return e;
  // The parser looks at e.text_ rather than text, so e.text_ must not change until parsing is
  // over.
  Parser p{e.text_, layout, 0, e.fields_, e.usesDeleted_};
  e.root_ = p.parseOr();
  // Tabs and line ends survive the trimming above, so they are skipped before leftover text is
  // called an error.
  p.skip();
  if (p.pos != e.text_.size())
    p.fail(Msg::ExprTrailing, {e.text_.substr(p.pos)});
  // Parentheses leave no node, so (NAME) counts as a single field too, while UPPER(NAME) does not.
  // With a Field at the root, fields_ holds exactly that one index.
  if (e.root_->op == Node::Field) e.single_ = *e.fields_.begin();
  return e;
}

Value KeyExpr::eval(const RecordRef& rec) const {
  if (!root_) {
    Value v;
    v.kind = Kind::Bool;
    v.b = true;
    return v;
  }
  // Qualified because the plain name would find this member function instead of the tree walker.
  return dbe::xidx::eval(*root_, rec);
}

// Points into the tree, so it is valid only while this expression keeps it; null when the key is
// more than a bare field.
const FieldDesc* KeyExpr::singleFieldDesc() const { return single_ >= 0 ? &root_->field : nullptr; }

// hasNullFlags tells only that the table has a flags field; the field itself must also have a bit
// in it.
bool KeyExpr::singleFieldNullable() const {
  return single_ >= 0 && root_->hasNullFlags && root_->field.nullBit >= 0;
}

// Without a tree the kind is Bool, matching the true that eval returns then.
Value::Kind KeyExpr::kind() const { return root_ ? root_->kind : Kind::Bool; }

}  // namespace dbe::xidx
