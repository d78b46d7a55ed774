#pragma once
// Byte-level facts of the dBASE family shared by the table reader, its tests and the fuzzer.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/Value.h"

namespace dbe::dbf {

// Table flavour decided from the version byte; it selects memo format and binary encodings.
enum class Flavour { Db3, Db4, Db7, Fox2, Vfp };
enum class MemoKind { None, Dbt3, Dbt4, Fpt };

std::optional<Flavour> flavourOf(uint8_t version);

inline uint16_t rd16le(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
inline uint16_t rd16be(const uint8_t* p) {
  return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t rd32le(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t rd32be(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t rd64le(const uint8_t* p) {
  return uint64_t(rd32le(p)) | (uint64_t(rd32le(p + 4)) << 32);
}
inline uint64_t rd64be(const uint8_t* p) {
  return (uint64_t(rd32be(p)) << 32) | uint64_t(rd32be(p + 4));
}
inline void wr32le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void wr32be(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * (3 - i)));
}
inline void wr64le(uint8_t* p, uint64_t v) {
  wr32le(p, uint32_t(v));
  wr32le(p + 4, uint32_t(v >> 32));
}
inline void wr64be(uint8_t* p, uint64_t v) {
  wr32be(p, uint32_t(v >> 32));
  wr32be(p + 4, uint32_t(v));
}
inline double bitsToDouble(uint64_t u) {
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}
inline uint64_t doubleToBits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

bool typeKnown(char type, Flavour f);
bool isMemoType(char type, Flavour f);       // value lives in the memo file
uint32_t fixedLength(char type, Flavour f);  // 0 = any length
FieldType logicalType(char type, Flavour f, bool binary, bool autoInc);
bool editableType(char type, Flavour f, bool binary);

constexpr int kUtf8 = 65001;
int codePageForLdid(uint8_t ldid);                   // 0 = unknown
int codePageForDriverName(const std::string& name);  // dBASE 7 language driver; 0 = unknown
int codePageForCpgText(const std::string& text);     // contents of a .CPG file; 0 = unknown

// N/F field text. Tolerant of what real writers leave: NULs, blanks, overflow asterisks,
// a comma for the decimal point, exponents.
struct NumParse {
  enum Kind { Null, Int, Double, Bad } kind = Null;
  int64_t i = 0;
  double d = 0;
};
NumParse parseNumber(const uint8_t* p, uint32_t len, uint32_t decimals);
// Right-justified text of exactly `len` characters with `decimals` digits after the point;
// false when it does not fit.
bool formatNumber(double d, int64_t i, bool isInt, uint32_t len, uint32_t decimals,
                  std::string& out);

// Upper-cases ASCII letters (index files are searched without regard to letter case).
std::string upperAscii(std::string_view s);
// Whether `word` (upper case) occurs in `text` (upper case) not inside a longer identifier. Key
// and condition expressions are stored in index files as text, so a field whose name is not
// there is in no key; key values that happen to match only make us more careful.
bool containsWord(std::string_view text, std::string_view word);

}  // namespace dbe::dbf
