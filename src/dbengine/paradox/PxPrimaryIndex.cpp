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

// Blocks are numbered from the root down, the root first (block 1) and the level above the
// data blocks last, as pxlib writes them: its reader takes the first block's entries for the
// upper level.
std::string buildPrimaryIndex(const std::string& oldHead, const std::vector<IndexEntry>& leaves,
                              uint32_t keyLen, uint32_t changed) {
  std::string head = oldHead;
  uint32_t bs = uint32_t(uint8_t(head[0x05])) * 1024, rs = keyLen + 6;
  uint32_t cap = (bs - 6) / rs;
  // levels[0]: blocks over the data blocks; each level's blocks as [from, to) of its entries.
  struct Level {
    std::vector<IndexEntry> entries;  // block: a data block (level 0) or a block index below
    std::vector<std::pair<size_t, size_t>> blocks;
  };
  std::vector<Level> levels;
  levels.push_back({leaves, {}});
  while (true) {
    Level& l = levels.back();
    if (l.entries.empty()) l.blocks.push_back({0, 0});
    for (size_t i = 0; i < l.entries.size(); i += cap)
      l.blocks.push_back({i, std::min(l.entries.size(), i + cap)});
    if (l.blocks.size() == 1) break;
    Level up;
    for (size_t b = 0; b < l.blocks.size(); ++b) {
      uint32_t sum = 0;
      for (size_t j = l.blocks[b].first; j < l.blocks[b].second; ++j) sum += l.entries[j].count;
      up.entries.push_back({l.entries[l.blocks[b].first].key, uint32_t(b), sum});
    }
    levels.push_back(std::move(up));
  }
  // First block number of each level: the top level is block 1.
  std::vector<uint32_t> firstNo(levels.size());
  uint32_t no = 1;
  for (size_t k = levels.size(); k-- > 0;) {
    firstNo[k] = no;
    no += uint32_t(levels[k].blocks.size());
  }
  uint32_t m = no - 1, entries = 0;
  std::string out = head;
  out.resize(head.size() + size_t(m) * bs, '\0');
  for (size_t k = 0; k < levels.size(); ++k) {
    const Level& l = levels[k];
    for (size_t b = 0; b < l.blocks.size(); ++b) {
      uint32_t bn = firstNo[k] + uint32_t(b);
      uint8_t* p = reinterpret_cast<uint8_t*>(&out[head.size() + size_t(bn - 1) * bs]);
      auto [from, to] = l.blocks[b];
      put16(p, bn < m ? uint16_t(bn + 1) : 0);
      put16(p + 2, uint16_t(bn - 1));
      put16(p + 4, uint16_t(int16_t((int32_t(to - from) - 1) * int32_t(rs))));
      for (size_t i = from; i < to; ++i) {
        const IndexEntry& e = l.entries[i];
        uint8_t* q = p + 6 + (i - from) * rs;
        std::memcpy(q, e.key.data(), keyLen);
        putInt(q + keyLen, 2, k == 0 ? e.block : firstNo[k - 1] + e.block);
        putInt(q + keyLen + 2, 2, e.count & 0xFFFF);
        putInt(q + keyLen + 4, 2, e.count >> 16);
      }
      entries += uint32_t(to - from);
    }
  }
  uint8_t* h = reinterpret_cast<uint8_t*>(&out[0]);
  put32(h + 0x06, entries);
  put16(h + 0x0A, uint16_t(m));
  put16(h + 0x0C, uint16_t(m));
  put16(h + 0x0E, 1);
  put16(h + 0x10, uint16_t(m));
  put16(h + 0x1E, 1);  // the root
  h[0x20] = uint8_t(levels.size());
  put16(h + 0x3A, uint16_t(m));
  put16(h + 0x4D, 0);
  h[0x2C] = uint8_t(h[0x2C] + changed);  // Paradox checks that this moves with every change
  return out;
}

}  // namespace dbe::px
