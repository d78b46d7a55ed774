#pragma once
// What a change writes into one file, worked out before any byte is written: copies of the
// pages it touches, changed in memory over the file's current bytes, and the byte ranges of
// each page that differ. Reads during the planning see the changed copies.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace dbe::px {

// Bytes to write at an offset; the data stays owned by the plan that handed it out.
struct ByteWrite {
  uint64_t offset = 0;
  const char* data = nullptr;
  size_t size = 0;
};

class PageOverlay {
 public:
  // Pages of `pageSize` bytes from `origin` over the file's current bytes [0, size).
  void reset(const uint8_t* base, size_t size, uint64_t origin, uint32_t pageSize) {
    base_ = base;
    size_ = size;
    origin_ = origin;
    pageSize_ = pageSize;
    pages_.clear();
  }
  bool empty() const { return pages_.empty(); }
  bool dirty(uint64_t page) const { return pages_.count(page) != 0; }
  // The page's bytes: the changed copy when there is one, else the file's.
  const uint8_t* read(uint64_t page) const {
    auto it = pages_.find(page);
    if (it != pages_.end()) return reinterpret_cast<const uint8_t*>(it->second.bytes.data());
    return base_ + origin_ + page * pageSize_;
  }
  // A writable copy of bytes [from, to) of the page, marked to be written.
  uint8_t* write(uint64_t page, uint32_t from, uint32_t to) {
    Page& p = pageOf(page);
    p.lo = std::min(p.lo, from);
    p.hi = std::max(p.hi, to);
    return reinterpret_cast<uint8_t*>(&p.bytes[0]);
  }
  // A page beyond the file's end, zeroed, written whole.
  uint8_t* fresh(uint64_t page) {
    Page& p = pages_[page];
    p.bytes.assign(pageSize_, '\0');
    p.lo = 0;
    p.hi = pageSize_;
    return reinterpret_cast<uint8_t*>(&p.bytes[0]);
  }
  // The bytes that differ from the file's, one write per page from its first changed byte to
  // its last, in file order: a journal then holds no more than what really changes.
  std::vector<ByteWrite> writes() const {
    std::vector<ByteWrite> out;
    for (const auto& [n, p] : pages_) {
      if (p.hi <= p.lo) continue;
      uint64_t at = origin_ + n * pageSize_;
      const char* mine = p.bytes.data();
      // Bytes past the file's end always count as changed.
      uint32_t known = at >= size_ ? 0 : uint32_t(std::min<uint64_t>(pageSize_, size_ - at));
      const char* theirs = reinterpret_cast<const char*>(base_ + at);
      uint32_t lo = p.lo, hi = p.hi;
      uint32_t cmpEnd = std::min(hi, known);
      while (lo + 64 <= cmpEnd && std::memcmp(mine + lo, theirs + lo, 64) == 0) lo += 64;
      while (lo < cmpEnd && mine[lo] == theirs[lo]) ++lo;
      if (hi <= known) {
        while (hi >= lo + 64 && std::memcmp(mine + hi - 64, theirs + hi - 64, 64) == 0) hi -= 64;
        while (hi > lo && mine[hi - 1] == theirs[hi - 1]) --hi;
      }
      if (hi > lo) out.push_back({at + lo, mine + lo, size_t(hi - lo)});
    }
    return out;
  }

 private:
  struct Page {
    std::string bytes;
    uint32_t lo = UINT32_MAX, hi = 0;
  };
  Page& pageOf(uint64_t page) {
    auto it = pages_.find(page);
    if (it != pages_.end()) return it->second;
    Page& p = pages_[page];
    p.bytes.assign(pageSize_, '\0');
    uint64_t at = origin_ + page * pageSize_;
    if (at < size_)
      std::memcpy(&p.bytes[0], base_ + at, size_t(std::min<uint64_t>(pageSize_, size_ - at)));
    return p;
  }
  const uint8_t* base_ = nullptr;
  size_t size_ = 0;
  uint64_t origin_ = 0;
  uint32_t pageSize_ = 4096;
  std::map<uint64_t, Page> pages_;
};

}  // namespace dbe::px
