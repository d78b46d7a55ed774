#pragma once
// The byte-level view the Paradox index and validity code works through: a file as "read n
// bytes at offset", "write bytes at offset" and "size". The table family puts these writes into
// its commit; tests use the memory store. A Plan is the list of writes a change needs, in the
// order they must reach the file.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/Error.h"

namespace dbe::px {

class PageStore {
 public:
  virtual ~PageStore() = default;
  virtual const std::string& name() const = 0;  // for error messages
  virtual uint64_t size() const = 0;
  // Throws CorruptFile when [off, off + n) lies past the end.
  virtual void read(uint64_t off, void* out, size_t n) const = 0;
  virtual void write(uint64_t off, const void* data, size_t n) = 0;
  virtual void truncate(uint64_t size) = 0;

  std::string readString(uint64_t off, size_t n) const {
    std::string s(n, '\0');
    if (n) read(off, &s[0], n);
    return s;
  }
};

// A whole file held in memory.
class MemStore : public PageStore {
 public:
  explicit MemStore(std::string name, std::string bytes = {})
      : name_(std::move(name)), bytes_(std::move(bytes)) {}
  const std::string& name() const override { return name_; }
  uint64_t size() const override { return bytes_.size(); }
  void read(uint64_t off, void* out, size_t n) const override {
    if (off > bytes_.size() || n > bytes_.size() - off)
      throw CorruptFile(Msg::PxReadPastEnd, name_, {std::to_string(n), std::to_string(off)});
    std::memcpy(out, bytes_.data() + off, n);
  }
  void write(uint64_t off, const void* data, size_t n) override {
    if (off + n > bytes_.size()) bytes_.resize(off + n, '\0');
    std::memcpy(&bytes_[off], data, n);
  }
  void truncate(uint64_t size) override {
    if (size < bytes_.size()) bytes_.resize(size);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string name_;
  std::string bytes_;
};

struct PageWrite {
  uint64_t offset = 0;
  std::string bytes;
};

struct Plan {
  std::vector<PageWrite> writes;
  uint64_t truncateTo = UINT64_MAX;  // after the writes, the file ends here (UINT64_MAX: keep)
  bool empty() const { return writes.empty() && truncateTo == UINT64_MAX; }
  void applyTo(PageStore& s) const {
    for (const PageWrite& w : writes) s.write(w.offset, w.bytes.data(), w.bytes.size());
    if (truncateTo != UINT64_MAX) s.truncate(truncateTo);
  }
};

// Reads see the base file with the pending writes laid over it; writes are collected as a Plan
// (a later write to the same offset and length replaces the earlier one in place).
class PlanningStore : public PageStore {
 public:
  explicit PlanningStore(const PageStore& base) : base_(base) {}
  const std::string& name() const override { return base_.name(); }
  uint64_t size() const override {
    uint64_t s = size_ > base_.size() ? size_ : base_.size();
    return std::min(s, plan_.truncateTo);
  }
  void read(uint64_t off, void* out, size_t n) const override {
    uint8_t* o = static_cast<uint8_t*>(out);
    uint64_t baseEnd = base_.size();
    if (off + n > size())
      throw CorruptFile(Msg::PxReadPastEnd, name(), {std::to_string(n), std::to_string(off)});
    if (off < baseEnd) base_.read(off, o, size_t(std::min<uint64_t>(n, baseEnd - off)));
    if (off + n > baseEnd) std::memset(o + (off < baseEnd ? baseEnd - off : 0), 0,
                                       size_t(off + n - std::max(off, baseEnd)));
    // Writes overlapping the range, in the order they were made.
    std::vector<size_t> hits;
    for (auto it = byOffset_.lower_bound(off >= maxLen_ ? off - maxLen_ + 1 : 0);
         it != byOffset_.end() && it->first < off + n; ++it) {
      const PageWrite& w = plan_.writes[it->second];
      if (w.offset + w.bytes.size() > off) hits.push_back(it->second);
    }
    std::sort(hits.begin(), hits.end());
    for (size_t h : hits) {
      const PageWrite& w = plan_.writes[h];
      uint64_t a = std::max(off, w.offset), b = std::min(off + n, w.offset + w.bytes.size());
      if (a < b) std::memcpy(o + (a - off), w.bytes.data() + (a - w.offset), size_t(b - a));
    }
  }
  void write(uint64_t off, const void* data, size_t n) override {
    auto key = std::make_pair(off, n);
    auto it = where_.find(key);
    // The earlier write of the same bytes takes the new ones in place, unless a later write
    // overlaps it (a block's links after the whole block): that one would win over them.
    if (it != where_.end() && !overlappedSince(off, n, it->second)) {
      std::memcpy(&plan_.writes[it->second].bytes[0], data, n);
    } else {
      where_[key] = plan_.writes.size();
      byOffset_.emplace(off, plan_.writes.size());
      if (n > maxLen_) maxLen_ = n;
      plan_.writes.push_back({off, std::string(static_cast<const char*>(data), n)});
    }
    if (off + n > size_) size_ = off + n;
    if (plan_.truncateTo != UINT64_MAX && off + n > plan_.truncateTo) plan_.truncateTo = UINT64_MAX;
  }
  // Writes already planned past the new end stay in the plan; applying it cuts them off.
  void truncate(uint64_t size) override {
    if (size < this->size()) plan_.truncateTo = size;
    if (size_ > size) size_ = size;
  }
  const Plan& plan() const { return plan_; }
  Plan take() {
    where_.clear();
    byOffset_.clear();
    maxLen_ = 0;
    return std::move(plan_);
  }

 private:
  bool overlappedSince(uint64_t off, size_t n, size_t index) const {
    for (auto it = byOffset_.lower_bound(off >= maxLen_ ? off - maxLen_ + 1 : 0);
         it != byOffset_.end() && it->first < off + n; ++it)
      if (it->second > index && it->first + plan_.writes[it->second].bytes.size() > off) return true;
    return false;
  }
  const PageStore& base_;
  Plan plan_;
  std::map<std::pair<uint64_t, size_t>, size_t> where_;
  std::multimap<uint64_t, size_t> byOffset_;
  size_t maxLen_ = 0;
  uint64_t size_ = 0;
};

}  // namespace dbe::px
