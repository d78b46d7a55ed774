#pragma once
// Keeping a tag in step with its table, checking it against the table, and building it again.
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
// compared and the tree checked.
std::vector<std::string> checkTag(const Tag& t, const RecordSource& table, bool full);

}  // namespace dbe::xidx
