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
  if (offset + n > bytes_.size()) bytes_.resize(offset + n, '\0');
  std::memcpy(bytes_.data() + offset, src, n);
}

// Through the file layer: regular files only (a FIFO never blocks the open), and the fault
// hook and the in-memory file system see index reads as well.
FileStore::FileStore(const std::string& path) : path_(path) {
  file_ = io::fs().open(path, io::Mode::ReadOnly);
  size_ = file_->size();
}

FileStore::~FileStore() = default;

void FileStore::read(uint64_t offset, void* dst, size_t n) const {
  std::memset(dst, 0, n);
  if (offset >= size_) return;
  file_->readUpTo(offset, dst, size_t(std::min<uint64_t>(n, size_ - offset)));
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
  for (const auto& [page, bytes] : pages_) {
    uint64_t off = page * kPage;
    if (!out.empty() && out.back().offset + out.back().bytes.size() == off) out.back().bytes += bytes;
    else out.push_back({off, bytes});
  }
  // Never write past the logical end: the file grows exactly to size_.
  while (!out.empty() && out.back().offset >= size_) out.pop_back();
  if (!out.empty() && out.back().offset + out.back().bytes.size() > size_)
    out.back().bytes.resize(size_t(size_ - out.back().offset));
  return out;
}

void OverlayStore::applyTo(PageStore& target) const {
  for (const Write& w : writes()) target.write(w.offset, w.bytes.data(), w.bytes.size());
}

}  // namespace dbe::xidx
