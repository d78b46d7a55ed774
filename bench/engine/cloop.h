#pragma once
// The baseline the engine is measured against: a plain loop over the memory-mapped table that
// touches the key field of every record once (a compare and a count, nothing more).
#include <cstddef>
#include <cstdint>
#include <string>

struct MappedDbf {
  const uint8_t* base = nullptr;
  size_t size = 0;
  uint32_t count = 0, headerLen = 0, recLen = 0;
  int fd = -1;
  bool open(const char* path);
  void close();
  // Offset and length of the named field, or false.
  bool field(const char* name, uint32_t& off, uint32_t& len) const;
};

// Counts live records whose field [off, off+len) starts with `key` (exact: the rest blank).
size_t cloopCount(const MappedDbf& m, uint32_t off, uint32_t len, const std::string& key,
                  bool prefix);
