#pragma once
// Keeping a tag in step with its table, checking it against the table, and building it again.
#include <functional>
#include <string>
#include <vector>

#include "dbengine/dbase/index/IndexFile.h"

namespace dbe::xidx {

// The table as the index code sees it: records by number (deletion flag first).
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual uint32_t count() const = 0;
  virtual std::string record(uint32_t recno) const = 0;  // 1-based
  // The same bytes without a copy where the source holds them (valid while it is unchanged);
  // else record() into `buf`.
  virtual std::string_view view(uint32_t recno, std::string& buf) const {
    buf = record(recno);
    return buf;
  }
};

// Thrown when a VFP candidate tag would get a second record with the same key.
class CandidateViolation : public DbError {
 public:
  using DbError::DbError;
};

// One record changes from `before` (null: it is new) to `after`. Unique tags hold the lowest
// record of each key value, as a rebuild would; finding the next holder of a key that leaves
// the tag scans `table` (read as it was before the change). Throws CandidateViolation before
// changing anything when a candidate tag would get a duplicate.
void applyToTag(Tag& t, const RecordRef* before, const RecordRef& after, const RecordSource& table);
// When the change only takes the record's entry out of a tag that is neither unique nor a
// candidate, sets `key` and returns true: such removals may be gathered for removeEntries.
bool removalOnly(const Tag& t, const RecordRef* before, const RecordRef& after, std::string& key);
// Removes the gathered entries; throws when one is missing.
void removeEntries(Tag& t, std::vector<Entry>& entries);
// The candidate-key part of applyToTag alone.
void checkCandidate(const Tag& t, const RecordRef* before, const RecordRef& after);

// Every entry the tag should hold for `table`, in stored order.
std::vector<Entry> expectedEntries(const Tag& t, const RecordSource& table);
void rebuildTag(Tag& t, const RecordSource& table);

// Problems, one line each; empty when the tag agrees with the table. Cheap: the first, last
// and a spread of records are looked up (small tables get the full check). Full: every entry
// compared with its record's key, every record that belongs in the tag found in it, the
// order and the tree checked: one walk of the tag, no sort; memory a bit per record (and,
// for a unique tag, its keys).
std::vector<std::string> checkTag(const Tag& t, const RecordSource& table, bool full);
// Tables of at most this many records get the full check even when the cheap one is asked,
// and are checked on one thread.
constexpr uint32_t kSmallTable = 20000;

// Runs task(0) ... task(count - 1), on up to `threads` threads, the caller's among them (all on
// the caller's when threads are not to be had). The tasks must only read what they share. The
// first exception a task throws is thrown here once all are done.
void runTasks(size_t count, size_t threads, const std::function<void(size_t)>& task);

}  // namespace dbe::xidx
