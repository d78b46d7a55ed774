#pragma once
// The engine's one file layer. Every open, map, read, write, sync, truncate, rename, remove and
// lock of every file of every table family goes through an io::FileSystem, so that a test can
// put a fault injector or an in-memory file system under the whole engine (io::ScopedFileSystem).
//
// Contract for every function here: a failure throws io::IoError (a dbe::DbError) whose message
// names the file and, for a system call, the errno text. Nothing fails silently; in particular
// a failed sync is an error, never ignored. Short reads and short writes are not returned to the
// caller: a read that cannot be had whole throws, a write is retried until whole or failed.
//
// Beside this header: Path.h (path helpers), Commit.h (atomic changes over a table's files and
// hot-journal recovery), LockScheme.h (the lock ranges of other table programs), FaultFs.h
// (fault injection and the write log), MemFs.h (files in memory), Replay.h (crash states).
//
// Threads: a File may be used by one thread at a time. fs() and setFs() are safe from any
// thread; swapping the file system while files are open is for tests only.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/Error.h"

namespace dbe::io {

// A failed file operation. errorNumber() is the errno behind it (0 when none, e.g. a file that
// changed size while being read).
class IoError : public DbError {
 public:
  IoError(const std::string& path, const std::string& what, int err = 0);
  // With a code whose text is "%1: ..." for the path, then the arguments, then one more
  // placeholder for ": <strerror(err)>" (empty when err is 0).
  IoError(const std::string& path, Msg what, std::vector<std::string> args = {}, int err = 0);
  const std::string& path() const { return path_; }
  int errorNumber() const { return err_; }

 private:
  std::string path_;
  int err_;
};

// A lock another program holds and did not let go of in time (errorNumber() EAGAIN).
class LockRefused : public IoError {
 public:
  explicit LockRefused(const std::string& path);
};

// Builds "<path>: <what>: <strerror(err)>" (without the last part when err is 0).
std::string ioMessage(const std::string& path, const std::string& what, int err);

enum class Mode { ReadOnly, ReadWrite };

// What stat says of a file: enough to tell whether the file at a name is the same file,
// unchanged, since the last look.
struct Identity {
  uint64_t dev = 0, ino = 0;
  uint64_t size = 0;
  uint32_t mode = 0;  // st_mode: type and permission bits
  int64_t mtimeNs = 0, ctimeNs = 0;

  bool sameFile(const Identity& o) const { return dev == o.dev && ino == o.ino; }
  // Same file, same size and times: nobody wrote it in between (as far as the clocks tell).
  bool unchanged(const Identity& o) const {
    return sameFile(o) && size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
  }
};

// A read-only view of a whole file as it was when mapped (later writes inside that size show
// through, as with MAP_SHARED). When the file shrinks under the view, reading past the new end
// does not crash: the rest of the view reads as zeros and torn() turns true. A caller that read
// anything through the view must check torn() afterwards (or call checkTorn()) before trusting
// what it read.
class Mapping {
 public:
  virtual ~Mapping() = default;
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  const std::string& path() const { return path_; }
  virtual bool torn() const = 0;
  // Throws IoError "<path>: it changed size while being read" when torn().
  void checkTorn() const;

 protected:
  Mapping(std::string path, const uint8_t* data, size_t size)
      : path_(std::move(path)), data_(data), size_(size) {}
  std::string path_;
  const uint8_t* data_;
  size_t size_;
};

enum class LockKind { Shared, Exclusive };

// A byte range for a lock. len 0 means "to the end of any file", as with fcntl.
struct ByteRange {
  uint64_t start = 0, len = 0;
};

// How long lock() waits for another program to let go before refusing. 2 s by default; tests
// set it shorter. Process-wide.
std::chrono::milliseconds lockTimeout();
void setLockTimeout(std::chrono::milliseconds t);

class File {
 public:
  virtual ~File() = default;
  const std::string& path() const { return path_; }
  bool writable() const { return mode_ == Mode::ReadWrite; }

  virtual uint64_t size() = 0;
  virtual Identity identity() = 0;
  // Reads exactly n bytes at off; a file too short for them throws
  // "<path>: it changed size while being read".
  virtual void readAt(uint64_t off, void* buf, size_t n) = 0;
  // Reads up to n bytes at off; returns how many there were (fewer only at the end of the file).
  virtual size_t readUpTo(uint64_t off, void* buf, size_t n) = 0;
  // Writes all n bytes at off (the file grows as needed, a gap reads as zeros).
  virtual void writeAt(uint64_t off, const void* data, size_t n) = 0;
  // Makes what was written durable (fdatasync). A failure is an error.
  virtual void sync() = 0;
  // Starts writing what was written out to the disk without waiting for it: a hint before the
  // sync() of several files, so that their writes go out together. Durable only after sync().
  virtual void startWriteback() {}
  virtual void truncate(uint64_t size) = 0;
  // A view of the whole file as it is now (see Mapping). An empty file gives an empty view.
  virtual std::unique_ptr<Mapping> map() = 0;

  // Byte-range locks owned by this open file (open-file-description locks: two File objects
  // on the same file conflict with each other even inside one process, and closing one never
  // drops the other's locks). An exclusive lock needs a file opened ReadWrite.
  // tryLock: false when another holder conflicts. lock: waits up to `timeout`, then throws
  // LockRefused "<path>: another program is changing the table ...".
  virtual bool tryLock(ByteRange r, LockKind kind) = 0;
  virtual void unlock(ByteRange r) = 0;
  // Whether some other open file holds a lock that conflicts with `kind` on r.
  virtual bool lockedElsewhere(ByteRange r, LockKind kind) = 0;
  void lock(ByteRange r, LockKind kind, std::chrono::milliseconds timeout = lockTimeout());

 protected:
  File(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {}
  std::string path_;
  Mode mode_;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing regular file (a FIFO, device or folder is refused without blocking).
  // Symbolic links are followed unless `followLinks` is false (then a link is refused: for
  // files whose name came from a file, not from the user). ReadWrite refuses a file that
  // writable() says no to, also for root.
  virtual std::unique_ptr<File> open(const std::string& path, Mode mode,
                                     bool followLinks = true) = 0;
  // Creates a new file for the engine's own use (journal, temporary file), opened ReadWrite.
  // Refuses an existing name and never follows a symbolic link (a planted link fails).
  // Permissions 0644 less the umask.
  virtual std::unique_ptr<File> create(const std::string& path) = 0;
  // Durable rename: syncs `from`, renames it over `to`, syncs the folder(s).
  virtual void rename(const std::string& from, const std::string& to) = 0;
  virtual void remove(const std::string& path) = 0;
  // Makes the entries of a folder (creations, renames, removals) durable.
  virtual void syncDir(const std::string& dir) = 0;
  // stat (following links); stat throws when there is nothing at the name, tryStat says so.
  virtual Identity stat(const std::string& path) = 0;
  virtual std::optional<Identity> tryStat(const std::string& path) = 0;
  // Like tryStat, but only dev, ino, size and mode are filled in (the times are 0). Asking for
  // a file's times makes some file systems give its next write a finer time, which its next
  // sync then has to write out: where only the file's identity matters, this is cheaper.
  virtual std::optional<Identity> tryStatIdentity(const std::string& path) { return tryStat(path); }
  // The names in a folder, without "." and "..", sorted bytewise.
  virtual std::vector<std::string> listDir(const std::string& dir) = 0;
  // Whether the engine may write the file: the system allows it and the file has a write bit
  // (root, whom the system never refuses, must not write a file that nobody may write). For a
  // folder: whether files can be created and removed in it, which a commit needs for its
  // journal beside the table.
  virtual bool writable(const std::string& path) = 0;
};

// Whether the path lies on a network file system, whose stat may come from a cache of its own
// for seconds (another machine's change would go unseen): what is kept by file times is not
// trusted there. True when it cannot be told.
bool onNetworkFileSystem(const std::string& path);

// The POSIX file system (a process-wide instance).
FileSystem& posixFs();

// The file system the engine uses now: posixFs() unless a test installed another.
FileSystem& fs();

// Changes whenever a ScopedFileSystem installs or restores a file system: a File kept across
// calls (a kept journal) was opened on the file system of its generation and is used under no
// other (that one may be gone).
uint64_t fsGeneration();

// Installs `f` as fs() for its lifetime (tests: fault injection, in-memory files), restoring the
// previous one after.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& f);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// Holds byte-range locks on a table's file for its lifetime. The first range is always the
// engine's own (kTableLockRange); `extra` adds ranges other programs look at (see LockScheme.h).
// Throws like File::lock when another holder does not let go in time; nothing is held then.
// Neighbouring ranges are taken as one. `soleUse`: the File is opened for this lock alone, and
// letting go of it drops every lock of the file at once.
class TableLock {
 public:
  TableLock(File& table, LockKind kind, std::vector<ByteRange> extra = {},
            std::chrono::milliseconds timeout = lockTimeout(), bool soleUse = false);
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  File& file_;
  std::vector<ByteRange> held_;
  bool soleUse_ = false;
};

// The engine's own lock byte: far past the end of any table, apart from every range the old
// programs lock, so that taking it never blocks their record locks.
inline constexpr ByteRange kTableLockRange{0x7A000000'00000000ull, 1};
// Held by an engine process while it waits for kTableLockRange: the holder that lets go does
// not take the table again before it (see TableLock).
inline constexpr ByteRange kTableTurnRange{kTableLockRange.start + 1, 1};

}  // namespace dbe::io
