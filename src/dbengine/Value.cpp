/*
 * Names field types for display and converts between civil dates and Julian day numbers in pure
 * integer arithmetic. The two conversions are inverses over the dates isValidDate accepts, and
 * neither checks its input, so callers test a date or a day range themselves.
 */
#include "Value.h"

namespace dbe {

const char* fieldTypeName(FieldType t) {
  switch (t) {
    case FieldType::Unknown: return "Unknown";
    case FieldType::String: return "String";
    case FieldType::Boolean: return "Boolean";
    case FieldType::SmallInt: return "SmallInt";
    case FieldType::Integer: return "Integer";
    case FieldType::Word: return "Word";
    case FieldType::AutoInc: return "AutoInc";
    case FieldType::Float: return "Float";
    case FieldType::Currency: return "Currency";
    case FieldType::BCD: return "BCD";
    case FieldType::Date: return "Date";
    case FieldType::Time: return "Time";
    case FieldType::DateTime: return "DateTime";
    case FieldType::Bytes: return "Bytes";
    case FieldType::VarBytes: return "VarBytes";
    case FieldType::Blob: return "Blob";
    case FieldType::Memo: return "Memo";
    case FieldType::FmtMemo: return "FmtMemo";
    case FieldType::Graphic: return "Graphic";
    case FieldType::OLE: return "OLE";
  }
  return "Unknown";
}

// Fliegel & Van Flandern, valid for all positive Julian days.
int64_t toJulianDay(const Date& d) {
  // Counts the year from March, so a leap day falls at its end: January and February become months
  // 10 and 11 of the year before. 2000-01-01 gives a = 1, y = 6799, m = 10 and the result 2451545.
  int64_t a = (14 - d.month) / 12;
  int64_t y = int64_t(d.year) + 4800 - a;
  int64_t m = d.month + 12 * a - 3;
  return d.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// Here m is again a month counted from March; m / 10 is 1 only for January and February, which
// moves them into the next civil year.
Date fromJulianDay(int64_t jdn) {
  int64_t a = jdn + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t d = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * d / 4;
  int64_t m = (5 * e + 2) / 153;
  Date r;
  r.day = int32_t(e - (153 * m + 2) / 5 + 1);
  r.month = int32_t(m + 3 - 12 * (m / 10));
  r.year = int32_t(100 * b + d - 4800 + m / 10);
  return r;
}

// The month range must be tested first, because the month then indexes dim.
bool isValidDate(const Date& d) {
  if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1) return false;
  static const int dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = dim[d.month - 1];
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  if (d.month == 2 && leap) days = 29;
  return d.day <= days;
}

}  // namespace dbe
