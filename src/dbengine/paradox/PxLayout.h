#pragma once
// The header of a Paradox table (.DB): sizes, counts, chain ends, fields, key and code page.
// Plain functions over the file's bytes; no file access.
#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/CodePage.h"
#include "dbengine/Table.h"

namespace dbe::px {

constexpr uint32_t kHeadBytes = 0x58;  // the part of the header every write keeps in step

struct Layout {
  uint32_t recSize = 0, headerSize = 0, blockSize = 0, numRecords = 0;
  uint32_t fileBlocks = 0, firstBlock = 0, lastBlock = 0, firstFree = 0;
  int version = 0, fileType = 0, keyFields = 0;
  uint32_t keyLen = 0, capacity = 0;  // capacity: records per data block
  bool keyHasAlpha = false, binaryOrder = false, asciiSame = false;
  std::string sortId;
  const CodePage* cp = nullptr;
  std::vector<FieldDef> fields;
  std::vector<uint8_t> codes;
  std::vector<uint8_t> head;  // bytes [0, kHeadBytes) as read
  uint64_t blockOffset(uint32_t b) const { return headerSize + uint64_t(b - 1) * blockSize; }
};

// Reads the header of `file` from its first n bytes. Throws CorruptFile for a file that is no
// Paradox table or contradicts itself, DbError for an encrypted one.
Layout readLayout(const uint8_t* b, size_t n, const std::string& file);

// Stores the counts and chain ends in a header image (the bytes [0, kHeadBytes)).
void putCounts(std::vector<uint8_t>& head, uint32_t numRecords, uint32_t fileBlocks,
               uint32_t firstBlock, uint32_t lastBlock, uint32_t firstFree);

// The record-count field of a data block header for `count` records of `recSize` bytes.
inline uint16_t addDataSize(uint32_t count, uint32_t recSize) {
  return uint16_t(int16_t((int32_t(count) - 1) * int32_t(recSize)));
}
// Records in a data block whose header says `ads`; -1 when impossible.
int64_t blockRecordCount(uint16_t ads, uint32_t recSize, uint32_t capacity);

}  // namespace dbe::px
