#pragma once
// Openers of the individual formats (internal to the index code).
#include <cstdint>

#include "dbengine/dbase/index/IndexFile.h"

namespace dbe::xidx {

// Byte order of the formats' header and node fields (little-endian; CDX also big-endian keys).
inline uint32_t r16(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8)); }
inline uint32_t r32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t r32be(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void w16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void w32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void w32be(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * (3 - i)));
}

std::unique_ptr<IndexFile> openCdx(IndexFormat f, PageStore& s, const std::string& name, const RecordLayout& layout);
std::unique_ptr<IndexFile> openNdx(PageStore& s, const std::string& name, const RecordLayout& layout);
std::unique_ptr<IndexFile> openNtx(PageStore& s, const std::string& name, const RecordLayout& layout);
std::unique_ptr<IndexFile> openMdx(PageStore& s, const std::string& name, const RecordLayout& layout);
void attachExpressions(Tag& t, const RecordLayout& layout);

}  // namespace dbe::xidx
