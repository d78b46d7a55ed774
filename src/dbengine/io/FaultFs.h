#pragma once
// A FileSystem wrapper for tests: fails chosen calls and records every change it passes on.
//
// Every call through it or through a File it opened counts, in one sequence from 1: open,
// create, map, read, write, sync, truncate, rename, remove, lock (tryLock/unlock/lockedElsewhere),
// syncDir, stat, listDir, writable. A plan fails the Nth counted call (or every call from the Nth
// on) with an errno; a write chosen to be cut writes its first K bytes, then fails. countOnly()
// narrows which operations count (e.g. only writes and syncs).
//
// The write log holds every mutating operation and sync that succeeded (also the first part of a
// cut write), in order, with its bytes: the input of crash replay (Replay.h).
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "File.h"

namespace dbe::io {

enum class Op {
  Open,
  Create,
  Map,
  Read,
  Write,
  Sync,
  Truncate,
  Rename,
  Remove,
  Lock,
  SyncDir,
  Stat,
  ListDir,
  Writable
};
const char* opName(Op op);

struct LogEntry {
  Op op;                // Create, Write, Truncate, Sync, Rename, Remove or SyncDir
  std::string path;     // the file (for SyncDir the folder; for Rename the source)
  std::string to;       // Rename: the target
  uint64_t offset = 0;  // Write: where; Truncate: the new size
  std::string bytes;    // Write: what
};

class FaultFs : public FileSystem {
 public:
  explicit FaultFs(FileSystem& inner = posixFs());
  ~FaultFs() override;

  // Fails the nth counted call from now on (1 = the next one), with `err`; with `fromThereOn`,
  // every counted call after it too.
  void failAt(uint64_t n, int err = EIO, bool fromThereOn = false);
  void failFrom(uint64_t n, int err = EIO) { failAt(n, err, true); }
  // The nth counted call, if it is a write, writes its first `keep` bytes then fails with `err`;
  // any other operation just fails.
  void cutAt(uint64_t n, size_t keep, int err = EIO);
  // Counts only these operations (all of them when empty, the default).
  void countOnly(std::initializer_list<Op> ops);
  // Back to passing everything through; the log and counter stay.
  void clearFaults();

  uint64_t calls() const { return calls_; }        // counted calls so far
  uint64_t injected() const { return injected_; }  // failures injected so far
  const std::vector<LogEntry>& log() const { return log_; }
  void clearLog() { log_.clear(); }
  // Syncs recorded in the log (file syncs, folder syncs and the syncs inside a durable rename).
  size_t syncCount() const;

  std::unique_ptr<File> open(const std::string& path, Mode mode, bool followLinks = true) override;
  std::unique_ptr<File> create(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;
  void syncDir(const std::string& dir) override;
  Identity stat(const std::string& path) override;
  std::optional<Identity> tryStat(const std::string& path) override;
  std::optional<Identity> tryStatIdentity(const std::string& path) override;
  std::vector<std::string> listDir(const std::string& dir) override;
  bool writable(const std::string& path) override;

  // For the files it opens. Returns how many bytes a write may pass (n = all) and throws when
  // the call is to fail.
  size_t enter(Op op, const std::string& path, size_t n = 0);
  void record(LogEntry e) { log_.push_back(std::move(e)); }
  int lastErr() const { return err_; }

 private:
  FileSystem& inner_;
  uint64_t calls_ = 0, injected_ = 0;
  uint64_t failAt_ = 0;  // 0 = none; an absolute call number
  bool fromThereOn_ = false;
  bool cut_ = false;
  size_t keep_ = 0;
  int err_ = EIO;
  std::set<Op> only_;
  std::vector<LogEntry> log_;
};

}  // namespace dbe::io
