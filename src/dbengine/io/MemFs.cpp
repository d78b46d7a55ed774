/*
 * Keeps files in memory and imitates locks, mappings and power loss. A name leads to a shared Node
 * with the bytes, locks and views, and open files hold the Node itself, so they go on working
 * after a rename or remove. Bytes and names become durable separately: sync() on a file copies its
 * bytes inside the Node, syncDir() copies the names of a folder, and put() does both. losePower()
 * goes back to those copies. Changes of size go through Node::resize(), which keeps the memory of
 * live mappings valid.
 */
#include "MemFs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Path.h"

namespace dbe::io {

namespace {

struct View {
  std::shared_ptr<std::vector<uint8_t>> buffer;
  bool torn = false;
};

struct MemLock {
  const void* owner;
  uint64_t start, end;  // end exclusive; UINT64_MAX for "to any end"
  LockKind kind;
};

uint64_t endOf(ByteRange r) {
  // Length 0 runs to the largest offset: {5, 0} covers 5 up to UINT64_MAX, while {5, 3} covers 5,
  // 6 and 7.
  return r.len == 0 ? UINT64_MAX : r.start + r.len;
}

std::string norm(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

[[noreturn]] void fail(const std::string& path, Msg what, std::vector<std::string> args, int err) {
  throw IoError(path, what, std::move(args), err);
}
[[noreturn]] void fail(const std::string& path, Msg what, int err) { throw IoError(path, what, {}, err); }

}  // namespace

struct MemFs::Node {
  uint64_t ino = 0;
  bool readOnly = false;
  int64_t mtime = 0;
  std::shared_ptr<std::vector<uint8_t>> data = std::make_shared<std::vector<uint8_t>>();
  std::vector<uint8_t> durable;  // what a power loss leaves
  std::vector<std::weak_ptr<View>> views;
  std::vector<MemLock> locks;

  // Before the size changes: live views keep the old buffer (no dangling pointers); views longer
  // than the new size turn torn and read zeros past it.
  void resize(uint64_t n) {
    // Expired views go first: the loop below uses v without a null check, and a file with no live
    // mapping needs no copy.
    views.erase(std::remove_if(views.begin(), views.end(), [](auto& w) { return w.expired(); }),
                views.end());
    if (!views.empty()) {
      auto old = data;
      data = std::make_shared<std::vector<uint8_t>>(*old);
      for (auto& w : views) {
        auto v = w.lock();
        // A 10-byte view of a file cut to 4 bytes keeps its size, but its bytes 4 to 9 become
        // zero.
        if (v->buffer->size() > n) {
          v->torn = true;
          std::fill(v->buffer->begin() + n, v->buffer->end(), 0);
        }
      }
      views.clear();
    }
    data->resize(n);
  }
};

namespace {

class MemMapping : public Mapping {
 public:
  // The base takes pointer and size from v before view_ takes v over. view_ then keeps the buffer
  // alive as long as the mapping exists.
  MemMapping(std::string path, std::shared_ptr<View> v)
      : Mapping(std::move(path), v->buffer->data(), v->buffer->size()), view_(std::move(v)) {}
  bool torn() const override { return view_->torn; }

 private:
  std::shared_ptr<View> view_;
};

class MemFile : public File {
 public:
  MemFile(std::string path, Mode mode, std::shared_ptr<MemFs::Node> node, int64_t* clock)
      : File(std::move(path), mode), node_(std::move(node)), clock_(clock) {}
  ~MemFile() override {
    auto& l = node_->locks;
    l.erase(std::remove_if(l.begin(), l.end(), [&](const MemLock& k) { return k.owner == this; }),
            l.end());
  }

  uint64_t size() override { return node_->data->size(); }
  Identity identity() override {
    Identity id;
    id.dev = 1;
    id.ino = node_->ino;
    id.size = size();
    id.mode = S_IFREG | (node_->readOnly ? 0444 : 0644);
    id.mtimeNs = id.ctimeNs = node_->mtime;
    return id;
  }
  size_t readUpTo(uint64_t off, void* buf, size_t n) override {
    const auto& d = *node_->data;
    // Also keeps the subtraction below from wrapping. In a 10-byte file, asking for 5 bytes at 8
    // gives 2.
    if (off >= d.size()) return 0;
    size_t k = size_t(std::min<uint64_t>(n, d.size() - off));
    std::memcpy(buf, d.data() + off, k);
    return k;
  }
  void readAt(uint64_t off, void* buf, size_t n) override {
    if (readUpTo(off, buf, n) != n) throw IoError(path_, Msg::IoChangedWhileRead);
  }
  void writeAt(uint64_t off, const void* data, size_t n) override {
    if (mode_ != Mode::ReadWrite)
      fail(path_, Msg::IoCannotWriteAt, {std::to_string(off)}, EBADF);
    if (n == 0) return;
    // Must come before the data pointer is taken, as it may replace the buffer. Writing 2 bytes at
    // 8 in a 4-byte file makes it 10 long, with bytes 4 to 7 zero.
    if (off + n > node_->data->size()) node_->resize(off + n);
    std::memcpy(node_->data->data() + off, data, n);
    node_->mtime = ++*clock_;
  }
  void sync() override { node_->durable = *node_->data; }
  void truncate(uint64_t n) override {
    if (mode_ != Mode::ReadWrite) fail(path_, Msg::IoCannotResize, {std::to_string(n)}, EBADF);
    if (n != node_->data->size()) node_->resize(n);
    node_->mtime = ++*clock_;
  }
  std::unique_ptr<Mapping> map() override {
    auto v = std::make_shared<View>();
    // Sharing the file's buffer lets writes within the present size show through until the next
    // resize. The Node refers to the view only weakly, so dropping the mapping ends it.
    v->buffer = node_->data;
    node_->views.push_back(v);
    return std::make_unique<MemMapping>(path_, std::move(v));
  }
  bool tryLock(ByteRange r, LockKind kind) override {
    if (kind == LockKind::Exclusive && mode_ != Mode::ReadWrite)
      fail(path_, Msg::IoWriteLockReadOnly, EBADF);
    if (conflicts(r, kind)) return false;
    // Own locks are not conflicts, so a new lock replaces what this object held there and may
    // change its kind. A refused call returns earlier and leaves the old lock in place.
    release(r);
    node_->locks.push_back({this, r.start, endOf(r), kind});
    return true;
  }
  void unlock(ByteRange r) override { release(r); }
  bool lockedElsewhere(ByteRange r, LockKind kind) override { return conflicts(r, kind); }

 private:
  bool conflicts(ByteRange r, LockKind kind) const {
    uint64_t s = r.start, e = endOf(r);
    for (const MemLock& k : node_->locks)
      if (k.owner != this && k.start < e && s < k.end &&
          (kind == LockKind::Exclusive || k.kind == LockKind::Exclusive))
        return true;
    return false;
  }
  // Takes a range out of this object's locks, splitting them where needed: holding 0 to 100 and
  // releasing 40 to 60 leaves 0 to 40 and 60 to 100, ends exclusive.
  void release(ByteRange r) {
    uint64_t s = r.start, e = endOf(r);
    std::vector<MemLock> kept;
    for (const MemLock& k : node_->locks) {
      if (k.owner != this || k.end <= s || e <= k.start) {
        kept.push_back(k);
        continue;
      }
      if (k.start < s) kept.push_back({k.owner, k.start, s, k.kind});
      if (e < k.end) kept.push_back({k.owner, e, k.end, k.kind});
    }
    node_->locks = std::move(kept);
  }
  std::shared_ptr<MemFs::Node> node_;
  int64_t* clock_;
};

// Shared by all MemFs objects in the process and stepped by create(), put(), writes and
// truncations, so a later change gets a larger time.
int64_t g_memClock = 0;

}  // namespace

MemFs::MemFs() = default;
MemFs::~MemFs() = default;

std::shared_ptr<MemFs::Node> MemFs::find(const std::string& path) const {
  auto it = files_.find(norm(path));
  return it == files_.end() ? nullptr : it->second;
}

void MemFs::put(const std::string& path, std::string bytes) {
  auto n = find(path);
  if (!n) {
    n = std::make_shared<Node>();
    n->ino = nextIno_++;
    files_[norm(path)] = n;
  }
  // Runs even at equal size, which parts live views from the file before its bytes are replaced.
  n->resize(bytes.size());
  if (!bytes.empty()) std::memcpy(n->data->data(), bytes.data(), bytes.size());
  n->durable = *n->data;
  n->mtime = ++g_memClock;
  durableFiles_[norm(path)] = n;
}

void MemFs::losePower() {
  // Names that no syncDir() or put() made durable vanish, and removed ones may return. A file with
  // a durable name but bytes that were never synced comes back empty.
  files_ = durableFiles_;
  for (auto& [p, n] : files_) {
    n->resize(n->durable.size());
    std::copy(n->durable.begin(), n->durable.end(), n->data->begin());
  }
}

std::optional<std::string> MemFs::get(const std::string& path) const {
  auto n = find(path);
  if (!n) return std::nullopt;
  return std::string(n->data->begin(), n->data->end());
}

void MemFs::mkdir(const std::string& dir) {
  dirs_.insert(norm(dir));
}

std::vector<std::string> MemFs::paths() const {
  std::vector<std::string> out;
  for (auto& [p, n] : files_) out.push_back(p);
  return out;
}

void MemFs::setReadOnly(const std::string& path, bool ro) {
  auto n = find(path);
  if (!n) fail(path, Msg::IoCannotChmod, ENOENT);
  // Looked at when a file is opened: one already open ReadWrite can still be written.
  n->readOnly = ro;
}

std::unique_ptr<File> MemFs::open(const std::string& path, Mode mode, bool) {
  auto n = find(path);
  if (!n) {
    if (tryStat(path)) fail(path, Msg::IoFolder, 0);
    fail(path, Msg::IoCannotOpen, ENOENT);
  }
  if (mode == Mode::ReadWrite && n->readOnly) fail(path, Msg::IoReadOnlyFile, EACCES);
  return std::make_unique<MemFile>(norm(path), mode, n, &g_memClock);
}

std::unique_ptr<File> MemFs::create(const std::string& path) {
  if (find(path) || dirs_.count(norm(path))) fail(path, Msg::IoCannotCreate, EEXIST);
  auto n = std::make_shared<Node>();
  n->ino = nextIno_++;
  n->mtime = ++g_memClock;
  files_[norm(path)] = n;
  return std::make_unique<MemFile>(norm(path), Mode::ReadWrite, n, &g_memClock);
}

void MemFs::rename(const std::string& from, const std::string& to) {
  auto n = find(from);
  if (!n) fail(from, Msg::IoCannotRename, {to}, ENOENT);
  // Erasing first means that renaming a file to its own name keeps it; n holds the Node meanwhile.
  files_.erase(norm(from));
  files_[norm(to)] = n;
}

void MemFs::remove(const std::string& path) {
  if (!files_.erase(norm(path))) fail(path, Msg::IoCannotRemove, ENOENT);
}

void MemFs::syncDir(const std::string& dir) {
  // The whole table of names becomes durable: enough for the one folder a change runs in.
  std::string d = norm(dir);
  // The folder's old durable names are dropped first, or a removed or renamed file would come back
  // after losePower().
  for (auto it = durableFiles_.begin(); it != durableFiles_.end();)
    it = dirName(it->first) == d ? durableFiles_.erase(it) : std::next(it);
  for (auto& [p, n] : files_)
    if (dirName(p) == d) durableFiles_[p] = n;
}

std::optional<Identity> MemFs::tryStat(const std::string& path) {
  if (auto n = find(path)) return MemFile(path, Mode::ReadOnly, n, &g_memClock).identity();
  std::string d = norm(path);
  bool isDir = dirs_.count(d) > 0;
  // A folder also exists while some file lies directly in it, even without mkdir().
  for (auto& [p, n] : files_) isDir = isDir || dirName(p) == d;
  if (!isDir) return std::nullopt;
  Identity id;
  id.dev = 1;
  id.mode = S_IFDIR | 0755;
  return id;
}

Identity MemFs::stat(const std::string& path) {
  auto id = tryStat(path);
  if (!id) fail(path, Msg::IoCannotStat, ENOENT);
  return *id;
}

std::vector<std::string> MemFs::listDir(const std::string& dir) {
  std::string d = norm(dir);
  auto id = tryStat(d);
  if (!id || !S_ISDIR(id->mode)) fail(dir, Msg::IoCannotList, id ? ENOTDIR : ENOENT);
  std::set<std::string> names;
  for (auto& [p, n] : files_)
    if (dirName(p) == d) names.insert(baseName(p));
  for (const std::string& s : dirs_)
    if (s != d && dirName(s) == d) names.insert(baseName(s));
  return {names.begin(), names.end()};
}

bool MemFs::writable(const std::string& path) {
  if (auto n = find(path)) return !n->readOnly;
  // Folders here have no permissions of their own: any that is there takes new files.
  auto id = tryStat(path);
  return id && S_ISDIR(id->mode);
}

}  // namespace dbe::io
