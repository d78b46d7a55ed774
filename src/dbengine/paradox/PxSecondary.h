#pragma once
// Secondary indexes of Paradox tables: .Xnn/.Ynn on one field, .XGn/.YGn composite. The X file
// is a keyed file holding one record per table record (the index fields, then the table's key
// fields and the number of the table block holding the record, or for an unkeyed table the
// record's number, block and slot); the Y file is its tree, like a .PX.
//
// Reading, searching, checking against the table, and the page writes that keep a pair in step
// with a table change. Maintained indexes (file types 5 and 8) are changed record by record;
// the others (3 and 6) are left as they are, and so become out of date, as the old programs
// leave them until they next use them.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "PxStore.h"
#include "PxTree.h"

namespace dbe::px {

// Whether `file`, a name in the table's folder, is one of the table's index files of `kind`
// ('X' or 'Y'): STEM.Xnn or STEM.XGn, letter case ignored.
bool isSecondaryFile(std::string_view stem, std::string_view file, char kind);
// The Y file that goes with an X file ("C.X02" -> "C.Y02", "a.xg0" -> "a.yg0").
std::string pairedTreeName(std::string_view xFile);

struct SecondaryDef {
  std::string name;               // the index's own name (composite indexes), "" otherwise
  bool composite = false;
  bool maintained = false;        // file type 5 or 8
  bool keyedTable = false;
  std::vector<int> fields;        // 0-based table fields, in index order
  std::vector<bool> descending;   // per index field
  uint32_t indexBytes = 0;        // bytes of the index fields at the start of an X record
  uint32_t recordSize = 0;        // X record
  uint32_t keyLen = 0;            // bytes of an X record that order it (all but the last short)
  KeyOrder order;                 // over X records, one segment per field
  std::vector<uint8_t> codes;     // native type of each segment's field
  std::string sortId;
};

// Reads the pair's description and checks it against the table: fields of equal type and
// size, the table's key fields after the index fields, the Y file over this X file. Throws
// CorruptFile when the files do not belong together.
SecondaryDef describeSecondary(const PxHeader& table, const PxHeader& x, const PxHeader& y,
                               const std::string& xName);

// Where a table record lives, as an X record tells it.
struct RecordPlace {
  uint32_t block = 0;  // table block
  uint32_t tupNo = 0;  // 1-based record number in table order (unkeyed tables)
  uint32_t slot = 0;   // 0-based position in the block (unkeyed tables)
};
// The X record of a table record.
std::string xRecordOf(const SecondaryDef& d, const PxHeader& table, std::string_view record,
                      const RecordPlace& at);
// Where an X record points: the table key bytes (keyed tables) and the place.
struct XTarget {
  std::string key;     // keyed tables: the table's key fields as stored
  RecordPlace place;   // block: the hint (keyed) or exact (unkeyed)
};
XTarget targetOf(const SecondaryDef& d, const PxHeader& table, std::string_view xrec);

// The X records a table calls for, in index order (reads the table's chain).
std::vector<std::string> xRecordsOfTable(const SecondaryDef& d, const PageStore& table);
// The X records of the records now in these blocks of a keyed table (blocks past the file's
// end are skipped). Read them over the blocks a change touched (KeyedFile::touchedBlocks, or
// the writer's own list) from the file as it is and from the PlanningStore holding the change:
// xChangesBetween of the two gives the index changes, moved records' hints included.
std::vector<std::string> xRecordsOfBlocks(const SecondaryDef& d, const PageStore& table,
                                          const std::set<uint32_t>& blocks);

class SecondaryIndex {
 public:
  SecondaryIndex(PageStore& x, PageStore& y, const PxHeader& table);
  const SecondaryDef& def() const { return def_; }
  const PxHeader& xHeader() const { return xh_; }

  // Every X record in index order.
  std::vector<std::string> list() const;
  // X records whose leading bytes equal `value`: the encoded index fields for an exact match
  // (all of them), or fewer bytes for a prefix (of the first field's text, say).
  std::vector<std::string> seek(std::string_view value, size_t limit = SIZE_MAX) const;
  // "" when the X file holds exactly `expected` (in order) and the Y tree matches the X blocks.
  std::string check(const std::vector<std::string>& expected) const;
  // Why the pair cannot be trusted for this table ("" when it can): a record count or change
  // counter that does not follow the table's.
  std::string staleness(const PxHeader& table, uint8_t tableCounter) const;

 private:
  PageStore& x_;
  PageStore& y_;
  PxHeader xh_;
  SecondaryDef def_;
  mutable IndexTree tree_;
};

// One record's X change: before and after (empty: none), as xRecordOf builds them.
struct XChange {
  std::string before, after;
};
// The X record changes that one table record change calls for (none when neither the indexed
// fields, the key, nor the record's place moved).
XChange xChangeFor(const SecondaryDef& d, const PxHeader& table, std::string_view oldRecord,
                   const RecordPlace& oldAt, std::string_view newRecord, const RecordPlace& newAt);

// The changes between two sets of X records (say, those of the records a change touched,
// before and after): removals first, then moves in place and inserts.
std::vector<XChange> xChangesBetween(const SecondaryDef& d, std::vector<std::string> before,
                                     std::vector<std::string> after);

struct SecondaryPlan {
  Plan x, y;
  bool maintained = false;  // false: nothing written, the pair is out of date
};
// The page writes for the changes, in order, for a maintained index (the X change counter set
// to `tableCounter`); nothing for the others. `guard` may refuse an insert (sort orders).
SecondaryPlan planSecondary(const PageStore& x, const PageStore& y, const PxHeader& table,
                            const std::vector<XChange>& changes, uint8_t tableCounter,
                            const KeyedFile::Guard& guard = {});
// A maintained pair of a keyed table without the X records `gone` (back to back, as xRecordOf
// builds them from the records before the change, in any order), where no record that stays
// changes block (a bulk delete): the X chain read once in order, what stays packed as a
// rebuild packs it, the tree made anew. One pass over the index instead of a sort of the table.
// Throws CorruptFile when the index does not hold exactly those records; nothing for an index
// that is not maintained.
SecondaryPlan planSecondaryWithout(const PageStore& x, const PageStore& y, const PxHeader& table,
                                   const std::string& gone, uint8_t tableCounter);
// A whole new X and Y for the table (recovery, or bringing a stale pair up to date).
SecondaryPlan planSecondaryRebuild(const PageStore& x, const PageStore& y,
                                   const PageStore& table, uint8_t tableCounter);

}  // namespace dbe::px
