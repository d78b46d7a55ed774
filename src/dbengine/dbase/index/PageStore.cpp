/*
 * Serves index pages from three interchangeable byte stores: a string in memory, a read-only file,
 * and a layer of changed pages over another store. Reads never fail for running past the end; the
 * missing tail comes back as zeros. Changes gather in the overlay as whole pages until writes()
 * turns them into merged ranges or applyTo() sends them to a target. The overlay refers to its
 * base without owning it, so the base must outlive it.
 */
#include "dbengine/dbase/index/PageStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dbengine/Error.h"
#include "dbengine/io/File.h"

namespace dbe::xidx {

void MemoryStore::read(uint64_t offset, void* dst, size_t n) const {
  std::memset(dst, 0, n);
  if (offset >= bytes_.size()) return;
  size_t m = std::min<uint64_t>(n, bytes_.size() - offset);
  std::memcpy(dst, bytes_.data() + offset, m);
}

void MemoryStore::write(uint64_t offset, const void* src, size_t n) {
  // Growing fills any gap between the old end and offset with zeros.
  if (offset + n > bytes_.size()) bytes_.resize(offset + n, '\0');
  std::memcpy(bytes_.data() + offset, src, n);
}

// Through the file layer: regular files only (a FIFO never blocks the open), and the fault
// hook and the in-memory file system see index reads as well.
FileStore::FileStore(const std::string& path) : path_(path) {
  file_ = io::fs().open(path, io::Mode::ReadOnly);
  try {
    map_ = file_->map();
    size_ = map_->size();
  } catch (const DbError&) {
    map_.reset();  // read by read calls instead
    size_ = file_->size();
  }
}

FileStore::~FileStore() = default;

void FileStore::read(uint64_t offset, void* dst, size_t n) const {
  // Bytes the file can supply: with size_ 1000, offset 900 and n 200, m is 100 and the other 100
  // are zeroed.
  const size_t m = offset >= size_ ? 0 : size_t(std::min<uint64_t>(n, size_ - offset));
  std::memset(static_cast<char*>(dst) + m, 0, n - m);
  if (m == 0) return;
  if (map_) {
    std::memcpy(dst, map_->data() + offset, m);
    // Checked after the copy, so that the check covers the bytes just taken.
    map_->checkTorn();
    return;
  }
  // readUpTo may deliver fewer than m bytes; whatever it leaves out then reads as zero.
  std::memset(dst, 0, m);
  file_->readUpTo(offset, dst, m);
}

const uint8_t* FileStore::view(uint64_t offset, size_t n) const {
  return map_ && offset + n <= size_ ? map_->data() + offset : nullptr;
}

void FileStore::check() const {
  if (map_) map_->checkTorn();
}

void FileStore::write(uint64_t, const void*, size_t) {
  throw DbError(Msg::StoreReadOnly, {path_});
}

void OverlayStore::read(uint64_t offset, void* dst, size_t n) const {
  char* out = static_cast<char*>(dst);
  while (n > 0) {
    uint64_t page = offset / kPage;
    size_t in = size_t(offset % kPage);
    size_t m = std::min<size_t>(n, kPage - in);
    auto it = pages_.find(page);
    if (it != pages_.end()) std::memcpy(out, it->second.data() + in, m);
    else base_.read(offset, out, m);
    out += m;
    offset += m;
    n -= m;
  }
}

const uint8_t* OverlayStore::view(uint64_t offset, size_t n) const {
  // Measured against the base's size, not size_: bytes the overlay added have no place in the base
  // to point at.
  if (n == 0 || offset + n > base_.size()) return nullptr;
  // only where no changed page lies over the range
  if (!pages_.empty()) {
    // First changed page at or after the range's start; offset 500 with n 20 touches pages 0 and
    // 1, so either one rules out a view.
    auto it = pages_.lower_bound(offset / kPage);
    if (it != pages_.end() && it->first <= (offset + n - 1) / kPage) return nullptr;
  }
  return base_.view(offset, n);
}

void OverlayStore::write(uint64_t offset, const void* src, size_t n) {
  const char* in = static_cast<const char*>(src);
  size_ = std::max(size_, offset + n);
  while (n > 0) {
    uint64_t page = offset / kPage;
    size_t at = size_t(offset % kPage);
    size_t m = std::min<size_t>(n, kPage - at);
    auto it = pages_.find(page);
    if (it == pages_.end()) {
      std::string buf(kPage, '\0');
      // The page later goes out whole, so the bytes around the change must be the base's own.
      base_.read(page * kPage, buf.data(), kPage);
      it = pages_.emplace(page, std::move(buf)).first;
    }
    std::memcpy(it->second.data() + at, in, m);
    in += m;
    offset += m;
    n -= m;
  }
}

std::vector<OverlayStore::Write> OverlayStore::writes() const {
  std::vector<Write> out;
  // each run of adjacent pages measured first, then put together in one buffer
  for (auto it = pages_.begin(); it != pages_.end();) {
    auto end = std::next(it);
    uint64_t last = it->first;
    while (end != pages_.end() && end->first == last + 1) {
      last = end->first;
      ++end;
    }
    Write& w = out.emplace_back();
    w.offset = it->first * kPage;
    w.bytes.reserve(size_t(last - it->first + 1) * kPage);
    for (; it != end; ++it) w.bytes += it->second;
  }
  // Never write past the logical end: the file grows exactly to size_.
  while (!out.empty() && out.back().offset >= size_) out.pop_back();
  // With size_ 1300, a run starting at 1024 keeps 276 of its bytes.
  if (!out.empty() && out.back().offset + out.back().bytes.size() > size_)
    out.back().bytes.resize(size_t(size_ - out.back().offset));
  return out;
}

// The pages stay in the overlay afterwards; only clear() drops them.
void OverlayStore::applyTo(PageStore& target) const {
  for (const Write& w : writes()) target.write(w.offset, w.bytes.data(), w.bytes.size());
}

}  // namespace dbe::xidx
