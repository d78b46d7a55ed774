/*
 * Translates field bytes of a record to engine Values and back, and maps field type codes to
 * letters, engine types and widths. Numbers are stored big-endian with the sign bit flipped,
 * negative doubles fully inverted, so comparing bytes gives numeric order. All-zero bytes mean
 * blank: encodeField clears the field before writing, and decodeField turns blanks into null. The
 * functions keep no state, and callers must pass a width that fits the code.
 */
#include "PxCodec.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbengine/Error.h"

namespace dbe::px {

char letterOf(uint8_t code) {
  static const char kLetters[] = " ADSI$N  L  MBFOG   T@+#Y";
  // The table is indexed by code, with a space for codes that have no type: 9 gives L, 7 gives 0.
  // The -1 leaves out the string's terminator.
  if (code == 0 || code >= sizeof(kLetters) - 1) return 0;
  char c = kLetters[code];
  return c == ' ' ? 0 : c;
}

// Holds only while each code from kMemo to kGraphic is a blob type.
bool isBlobCode(uint8_t code) { return code >= kMemo && code <= kGraphic; }

FieldType fieldTypeOf(uint8_t code) {
  switch (code) {
    case kAlpha: return FieldType::String;
    case kDate: return FieldType::Date;
    case kShort: return FieldType::SmallInt;
    case kLong: return FieldType::Integer;
    case kMoney: return FieldType::Currency;
    case kNumber: return FieldType::Float;
    case kLogical: return FieldType::Boolean;
    case kMemo: return FieldType::Memo;
    case kBlob: return FieldType::Blob;
    case kFmtMemo: return FieldType::FmtMemo;
    case kOle: return FieldType::OLE;
    case kGraphic: return FieldType::Graphic;
    case kTime: return FieldType::Time;
    case kTimestamp: return FieldType::DateTime;
    case kAutoInc: return FieldType::AutoInc;
    case kBcd: return FieldType::BCD;
    case kBytes: return FieldType::Bytes;
  }
  return FieldType::Unknown;
}

// Returns the bytes the field takes in a record, or 0 when the code or size is not valid.
uint32_t widthOf(uint8_t code, uint8_t size) {
  switch (code) {
    case kAlpha:
    case kBytes: return size;  // 0 is impossible and reported as such
    case kDate:
    case kLong:
    case kTime:
    case kAutoInc: return 4;
    case kShort: return 2;
    case kMoney:
    case kNumber:
    case kTimestamp: return 8;
    case kLogical: return 1;
    // The size is not the width here: a BCD field is one lead byte plus 16 bytes of two digits
    // each.
    case kBcd: return size <= 32 ? 17 : 0;
    case kMemo:
    case kBlob:
    case kFmtMemo:
    case kOle:
    // The last 10 bytes hold the blob's location and length, so a smaller field cannot be valid.
    case kGraphic: return size >= 10 ? size : 0;
  }
  return 0;
}

static bool allZero(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// A set top bit marks a non-negative number, which only needs that bit cleared; otherwise all bits
// are inverted. Thus BF F0 00... is 1.0 and 40 0F FF... is -1.0. Inverting all zeros would give a
// NaN, so the blank pattern takes no ordinary number away.
double getDouble(const uint8_t* p, bool* blank) {
  uint8_t b[8];
  if (p[0] & 0x80) {
    std::memcpy(b, p, 8);
    b[0] &= 0x7F;
  } else {
    if (allZero(p, 8)) {
      if (blank) *blank = true;
      return 0;
    }
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(~p[i]);
  }
  if (blank) *blank = false;
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u = (u << 8) | b[i];
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

void putDouble(uint8_t* p, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  if (u >> 63)
    u = ~u;
  else
    u |= uint64_t(1) << 63;
  for (int i = 7; i >= 0; --i, u >>= 8) p[i] = uint8_t(u);
}

// With two bytes, 80 05 reads as 5 and 7F FF as -1. All zeros would be the lowest value, -32768,
// which is given up to mean blank.
int64_t getInt(const uint8_t* p, int bytes, bool* blank) {
  if (allZero(p, bytes)) {
    if (blank) *blank = true;
    return 0;
  }
  if (blank) *blank = false;
  uint64_t u = p[0] ^ 0x80;
  for (int i = 1; i < bytes; ++i) u = (u << 8) | p[i];
  int shift = 64 - 8 * bytes;
  return int64_t(u << shift) >> shift;  // sign-extend
}

// Keeps just the low bytes of v without a range check, so the caller must check first.
void putInt(uint8_t* p, int bytes, int64_t v) {
  uint64_t u = uint64_t(v);
  for (int i = bytes - 1; i >= 0; --i, u >>= 8) p[i] = uint8_t(u);
  p[0] ^= 0x80;
}

// Returns an empty string for a blank. A clear top bit in the lead byte means negative, with the
// digit bytes inverted. The decimal count comes from the caller, not from the lead byte: digits
// ending in 12345 with 2 decimals give 123.45.
std::string bcdToString(const uint8_t* p, uint32_t decimals) {
  if (p[0] == 0) return {};
  bool neg = !(p[0] & 0x80);
  std::string digits;
  for (int i = 1; i < 17; ++i) {
    uint8_t b = neg ? uint8_t(~p[i]) : p[i];
    uint8_t hi = b >> 4, lo = b & 0xF;
    // Half-bytes above 9 are clamped so that the result stays a parsable number.
    digits.push_back(char('0' + (hi > 9 ? 9 : hi)));
    digits.push_back(char('0' + (lo > 9 ? 9 : lo)));
  }
  if (decimals > 32) decimals = 32;
  std::string ip = digits.substr(0, 32 - decimals), fp = digits.substr(32 - decimals);
  size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "0" : ip.substr(nz);
  std::string s = neg ? "-" : "";
  s += ip;
  if (!fp.empty()) s += "." + fp;
  return s;
}

Value decodeField(uint8_t code, uint32_t width, uint32_t decimals, const uint8_t* p,
                  const CodePage& cp) {
  bool blank = false;
  switch (code) {
    case kAlpha: {
      // Text that fills the whole field has no terminator, so the width must bound the scan too.
      uint32_t n = 0;
      while (n < width && p[n]) ++n;
      if (n == 0) return Value::null();
      std::string text;
      text.reserve(n * 2);
      cp.decode(std::string_view(reinterpret_cast<const char*>(p), n), text);
      return Value::string(std::move(text));
    }
    case kBytes:
      if (allZero(p, width)) return Value::null();
      return Value::bytes(std::string(reinterpret_cast<const char*>(p), width));
    case kShort:
    case kLong:
    case kAutoInc: {
      int64_t v = getInt(p, int(width), &blank);
      return blank ? Value::null() : Value::integer(v);
    }
    case kDate: {
      int64_t v = getInt(p, 4, &blank);
      if (blank) return Value::null();
      Date d = fromJulianDay(v + kDayOffset);
      // Day numbers start at 1; anything lower, or outside the valid calendar, reads as null.
      if (v < 1 || !isValidDate(d)) return Value::null();
      return Value::ofDate(d);
    }
    case kTime: {
      int64_t v = getInt(p, 4, &blank);
      // Midnight is stored as 80 00 00 00, so it is not mistaken for a blank.
      if (blank || v < 0 || v >= kMsPerDay) return Value::null();
      return Value::ofTime(v);
    }
    case kMoney:
    case kNumber: {
      double d = getDouble(p, &blank);
      if (blank || std::isnan(d)) return Value::null();
      return Value::real(d);
    }
    case kTimestamp: {
      double d = getDouble(p, &blank);
      if (blank || !std::isfinite(d) || d < kMsPerDay || d > 3652059.0 * kMsPerDay + kMsPerDay)
        return Value::null();
      // Rounding comes before the split, so day and time derive from the same whole millisecond. A
      // value of 1.5 * kMsPerDay becomes day 1 at noon.
      int64_t ms = int64_t(std::llround(d));
      int64_t day = ms / kMsPerDay;
      return Value::ofDateTime(fromJulianDay(day + kDayOffset), ms - day * kMsPerDay);
    }
    case kLogical:
      if (p[0] == 0x80) return Value::boolean(false);
      if (p[0] == 0x81) return Value::boolean(true);
      return Value::null();
    case kBcd: {
      std::string s = bcdToString(p, decimals);
      if (s.empty()) return Value::null();
      // The value passes through a double, so it keeps about 15 to 17 significant digits of the 32
      // stored.
      return Value::real(std::strtod(s.c_str(), nullptr));
    }
  }
  return Value::null();
}

static bool numberOf(const Value& v, double& out) {
  switch (v.kind) {
    case Value::Kind::Int: out = double(v.i); return true;
    case Value::Kind::Double: out = v.d; return true;
    case Value::Kind::Bool: out = v.b ? 1 : 0; return true;
    case Value::Kind::Text: {
      if (v.text.empty()) return false;
      char* end = nullptr;
      out = std::strtod(v.text.c_str(), &end);
      while (end && *end == ' ') ++end;
      // Text counts as a number only if nothing but spaces follows it: "12 " passes, "12x" does
      // not.
      return end && *end == 0;
    }
    default: return false;
  }
}

static void putBcd(uint8_t* out, uint32_t decimals, double d, const std::string& what) {
  char buf[80];
  // Rounds to the field's decimals. For 1.5 with 2 decimals this prints 1.50, so the digits are
  // 150, padded on the left to 32. A huge value may be cut at the buffer's end, but still has more
  // than 32 digits and is refused below.
  std::snprintf(buf, sizeof buf, "%.*f", int(decimals), std::fabs(d));
  std::string s(buf);
  std::string digits;
  for (char c : s)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (digits.size() > 32) throw DbError(Msg::PxBcdDigits, {what});
  digits.insert(0, 32 - digits.size(), '0');
  // A value that rounds to zero is stored as positive: -0.001 with 2 decimals becomes plain zero.
  bool neg = d < 0 && digits.find_first_not_of('0') != std::string::npos;
  out[0] = uint8_t((neg ? 0x40 : 0xC0) | decimals);
  for (int i = 0; i < 16; ++i) {
    uint8_t b = uint8_t(((digits[2 * i] - '0') << 4) | (digits[2 * i + 1] - '0'));
    out[1 + i] = neg ? uint8_t(~b) : b;
  }
}

void encodeField(uint8_t code, uint32_t width, uint32_t decimals, const Value& v,
                 const CodePage& cp, uint8_t* out, const std::string& what) {
  // Clearing first makes null a blank and pads short text and bytes with zeros. It also means the
  // old content is gone even if a check below throws.
  std::memset(out, 0, width);
  if (v.isNull()) return;
  auto wrongKind = [&] { return DbError(Msg::PxWrongKind, {what}); };
  switch (code) {
    case kAlpha: {
      if (v.kind != Value::Kind::Text) throw wrongKind();
      std::string bytes;
      uint32_t bad = 0;
      if (!cp.encode(v.text, bytes, &bad))
        throw DbError(Msg::PxCharNotInCodePage, {what, std::to_string(cp.number())});
      // decodeField stops at the first zero byte, so text after an embedded one would be lost.
      if (bytes.find('\0') != std::string::npos) throw DbError(Msg::PxTextNul, {what});
      // The limit applies to encoded bytes in the table's code page, not to the length of the
      // engine's text.
      if (bytes.size() > width)
        throw DbError(Msg::PxTextTooLong, {what, std::to_string(width)});
      std::memcpy(out, bytes.data(), bytes.size());
      return;
    }
    case kBytes:
      if (v.kind != Value::Kind::Bytes && v.kind != Value::Kind::Text) throw wrongKind();
      if (v.text.size() > width) throw DbError(Msg::PxTooManyBytes, {what});
      std::memcpy(out, v.text.data(), v.text.size());
      return;
    case kShort:
    case kLong:
    case kAutoInc: {
      double d;
      // NaN fails this comparison with itself; infinity passes it and is caught by the range
      // check.
      if (!numberOf(v, d) || d != std::floor(d)) throw wrongKind();
      double lim = width == 2 ? 32767.0 : 2147483647.0;
      // The range is symmetric because -32768, or its four-byte counterpart, would be written as
      // all zeros and read back as null.
      if (d < -lim || d > lim) throw DbError(Msg::PxNumberRange, {what});
      putInt(out, int(width), int64_t(d));
      return;
    }
    case kMoney:
    case kNumber: {
      double d;
      if (!numberOf(v, d) || !std::isfinite(d)) throw wrongKind();
      putDouble(out, d);
      return;
    }
    case kBcd: {
      double d;
      if (!numberOf(v, d) || !std::isfinite(d)) throw wrongKind();
      putBcd(out, decimals, d, what);
      return;
    }
    case kLogical:
      if (v.kind == Value::Kind::Bool) {
        out[0] = v.b ? 0x81 : 0x80;
        return;
      }
      throw wrongKind();
    case kDate:
      if (v.kind != Value::Kind::Date || !isValidDate(v.date)) throw wrongKind();
      putInt(out, 4, toJulianDay(v.date) - kDayOffset);
      return;
    case kTime:
      if (v.kind != Value::Kind::Time || v.i < 0 || v.i >= kMsPerDay) throw wrongKind();
      putInt(out, 4, v.i);
      return;
    case kTimestamp: {
      if (v.kind == Value::Kind::DateTime || v.kind == Value::Kind::Date) {
        if (!isValidDate(v.date)) throw wrongKind();
        // A plain date is accepted and stored as midnight of that day.
        int64_t ms = v.kind == Value::Kind::DateTime ? v.i : 0;
        if (ms < 0 || ms >= kMsPerDay) throw wrongKind();
        putDouble(out, double((toJulianDay(v.date) - kDayOffset) * kMsPerDay + ms));
        return;
      }
      throw wrongKind();
    }
  }
  // Blob fields and unknown codes end here, but only for non-null values, since null has already
  // returned with the field cleared.
  throw DbError(Msg::PxTypeNotWritable, {what});
}

}  // namespace dbe::px
