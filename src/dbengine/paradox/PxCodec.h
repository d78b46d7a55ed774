#pragma once
// Field value encoding of Paradox records: big-endian with the sign bit flipped, so that raw
// byte order is value order. Plain functions over byte spans; no file access.
#include <cstdint>
#include <string>
#include <string_view>

#include "dbengine/CodePage.h"
#include "dbengine/Value.h"

namespace dbe::px {

// Native type codes (header field info byte).
enum Code : uint8_t {
  kAlpha = 0x01, kDate = 0x02, kShort = 0x03, kLong = 0x04, kMoney = 0x05, kNumber = 0x06,
  kLogical = 0x09, kMemo = 0x0C, kBlob = 0x0D, kFmtMemo = 0x0E, kOle = 0x0F, kGraphic = 0x10,
  kTime = 0x14, kTimestamp = 0x15, kAutoInc = 0x16, kBcd = 0x17, kBytes = 0x18,
};

char letterOf(uint8_t code);           // 'A', 'D', ... or 0 for an unknown code
bool isBlobCode(uint8_t code);         // M, B, F, O, G
FieldType fieldTypeOf(uint8_t code);
// Bytes the field takes in the record, or 0 when the size byte is impossible for the type.
uint32_t widthOf(uint8_t code, uint8_t size);

constexpr int32_t kDayOffset = 1721425;  // Julian day of 0000-12-31: day 1 is 0001-01-01
constexpr int64_t kMsPerDay = 86400000;

// Decoding of non-blob fields. p points at the field's bytes (width bytes). Blank -> Null.
Value decodeField(uint8_t code, uint32_t width, uint32_t decimals, const uint8_t* p,
                  const CodePage& cp);

// Encoding of non-blob fields into out[0, width). Throws DbError with `what` naming the field.
void encodeField(uint8_t code, uint32_t width, uint32_t decimals, const Value& v,
                 const CodePage& cp, uint8_t* out, const std::string& what);

// Helpers also used by the writer and the tests.
double getDouble(const uint8_t* p, bool* blank);
void putDouble(uint8_t* p, double v);
int64_t getInt(const uint8_t* p, int bytes, bool* blank);
void putInt(uint8_t* p, int bytes, int64_t v);
std::string bcdToString(const uint8_t* p, uint32_t decimals);  // "" when blank

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

}  // namespace dbe::px
