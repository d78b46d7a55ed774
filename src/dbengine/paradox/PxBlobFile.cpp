/*
 * Decodes a blob from the raw bytes of a blob file and plans the page changes that add or free
 * one. A location is a block offset with its low byte replaced by an index: 0xFF means the blob
 * has blocks to itself, 0 to 63 names an entry in a block shared by small blobs. BlobPlan edits
 * pages through an overlay and moves size_ forward as it appends, so successive calls build on
 * each other until the caller collects writes().
 */
#include "PxBlobFile.h"

#include <algorithm>
#include <cstring>

#include "PxCodec.h"
#include "dbengine/Error.h"

namespace dbe::px {

bool readBlob(const uint8_t* mb, size_t size, uint32_t loc, uint32_t len, bool graphic,
              std::string& out, std::string& why) {
  uint64_t blockAt = loc & 0xFFFFFF00u;
  uint32_t idx = loc & 0xFF;
  if (blockAt == 0 || blockAt + 3 > size)
    return why = nested(Msg::PxWhyBlobPastEnd), false;
  const uint8_t* blk = mb + blockAt;
  if (idx == 0xFF) {
    if (blk[0] != 2) return why = nested(Msg::PxWhyBlobWrongBlock), false;
    // The bounds test must come first, since the length is read from the nine-byte block header.
    if (blockAt + 9 > size || le32(blk + 3) != len) return why = nested(Msg::PxWhyBlobLength), false;
    uint32_t skip = graphic ? 8 : 0;
    if (len < skip) return why = nested(Msg::PxWhyGraphicShort), false;
    if (blockAt + 9 + uint64_t(len) > size)
      return why = nested(Msg::PxWhyBlobRunsPast), false;
    out.assign(reinterpret_cast<const char*>(blk + 9 + skip), len - skip);
    return true;
  }
  if (blk[0] != 3) return why = nested(Msg::PxWhyBlobWrongBlock), false;
  if (idx > 63 || blockAt + kMbPage > size)
    return why = nested(Msg::PxWhyBlobSubEntry), false;
  const uint8_t* e = blk + 12 + 5 * idx;
  // An entry holds the data offset in 16-byte chunks, the chunk count, a two-byte modification
  // number and the bytes used in the last chunk. For 40 bytes that is 3 chunks with 8 in the last:
  // 2 * 16 + 8 = 40.
  uint32_t dataOff = uint32_t(e[0]) * 16, chunks = e[1], last = e[4];
  if (e[0] == 0 || chunks == 0 || last == 0 || last > 16 || (chunks - 1) * 16 + last != len ||
      dataOff + uint64_t(len) > kMbPage)
    return why = nested(Msg::PxWhyBlobSubMismatch), false;
  out.assign(reinterpret_cast<const char*>(blk + dataOff), len);
  return true;
}

std::string newBlobFileHeader() {
  std::string s(kMbPage, '\0');
  uint8_t* h = reinterpret_cast<uint8_t*>(&s[0]);
  h[1] = 1;
  // The modification counter starts at 1, so the first add() hands out 2.
  h[3] = 1;
  const uint8_t k[] = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};
  std::memcpy(h + 5, k, 6);
  put16(h + 0x0B, 0x1000);
  put16(h + 0x0D, 0x1000);
  h[0x10] = 0x10;
  put16(h + 0x11, 0x40);
  put16(h + 0x13, 0x800);
  put16(h + 0x29, 0x02A1);
  return s;
}

BlobPlan::BlobPlan(const uint8_t* base, size_t size, std::string file)
    : file_(std::move(file)), size_(size) {
  pages_.reset(base, size, 0, kMbPage);
}

uint32_t BlobPlan::add(const std::string& data, uint16_t& mod) {
  if (size_ < kMbPage) throw DbError(Msg::PxBlobFileNoHeader, {file_});
  mod = uint16_t(le16(at(3)) + 1);
  put16(pages_.write(0, 3, 5) + 3, mod);
  // New blocks start on a page boundary: a size of 5000 gives 8192, while 8192 stays as it is.
  uint64_t end = (size_ + kMbPage - 1) / kMbPage * kMbPage;
  uint32_t len = uint32_t(data.size());
  if (len > 2048) {
    // The nine header bytes count too: 5000 bytes need two pages, 4087 in the first and 913 in the
    // second.
    uint32_t units = (len + 9 + kMbPage - 1) / kMbPage;
    if (units > 0xFFFF || end + uint64_t(units) * kMbPage > 0xFFFFFF00u)
      throw DbError(Msg::PxBlobTooLarge, {file_});
    for (uint32_t u = 0; u < units; ++u) {
      uint8_t* p = pages_.fresh(end / kMbPage + u);
      size_t from = u == 0 ? 0 : size_t(u) * kMbPage - 9;
      size_t n =
          std::min<size_t>(len - std::min<size_t>(len, from), u == 0 ? kMbPage - 9 : kMbPage);
      if (u == 0) {
        p[0] = 2;
        put16(p + 1, uint16_t(units));
        put32(p + 3, len);
        put16(p + 7, mod);
        std::memcpy(p + 9, data.data(), n);
      } else {
        std::memcpy(p, data.data() + from, n);
      }
    }
    size_ = end + uint64_t(units) * kMbPage;
    return uint32_t(end) | 0xFF;
  }
  uint32_t chunks = (len + 15) / 16;
  // A full last chunk is stored as 16, not 0, which readBlob rejects.
  uint8_t last = uint8_t(len - (chunks - 1) * 16);
  // A sub-allocated block with a free entry and room after its last used chunk.
  uint64_t found = 0;
  int entry = -1;
  uint32_t firstChunk = 0;
  for (uint64_t a = kMbPage; a + 3 <= size_ && !found;) {
    const uint8_t* b = at(a);
    uint32_t units = le16(b + 1);
    if (units == 0) break;
    if (b[0] == 3 && a + kMbPage <= size_) {
      // The header and 64 entries end before byte 336, so data starts at chunk 21. The scan raises
      // this to the end of the furthest blob, so gaps between blobs are not refilled.
      uint32_t used = 21;
      int freeE = -1;
      for (int i = 63; i >= 0; --i) {
        const uint8_t* e = b + 12 + 5 * i;
        if (e[0] == 0) {
          if (freeE < 0) freeE = i;
        } else {
          used = std::max<uint32_t>(used, uint32_t(e[0]) + e[1]);
        }
      }
      if (freeE >= 0 && used + chunks <= 256) {
        found = a;
        entry = freeE;
        firstChunk = used;
      }
    }
    a += uint64_t(units) * kMbPage;
  }
  if (!found) {
    uint8_t* p = pages_.fresh(end / kMbPage);
    p[0] = 3;
    p[1] = 1;
    found = end;
    entry = 63;
    firstChunk = 21;
    size_ = end + kMbPage;
  }
  uint64_t page = found / kMbPage;
  uint8_t* p = pages_.write(page, firstChunk * 16, firstChunk * 16 + len);
  std::memcpy(p + firstChunk * 16, data.data(), len);
  uint8_t e[5] = {uint8_t(firstChunk), uint8_t(chunks), uint8_t(mod), uint8_t(mod >> 8), last};
  p = pages_.write(page, 12 + 5 * entry, 12 + 5 * entry + 5);
  std::memcpy(p + 12 + 5 * entry, e, 5);
  return uint32_t(found) | uint32_t(entry);
}

void BlobPlan::drop(uint32_t loc) {
  uint64_t a = loc & 0xFFFFFF00u;
  uint32_t idx = loc & 0xFF;
  if (a == 0 || a + kMbPage > size_) return;
  uint64_t page = a / kMbPage;
  if (idx == 0xFF && at(a)[0] == 2) {
    // Only the type changes; the page count stays, because add() needs it to step over the block.
    pages_.write(page, 0, 1)[0] = 4;
  } else if (idx < 64 && at(a)[0] == 3) {
    // A zero first byte marks the entry free for add() and makes readBlob refuse it.
    std::memset(pages_.write(page, 12 + 5 * idx, 17 + 5 * idx) + 12 + 5 * idx, 0, 5);
  }
}

}  // namespace dbe::px
