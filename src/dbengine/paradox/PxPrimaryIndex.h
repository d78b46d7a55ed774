#pragma once
// The primary index (.PX) of a keyed Paradox table: one entry per data block (its first key,
// block number and record count), upper levels summing the ones below. Plain functions over
// bytes; no file access.
#include <cstdint>
#include <string>
#include <vector>

namespace dbe::px {

struct IndexEntry {
  std::string key;     // the block's first key (keyLen bytes)
  uint32_t block = 0;  // data block number
  uint32_t count = 0;  // records in it
};

// Whether a .PX header (its first bytes) describes an index on this key.
bool indexMatchesKey(const uint8_t* h, size_t n, int keyFields, uint32_t keyLen,
                     const std::vector<uint8_t>& codes, const std::vector<uint32_t>& widths);

// The whole .PX for the data blocks `leaves` (in chain order), keeping the old file's header
// (`head`, its header size bytes). `changed` records or keys went in or out: the header's
// change byte moves by as much.
std::string buildPrimaryIndex(const std::string& head, const std::vector<IndexEntry>& leaves,
                              uint32_t keyLen, uint32_t changed);

}  // namespace dbe::px
