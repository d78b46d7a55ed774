#pragma once
// The primary index (.PX) of a keyed Paradox table: whether a .PX belongs to the table's key.
// Its upkeep, block by block, is in PxPrimaryUpkeep. Plain functions over bytes; no file access.
#include <cstdint>
#include <string>
#include <vector>

namespace dbe::px {

// Whether a .PX header (its first bytes) describes an index on this key.
bool indexMatchesKey(const uint8_t* h, size_t n, int keyFields, uint32_t keyLen,
                     const std::vector<uint8_t>& codes, const std::vector<uint32_t>& widths);

}  // namespace dbe::px
