/*
 * Works out which of three memo layouts a file has, reads single memos out of it, and lays out new
 * ones behind the used blocks. memoFormatOf comes first: the kind and block size it settles on
 * drive both readMemo and planMemos, which turn block numbers into offsets by multiplying with
 * that size. Doubts about the header are collected as refusals rather than thrown, so a
 * questionable file can still be read; planMemos does not look at them, so the caller has to stop
 * the write. State passes only through arguments and results.
 */
#include "DbfMemo.h"

#include <algorithm>
#include <cstring>

#include "dbengine/Error.h"

namespace dbe::dbf {

MemoFormat memoFormatOf(Flavour f, const uint8_t* h, size_t n, bool fptFile,
                        const std::string& fileName) {
  MemoFormat fmt;
  // A header that short is a stub: readable only as far as it goes.
  if (n < 512) fmt.refusals.push_back(nested(Msg::WhyMemoShort, {fileName}));
  auto checkNext = [&](uint64_t next) {
    uint64_t bs = fmt.blockSize;
    // Allows one block beyond the rounded-up file size: with 1000 bytes and 512-byte blocks the
    // limit is 1536, so next-free 3 passes and 4 is refused.
    if (next * bs > (uint64_t(n) + bs - 1) / bs * bs + bs)
      fmt.refusals.push_back(nested(Msg::WhyMemoNextFree));
  };
  if (fptFile) {
    fmt.kind = MemoKind::Fpt;
    fmt.blockSize = n >= 8 ? rd16be(h + 6) : 0;
    if (fmt.blockSize == 0) {
      // A zero must not survive: planMemos divides by the block size.
      fmt.blockSize = 64;
      fmt.refusals.push_back(nested(Msg::WhyMemoNoBlockSize, {fileName}));
    }
    if (n >= 4) checkNext(rd32be(h));
    return fmt;
  }
  bool db4 = f == Flavour::Db4 || f == Flavour::Db7;
  uint32_t bs = n >= 22 ? rd16le(h + 20) : 0;
  if (!db4 && f != Flavour::Db3) {
    // FoxPro or untyped table with a .DBT: judge by its header. Some FoxPro tools name their
    // FoxPro-structured memo file .DBT.
    db4 = bs >= 64 && bs % 64 == 0 && (n < 17 || h[16] != 0x03);
    uint32_t beBlock = n >= 8 ? rd16be(h + 6) : 0;
    if (!db4 && (f == Flavour::Fox2 || f == Flavour::Vfp) && beBlock > 0 && beBlock <= 32768 &&
        bs == 0)
      return memoFormatOf(f, h, n, true, fileName);
  }
  if (db4) {
    fmt.kind = MemoKind::Dbt4;
    fmt.blockSize = (bs >= 64 && bs <= 32768) ? bs : 512;
    if (!(bs >= 64 && bs <= 32768))
      fmt.refusals.push_back(nested(Msg::WhyMemoNoUsableBlockSize, {fileName}));
  } else {
    fmt.kind = MemoKind::Dbt3;
    fmt.blockSize = 512;
  }
  if (n >= 4) checkNext(rd32le(h));
  return fmt;
}

MemoValue readMemo(const MemoFormat& fmt, Flavour f, const uint8_t* file, size_t size,
                   uint32_t block, bool textual, const std::string& memoFile,
                   const std::string& where) {
  auto bad = [&](Msg m, std::vector<std::string> more = {}) -> MemoValue {
    more.insert(more.begin(), {std::to_string(block), where});
    throw CorruptFile(m, memoFile, std::move(more));
  };
  // Widened before multiplying, since a 32-bit product could wrap to a wrong offset inside the
  // file.
  uint64_t start = uint64_t(block) * fmt.blockSize;
  if (start >= size) return bad(Msg::MemoPastEnd);
  const uint8_t* m = file + start;
  const uint64_t room = size - start;
  MemoValue out;
  out.text = textual;
  auto dbt4Block = [&]() {
    uint64_t len = rd32le(m + 4);
    // The stored length counts its own 8-byte header: 13 means 5 bytes of data. Anything below 8
    // gives an empty memo, and a length past the file's end is clipped.
    len = len >= 8 ? len - 8 : 0;
    len = std::min<uint64_t>(len, room - 8);
    out.data.assign(reinterpret_cast<const char*>(m + 8), size_t(len));
  };
  const bool dbt4Mark = room >= 8 && m[0] == 0xFF && m[1] == 0xFF && m[2] == 0x08 && m[3] == 0x00;
  switch (fmt.kind) {
    case MemoKind::Fpt: {
      if (room < 8) return bad(Msg::MemoHeaderCut);
      uint32_t type = rd32be(m);
      uint64_t len = rd32be(m + 4);
      if (len > room - 8)
        return bad(Msg::MemoLengthPastEnd, {std::to_string(len)});
      out.data.assign(reinterpret_cast<const char*>(m + 8), size_t(len));
      if (type != 1) out.text = false;
      return out;
    }
    case MemoKind::Dbt4:
      if (dbt4Mark) {
        dbt4Block();
        return out;
      }
      if (f != Flavour::Db3) return bad(Msg::MemoNotDb4Block);
      [[fallthrough]];
    case MemoKind::Dbt3: {
      // A marked block goes by its length even here, as its data may contain 0x1A.
      if (dbt4Mark) {
        dbt4Block();
        return out;
      }
      const void* end = std::memchr(m, 0x1A, size_t(room));
      size_t len = end ? size_t(static_cast<const uint8_t*>(end) - m) : size_t(room);
      out.data.assign(reinterpret_cast<const char*>(m), len);
      return out;
    }
    case MemoKind::None:
      break;
  }
  return bad(Msg::MemoNoFormat);
}

// Reads no more than the first four bytes at `m`, because the caller passes just those along with
// the full file size. A throw can leave earlier pointers already set in `rec`, so it should be a
// scratch image.
std::vector<ByteRange> planMemos(const MemoFormat& fmt, Flavour f, const uint8_t* m, size_t size,
                                 const std::vector<PendingMemo>& memos, uint8_t* rec,
                                 const std::string& memoFile) {
  std::vector<ByteRange> out;
  if (memos.empty()) return out;
  const uint64_t bs = fmt.blockSize;
  uint64_t next = size < 4 ? 0 : fmt.kind == MemoKind::Fpt ? rd32be(m) : rd32le(m);
  uint64_t end = (size + bs - 1) / bs;
  uint64_t first = fmt.kind == MemoKind::Fpt ? (512 + bs - 1) / bs : 1;
  // The highest of the three wins, so a lagging header cannot cause overwriting: 1100 bytes in
  // 512-byte blocks give end 3, even if the header says 2.
  uint64_t block = std::max({next, end, first});
  for (const PendingMemo& pm : memos) {
    std::string img;
    if (fmt.kind == MemoKind::Fpt) {
      img.resize(8);
      wr32be(reinterpret_cast<uint8_t*>(&img[0]), pm.binary ? 2 : 1);
      wr32be(reinterpret_cast<uint8_t*>(&img[4]), uint32_t(pm.data.size()));
      img += pm.data;
    } else if (fmt.kind == MemoKind::Dbt4) {
      img.resize(8);
      uint8_t* h = reinterpret_cast<uint8_t*>(&img[0]);
      h[0] = 0xFF;
      h[1] = 0xFF;
      h[2] = 0x08;
      h[3] = 0x00;
      wr32le(h + 4, uint32_t(pm.data.size() + 8));
      img += pm.data;
    } else {
      img = pm.data;
      img += "\x1A\x1A";
    }
    uint64_t blocks = (img.size() + bs - 1) / bs;
    img.resize(size_t(blocks * bs), '\0');
    if (block + blocks > 0xFFFFFFFFull) throw DbError(Msg::MemoFull, {memoFile});
    if (!putMemoPointer(f, rec + pm.fieldOff, pm.fieldLen, uint32_t(block)))
      throw DbError(Msg::MemoBlockTooLarge, {memoFile});
    out.push_back({block * bs, std::move(img)});
    block += blocks;
  }
  ByteRange hdr{0, std::string(4, '\0')};
  uint8_t* h = reinterpret_cast<uint8_t*>(hdr.bytes.data());
  if (fmt.kind == MemoKind::Fpt)
    wr32be(h, uint32_t(block));
  else
    wr32le(h, uint32_t(block));
  out.push_back(std::move(hdr));
  return out;
}

}  // namespace dbe::dbf
