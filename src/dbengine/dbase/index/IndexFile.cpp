/*
 * Opens an index file by its format and holds the tag logic the formats share: looking tags up,
 * parsing their expressions, testing the FOR condition, and turning values into key bytes and
 * back. Tag::encode picks a layout from key type and format, and Tag::keyNumber picks the matching
 * decoder, so a layout changed in one must change in the other too. The key type, length, decimals
 * and NULL marker that steer both come from the tag's TagInfo.
 */
#include "dbengine/dbase/index/IndexFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbengine/dbase/index/Formats.h"

namespace dbe::xidx {

const char* formatName(IndexFormat f) {
  switch (f) {
    case IndexFormat::Ndx: return "NDX";
    case IndexFormat::Ntx: return "NTX";
    case IndexFormat::Mdx: return "MDX";
    case IndexFormat::Cdx: return "CDX";
    case IndexFormat::Idx: return "IDX";
  }
  return "?";
}

// Compact IDX shares the CDX opener, which is told the format. The null after the switch is
// reached only by a value outside the enum.
std::unique_ptr<IndexFile> IndexFile::open(IndexFormat f, PageStore& store, const std::string& name,
                                           const RecordLayout& layout) {
  switch (f) {
    case IndexFormat::Cdx:
    case IndexFormat::Idx: return openCdx(f, store, name, layout);
    case IndexFormat::Ndx: return openNdx(store, name, layout);
    case IndexFormat::Ntx: return openNtx(store, name, layout);
    case IndexFormat::Mdx: return openMdx(store, name, layout);
  }
  return nullptr;
}

std::vector<Tag*> IndexFile::tags() const {
  std::vector<Tag*> out;
  for (const auto& t : tags_) out.push_back(t.get());
  return out;
}

// The first match in tags_ order wins. The uint8_t casts matter: toupper is undefined for negative
// char values.
Tag* IndexFile::tag(std::string_view n) const {
  for (const auto& t : tags_) {
    const std::string& a = t->info().name;
    if (a.size() != n.size()) continue;
    bool eq = true;
    for (size_t i = 0; i < a.size() && eq; ++i) eq = std::toupper(uint8_t(a[i])) == std::toupper(uint8_t(n[i]));
    if (eq) return t.get();
  }
  return nullptr;
}

// The two texts are parsed in separate try blocks, so one failing leaves the other usable. A
// failed parse leaves its flag false, and keyExpression() or forExpression() then returns null.
void attachExpressions(Tag& t, const RecordLayout& layout) {
  try {
    t.key_ = KeyExpr::parse(t.info_.keyExpr, layout);
    if (t.key_.empty()) throw ExprError(t.info_.keyExpr, nested(Msg::ExprEmptyKey));
    t.keyOk_ = true;
  } catch (const ExprError& e) {
    t.exprError_ = nested(Msg::IdxTagReason, {t.info_.name, nested(e)});
  }
  try {
    t.for_ = KeyExpr::parse(t.info_.forExpr, layout);
    if (!t.for_.empty() && t.for_.kind() != Value::Kind::Bool)
      throw ExprError(t.info_.forExpr, nested(Msg::ExprForNotLogical));
    t.forOk_ = true;
  } catch (const ExprError& e) {
    // An error in the key expression takes precedence; the FOR error is kept only when there is
    // none.
    if (t.exprError_.empty()) t.exprError_ = nested(Msg::IdxTagForReason, {t.info_.name, nested(e)});
  }
}

// The pointer handed on belongs to the Entry of this one call, hence the visitor must copy what it
// keeps.
void Tag::scan(std::string_view from, KeyVisitor& v) const {
  seek(from, true, [&](const Entry& e) { return v.entry(e.key.data(), e.recno); });
}

bool Tag::passesFor(const RecordRef& r) const {
  if (for_.empty()) return true;
  Value v = for_.eval(r);
  return v.kind == Value::Kind::Bool && v.b;
}

// --- encodings -------------------------------------------------------------------------------

std::string orderedDouble(double v) {
  if (v == 0) v = 0;  // -0.0 sorts with 0
  uint64_t u;
  std::memcpy(&u, &v, 8);
  // Setting the top bit puts non-negative numbers above negative ones; inverting a negative makes
  // larger magnitudes sort lower. 1.0 (3FF0 0000...) becomes BFF0 0000..., and -1.0 (BFF0 0000...)
  // becomes 400F FFFF....
  if (v >= 0) u ^= uint64_t(1) << 63;
  else u = ~u;
  std::string k(8, '\0');
  for (int i = 0; i < 8; ++i) k[size_t(i)] = char(uint8_t(u >> (8 * (7 - i))));
  return k;
}

// The top bit of the stored form tells which of the two steps to undo. Fewer than 8 bytes give 0.
double fromOrderedDouble(std::string_view k) {
  if (k.size() < 8) return 0;
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u = (u << 8) | uint8_t(k[size_t(i)]);
  if (u >> 63) u ^= uint64_t(1) << 63;
  else u = ~u;
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

// Numbers become zero-filled text that sorts by its bytes. With width 5 and no decimals, 12 gives
// "00012" and -12 gives ",,,+*": each digit d of a negative becomes 0x2C - d, which lies below '0'
// and falls as d grows.
std::string ntxNumber(double v, int width, int decimals) {
  char b[128];
  std::snprintf(b, sizeof b, "%*.*f", width, decimals, v);
  std::string s = b;
  if (int(s.size()) > width) s = std::string(size_t(width), '9');
  bool neg = s.find('-') != std::string::npos;
  bool nonZero = false;
  for (char c : s)
    if (c >= '1' && c <= '9') nonZero = true;
  // A negative that rounds to zero must get the key of zero: -0.001 with two decimals prints as
  // "-0.00".
  if (!nonZero) neg = false;
  for (char& c : s) {
    if (c == ' ' || c == '-') c = '0';
    if (neg && c >= '0' && c <= '9') c = char(0x2C - (c - '0'));
  }
  return s;
}

double fromNtxNumber(std::string_view k, int decimals) {
  bool neg = false;
  for (char c : k)
    if (c >= 0x22 && c <= 0x2C) neg = true;
  std::string t;
  for (char c : k) {
    if (neg && c >= 0x22 && c <= 0x2C) t += char('0' + (0x2C - c));
    else t += c;
  }
  double v = std::strtod(t.c_str(), nullptr);
  (void)decimals;
  return neg ? -v : v;
}

// Byte 0 is the decimal exponent plus 52, byte 1 the digit count shifted left by 2, with bit 0 set
// and 0x80 for negatives; the digits follow, two to a byte. 12.5 gives 54, 0x0D, 0x12, 0x50.
std::string mdxBcd(double v) {
  std::string k(12, '\0');
  if (v == 0 || !std::isfinite(v)) {
    k[0] = char(52);
    k[1] = char(1);
    return k;
  }
  bool neg = v < 0;
  char b[64];
  std::snprintf(b, sizeof b, "%.14e", std::fabs(v));
  // d.dddddddddddddde[+-]xx
  std::string digits;
  digits += b[0];
  const char* p = b + 2;
  while (*p && *p != 'e') digits += *p++;
  int exp = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits.size() > 20) digits.resize(20);
  k[0] = char(52 + exp + 1);
  k[1] = char((digits.size() << 2) | 0x01 | (neg ? 0x80 : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    uint8_t d = uint8_t(digits[i] - '0');
    uint8_t& byte = reinterpret_cast<uint8_t&>(k[2 + i / 2]);
    byte |= (i % 2 == 0) ? uint8_t(d << 4) : d;
  }
  return k;
}

double fromMdxBcd(std::string_view k) {
  if (k.size() < 12) return 0;
  int e = int(uint8_t(k[0])) - 52;
  int n = (uint8_t(k[1]) >> 2) & 0x1F;
  bool neg = uint8_t(k[1]) & 0x80;
  double v = 0;
  for (int i = 0; i < n && i < 20; ++i) {
    uint8_t byte = uint8_t(k[size_t(2 + i / 2)]);
    int d = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    v = v * 10 + d;
  }
  if (n == 0) return 0;
  // The digits were read as a whole number, so the point is put back here: 125 with e = 2 and n =
  // 3 is 125 * 10^-1 = 12.5.
  v *= std::pow(10.0, e - n);
  return neg ? -v : v;
}

// Compared as numbers because the bytes do not sort: -12.5 starts with 54, zero with 52.
int compareMdxBcd(std::string_view a, std::string_view b) {
  double x = fromMdxBcd(a), y = fromMdxBcd(b);
  return x < y ? -1 : x > y;
}

std::string Tag::encode(const Value& v) const {
  const size_t L = info_.keyLength;
  std::string prefix;
  size_t len = L;
  if (info_.nullable) {
    // NULL is all zero bytes and other keys start with 0x80, so NULLs sort first.
    if (v.null) return std::string(L, '\0');
    prefix = std::string(1, char(0x80));
    len = L - 1;
  }
  std::string k;
  switch (info_.keyType) {
    case 'C':
      if (v.kind != Value::Kind::Str) throw DbError(Msg::IdxKeyNotText, {info_.name});
      k = v.s;
      k.resize(len, ' ');
      break;
    case 'L':
      k = v.b ? "T" : "F";
      k.resize(len, '\0');
      break;
    case 'I': {
      // Adding 2^31 makes signed order equal byte order: -1 becomes 7FFFFFFF, 0 becomes 80000000.
      uint32_t u = uint32_t(int64_t(std::llround(v.n)) + 0x80000000LL);
      k = std::string(4, '\0');
      for (int i = 0; i < 4; ++i) k[size_t(i)] = char(uint8_t(u >> (8 * (3 - i))));
      break;
    }
    case 'N':
    case 'D':
    case 'T': {
      double x = v.kind == Value::Kind::Date ? double(v.jd) : v.n;
      switch (format_) {
        case IndexFormat::Cdx:
        case IndexFormat::Idx:
          k = orderedDouble(x);
          break;
        case IndexFormat::Ndx: {
          k = std::string(8, '\0');
          std::memcpy(k.data(), &x, 8);
          break;
        }
        case IndexFormat::Mdx:
          if (info_.keyType == 'D') {
            k = std::string(8, '\0');
            std::memcpy(k.data(), &x, 8);
          } else {
            k = mdxBcd(x);
          }
          break;
        case IndexFormat::Ntx:
          if (info_.keyType == 'D') {
            if (v.jd == 0) {
              k = std::string(8, ' ');
            } else {
              int y, m, d;
              civilFromJulian(v.jd, y, m, d);
              char b[16];
              std::snprintf(b, sizeof b, "%04d%02d%02d", y, m, d);
              k = b;
            }
          } else {
            k = ntxNumber(x, int(len), info_.decimals);
          }
          break;
      }
      k.resize(len, '\0');
      break;
    }
    default:
      throw DbError(Msg::IdxKeyTypeNotWritable, {info_.name});
  }
  return prefix + k;
}

// The NULL-indicator byte is dropped first, as encode puts it before the value.
double Tag::keyNumber(std::string_view key) const {
  if (info_.nullable && !key.empty()) key = key.substr(1);
  switch (format_) {
    case IndexFormat::Cdx:
    case IndexFormat::Idx:
      if (info_.keyType == 'I' && key.size() >= 4) {
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i) u = (u << 8) | uint8_t(key[size_t(i)]);
        return double(int64_t(u) - 0x80000000LL);
      }
      return fromOrderedDouble(key);
    case IndexFormat::Ndx: {
      double d = 0;
      if (key.size() >= 8) std::memcpy(&d, key.data(), 8);
      return d;
    }
    case IndexFormat::Mdx:
      if (info_.keyType == 'D') {
        double d = 0;
        if (key.size() >= 8) std::memcpy(&d, key.data(), 8);
        return d;
      }
      return fromMdxBcd(key);
    case IndexFormat::Ntx:
      if (info_.keyType == 'D') return double(julianFromDbfDate(key));
      return fromNtxNumber(key, info_.decimals);
  }
  return 0;
}

// Day 0 stands for an empty date, which encode writes as eight spaces for NTX.
bool Tag::keyIsBlankDate(std::string_view key) const {
  return info_.keyType == 'D' && keyNumber(key) == 0;
}

}  // namespace dbe::xidx
