/*
 * Translates single fields between a dBASE-family record image and Value, choosing the layout by
 * the column's type letter and the table's flavour. Decoding looks at the null bit first, then at
 * the bytes; encoding settles the null bit first, then writes the bytes in place. Memo text does
 * not go into the record: encodeField queues it in a list, and a block number is stored with
 * putMemoPointer and read back with memoPointer. Bytes that make no sense throw CorruptFile, while
 * values a field cannot hold throw DbError. The functions keep no state of their own, so a caller
 * that must not see a half-changed record encodes into a copy.
 */
#include "DbfCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbengine/Error.h"

namespace dbe::dbf {

// Reading is lenient for UTF-8 tables: a malformed sequence becomes U+FFFD, so one damaged
// character does not make the rest of the field unreadable. encode is strict instead.
std::string TextCodec::decode(const uint8_t* p, size_t n) const {
  if (!utf8) return cp->decode(std::string_view(reinterpret_cast<const char*>(p), n));
  std::string out;
  std::string_view s(reinterpret_cast<const char*>(p), n);
  size_t i = 0;
  while (i < s.size()) {
    uint32_t c = readUtf8(s, i);
    appendUtf8(out, c == 0xFFFFFFFF ? 0xFFFD : c);
  }
  return out;
}

// Never substitutes a character: text that is not valid UTF-8, or that the code page lacks,
// throws. For a UTF-8 table the text is only checked and returned unchanged.
std::string TextCodec::encode(std::string_view text, const std::string& file,
                              const std::string& field) const {
  std::string out;
  if (utf8) {
    size_t i = 0;
    while (i < text.size())
      if (readUtf8(text, i) == 0xFFFFFFFF) throw DbError(Msg::DbfNotUtf8, {file, field});
    return std::string(text);
  }
  uint32_t bad = 0;
  if (!cp->encode(text, out, &bad)) {
    // The value 0xFFFFFFFF marks malformed input; any other value is the code point the code page
    // lacks, shown in the message both as a character and as U+XXXX.
    if (bad == 0xFFFFFFFF) throw DbError(Msg::DbfNotUtf8, {file, field});
    char u[16];
    std::snprintf(u, sizeof u, "U+%04X", unsigned(bad));
    std::string ch;
    appendUtf8(ch, bad);
    throw DbError(Msg::DbfCharNotInCodePage, {file, field, ch, u, std::to_string(cp->number())});
  }
  return out;
}

// Bits are numbered from the lowest bit of the first flag byte: bit 10 is mask 0x04 of the second
// byte. A negative bit, or a table without flag bytes, reads as clear, so callers need not test
// for either.
bool nullBitSet(const RecordFormat& f, const uint8_t* rec, int bit) {
  if (bit < 0 || f.nullFlags < 0) return false;
  return (rec[f.nullFlags + bit / 8] >> (bit % 8)) & 1;
}

void setNullBit(const RecordFormat& f, uint8_t* rec, int bit, bool on) {
  if (f.nullFlags < 0 || bit < 0) return;
  uint8_t& b = rec[f.nullFlags + bit / 8];
  if (on)
    b |= uint8_t(1u << (bit % 8));
  else
    b &= uint8_t(~(1u << (bit % 8)));
}

// A 4-byte field holds a little-endian binary number; other widths hold decimal digits, with
// blanks and NULs skipped wherever they stand. An entirely blank field gives 0, meaning no memo.
uint32_t memoPointer(const Column& c, const uint8_t* fp, const std::string& file, uint32_t r) {
  if (c.len == 4) return rd32le(fp);
  uint64_t v = 0;
  bool any = false;
  for (uint32_t i = 0; i < c.len; ++i) {
    uint8_t ch = fp[i];
    if (ch == ' ' || ch == 0) continue;
    if (ch < '0' || ch > '9')
      throw CorruptFile(Msg::DbfBadMemoBlock, file, {std::to_string(r + 1), c.name});
    v = v * 10 + (ch - '0');
    any = true;
    // Checked after each digit, so v is at most 32 bits wide before the next multiplication and
    // cannot overflow 64 bits however long the field is.
    if (v > 0xFFFFFFFFull)
      throw CorruptFile(Msg::DbfMemoBlockRange, file, {std::to_string(r + 1), c.name});
  }
  return any ? uint32_t(v) : 0;
}

// Digits are right-aligned: block 123 in a 10-byte field becomes seven fill characters and then
// 123, the fill being zeros for Db7 and blanks otherwise. When the number does not fit, the field
// is left untouched.
bool putMemoPointer(Flavour f, uint8_t* fp, uint32_t len, uint32_t block) {
  if (len == 4) {
    wr32le(fp, block);
    return true;
  }
  std::string digits = std::to_string(block);
  if (digits.size() > len) return false;
  std::memset(fp, f == Flavour::Db7 ? '0' : ' ', len);
  std::memcpy(fp + len - digits.size(), digits.data(), digits.size());
  return true;
}

// The null bit outranks whatever bytes the field holds. Memo-backed types throw here, since their
// bytes are only a block number; messages count records from 1, hence r + 1.
Value decodeField(const RecordFormat& f, const Column& c, const uint8_t* rec,
                  const std::string& file, uint32_t r) {
  const uint8_t* p = rec + c.off;
  if (nullBitSet(f, rec, c.nullBit)) return Value::null();
  auto bad = [&](Msg m, std::vector<std::string> more = {}) -> Value {
    more.insert(more.begin(), {std::to_string(r + 1), c.name});
    throw CorruptFile(m, file, std::move(more));
  };
  switch (c.type) {
    case 'C': {
      uint32_t n = c.len;
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
      if (c.binary) return Value::bytes(std::string(reinterpret_cast<const char*>(p), n));
      return Value::string(f.text.decode(p, n));
    }
    case 'V':
    case 'Q': {
      uint32_t n = c.len;
      // A set length bit means the last byte holds the length: "abc" in a 10-byte field has 3 in
      // byte 9. A clear bit means the text fills the field. The min keeps a damaged length byte
      // from reading past the column.
      if (nullBitSet(f, rec, c.varBit)) n = std::min<uint32_t>(p[c.len - 1], c.len);
      if (c.varBit < 0)  // no length bits to go by: padded like C
        while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
      std::string s(reinterpret_cast<const char*>(p), n);
      if (c.binary) return Value::bytes(std::move(s));
      return Value::string(f.text.decode(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    }
    case 'N':
    case 'F': {
      NumParse np = parseNumber(p, c.len, c.dec);
      if (np.kind == NumParse::Null) return Value::null();
      if (np.kind == NumParse::Bad)
        return bad(Msg::DbfBadStoredNumber, {std::string(reinterpret_cast<const char*>(p), c.len)});
      if (np.kind == NumParse::Int) return Value::integer(np.i);
      return Value::real(np.d);
    }
    case 'L': {
      switch (p[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
          return Value::boolean(true);
        case 'F':
        case 'f':
        case 'N':
        case 'n':
          return Value::boolean(false);
        default:
          return Value::null();
      }
    }
    case 'D': {
      // Blanks, '0' characters and NULs in any mixture count as no date, so "00000000" is Null
      // rather than a corrupt date.
      bool blank = true;
      for (uint32_t i = 0; i < 8; ++i)
        if (p[i] != ' ' && p[i] != '0' && p[i] != 0) blank = false;
      if (blank) return Value::null();
      Date d;
      int v[8];
      for (int i = 0; i < 8; ++i) {
        if (p[i] < '0' || p[i] > '9')
          return bad(Msg::DbfBadStoredDate, {std::string(reinterpret_cast<const char*>(p), 8)});
        v[i] = p[i] - '0';
      }
      d.year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
      d.month = v[4] * 10 + v[5];
      d.day = v[6] * 10 + v[7];
      if (!isValidDate(d))
        return bad(Msg::DbfBadStoredDate, {std::string(reinterpret_cast<const char*>(p), 8)});
      return Value::ofDate(d);
    }
    case 'I':
    case '+': {
      if (f.flavour == Flavour::Db7) {
        // Db7 stores integers big-endian with the sign bit flipped, so 5 is 80 00 00 05 and -1 is
        // 7F FF FF FF. All zero bytes are left to mean Null.
        uint32_t u = rd32be(p);
        if (u == 0) return Value::null();
        return Value::integer(int32_t(u ^ 0x80000000u));
      }
      return Value::integer(int32_t(rd32le(p)));
    }
    case 'Y':
      return Value::real(double(int64_t(rd64le(p))) / 10000.0);
    case 'B':
      if (f.flavour == Flavour::Vfp) return Value::real(bitsToDouble(rd64le(p)));
      throw DbError(Msg::DbfFieldInMemo, {file, c.name});
    case 'O': {
      // Big-endian with the sign trick, also in the non-dBASE 7 tables that carry it.
      uint64_t u = rd64be(p);
      if (u == 0) return Value::null();
      // dBASE 7 inverts negative numbers; other writers of O only flip the sign bit.
      if (u & 0x8000000000000000ull)
        u &= 0x7FFFFFFFFFFFFFFFull;
      else
        u = f.flavour == Flavour::Db7 ? ~u : (u | 0x8000000000000000ull);
      return Value::real(bitsToDouble(u));
    }
    case 'T':
    case '@': {
      int64_t jdn, ms;
      if (c.type == '@' && f.flavour == Flavour::Db7) {
        uint64_t u = rd64be(p);
        if (u == 0) return Value::null();
        double v = bitsToDouble(u);
        // The value is milliseconds with day 1 being 0001-01-01, so the bounds admit years 1 to
        // 9999. Written as a negated test, it also rejects NaN before llround sees it.
        if (!(v >= 86400000.0 && v < 3652060.0 * 86400000.0)) return bad(Msg::DbfTimestampRange);
        int64_t t = int64_t(std::llround(v));
        jdn = t / 86400000 + 1721425;
        ms = t % 86400000;
      } else {
        jdn = int32_t(rd32le(p));
        ms = int32_t(rd32le(p + 4));
        if (jdn == 0) return Value::null();
      }
      // These are the Julian days of 0001-01-01 and 9999-12-31, the span that isValidDate accepts.
      if (jdn < 1721426 || jdn > 5373484 || ms < 0 || ms >= 86400000)
        return bad(Msg::DbfDateTimeRange);
      return Value::ofDateTime(fromJulianDay(jdn), ms);
    }
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      throw DbError(Msg::DbfFieldInMemo, {file, c.name});
    default:
      return Value::bytes(std::string(reinterpret_cast<const char*>(p), c.len));
  }
}

// The fill is chosen so that decoding finds nothing there: '?' and ' ' both read as a Null
// logical, and zero or blank memo pointers both read as block 0.
void blankField(const RecordFormat& f, uint8_t* rec, const Column& c) {
  uint8_t* p = rec + c.off;
  switch (c.type) {
    case 'C':
    case 'N':
    case 'F':
    case 'D':
      std::memset(p, ' ', c.len);
      break;
    case 'L':
      p[0] = (f.flavour == Flavour::Db3) ? ' ' : '?';
      break;
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      std::memset(p, c.len == 4 ? 0 : ' ', c.len);
      break;
    case 'B':
      std::memset(p, (f.flavour == Flavour::Vfp || c.len == 4) ? 0 : ' ', c.len);
      break;
    default:
      std::memset(p, 0, c.len);
  }
  if (c.nullBit >= 0) setNullBit(f, rec, c.nullBit, true);
  if (c.varBit >= 0) setNullBit(f, rec, c.varBit, false);
}

// A Null goes to blankField or is refused; any other value is matched against the column type.
// Sizes and ranges are checked before the field's bytes are written, but the null bit may already
// have been cleared when a refusal throws.
void encodeField(const RecordFormat& f, uint8_t* rec, const Column& c, const Value& v,
                 const std::string& whoPrefix, std::vector<PendingMemo>& memos) {
  uint8_t* p = rec + c.off;
  // Always throws, as does wrongKind through it. The cases below rely on that and carry on after
  // the call as if the check had passed.
  auto refuse = [&](Msg m, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {whoPrefix, c.name});
    throw DbError(m, std::move(more));
  };
  auto wrongKind = [&]() { refuse(Msg::DbfWrongKind); };
  // Integers travel in i beside their double copy, because a double cannot hold all of them:
  // 9007199254740993 would lose its last digit. Numeric text is accepted too; text that does not
  // parse, including text parsed as Null, is refused.
  auto number = [&](double& d, int64_t& i, bool& isInt) {
    if (v.kind == Value::Kind::Int) {
      i = v.i;
      d = double(v.i);
      isInt = true;
      return;
    }
    if (v.kind == Value::Kind::Double) {
      d = v.d;
      isInt = false;
      return;
    }
    if (v.kind == Value::Kind::Text) {
      NumParse np =
          parseNumber(reinterpret_cast<const uint8_t*>(v.text.data()), uint32_t(v.text.size()), 1);
      if (np.kind == NumParse::Int) {
        i = np.i;
        d = double(np.i);
        isInt = true;
        return;
      }
      if (np.kind == NumParse::Double) {
        d = np.d;
        isInt = false;
        return;
      }
      refuse(Msg::DbfNotANumber, {v.text});
    }
    wrongKind();
  };
  if (v.isNull()) {
    if (c.nullBit >= 0) {
      blankField(f, rec, c);
      return;
    }
    // Without a null bit, zero bytes in these types decode as the number 0, so a missing value
    // would come back as a real one.
    if (f.flavour == Flavour::Vfp && (c.type == 'I' || c.type == 'Y' || c.type == 'B'))
      refuse(Msg::DbfCannotBeEmpty);
    blankField(f, rec, c);
    if (c.nullBit >= 0) setNullBit(f, rec, c.nullBit, false);
    return;
  }
  if (c.nullBit >= 0) setNullBit(f, rec, c.nullBit, false);
  switch (c.type) {
    case 'C': {
      if (v.kind != Value::Kind::Text) wrongKind();
      std::string out = f.text.encode(v.text, whoPrefix, c.name);
      // The length compared is that of the encoded bytes, not of characters: in a UTF-8 table "é"
      // takes two bytes.
      if (out.size() > c.len)
        refuse(Msg::DbfTextTooLong, {std::to_string(out.size()), std::to_string(c.len)});
      std::memset(p, ' ', c.len);
      std::memcpy(p, out.data(), out.size());
      return;
    }
    case 'V': {
      if (v.kind != Value::Kind::Text) wrongKind();
      std::string out = f.text.encode(v.text, whoPrefix, c.name);
      if (out.size() > c.len) refuse(Msg::DbfTextLongerThanField);
      if (c.varBit < 0) {
        std::memset(p, ' ', c.len);
        std::memcpy(p, out.data(), out.size());
        return;
      }
      std::memset(p, 0, c.len);
      std::memcpy(p, out.data(), out.size());
      // Text that fills the field leaves no room for a length byte, so the clear bit itself says
      // the length is c.len. Shorter text puts its length in the last byte and sets the bit, as
      // decodeField expects.
      if (out.size() == c.len) {
        setNullBit(f, rec, c.varBit, false);
      } else {
        p[c.len - 1] = uint8_t(out.size());
        setNullBit(f, rec, c.varBit, true);
      }
      return;
    }
    case 'N':
    case 'F': {
      double d = 0;
      int64_t i = 0;
      bool isInt = false;
      number(d, i, isInt);
      std::string s;
      if (!formatNumber(d, i, isInt, c.len, c.dec, s))
        refuse(Msg::DbfNumberDoesNotFit, {std::to_string(c.len), std::to_string(c.dec)});
      std::memcpy(p, s.data(), c.len);
      return;
    }
    case 'L':
      if (v.kind != Value::Kind::Bool) wrongKind();
      p[0] = v.b ? 'T' : 'F';
      return;
    case 'D': {
      if (v.kind != Value::Kind::Date) wrongKind();
      if (!isValidDate(v.date)) refuse(Msg::DbfBadDate);
      char b[16];
      std::snprintf(b, sizeof b, "%04d%02d%02d", v.date.year, v.date.month, v.date.day);
      std::memcpy(p, b, 8);
      return;
    }
    case 'I': {
      double d = 0;
      int64_t i = 0;
      bool isInt = false;
      number(d, i, isInt);
      if (!isInt) {
        if (d != std::floor(d)) refuse(Msg::DbfNotWhole);
        // Must come before the cast, since converting an out-of-range double, such as infinity, to
        // an integer is undefined. NaN has already failed the whole-number test.
        if (!(d >= -2147483648.0 && d <= 2147483647.0)) refuse(Msg::DbfOutOfRange);
        i = int64_t(d);
      }
      // Db7 loses INT32_MIN because flipping its sign bit gives all zero bytes, which read back as
      // Null.
      if (i < INT32_MIN || i > INT32_MAX || (f.flavour == Flavour::Db7 && i == INT32_MIN))
        refuse(Msg::DbfOutOfRangeInt);
      if (f.flavour == Flavour::Db7)
        wr32be(p, uint32_t(int32_t(i)) ^ 0x80000000u);
      else
        wr32le(p, uint32_t(int32_t(i)));
      return;
    }
    case 'Y': {
      double d = 0;
      int64_t i = 0;
      bool isInt = false;
      number(d, i, isInt);
      // Currency is kept as ten-thousandths: 12.5 is stored as 125000, and 1.23456 is rounded to
      // 12346. The limit of 9.2e18 lies just inside the int64 range, so the cast below is defined.
      long double scaled = isInt ? (long double)i * 10000 : std::roundl((long double)d * 10000);
      if (!(scaled >= -9.2e18L && scaled <= 9.2e18L))
        refuse(Msg::DbfOutOfRangeCurrency);
      wr64le(p, uint64_t(int64_t(scaled)));
      return;
    }
    case 'B':
    case 'O': {
      double d = 0;
      int64_t i = 0;
      bool isInt = false;
      number(d, i, isInt);
      if (!std::isfinite(d)) refuse(Msg::DbfNotFinite);
      uint64_t u = doubleToBits(d);
      if (c.type == 'O') {
        // Mirrors decodeField. In Db7, 1.0 changes from 3FF0000000000000 to BFF0000000000000, and
        // -1.0 from BFF0000000000000 to 400FFFFFFFFFFFFF, so the stored bytes sort in numeric
        // order.
        if (u & 0x8000000000000000ull)
          u = f.flavour == Flavour::Db7 ? ~u : (u & 0x7FFFFFFFFFFFFFFFull);
        else
          u |= 0x8000000000000000ull;
        wr64be(p, u);
      } else {
        wr64le(p, u);
      }
      return;
    }
    case 'T':
    case '@': {
      Date d;
      int64_t ms = 0;
      if (v.kind == Value::Kind::DateTime) {
        d = v.date;
        ms = v.i;
      } else if (v.kind == Value::Kind::Date)
        d = v.date;
      else
        wrongKind();
      if (!isValidDate(d) || ms < 0 || ms >= 86400000)
        refuse(Msg::DbfBadDateTime);
      int64_t jdn = toJulianDay(d);
      if (c.type == '@' && f.flavour == Flavour::Db7) {
        // 2000-01-01 is day 2451545 - 1721425 = 730120, which gives 63082368000000 ms at midnight.
        // Such values stay far below 2^53, so the double is exact.
        wr64be(p, doubleToBits(double((jdn - 1721425) * 86400000 + ms)));
      } else {
        wr32le(p, uint32_t(int32_t(jdn)));
        wr32le(p + 4, uint32_t(int32_t(ms)));
      }
      return;
    }
    case 'M': {
      if (v.kind != Value::Kind::Text) wrongKind();
      if (v.text.empty()) {
        blankField(f, rec, c);
        return;
      }
      std::string out = f.text.encode(v.text, whoPrefix, c.name);
      // A dBASE III memo ends at its first 0x1A byte, so text containing one would be cut short
      // when read back.
      if (f.memo == MemoKind::Dbt3 && out.find('\x1A') != std::string::npos)
        refuse(Msg::DbfMemo1A);
      if (out.size() > 0x7FFFFFF0u) refuse(Msg::DbfMemoTooLong);
      // The pointer bytes in the record still hold their old content here; the queued offset and
      // length tell the caller where to store the block number once the text is placed.
      memos.push_back({c.off, c.len, std::move(out), false});
      return;
    }
    default:
      refuse(Msg::DbfTypeNotWritable);
  }
}

}  // namespace dbe::dbf
