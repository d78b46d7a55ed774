/*
 * Plans .PX writes by running an IndexTree over a PlanningStore, either change by change or
 * rebuilt whole from the table's block chain, and checks an index against that same chain.
 */
#include "PxPrimaryUpkeep.h"

namespace dbe::px {

Plan planPrimaryIndex(const PageStore& px, const std::vector<DbBlockChange>& changes,
                      uint32_t changeCount, uint32_t* blocksWritten) {
  PlanningStore s(px);
  IndexTree t(s, KeyOrder{});
  for (const DbBlockChange& c : changes) {
    switch (c.kind) {
      case DbBlockChange::Changed: t.blockChanged(c.block, c.oldFirst, c.newFirst, c.delta); break;
      case DbBlockChange::Added: t.blockAdded(c.after, c.afterFirst, c.block, c.newFirst, c.count); break;
      case DbBlockChange::Removed: t.blockRemoved(c.block, c.oldFirst); break;
    }
  }
  t.finish(changeCount);
  if (blocksWritten) *blocksWritten = t.blocksWritten();
  return s.take();
}

std::vector<TreeEntry> primaryEntriesOf(const PageStore& db) {
  PxHeader h = readPxHeader(db);
  if (h.fileType != 0) throw CorruptFile(Msg::PxNotKeyed, db.name(), {});
  uint32_t keyLen = 0;
  for (int i = 0; i < h.keyFields; ++i) keyLen += h.widths[size_t(i)];
  std::vector<TreeEntry> out;
  // Block numbers start at 1, hence the extra element. A number met twice is a loop, so the walk
  // ends even on a damaged chain.
  std::vector<bool> seen(h.fileBlocks + 1, false);
  for (uint32_t b = h.firstBlock; b;) {
    if (b > h.fileBlocks || seen[b]) throw CorruptFile(Msg::PxChainDamaged, db.name(), {});
    seen[b] = true;
    BlockHead bh = readBlockHead(db, h, b);
    // An empty block gets no entry, but its link is still followed. Key fields lead the record, so
    // the first keyLen bytes after the 6-byte block header are the block's first key.
    if (bh.count) out.push_back({db.readString(h.blockOffset(b) + 6, keyLen), b, bh.count});
    b = bh.next;
  }
  return out;
}

Plan planPrimaryRebuild(const PageStore& px, const PageStore& db, uint32_t changeCount) {
  PlanningStore s(px);
  IndexTree::rebuild(s, primaryEntriesOf(db), changeCount);
  return s.take();
}

std::string checkPrimaryIndex(const PageStore& px, const PageStore& db) {
  try {
    // This store is dropped without take, so a check yields no writes.
    PlanningStore s(px);
    IndexTree t(s, KeyOrder{});
    return t.check(primaryEntriesOf(db));
  } catch (const DbError& e) {
    return e.what();
  }
}

}  // namespace dbe::px
