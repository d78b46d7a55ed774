#include "PxPrimaryIndex.h"

#include <algorithm>
#include <cstring>

#include "PxCodec.h"

namespace dbe::px {

bool indexMatchesKey(const uint8_t* h, size_t n, int keyFields, uint32_t keyLen,
                     const std::vector<uint8_t>& codes, const std::vector<uint32_t>& widths) {
  if (keyFields > 16 || n < 0x58 + 2 * size_t(keyFields)) return false;
  bool ok = h[0x04] == 1 && le16(h + 0x21) == keyFields && le16(h) == keyLen + 6 &&
            le32(h + 0x25) == 0 && h[0x05] >= 1 && h[0x05] <= 32 && le16(h + 2) >= 0x58;
  for (int i = 0; ok && i < keyFields; ++i)
    ok = h[0x58 + 2 * i] == codes[i] && widthOf(h[0x58 + 2 * i], h[0x59 + 2 * i]) == widths[i];
  return ok;
}

std::string buildPrimaryIndex(const std::string& oldHead, const std::vector<IndexEntry>& leaves,
                              uint32_t keyLen, uint32_t changed) {
  std::string head = oldHead;
  uint32_t hs = uint32_t(head.size());
  uint32_t bs = uint32_t(uint8_t(head[0x05])) * 1024, rs = keyLen + 6;
  uint32_t cap = (bs - 6) / rs;
  std::vector<std::string> blocks;
  uint32_t entries = 0, levels = 0;
  auto emit = [&](const std::vector<IndexEntry>& es, size_t from, size_t to) {
    std::string blk(bs, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&blk[0]);
    put16(p + 4, uint16_t(int16_t((int32_t(to - from) - 1) * int32_t(rs))));
    for (size_t i = from; i < to; ++i) {
      uint8_t* e = p + 6 + (i - from) * rs;
      std::memcpy(e, es[i].key.data(), keyLen);
      putInt(e + keyLen, 2, es[i].block);
      putInt(e + keyLen + 2, 2, es[i].count & 0xFFFF);
      putInt(e + keyLen + 4, 2, es[i].count >> 16);
    }
    blocks.push_back(std::move(blk));
    entries += uint32_t(to - from);
    return uint32_t(blocks.size());
  };
  std::vector<IndexEntry> level = leaves;
  while (true) {
    ++levels;
    if (level.empty()) {
      emit(level, 0, 0);
      break;
    }
    std::vector<IndexEntry> up;
    for (size_t i = 0; i < level.size(); i += cap) {
      size_t to = std::min(level.size(), i + cap);
      uint32_t sum = 0;
      for (size_t j = i; j < to; ++j) sum += level[j].count;
      uint32_t n = emit(level, i, to);
      up.push_back({level[i].key, n, sum});
    }
    if (up.size() == 1) break;
    level = std::move(up);
  }
  uint32_t m = uint32_t(blocks.size());
  for (uint32_t i = 0; i < m; ++i) {
    uint8_t* p = reinterpret_cast<uint8_t*>(&blocks[i][0]);
    put16(p, i + 1 < m ? uint16_t(i + 2) : 0);
    put16(p + 2, uint16_t(i));
  }
  uint8_t* h = reinterpret_cast<uint8_t*>(&head[0]);
  put32(h + 0x06, entries);
  put16(h + 0x0A, uint16_t(m));
  put16(h + 0x0C, uint16_t(m));
  put16(h + 0x0E, 1);
  put16(h + 0x10, uint16_t(m));
  put16(h + 0x1E, uint16_t(m));  // the root is the last block
  h[0x20] = uint8_t(levels);
  put16(h + 0x3A, uint16_t(m));
  put16(h + 0x4D, 0);
  h[0x2C] = uint8_t(h[0x2C] + changed);  // Paradox checks that this moves with every change
  std::string out = head;
  out.reserve(hs + size_t(m) * bs);
  for (const std::string& b : blocks) out += b;
  return out;
}

}  // namespace dbe::px
