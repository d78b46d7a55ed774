#pragma once
// The blob file (.MB) of a Paradox table: reading a blob, and planning the bytes that store a
// new blob or free an old one. Plain functions over the file's bytes; no file access.
#include <cstdint>
#include <string>
#include <vector>

#include "PxPages.h"

namespace dbe::px {

constexpr uint32_t kMbPage = 4096;

// The blob a record field points at (loc, len from the field's last 10 bytes). Returns false
// with `why` set (as nested()) when the file does not hold it as the record says.
bool readBlob(const uint8_t* mb, size_t size, uint32_t loc, uint32_t len, bool graphic,
              std::string& out, std::string& why);

// The first page of a new, empty blob file.
std::string newBlobFileHeader();

// Changes to a blob file, planned in memory over its current bytes.
class BlobPlan {
 public:
  BlobPlan(const uint8_t* base, size_t size, std::string file);
  // Stores `data` (longer than the field's leader) and returns its location for the record;
  // `mod` is the modification number the record carries with it. Throws DbError when the
  // file cannot take it.
  uint32_t add(const std::string& data, uint16_t& mod);
  // Frees the blob at `loc`; a location that holds no blob of ours is left alone.
  void drop(uint32_t loc);
  bool empty() const { return pages_.empty(); }
  std::vector<ByteWrite> writes() const { return pages_.writes(); }

 private:
  const uint8_t* at(uint64_t off) const { return pages_.read(off / kMbPage) + off % kMbPage; }
  std::string file_;
  uint64_t size_;
  PageOverlay pages_;
};

}  // namespace dbe::px
