#pragma once
// Field types as the query component names them, and the engine's value type.
#include <cstdint>
#include <string>
#include <string_view>

namespace dbe {

// Logical field types, family-neutral. The table families map their native types onto these.
enum class FieldType : uint8_t {
  Unknown,
  String,    // fixed or variable text (DBF C/V, Paradox A)
  Boolean,   // DBF L, Paradox L
  SmallInt,  // Paradox S
  Integer,   // DBF I, Paradox I
  Word,
  AutoInc,   // DBF +, Paradox +
  Float,     // DBF N/F/B/O, Paradox N
  Currency,  // DBF Y, Paradox $
  BCD,       // Paradox #
  Date,      // DBF D, Paradox D
  Time,      // Paradox T
  DateTime,  // DBF T/@, Paradox @
  Bytes,     // Paradox Y, DBF binary C
  VarBytes,  // DBF Q
  Blob,      // DBF W/B(dBASE)/P, Paradox B
  Memo,      // DBF M, Paradox M
  FmtMemo,   // Paradox F
  Graphic,   // DBF G, Paradox G
  OLE,       // Paradox O
};

const char* fieldTypeName(FieldType t);  // "String", "Memo", ... (used in "(Memo)")

// Days since 0001-01-01 would do too; we keep civil fields for clarity and exact round trips.
struct Date {
  int32_t year = 0;  // 1..9999
  int32_t month = 0; // 1..12
  int32_t day = 0;   // 1..31
  bool operator==(const Date&) const = default;
  auto operator<=>(const Date&) const = default;
};

// A value read from or written to a field. Text is UTF-8; the families convert to and from the
// table's code page. Kind Null is a missing value (blank N/D, '?' L, VFP null flag, empty Paradox
// field); an empty C field is the empty Text, not Null.
struct Value {
  enum class Kind : uint8_t { Null, Bool, Int, Double, Text, Date, Time, DateTime, Bytes };
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;       // Int; Time: milliseconds since midnight; DateTime: ms since midnight of `date`
  double d = 0;        // Double (also Currency and BCD)
  Date date;           // Date, DateTime
  std::string text;    // Text (UTF-8) or Bytes (raw)

  static Value null() { return {}; }
  static Value boolean(bool v) { Value x; x.kind = Kind::Bool; x.b = v; return x; }
  static Value integer(int64_t v) { Value x; x.kind = Kind::Int; x.i = v; return x; }
  static Value real(double v) { Value x; x.kind = Kind::Double; x.d = v; return x; }
  static Value string(std::string v) { Value x; x.kind = Kind::Text; x.text = std::move(v); return x; }
  static Value bytes(std::string v) { Value x; x.kind = Kind::Bytes; x.text = std::move(v); return x; }
  static Value ofDate(Date v) { Value x; x.kind = Kind::Date; x.date = v; return x; }
  static Value ofTime(int64_t ms) { Value x; x.kind = Kind::Time; x.i = ms; return x; }
  static Value ofDateTime(Date v, int64_t ms) {
    Value x; x.kind = Kind::DateTime; x.date = v; x.i = ms; return x;
  }
  bool isNull() const { return kind == Kind::Null; }
};

// Julian day number helpers (proleptic Gregorian), shared by both families and the SQL.
int64_t toJulianDay(const Date& d);
Date fromJulianDay(int64_t jdn);
bool isValidDate(const Date& d);

}  // namespace dbe
