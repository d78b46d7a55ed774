#pragma once
// The primary index (.PX) of a keyed table, kept in step with the table change by change: the
// entry of each changed data block, and splits, merges and new levels up the tree, so one edit
// of a large table writes a few index blocks instead of a whole new file.
//
// The table writer reports what happened to its data blocks; planPrimaryIndex turns that into
// the .PX page writes (tree blocks first, the header last) for the same commit.
#include <cstdint>
#include <string>
#include <vector>

#include "PxStore.h"
#include "PxTree.h"

namespace dbe::px {

struct DbBlockChange {
  enum Kind {
    Changed,  // block: its first key went oldFirst -> newFirst, its count moved by delta
    Added,    // block linked after `after` (0: the table had no records), first key newFirst
    Removed,  // block left the chain; oldFirst was its first key
  } kind = Changed;
  uint32_t block = 0;
  std::string oldFirst, newFirst;  // key bytes (the table's key fields, as in the records)
  int32_t delta = 0;
  uint32_t after = 0;
  std::string afterFirst;
  uint32_t count = 0;  // Added: records in the new block
};

// The .PX writes for these changes, in order, applied one after the other. `changes` is added
// to the .PX change byte. Throws CorruptFile when the index does not match what it is told
// (the caller then rebuilds it with planPrimaryRebuild).
Plan planPrimaryIndex(const PageStore& px, const std::vector<DbBlockChange>& changes,
                      uint32_t changeCount, uint32_t* blocksWritten = nullptr);

// The lowest-level entries a keyed table calls for: one per non-empty block of its chain.
std::vector<TreeEntry> primaryEntriesOf(const PageStore& db);
// A whole new .PX for the table (the recovery when the index is found stale).
Plan planPrimaryRebuild(const PageStore& px, const PageStore& db, uint32_t changeCount);
// "" when the .PX matches the table entry for entry and its tree is sound.
std::string checkPrimaryIndex(const PageStore& px, const PageStore& db);

}  // namespace dbe::px
