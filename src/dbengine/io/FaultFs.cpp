/*
 * Passes file calls on to another file system while counting them, injecting planned failures and
 * logging changes. An operation first goes through enter(), which counts it and throws if the plan
 * picks that call; then the inner object does the work; then a change is recorded, so a refused
 * operation leaves no entry. Open files share the counter, plan and log of the FaultFs that opened
 * them, so it must outlive their use. A cut write differs: enter() returns a short count, and the
 * file itself writes, logs and throws.
 */
#include "FaultFs.h"

#include <algorithm>

#include "Path.h"

namespace dbe::io {

const char* opName(Op op) {
  switch (op) {
    case Op::Open:
      return "open";
    case Op::Create:
      return "create";
    case Op::Map:
      return "map";
    case Op::Read:
      return "read";
    case Op::Write:
      return "write";
    case Op::Sync:
      return "sync";
    case Op::Truncate:
      return "truncate";
    case Op::Rename:
      return "rename";
    case Op::Remove:
      return "remove";
    case Op::Lock:
      return "lock";
    case Op::SyncDir:
      return "syncdir";
    case Op::Stat:
      return "stat";
    case Op::ListDir:
      return "listdir";
    case Op::Writable:
      return "writable";
  }
  return "?";
}

namespace {

class FaultFile : public File {
 public:
  // The base is initialised first, so it can still read from inner before inner_ takes it over.
  FaultFile(FaultFs& fs, std::unique_ptr<File> inner)
      : File(inner->path(), inner->writable() ? Mode::ReadWrite : Mode::ReadOnly),
        fs_(fs),
        inner_(std::move(inner)) {}

  uint64_t size() override {
    fs_.enter(Op::Stat, path_);
    return inner_->size();
  }
  Identity identity() override {
    fs_.enter(Op::Stat, path_);
    return inner_->identity();
  }
  void readAt(uint64_t off, void* buf, size_t n) override {
    fs_.enter(Op::Read, path_);
    inner_->readAt(off, buf, n);
  }
  size_t readUpTo(uint64_t off, void* buf, size_t n) override {
    fs_.enter(Op::Read, path_);
    return inner_->readUpTo(off, buf, n);
  }
  void writeAt(uint64_t off, const void* data, size_t n) override {
    size_t pass = fs_.enter(Op::Write, path_, n);
    // A short count means a cut write. With 10 bytes at offset 100 and 3 let through, bytes 100 to
    // 102 are written and logged, and the error names offset 103.
    if (pass < n) {
      if (pass) {
        inner_->writeAt(off, data, pass);
        fs_.record({Op::Write, path_, {}, off, std::string(static_cast<const char*>(data), pass)});
      }
      throw IoError(path_, Msg::IoInjectedWrite, {std::to_string(off + pass)}, fs_.lastErr());
    }
    inner_->writeAt(off, data, n);
    fs_.record({Op::Write, path_, {}, off, std::string(static_cast<const char*>(data), n)});
  }
  void sync() override {
    fs_.enter(Op::Sync, path_);
    inner_->sync();
    fs_.record({Op::Sync, path_, {}, 0, {}});
  }
  void truncate(uint64_t size) override {
    fs_.enter(Op::Truncate, path_);
    inner_->truncate(size);
    fs_.record({Op::Truncate, path_, {}, size, {}});
  }
  std::unique_ptr<Mapping> map() override {
    fs_.enter(Op::Map, path_);
    return inner_->map();
  }
  bool tryLock(ByteRange r, LockKind kind) override {
    fs_.enter(Op::Lock, path_);
    return inner_->tryLock(r, kind);
  }
  void unlock(ByteRange r) override {
    // Unlocking counts as a Lock call, so a plan can fail it; the inner lock is then still held.
    fs_.enter(Op::Lock, path_);
    inner_->unlock(r);
  }
  bool lockedElsewhere(ByteRange r, LockKind kind) override {
    fs_.enter(Op::Lock, path_);
    return inner_->lockedElsewhere(r, kind);
  }

 private:
  FaultFs& fs_;
  std::unique_ptr<File> inner_;
};

}  // namespace

FaultFs::FaultFs(FileSystem& inner) : inner_(inner) {}
FaultFs::~FaultFs() = default;

void FaultFs::failAt(uint64_t n, int err, bool fromThereOn) {
  // Turns the relative n into an absolute call number: after 5 counted calls, n = 1 gives 6, the
  // number the next call gets. n = 0 means no fault.
  failAt_ = n ? calls_ + n : 0;
  err_ = err;
  fromThereOn_ = fromThereOn;
  cut_ = false;
}

void FaultFs::cutAt(uint64_t n, size_t keep, int err) {
  // Must come before the two lines below, because failAt() resets cut_.
  failAt(n, err, false);
  cut_ = true;
  keep_ = keep;
}

void FaultFs::countOnly(std::initializer_list<Op> ops) {
  only_ = std::set<Op>(ops);
}

void FaultFs::clearFaults() {
  failAt_ = 0;
  fromThereOn_ = cut_ = false;
}

size_t FaultFs::syncCount() const {
  return size_t(std::count_if(log_.begin(), log_.end(), [](const LogEntry& e) {
    return e.op == Op::Sync || e.op == Op::SyncDir;
  }));
}

size_t FaultFs::enter(Op op, const std::string& path, size_t n) {
  // Operations left out by countOnly() neither advance the counter nor fail, so they do not shift
  // the planned call.
  if (!only_.empty() && !only_.count(op)) return n;
  uint64_t call = ++calls_;
  if (!failAt_ || call < failAt_ || (call > failAt_ && !fromThereOn_)) return n;
  ++injected_;
  // Capped at n - 1 so that a nonempty write comes out short even when keep_ is larger: keep_ 100
  // on a 10-byte write lets 9 through.
  if (cut_ && op == Op::Write && call == failAt_) return std::min(keep_, n ? n - 1 : 0);
  throw IoError(path, Msg::IoInjected, {opName(op)}, err_);
}

std::unique_ptr<File> FaultFs::open(const std::string& path, Mode mode, bool followLinks) {
  enter(Op::Open, path);
  return std::make_unique<FaultFile>(*this, inner_.open(path, mode, followLinks));
}

std::unique_ptr<File> FaultFs::create(const std::string& path) {
  enter(Op::Create, path);
  auto f = std::make_unique<FaultFile>(*this, inner_.create(path));
  record({Op::Create, path, {}, 0, {}});
  return f;
}

// One counted call, so a plan fails it as a whole before anything moves. It logs three entries, or
// four when the folders differ, and so adds two or three to syncCount().
void FaultFs::rename(const std::string& from, const std::string& to) {
  enter(Op::Rename, from);
  inner_.rename(from, to);
  // What a durable rename did, in order.
  record({Op::Sync, from, {}, 0, {}});
  record({Op::Rename, from, to, 0, {}});
  record({Op::SyncDir, dirName(to), {}, 0, {}});
  if (dirName(from) != dirName(to)) record({Op::SyncDir, dirName(from), {}, 0, {}});
}

void FaultFs::remove(const std::string& path) {
  enter(Op::Remove, path);
  inner_.remove(path);
  record({Op::Remove, path, {}, 0, {}});
}

void FaultFs::syncDir(const std::string& dir) {
  enter(Op::SyncDir, dir);
  inner_.syncDir(dir);
  record({Op::SyncDir, dir, {}, 0, {}});
}

Identity FaultFs::stat(const std::string& path) {
  enter(Op::Stat, path);
  return inner_.stat(path);
}

std::optional<Identity> FaultFs::tryStat(const std::string& path) {
  enter(Op::Stat, path);
  return inner_.tryStat(path);
}

std::optional<Identity> FaultFs::tryStatIdentity(const std::string& path) {
  enter(Op::Stat, path);
  return inner_.tryStatIdentity(path);
}

std::vector<std::string> FaultFs::listDir(const std::string& dir) {
  enter(Op::ListDir, dir);
  return inner_.listDir(dir);
}

bool FaultFs::writable(const std::string& path) {
  enter(Op::Writable, path);
  return inner_.writable(path);
}

}  // namespace dbe::io
