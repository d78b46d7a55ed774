#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "File.h"
#include "Path.h"

namespace dbe::io {

std::string ioMessage(const std::string& path, const std::string& what, int err) {
  std::string m = path + ": " + what;
  if (err) m += std::string(": ") + std::strerror(err);
  return m;
}

IoError::IoError(const std::string& path, const std::string& what, int err)
    : DbError(ioMessage(path, what, err)), path_(path), err_(err) {}

namespace {
std::vector<std::string> ioArgs(const std::string& path, std::vector<std::string> args, int err) {
  args.insert(args.begin(), path);
  args.push_back(err ? std::string(": ") + std::strerror(err) : std::string());
  return args;
}
}  // namespace

IoError::IoError(const std::string& path, Msg what, std::vector<std::string> args, int err)
    : DbError(what, ioArgs(path, std::move(args), err)), path_(path), err_(err) {}

LockRefused::LockRefused(const std::string& path)
    : IoError(path, Msg::IoLocked, {}, EAGAIN) {}

void Mapping::checkTorn() const {
  if (torn()) throw IoError(path_, Msg::IoChangedWhileRead);
}

namespace {

std::atomic<int64_t> g_lockTimeoutMs{2000};
std::atomic<FileSystem*> g_fs{nullptr};

[[noreturn]] void fail(const std::string& path, Msg what, std::vector<std::string> args = {}, int err = errno) {
  throw IoError(path, what, std::move(args), err);
}
[[noreturn]] void fail(const std::string& path, Msg what, int err) { throw IoError(path, what, {}, err); }

Identity identityOf(const struct stat& st) {
  Identity id;
  id.dev = uint64_t(st.st_dev);
  id.ino = uint64_t(st.st_ino);
  id.size = uint64_t(st.st_size);
  id.mode = uint32_t(st.st_mode);
  id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  id.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return id;
}

// Root passes every permission check; a file without any write bit is still read-only to us.
bool writeBitsAllow(const struct stat& st) {
  if (::geteuid() != 0) return true;  // the system checks the bits for everyone else
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// ---- mappings that survive their file shrinking ----
//
// A read past the end of a shrunken file raises SIGBUS. The handler looks the faulting address
// up among our live mappings; when it is ours it maps zero pages over the rest of that mapping,
// marks it torn and returns, so the read goes on with zeros and the caller reports the change.
// Anything else goes to the handler that was there before. The registry is a fixed array of
// atomics: the handler may run at any instant, also while another thread registers a mapping.

constexpr size_t kSlots = 4096;
struct Slot {
  std::atomic<int> claimed{0};
  std::atomic<uintptr_t> start{0};  // 0 = not (yet) a live mapping
  std::atomic<size_t> len{0};
  std::atomic<int> torn{0};
};
Slot g_slots[kSlots];
struct sigaction g_previous;
std::once_flag g_installed;
uintptr_t g_pageSize = 4096;  // read once at install: sysconf is not async-signal-safe

void onSigbus(int sig, siginfo_t* info, void* ctx) {
  uintptr_t a = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot& s : g_slots) {
    uintptr_t start = s.start.load(std::memory_order_acquire);
    if (!start) continue;
    size_t len = s.len.load(std::memory_order_acquire);
    if (a < start || a >= start + len) continue;
    uintptr_t from = a & ~(g_pageSize - 1);
    void* r = ::mmap(reinterpret_cast<void*>(from), start + len - from, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (r == MAP_FAILED) break;  // cannot mend it: let the fault take its course
    s.torn.store(1, std::memory_order_release);
    return;
  }
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) {
      g_previous.sa_sigaction(sig, info, ctx);
      return;
    }
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  // Default action: restore it and return; the faulting access runs again and ends the process
  // as it would have without us.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGBUS, &dfl, nullptr);
}

void installSigbusHandler() {
  std::call_once(g_installed, [] {
    g_pageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
    struct sigaction sa {};
    sa.sa_sigaction = onSigbus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &g_previous);
  });
}

Slot* claimSlot(const void* start, size_t len) {
  for (Slot& s : g_slots) {
    int expect = 0;
    if (s.claimed.load(std::memory_order_relaxed) != 0) continue;
    if (!s.claimed.compare_exchange_strong(expect, 1, std::memory_order_acq_rel)) continue;
    // Length before start: the handler reads start first and must never pair it with a stale
    // length.
    s.len.store(len, std::memory_order_release);
    s.torn.store(0, std::memory_order_release);
    s.start.store(reinterpret_cast<uintptr_t>(start), std::memory_order_release);
    return &s;
  }
  return nullptr;
}

class PosixMapping : public Mapping {
 public:
  PosixMapping(std::string path, void* base, size_t len, Slot* slot)
      : Mapping(std::move(path), static_cast<const uint8_t*>(base), len), slot_(slot) {}
  ~PosixMapping() override {
    if (!size_) return;
    // Unmap before freeing the slot: a fault in between would find no owner.
    ::munmap(const_cast<uint8_t*>(data_), size_);
    slot_->start.store(0, std::memory_order_release);
    slot_->claimed.store(0, std::memory_order_release);
  }
  bool torn() const override { return slot_ && slot_->torn.load(std::memory_order_acquire); }

 private:
  Slot* slot_;
};

// ---- files ----

class PosixFile : public File {
 public:
  PosixFile(std::string path, Mode mode, int fd) : File(std::move(path), mode), fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  uint64_t size() override { return identity().size; }

  Identity identity() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) fail(path_, Msg::IoCannotStat);
    return identityOf(st);
  }

  size_t readUpTo(uint64_t off, void* buf, size_t n) override {
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(buf);
    while (done < n) {
      ssize_t r = ::pread(fd_, p + done, n - done, off_t(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        fail(path_, Msg::IoCannotReadAt, {std::to_string(off + done)});
      }
      if (r == 0) break;
      done += size_t(r);
    }
    return done;
  }

  void readAt(uint64_t off, void* buf, size_t n) override {
    if (readUpTo(off, buf, n) != n) throw IoError(path_, Msg::IoChangedWhileRead);
  }

  void writeAt(uint64_t off, const void* data, size_t n) override {
    size_t done = 0;
    auto* p = static_cast<const uint8_t*>(data);
    while (done < n) {
      ssize_t r = ::pwrite(fd_, p + done, n - done, off_t(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        fail(path_, Msg::IoCannotWriteAt, {std::to_string(off + done)});
      }
      if (r == 0) fail(path_, Msg::IoCannotWriteAt, {std::to_string(off + done)}, EIO);
      done += size_t(r);
    }
  }

  void sync() override {
    while (::fdatasync(fd_) != 0) {
      if (errno == EINTR) continue;
      fail(path_, Msg::IoSyncFailed);
    }
  }

  void startWriteback() override {
#ifdef __linux__
    // Only a hint: a failure here shows again, as an error, at the sync that follows.
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }

  void truncate(uint64_t size) override {
    while (::ftruncate(fd_, off_t(size)) != 0) {
      if (errno == EINTR) continue;
      fail(path_, Msg::IoCannotResize, {std::to_string(size)});
    }
  }

  std::unique_ptr<Mapping> map() override {
    installSigbusHandler();
    uint64_t n = size();
    if (n == 0) return std::make_unique<PosixMapping>(path_, nullptr, 0, nullptr);
    if (n > uint64_t(SIZE_MAX)) fail(path_, Msg::IoTooLargeToMap, EFBIG);
    void* base = ::mmap(nullptr, size_t(n), PROT_READ, MAP_SHARED, fd_, 0);
    if (base == MAP_FAILED) fail(path_, Msg::IoCannotMap);
    Slot* slot = claimSlot(base, size_t(n));
    if (!slot) {
      ::munmap(base, size_t(n));
      fail(path_, Msg::IoTooManyMapped, EMFILE);
    }
    return std::make_unique<PosixMapping>(path_, base, size_t(n), slot);
  }

  bool tryLock(ByteRange r, LockKind kind) override {
    if (kind == LockKind::Exclusive && mode_ != Mode::ReadWrite)
      fail(path_, Msg::IoWriteLockReadOnly, EBADF);
    struct flock fl = request(r, kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK);
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EACCES) return false;
      fail(path_, Msg::IoCannotLock);
    }
    return true;
  }

  void unlock(ByteRange r) override {
    struct flock fl = request(r, F_UNLCK);
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
      if (errno == EINTR) continue;
      fail(path_, Msg::IoCannotUnlock);
    }
  }

  bool lockedElsewhere(ByteRange r, LockKind kind) override {
    struct flock fl = request(r, kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK);
    if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) fail(path_, Msg::IoCannotGetLocks);
    return fl.l_type != F_UNLCK;
  }

 private:
  static struct flock request(ByteRange r, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(r.start);
    fl.l_len = off_t(r.len);
    fl.l_pid = 0;  // required by OFD locks
    return fl;
  }
  int fd_;
};

class PosixFs : public FileSystem {
 public:
  std::unique_ptr<File> open(const std::string& path, Mode mode, bool followLinks) override {
    int flags = (mode == Mode::ReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (!followLinks) flags |= O_NOFOLLOW;
    int fd;
    do fd = ::open(path.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ELOOP && !followLinks) fail(path, Msg::IoSymlink, 0);
    if (fd < 0 && errno == EISDIR) fail(path, Msg::IoFolder, 0);
    if (fd < 0) fail(path, Msg::IoCannotOpen);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      fail(path, Msg::IoCannotStat, e);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      fail(path, S_ISDIR(st.st_mode) ? Msg::IoFolder : Msg::IoNotRegular,
           0);
    }
    if (mode == Mode::ReadWrite && !writeBitsAllow(st)) {
      ::close(fd);
      fail(path, Msg::IoReadOnlyFile, EACCES);
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
      int e = errno;
      ::close(fd);
      fail(path, Msg::IoCannotOpen, e);
    }
    return std::make_unique<PosixFile>(path, mode, fd);
  }

  std::unique_ptr<File> create(const std::string& path) override {
    int fd;
    do
      fd =
          ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(path, Msg::IoCannotCreate);
    return std::make_unique<PosixFile>(path, Mode::ReadWrite, fd);
  }

  void rename(const std::string& from, const std::string& to) override {
    {
      // O_RDONLY suffices for fsync; the file is ours (just written), not followed if a link.
      int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) fail(from, Msg::IoCannotOpen);
      int r;
      do r = ::fsync(fd);
      while (r != 0 && errno == EINTR);
      int e = errno;
      ::close(fd);
      if (r != 0) fail(from, Msg::IoSyncFailed, e);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) fail(from, Msg::IoCannotRename, {to});
    syncDir(dirName(to));
    if (dirName(from) != dirName(to)) syncDir(dirName(from));
  }

  void remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) fail(path, Msg::IoCannotRemove);
  }

  void syncDir(const std::string& dir) override {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(dir, Msg::IoCannotOpenFolder);
    int r;
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    int e = errno;
    ::close(fd);
    // Some file systems cannot sync a folder at all (EINVAL): their entries are as durable as
    // they get.
    if (r != 0 && e != EINVAL)
      fail(dir, Msg::IoFolderSyncFailed, e);
  }

  Identity stat(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) fail(path, Msg::IoCannotStat);
    return identityOf(st);
  }

  std::optional<Identity> tryStat(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      fail(path, Msg::IoCannotStat);
    }
    return identityOf(st);
  }

  std::optional<Identity> tryStatIdentity(const std::string& path) override {
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE, &sx) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      if (errno == ENOSYS) return tryStat(path);
      fail(path, Msg::IoCannotStat);
    }
    Identity id;
    id.dev = uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    id.ino = sx.stx_ino;
    id.size = sx.stx_size;
    id.mode = sx.stx_mode;
    return id;
  }

  std::vector<std::string> listDir(const std::string& dir) override {
    DIR* h = ::opendir(dir.c_str());
    if (!h) fail(dir, Msg::IoCannotList);
    std::vector<std::string> out;
    errno = 0;
    while (dirent* e = ::readdir(h)) {
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.emplace_back(e->d_name);
      errno = 0;
    }
    int e = errno;
    ::closedir(h);
    if (e) fail(dir, Msg::IoCannotList, e);
    std::sort(out.begin(), out.end());
    return out;
  }

  bool writable(const std::string& path) override {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return writeBitsAllow(st);
  }
};

}  // namespace

bool onNetworkFileSystem(const std::string& path) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs and the like)
    case 0x00C36400:  // Ceph
    case 0x01161970:  // GFS2
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x564C:      // NCP
    case 0x01021997:  // 9P
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds lockTimeout() {
  return std::chrono::milliseconds(g_lockTimeoutMs.load());
}
void setLockTimeout(std::chrono::milliseconds t) {
  g_lockTimeoutMs.store(t.count());
}

void File::lock(ByteRange r, LockKind kind, std::chrono::milliseconds timeout) {
  // Poll rather than F_OFD_SETLKW: a blocking wait has no timeout, and a deadlock between two
  // programs that each hold one file of a table would last forever.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (!tryLock(r, kind)) {
    if (std::chrono::steady_clock::now() >= deadline) throw LockRefused(path_);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(5));
  }
}

namespace {
// Sorted, with touching and overlapping ranges joined (len 0: to the end of any file).
std::vector<ByteRange> joinedRanges(std::vector<ByteRange> v) {
  std::sort(v.begin(), v.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  auto end = [](const ByteRange& r) { return r.len == 0 ? UINT64_MAX : r.start + r.len; };
  std::vector<ByteRange> out;
  for (const ByteRange& r : v) {
    if (!out.empty() && r.start <= end(out.back())) {
      uint64_t e = std::max(end(out.back()), end(r));
      out.back().len = e == UINT64_MAX ? 0 : e - out.back().start;
    } else {
      out.push_back(r);
    }
  }
  return out;
}
}  // namespace

TableLock::TableLock(File& table, LockKind kind, std::vector<ByteRange> extra,
                     std::chrono::milliseconds timeout, bool soleUse)
    : file_(table), soleUse_(soleUse) {
  extra = joinedRanges(std::move(extra));
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left = [&] {
    auto now = std::chrono::steady_clock::now();
    // Rounded up: the wait as a whole is never shorter than the timeout.
    return deadline > now ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now)
                          : std::chrono::milliseconds(0);
  };
  try {
    // The engine's own byte first. A waiter holds the turn byte while it polls for it, and the
    // lock is not taken past a waiter: a program that lets go and at once takes the table again
    // (a loop of inserts) would otherwise win nearly every time, and the waiter would give up.
    bool own = file_.tryLock(kTableLockRange, kind);
    if (own) held_.push_back(kTableLockRange);
    if (own && file_.lockedElsewhere(kTableTurnRange, kind)) {
      held_.clear();
      file_.unlock(kTableLockRange);
      own = false;
    }
    if (!own) {
      file_.lock(kTableTurnRange, kind, left());
      try {
        file_.lock(kTableLockRange, kind, left());
      } catch (...) {
        file_.unlock(kTableTurnRange);
        throw;
      }
      held_.push_back(kTableLockRange);
      file_.unlock(kTableTurnRange);
    }
    for (const ByteRange& r : extra) {
      file_.lock(r, kind, left());
      held_.push_back(r);
    }
  } catch (...) {
    for (const ByteRange& r : held_) {
      try {
        file_.unlock(r);
      } catch (const DbError&) {
      }
    }
    throw;
  }
}

TableLock::~TableLock() {
  if (soleUse_ && !held_.empty()) {
    try {
      file_.unlock(ByteRange{0, 0});
      return;
    } catch (const DbError&) {
    }
  }
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    try {
      file_.unlock(*it);
    } catch (const DbError&) {
      // Closing the file drops the lock anyway.
    }
  }
}

FileSystem& posixFs() {
  static PosixFs instance;
  return instance;
}

FileSystem& fs() {
  FileSystem* f = g_fs.load(std::memory_order_acquire);
  return f ? *f : posixFs();
}

namespace {
std::atomic<uint64_t> g_fsGeneration{0};
}

uint64_t fsGeneration() {
  return g_fsGeneration.load(std::memory_order_acquire);
}

ScopedFileSystem::ScopedFileSystem(FileSystem& f) : previous_(g_fs.exchange(&f)) {
  g_fsGeneration.fetch_add(1, std::memory_order_acq_rel);
}
ScopedFileSystem::~ScopedFileSystem() {
  g_fs.store(previous_);
  g_fsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace dbe::io
