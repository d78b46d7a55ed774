/*
 * Compares a .PX header with the table's key, field by field, and answers false on a mismatch.
 */
#include "PxPrimaryIndex.h"

#include <algorithm>
#include <cstring>

#include "PxCodec.h"

namespace dbe::px {

bool indexMatchesKey(const uint8_t* h, size_t n, int keyFields, uint32_t keyLen,
                     const std::vector<uint8_t>& codes, const std::vector<uint32_t>& widths) {
  if (keyFields > 16 || n < 0x58 + 2 * size_t(keyFields)) return false;
  // An index record is the key plus 6 bytes, so a 10-byte key needs record size 16.
  bool ok = h[0x04] == 1 && le16(h + 0x21) == keyFields && le16(h) == keyLen + 6 &&
            le32(h + 0x25) == 0 && h[0x05] >= 1 && h[0x05] <= 32 && le16(h + 2) >= 0x58;
  for (int i = 0; ok && i < keyFields; ++i)
    ok = h[0x58 + 2 * i] == codes[i] && widthOf(h[0x58 + 2 * i], h[0x59 + 2 * i]) == widths[i];
  return ok;
}

}  // namespace dbe::px
