#pragma once
// One open table file, whatever its family. The SQL executor and the query component see tables
// only through this interface; the families (dbase/, paradox/) implement it.
//
// Contract:
// - One thread at a time (the program is single-threaded); no internal locking.
// - A RecNo names one record slot for the life of the Table object: it never moves, also when
//   other records are inserted or deleted. New records get new RecNos. Slots in [0, slotCount())
//   may be dead (deleted); dead slots are invisible to every query.
// - Raw pointers handed out (runs, record bytes) stay valid until the next write through this
//   object or until it is destroyed.
// - Every write either completes or throws DbError having written nothing; the message says why.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "Value.h"

namespace dbe {

using RecNo = uint32_t;

struct FieldDef {
  std::string name;     // UTF-8, as stored (blanks and letter case kept)
  FieldType type = FieldType::Unknown;
  char nativeType = 0;  // the family's own type letter ('C', 'N', 'A', '$', ...)
  uint32_t length = 0;  // bytes in the record
  uint32_t decimals = 0;
  uint32_t offset = 0;  // byte offset inside the record image
  bool nullable = false;
  bool isKey = false;   // part of the primary key / an index key the engine knows of
  // How raw bytes of this field compare; lets the SQL executor work on raw records.
  enum class Raw : uint8_t {
    None,        // decode through value()
    BlankPadded, // text in the table's code page, padded with blanks (DBF C)
    NulPadded,   // text in the table's code page, padded with NULs (Paradox A)
  } raw = Raw::None;
};

// A run of records stored back to back: record k of the run (0 <= k < count) is slot first + k
// and starts at data + k * stride. deletedFlag >= 0: byte at that offset of a record is '*' when
// the slot is dead (DBF); -1: every record of the run is live (Paradox).
struct RecordRun {
  RecNo first = 0;
  uint32_t count = 0;
  const uint8_t* data = nullptr;
  uint32_t stride = 0;
  int32_t deletedFlag = -1;
};

// What writes this table accepts now; the query component offers only these.
struct Capabilities {
  bool canInsert = false;
  bool canDelete = false;
  std::vector<bool> canEditField;  // per field
  std::string reason;              // why something is refused (empty when all is allowed)
  bool anyWrite() const {
    if (canInsert || canDelete) return true;
    for (bool b : canEditField)
      if (b) return true;
    return false;
  }
};

// An index a family keeps whose key is one field alone, described so that the SQL executor can
// tell whether its answers are exactly what a scan would find. The executor uses an index only
// when keyCase is Exact, machineOrder is set, filtered is clear and current is set; a family
// describes every index it has truthfully and lets the executor choose.
struct FieldIndex {
  std::string name;  // the file and tag, for messages ("PEOPLE.CDX tag NAME")
  int field = -1;    // the key is this field and nothing else
  // Text keys: Exact when the key is the stored text itself; Upper/Lower when it is folded (as
  // UPPER(NAME)), then caseCodePage says in which code page the letters were folded.
  enum class Case : uint8_t { Exact, Upper, Lower } keyCase = Case::Exact;
  int caseCodePage = 0;
  // Text keys in the byte order of the stored text (no collation of another order).
  bool machineOrder = true;
  bool descending = false;  // the walk gives the highest key first
  bool filtered = false;    // a FOR condition (or unique tag) may leave live records out
  bool current = false;     // kept in step with every write and checked not stale at open
};

// A key handed to an index: for a text field the bytes the family stores (the literal in the
// table's code page, trailing blanks dropped: the family pads as it pads its keys); for any
// other field the value, which the family encodes as it encodes its keys.
struct IndexKey {
  std::string bytes;  // text fields
  Value value;        // other fields (Double for numbers, Date for dates)
};

class Table {
 public:
  virtual ~Table() = default;

  virtual const std::string& path() const = 0;           // as opened
  virtual const std::vector<FieldDef>& fields() const = 0;
  virtual const CodePage& codePage() const = 0;

  virtual RecNo slotCount() const = 0;
  virtual bool isLive(RecNo r) const = 0;
  virtual uint32_t liveCount() const = 0;  // number of live slots

  // The record store as runs, in storage order (the table's natural order: DBF record order,
  // Paradox block chain order, which is key order for keyed tables). Recomputed after writes.
  virtual const std::vector<RecordRun>& runs() const = 0;

  // Slots in natural order, live ones only. Default: built from runs().
  virtual std::vector<RecNo> naturalOrder() const;

  // Decoded value of field f of record r. Memo/blob fields: Text for text memos, Bytes for
  // binary blobs (read from the companion file on demand).
  virtual Value value(RecNo r, int f) const = 0;

  // Raw bytes of the record (the whole record image), for change detection and fast paths.
  virtual std::string_view recordBytes(RecNo r) const = 0;

  // Writes. `expected` is the record image as the writer read it (recordBytes at the time): when
  // the record has changed or died since, the write fails with DbError and nothing is written.
  virtual Capabilities capabilities() const = 0;
  virtual void update(RecNo r, std::string_view expected,
                      const std::vector<std::pair<int, Value>>& changes) = 0;
  virtual RecNo insert(const std::vector<std::pair<int, Value>>& values) = 0;
  // Deletes all the given live slots as one change: either every one is deleted or none.
  virtual void remove(const std::vector<RecNo>& recs) = 0;

  // Bumps at every write through this object; results and grids compare it to see changes.
  virtual uint64_t changeCount() const = 0;

  // Takes in what another program changed in this table's files since this object last read
  // them (records appended or deleted, blocks rewritten, an interrupted change rolled back):
  // re-reads the header and maps again. Returns true when something changed (changeCount moves
  // as well). Cheap when nothing changed (a stat of each file). Throws DbError when the files
  // can no longer be read as this table. Every write does this first, under the table's lock;
  // openTable does it before handing out a table that is already open.
  virtual bool refresh() { return false; }

  // Throws DbError when bytes read through runs() since the last refresh may not be the table's
  // own (its file shrank while mapped: the mapping reads zeros past the new end). Callers that
  // read runs() directly call it after reading, before using what they read.
  virtual void checkReadable() const {}

  // True once a change could neither finish nor be undone, or the files can no longer be read as
  // this table: every use is then an error, and openTable reads the files afresh instead of
  // handing this object out again.
  virtual bool broken() const { return false; }

  // Indexes (see FieldIndex). Default: none. Contract for a family that offers them:
  // - Same thread and lifetime rules as the rest of Table; answers reflect every write through
  //   this object and what refresh() took in (an index another program left stale is reported
  //   with current = false, never answered from).
  // - `index` is a position in fieldIndexes(), which stays the same until the next write or
  //   refresh().
  // - indexFindExact: every live record whose field equals `key` as the executor compares
  //   (text: trailing blanks and NULs are no part of it, a NUL-padded field ends at its first
  //   NUL; numbers and dates by value). indexFindPrefix: every live record whose text starts
  //   with the bytes of `prefix` (text fields only). indexWalk: every live record, in the
  //   index's order (ascending unless `descending`; ties in any order). More records than
  //   these do no harm (the executor tests each against the whole condition); fewer would be a
  //   wrong answer, so a family whose keys may differ from the field (text padded with NULs
  //   in a blank-padded field, a key cut shorter than the field) declines or sets `current`
  //   false.
  // - Results go into `out` (cleared first) in any order; no record twice; dead slots never.
  //   Memory beyond `out` is bounded by the index's depth, not by the table.
  // - Returns false, having given nothing, when the index cannot answer now (found stale or
  //   unreadable on the way, a key it cannot encode): the executor then scans. Throws DbError
  //   only for a read error that would stop a scan as well.
  virtual std::vector<FieldIndex> fieldIndexes() const { return {}; }
  virtual bool indexFindExact(size_t /*index*/, const IndexKey& /*key*/, std::vector<RecNo>& /*out*/) const {
    return false;
  }
  virtual bool indexFindPrefix(size_t /*index*/, std::string_view /*prefix*/, std::vector<RecNo>& /*out*/) const {
    return false;
  }
  virtual bool indexWalk(size_t /*index*/, std::vector<RecNo>& /*out*/) const { return false; }
  // Position of live slot r in natural order: a.naturalRank < b.naturalRank exactly when a
  // comes first in runs(). Default: r itself, right for a family whose runs ascend by RecNo (the
  // DBF); a family whose natural order is another one (Paradox after writes) overrides it
  // before it offers an index. Used to put index answers in the order a scan gives.
  virtual uint64_t naturalRank(RecNo r) const { return r; }
};

// Opens a table by path through the process-wide registry: one shared object per file (same
// canonical path), so two windows on one file see each other's changes. A table already open is
// refreshed before it is handed out again. The family is chosen by the file's contents and
// extension. Throws DbError (what is wrong, which file).
std::shared_ptr<Table> openTable(const std::string& path);

// After its last holder lets go, a table stays open a few seconds (a few tables at most), so
// that the next openTable of the file does not read it again; it is handed out again only when
// no write went through it since and FilesStamp shows its files unchanged. trimKeptTables
// closes the ones kept past their time (all idle ones with `all`) and tells whether any idle
// one is still kept, so the caller knows to call again later.
bool trimKeptTables(bool all = false);
size_t keptTableCount();
// Test seam: how old file times must be at a stamp for it to be trusted (ns; -1: the default,
// 2.5 s). 0 lets tests reach the comparison of stamps on files they have just written.
void setFileSettleTimeForTesting(int64_t ns);

// What the file system says of one file (all zero when it does not exist).
struct FileId {
  bool exists = false;
  uint64_t dev = 0, ino = 0;
  int64_t size = 0;
  uint32_t mode = 0;
  int64_t mtime = 0, ctime = 0;  // ns
  bool operator==(const FileId&) const = default;
  static FileId of(const std::string& path);
};

// A table file, the files of the same name beside it (memo, indexes, code page) and their
// directory, as the file system reports them. unchanged() is true only when no other program
// can have changed them since the stamp: equal identities, sizes and times, and times old
// enough at the stamp that a later change could not share them (file clocks are coarse).
struct FilesStamp {
  int64_t taken = 0;  // ns
  FileId dir, table;
  std::vector<std::pair<std::string, FileId>> companions;
  bool settled = false, dirSettled = false;
  static FilesStamp of(const std::string& path);
  bool unchanged(const std::string& path);
};

// Makes openTable(path) hand out `t` for the existing file at `path` (compared by canonical
// path) instead of reading it, until called again with a null `t`. For tests of the layers
// above the families, which run on tables built in memory.
void registerTable(const std::string& path, std::shared_ptr<Table> t);

// Family entry points, used by openTable. They do not consult the registry.
std::shared_ptr<Table> openDbaseTable(const std::string& path);
std::shared_ptr<Table> openParadoxTable(const std::string& path);

// Finds `name` inside `dir` whatever its letter case (files copied from old systems mix them).
// Returns the full path of the existing entry, or an empty string when there is none.
std::string findFileNoCase(const std::string& dir, const std::string& name);

}  // namespace dbe
