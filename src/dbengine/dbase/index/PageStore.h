#pragma once
// Where index pages are read from and written to. Writers never touch a file directly: they
// write into a store, and an overlay store collects the changed bytes so that the caller can put
// them into its own commit (or drop them when a write is refused).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dbe::io {
class File;
}

namespace dbe::xidx {

class PageStore {
 public:
  virtual ~PageStore() = default;
  virtual uint64_t size() const = 0;
  // Bytes past the end read as zero.
  virtual void read(uint64_t offset, void* dst, size_t n) const = 0;
  virtual void write(uint64_t offset, const void* src, size_t n) = 0;
  std::string readString(uint64_t offset, size_t n) const {
    std::string s(n, '\0');
    read(offset, s.data(), n);
    return s;
  }
};

// The whole file in memory: readers over byte spans, tests, rebuilds.
class MemoryStore : public PageStore {
 public:
  MemoryStore() = default;
  explicit MemoryStore(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  void read(uint64_t offset, void* dst, size_t n) const override;
  void write(uint64_t offset, const void* src, size_t n) override;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A read-only file; write() throws.
class FileStore : public PageStore {
 public:
  explicit FileStore(const std::string& path);  // throws DbError when it cannot be opened
  ~FileStore() override;
  FileStore(const FileStore&) = delete;
  uint64_t size() const override { return size_; }
  void read(uint64_t offset, void* dst, size_t n) const override;
  void write(uint64_t offset, const void* src, size_t n) override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<io::File> file_;
  uint64_t size_ = 0;
};

// Changes over a base store, kept in 512-byte pages; the base is never written.
class OverlayStore : public PageStore {
 public:
  explicit OverlayStore(const PageStore& base) : base_(base), size_(base.size()) {}
  uint64_t size() const override { return size_; }
  void read(uint64_t offset, void* dst, size_t n) const override;
  void write(uint64_t offset, const void* src, size_t n) override;

  struct Write {
    uint64_t offset;
    std::string bytes;
  };
  // Changed ranges, adjacent pages merged, in file order; the last one may extend the file.
  std::vector<Write> writes() const;
  bool changed() const { return !pages_.empty(); }
  void clear() {
    pages_.clear();
    size_ = base_.size();
  }
  // Writes every change into `target` (normally the base's own file, inside a commit).
  void applyTo(PageStore& target) const;

 private:
  static constexpr uint64_t kPage = 512;
  const PageStore& base_;
  uint64_t size_;
  std::map<uint64_t, std::string> pages_;  // page number -> 512 bytes
};

}  // namespace dbe::xidx
