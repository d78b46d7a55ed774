#pragma once
// Every index file attached to one dBASE-family table, for the table code: which writes the
// indexes allow, the index pages a record change needs (planned, never written here), seeks
// and ordered walks through single-field tags, checks and rebuilds.
//
// Planned changes accumulate in memory over the files as they are on disk, so a batch of
// changes (a bulk DELETE) is one plan. takePlan() hands the bytes over for the caller's commit;
// after the commit, committed() re-reads the files; discard() drops a plan that was refused.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/dbase/index/IndexFile.h"
#include "dbengine/dbase/index/Maintain.h"
#include "dbengine/io/File.h"

namespace dbe::xidx {

struct TableInfo {
  std::string path;             // the .DBF
  RecordLayout layout;          // long names filled in from the database container, if any
  int codePage = 1252;          // kept for messages; keys stay in the table's bytes
  bool productionFlag = false;  // header byte 28 bit 0: structural CDX / production MDX
};

struct CompanionFile {
  std::string path;
  IndexFormat format;
  bool structural;  // found through the table's flag rather than by name or .INF
};

// Structural/production index by the table's name (any letter case), same-named .NDX/.NTX/
// .IDX/.CDX/.MDX files, and the index files a .INF beside the table lists (plain names in the
// table's folder only).
std::vector<CompanionFile> findCompanions(const std::string& tablePath, bool productionFlag);

struct PlannedWrite {
  std::string path;
  uint64_t offset;
  std::string bytes;
};

class IndexSet {
 public:
  // Opens every companion and runs the cheap check of each tag against `table`. Files that
  // cannot be read do not throw: they make writes refused (see refusals()).
  static std::unique_ptr<IndexSet> open(const TableInfo& table, const RecordSource& records);
  ~IndexSet();

  struct TagState {
    std::string file;
    std::string tag;
    std::string keyExpr, forExpr;
    IndexFormat format;
    bool unique, descending, candidate;
    std::string collation;
    std::string problem;  // why not, as nested(); empty when the tag is usable and current
  };
  std::vector<TagState> tags() const;
  const std::vector<CompanionFile>& files() const { return files_; }

  // Whether a key or FOR expression that could be read uses the field (index into the layout).
  bool usesField(int fieldIndex) const;

  enum class Change { Insert, Update, DeleteFlag };
  // Why such a change cannot be made with these indexes (one nested() reason each, naming file and
  // tag); empty when it can. For Update, the fields (indexes into the layout) that change;
  // an edit that also sets or clears the deletion mark asks about DeleteFlag as well.
  std::vector<std::string> refusals(Change c, const std::vector<int>& changedFields = {}) const;

  // Each plans the change of one record into every affected tag. Throws DbError when
  // refusals() is not empty for it, and CandidateViolation when a candidate tag would get a
  // duplicate; nothing of that record is planned then. Any other failure (an entry the tree
  // should hold is missing) drops the whole plan before it is rethrown. `table` is the table
  // before the change.
  void planInsert(const RecordRef& rec, const RecordSource& table);
  void planUpdate(const RecordRef& before, const RecordRef& after, const RecordSource& table);
  void planDeleteMark(const RecordRef& before, const RecordSource& table);
  void planRecall(const RecordRef& before, const RecordSource& table);
  // Between these, deletion marks that only take entries out of a tag are gathered and
  // removed leaf by leaf at endDeleteBatch (which throws, like the planning, when one is missing).
  void beginDeleteBatch();
  void endDeleteBatch();
  // Every tag of every file built again from the table (stale files too).
  void rebuild(const RecordSource& table);

  // Under the table's write lock, before planning: takes in index files another program
  // changed, added or removed since they were read (a stat of each), checking them again;
  // with tableChanged (the table's own refresh found changes) every index is checked again,
  // since a program that left the index alone made it stale. Returns true when an index file
  // changed. Drops a plan not yet committed.
  bool refresh(const RecordSource& records, bool tableChanged);

  // Our own commit created or removed a file in the table's folder (its journal), under the
  // same lock as the refresh before it: the folder's new times are ours, and the listing taken
  // at that refresh is kept for them until they are old enough to be looked at once more.
  void folderChangedByUs();

  bool hasPlan() const;
  std::vector<PlannedWrite> takePlan() const;  // the plan stays until committed()/discard()
  void committed();                            // the plan is on disk now: read the files again
  void discard();

  // Searches through a tag whose key is that field alone (MACHINE order, no FOR, not unique,
  // not descending, current). nullopt when there is no such tag; else record numbers in
  // ascending order. `key` is the field's bytes as the record holds them; a prefix is for
  // character fields only.
  struct Searchable {
    int field;          // index into the layout
    std::string name;   // file and tag, for messages
    IndexFormat format;
    char keyType;
  };
  // The fields findExact/walkInOrder answer for, with the tag they use.
  std::vector<Searchable> searchable() const;
  std::optional<std::vector<uint32_t>> findExact(int fieldIndex, std::string_view key) const;
  // With `limit`, nullopt as well once more than that many entries match (the walk stops).
  std::optional<std::vector<uint32_t>> findPrefix(int fieldIndex, std::string_view prefix,
                                                  size_t limit = SIZE_MAX) const;
  // Record numbers in key order (equal keys by record number); fn returns false to stop.
  // False when there is no such tag.
  bool walkInOrder(int fieldIndex, const std::function<bool(uint32_t)>& fn) const;

  // Problems of every file and tag, one nested() message each; full compares every entry with
  // the table.
  std::vector<std::string> check(bool full, const RecordSource& table) const;

  struct File;

 private:
  IndexSet() = default;
  void applyChange(const RecordRef* before, const RecordRef& after, const RecordSource& table,
                   const std::vector<int>* changed, bool deleteFlag);
  const Tag* searchTag(int fieldIndex, bool prefix) const;
  std::string keyFor(const Tag& t, int fieldIndex, std::string_view fieldBytes) const;
  void reopen(File& f);
  void checkTags(File& f, const RecordSource& records);

  std::vector<CompanionFile> companions();

  TableInfo table_;
  std::vector<CompanionFile> files_;
  // The last listing of the table's folder, kept while the folder and the .INF files it read
  // are as they were (see companions()).
  struct FolderCache {
    bool valid = false, checked = false;  // checked: by the refresh under the current lock
    bool adopted = false;                 // times of our own change: listed again once settled
    io::Identity dir;
    int64_t takenNs = 0;
    std::vector<std::pair<std::string, io::Identity>> infs;
    std::vector<CompanionFile> found;
  };
  FolderCache folder_;
  bool cacheFolder_ = false;  // not on network file systems
  std::vector<std::unique_ptr<File>> open_;
  void applyToTags(const std::vector<std::pair<File*, Tag*>>& todo, const RecordRef* before,
                   const RecordRef& after, const RecordSource& table, Change kind);
  bool batching_ = false;
  std::optional<std::vector<std::pair<File*, Tag*>>> batchTodo_;  // the tags a batch's marks touch
  std::vector<std::pair<Tag*, std::vector<Entry>>> batch_;
  std::vector<Entry>* batchOf(Tag* t);
};

}  // namespace dbe::xidx
