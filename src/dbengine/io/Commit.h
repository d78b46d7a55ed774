#pragma once
// One atomic, durable change to the files of one table (table, memo or blob file, indexes).
//
// The family collects its writes into a Commit; nothing reaches the files until commit():
//   1. a rollback journal "<table file>-journal" is created beside the table (never over an
//      existing file or link) holding, for each file, its name relative to the table's folder,
//      its identity, original and new size, where the new bytes go and a hash of them, then the
//      original bytes of every range the change overwrites, and a checksum over all of it; the
//      journal is synced, then its folder;
//   2. the writes are applied in place and every changed file is synced;
//   3. the journal is removed. Not synced: a journal that comes back after a power loss finds
//      the files already holding the whole change (synced in 2), and recovery lets it stand.
// That is three syncs for a change of one file. Until the journal is gone, a crash at any point
// leaves either a torn journal (the files are untouched: it is deleted) or a whole one: the
// next process to open or write the table rolls the change back (recoverIfHot), unless the
// files hold all of it already.
//
// Failure while applying (2): the originals are put back in process, the files synced and the
// journal removed, then the first error is rethrown: the files are as before. When even that
// fails, CommitBroken is thrown, the journal stays (hot) and the table must be reopened.
//
// The caller holds the table's exclusive TableLock from before its reads until commit() returns,
// and has called recoverIfHot under that lock. A Commit is used by one thread. In a family:
//   io::TableLock lock(*table, io::LockKind::Exclusive, io::tableWriteRanges(scheme));
//   io::recoverIfHot(path);     // then re-read what is about to change (it may be new)
//   io::Commit c(path);
//   c.write(*table, offset, bytes);  c.write(*memo, ...);  c.truncate(...);
//   c.commit();                 // DbError: nothing changed; CommitBroken: stop, reopen
// The journal is created and removed through io::fs().
//
// With an io::Journal (one per table and process, living as long as the table is held), the
// journal file is kept between commits: created and its folder synced once, rewritten and synced
// for each commit, then marked idle by a header write that is not synced (a whole journal that
// comes back after a power loss finds its change whole in the files, and recovery lets it
// stand). An idle journal is not hot for anybody; a writer that is not its holder removes it
// under the table lock and puts its own there. Before each commit the holder checks that the
// file at the path is still the one it holds, and creates it anew if not. That is two syncs for
// a change of one file. The held file belongs to the file system it was opened on: once another
// is installed (io::ScopedFileSystem), it is never used again, only let go.
//
// A change across several tables of one folder (a key change carried into the records that
// refer to it) is one Commit of the first table with the others named by alsoCovers(): its
// journal lists every file of every table and names the other tables; beside each of those a
// small link journal "<table file>-journal" points at it (and at its checksum). All are synced,
// with their folder, before any byte changes. Whichever table is opened first finds a journal
// (its own or a link), takes the other tables' locks and rolls the whole change back. When the
// change is done the main journal goes first (and its removal is made durable), then the links:
// a link whose main journal is gone, or is another change's, is stale and simply removed.
// A multi-table commit never uses a kept Journal.
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "File.h"

namespace dbe::io {

// The files may be half written and could not be put back: the journal beside the table stays
// and is rolled back at the next open. The table object must stop writing and be reopened.
class CommitBroken : public IoError {
 public:
  CommitBroken(const std::string& path, const std::string& what, int err = 0)
      : IoError(path, what, err) {}
  CommitBroken(const std::string& path, Msg what, std::vector<std::string> args, int err = 0)
      : IoError(path, what, std::move(args), err) {}
};

// The kept journal file of one table (see above). Used by one thread, under the table's lock
// for each commit; its destructor (or close) removes the file when it is idle and still ours,
// taking the table lock for it when it can be had at once.
class Journal {
 public:
  explicit Journal(std::string tablePath);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  void close();
  const std::string& path() const { return path_; }
  // Whether a journal file is held open (for tests).
  bool held() const { return file_ != nullptr; }
  // Whether the file at the journal's name is the one held, idle since our last commit (a held
  // file is idle: a commit that leaves it otherwise lets go of it). Nobody else writes into it,
  // and an open file's inode cannot be reused, so it is nobody's interrupted change. One stat.
  // Called under the table lock; the next commit under that same lock then takes the file
  // without a look of its own.
  bool idleAndOurs();
  // How many journal files this object has made (each a change of the table's folder).
  uint64_t creations() const { return creations_; }

 private:
  friend class Commit;
  File& acquire();  // under the exclusive table lock: the held file, or a new one
  // Forgets the file (it stays where it is).
  std::unique_ptr<File> drop() { return std::move(file_); }

  std::string table_, path_;
  std::unique_ptr<File> file_;
  uint64_t generation_ = 0;  // fsGeneration() when file_ was opened
  Identity id_{};
  uint64_t size_ = 0;  // of the held file, as we last wrote it
  uint64_t creations_ = 0;
  bool looked_ = false;  // idleAndOurs() found the held file at the name
};

class Commit {
 public:
  // `tablePath` names the table's main file: the journal goes beside it. With `journal`, its
  // kept file is used (it must be for the same table and outlive the Commit).
  explicit Commit(std::string tablePath, Journal* journal = nullptr);
  Commit(const Commit&) = delete;
  Commit& operator=(const Commit&) = delete;

  // Makes this change cover the table `tablePath` as well (a file beside this table, whose own
  // files this commit writes): see above. The caller holds its exclusive TableLock too.
  void alsoCovers(const std::string& tablePath);

  // Queues a write of n bytes at off in f (f must stay open until commit() returns). Later
  // writes over the same bytes win. A write past the end grows the file (a gap reads as zeros).
  void write(File& f, uint64_t off, const void* data, size_t n);
  void write(File& f, uint64_t off, std::string_view bytes) {
    write(f, off, bytes.data(), bytes.size());
  }
  // The same, taking the caller's buffer where it can (a large run of index pages is not copied).
  void write(File& f, uint64_t off, std::string&& bytes);
  // The caller's mapping of the whole of f as it is now (the same open file, under the table
  // lock): the original bytes the journal keeps and the bytes between neighbouring writes are
  // taken from it rather than read again. Call it before any write to f; it must outlive the
  // commit. A torn view is not used.
  void readFrom(File& f, const Mapping& view);
  // Queues a change of f's size (smaller drops queued and existing bytes past it).
  void truncate(File& f, uint64_t size);
  // Reads n bytes of f at off as they will be after the commit (queued writes over the file's
  // bytes). Throws like File::readAt past the size the file will have.
  void read(File& f, uint64_t off, void* buf, size_t n);
  // The size f will have after the commit.
  uint64_t size(File& f);

  bool empty() const { return files_.empty(); }
  // The journal's name for the table.
  const std::string& journalPath() const { return journal_; }
  // Bytes the journal will take (headers, names, original ranges): for tests and benchmarks.
  uint64_t journalSize();

  // Applies everything atomically (see above). The Commit is empty afterwards, also on failure.
  void commit();
  // Drops everything queued.
  void clear() { files_.clear(); }

 private:
  struct Pending {
    File* file = nullptr;
    uint64_t originalSize = 0;
    uint64_t newSize = 0;
    uint64_t keptOriginal = 0;  // bytes below this still come from the file; above, zeros
    const Mapping* view = nullptr;
    // Non-overlapping, not touching. Strings: the bytes of a small write (a deletion flag) are
    // kept inside the entry itself.
    std::map<uint64_t, std::string> extents;
  };
  struct Original {
    uint64_t offset;  // in the file
    size_t at, len;   // where the bytes lie in the journal
  };
  using Originals = std::vector<std::vector<Original>>;
  Pending& pending(File& f);
  std::vector<Pending*> changed();
  static std::vector<std::pair<uint64_t, uint64_t>> originalRanges(const Pending& p);
  static bool sameRuns(const Pending& p, const std::vector<std::pair<uint64_t, uint64_t>>& ranges);
  std::string relativeName(const File& f) const;
  std::string journalBytes(const std::vector<Pending*>& files, Originals& originals);
  static void apply(const std::vector<Pending*>& files);
  static bool rollBack(const std::vector<Pending*>& files, const Originals& originals,
                       const std::string& journal);

  void commitKept(const std::vector<Pending*>& files, Originals& originals, const std::string& j);
  void commitLinked(const std::vector<Pending*>& files, Originals& originals, const std::string& j);

  std::string table_, journal_;
  std::vector<std::string> peers_;  // other tables' file names (beside this one), sorted
  Journal* kept_ = nullptr;
  std::vector<std::unique_ptr<Pending>> files_;
};

// What recoverIfHot found beside the table.
enum class JournalState {
  None,         // no journal: the files are whole
  RolledBack,   // a whole journal was rolled back and removed: the files are as before
  Discarded,    // a torn journal (its change never began) was removed
  HotReadOnly,  // a whole journal is there and could not be rolled back by this caller
                // (opened read-only): the files may be half written; show nothing as whole
  Busy,         // another program holds the table's write lock: its change is under way
  Finished,     // the interrupted change had been written whole: it stands, the journal went
};

// Name of the journal for a table file.
std::string journalPathFor(const std::string& tablePath);

// The checksum a journal of format `version` carries over its first n bytes (FNV-1a bytewise up
// to format 3, word-wise from 4); for tools that frame journals, such as the fuzzers.
uint64_t journalChecksum(uint32_t version, const uint8_t* p, size_t n);

// Rolls back or removes a journal left beside the table by an interrupted commit. With
// `canWrite` the caller holds the table's exclusive TableLock (so no commit is under way);
// without it, it only reports (HotReadOnly when a whole journal is there, the files do not hold
// its whole change and nobody holds the write lock; Busy when somebody does; None for a torn
// journal or a change found whole). Throws IoError when the rollback
// itself fails (the journal stays).
// A journal of a change across tables (found beside this table or linked from it) is rolled
// back under the locks of all of them; `held` names tables whose locks the caller holds already.
JournalState recoverIfHot(const std::string& tablePath, bool canWrite = true,
                          const std::vector<std::string>& held = {});

// Whether something is beside the table that may be an interrupted change (an idle kept journal
// is not; anything that cannot be read as one may be). Cheap: one stat, and a read of 8 bytes
// when a file is there.
bool journalMayBeHot(const std::string& tablePath);

}  // namespace dbe::io
