#pragma once
// The block structure shared by every Paradox file (.DB, .PX, .Xnn/.Ynn, .XGn/.YGn): the header,
// chains of blocks, the PX-like tree over a keyed file (IndexTree) and a keyed file kept in key
// order through its tree (KeyedFile). Everything works on PageStores, so a change is a Plan of
// page writes the family puts into its commit.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "PxStore.h"

namespace dbe::px {

struct PxHeader {
  uint32_t recordSize = 0, headerSize = 0, blockSize = 0;
  uint8_t fileType = 0;
  int version = 0;
  uint32_t numRecords = 0;
  uint32_t fileBlocks = 0, firstBlock = 0, lastBlock = 0, firstFree = 0;
  uint32_t root = 0, levels = 0;   // PX / Y files
  uint8_t indexField = 0;          // 0x15
  int numFields = 0, keyFields = 0;
  std::vector<uint8_t> codes, sizes;
  std::vector<uint32_t> widths;
  // DB and X files only:
  std::vector<std::string> names;  // raw bytes, in the file's code page
  std::vector<uint16_t> fieldNumbers;
  std::string sortId, indexName;
  int codePage = 0;                // 0x6A, level 4+ DB/X files

  uint64_t blockOffset(uint32_t b) const { return headerSize + uint64_t(b - 1) * blockSize; }
  uint32_t capacity() const { return recordSize ? (blockSize - 6) / recordSize : 0; }
  bool isIndex() const { return fileType == 1 || fileType == 4 || fileType == 7; }
};

// Reads and checks the header of any Paradox file. Throws CorruptFile.
PxHeader readPxHeader(const PageStore& f);

struct BlockHead {
  uint16_t next = 0, prev = 0;
  uint32_t count = 0;
};
BlockHead readBlockHead(const PageStore& f, const PxHeader& h, uint32_t b);
// The block's records, back to back.
std::string readBlockRecords(const PageStore& f, const PxHeader& h, uint32_t b, const BlockHead& bh);
// The records of every block of the chain in chain order (for checks and rebuilds).
std::vector<std::string> readChain(const PageStore& f, const PxHeader& h,
                                   std::vector<uint32_t>* blocks = nullptr);

// How keys compare: byte order per segment, a descending segment reversed. A key shorter than
// the full length compares as a prefix (partial-key searches).
struct KeyOrder {
  struct Seg {
    uint32_t offset, length;
    bool descending;
  };
  std::vector<Seg> segs;
  uint32_t length = 0;
  static KeyOrder bytes(uint32_t len) { return KeyOrder{{{0, len, false}}, len}; }
  int compare(const uint8_t* a, const uint8_t* b, uint32_t n) const;
  int compare(std::string_view a, std::string_view b) const {
    uint32_t n = uint32_t(std::min(a.size(), b.size()));
    return compare(reinterpret_cast<const uint8_t*>(a.data()),
                   reinterpret_cast<const uint8_t*>(b.data()), n);
  }
};

struct TreeEntry {
  std::string key;
  uint32_t block = 0;   // data block (lowest level) or tree block
  uint32_t count = 0;   // records below
  bool operator==(const TreeEntry&) const = default;
};

// A .PX or .Ynn/.YGn over its keyed file, changed entry by entry: the lowest level has one entry
// per non-empty data block (its first key and record count), the levels above one per tree
// block. Changes are kept in memory until finish(), which writes the touched blocks and then
// the header into the store.
class IndexTree {
 public:
  IndexTree(PageStore& file, KeyOrder order);

  const PxHeader& header() const { return h_; }
  bool empty() const;
  // Lowest-level entries in key order.
  std::vector<TreeEntry> leafEntries() const;
  // The data block where `key` belongs: the last entry whose key is <= key (the first entry
  // when key is smaller than all); 0 for an empty tree. With `strict`, the last entry whose
  // key is < key (where a partial-key scan must start).
  uint32_t findBlock(std::string_view key, bool strict = false) const;

  // The data file changed: block b (whose first key was oldFirst) now starts with newFirst
  // and holds `delta` more records.
  void blockChanged(uint32_t b, std::string_view oldFirst, std::string_view newFirst, int32_t delta);
  // A data block was linked after block `after` (0: the tree is empty).
  void blockAdded(uint32_t after, std::string_view afterFirst, uint32_t b, std::string_view first,
                  uint32_t count);
  void blockRemoved(uint32_t b, std::string_view oldFirst);
  // Writes the changed blocks, then the header (counts, root, levels, blocks; `changes` is added
  // to the change byte 0x2C). Nothing is written when nothing changed.
  void finish(uint32_t changes);

  // Builds the whole tree anew from the lowest-level entries: blocks packed, the root in
  // block 1, the levels below it bottom-up; the file ends after the last block.
  static void rebuild(PageStore& file, const std::vector<TreeEntry>& leaf, uint32_t changes);
  // "" when the tree is sound (keys and counts of every level, one depth, entry count) and its
  // lowest level equals `expected`; otherwise what is wrong first.
  std::string check(const std::vector<TreeEntry>& expected) const;

  uint32_t blocksWritten() const { return written_; }

 private:
  struct Node {
    uint16_t next = 0, prev = 0;
    std::vector<TreeEntry> entries;
    bool dirty = false;
  };
  struct Step {
    uint32_t node;
    size_t idx;
  };
  using Path = std::vector<Step>;
  Node& node(uint32_t b) const;
  size_t lastAtOrBefore(const Node& n, std::string_view key, bool strict) const;
  Path pathTo(uint32_t b, std::string_view key) const;
  TreeEntry summary(uint32_t b) const;
  void updateUp(Path& p, size_t depth);
  void insertAt(Path& p, size_t depth, size_t pos, TreeEntry e);
  void removeAt(Path& p, size_t depth, size_t pos);
  uint32_t alloc();
  void release(uint32_t b);
  void linkAfter(uint32_t b, uint32_t after);
  void unlink(uint32_t b);
  void collapseRoot();
  [[noreturn]] void corrupt(Msg m, std::vector<std::string> more = {}) const;

  PageStore& f_;
  PxHeader h_;
  KeyOrder order_;
  uint32_t keyLen_;
  mutable std::map<uint32_t, Node> nodes_;
  mutable std::map<uint32_t, std::string> raw_;  // records of blocks read but not (yet) nodes
  bool headerDirty_ = false;
  bool shrink_ = false;
  uint32_t written_ = 0;
};

// A keyed file (an .Xnn/.XGn, or a keyed .DB) kept in key order through its IndexTree: the
// same block rules as the table writer (a full block splits in half, or starts a new last
// block when the record goes at the very end; an emptied block is freed, the first block of the
// chain taking over its successor's records instead).
class KeyedFile {
 public:
  // keyLen: the leading bytes of a record that make its key (unique within the file).
  KeyedFile(PageStore& file, IndexTree& tree, KeyOrder order);
  const PxHeader& header() const { return h_; }

  // Called with the neighbours a new record lands between (nullptr at either end); throws to
  // refuse the insert (a collation that cannot be reproduced).
  using Guard = std::function<void(const uint8_t* prev, const uint8_t* rec, const uint8_t* next)>;
  void setGuard(Guard g) { guard_ = std::move(g); }

  void insert(std::string_view rec);                         // DbError on a duplicate key
  void remove(std::string_view key);                         // CorruptFile when absent
  void overwrite(std::string_view rec);                      // same key, other trailing bytes
  // The same for many records, given in key order: one descent and one read per block.
  void overwriteSorted(const std::vector<std::string_view>& recs);
  // The record with this key ("" when none).
  std::string find(std::string_view key) const;
  // Records whose first key.size() bytes equal `key`, in order (at most `limit`).
  std::vector<std::string> scanPrefix(std::string_view key, size_t limit = SIZE_MAX) const;
  // Writes the header (counts and blocks; byte 0x2E set to `counter` when >= 0).
  void finish(int counter);
  // Blocks whose records were rewritten, moved or freed so far: the records whose place may
  // have changed (their hints in secondary indexes) are those of these blocks.
  const std::set<uint32_t>& touchedBlocks() const { return touched_; }

 private:
  struct Loc {
    uint32_t block;
    BlockHead head;
    std::string recs;
    size_t pos;
    bool found;
  };
  Loc locate(std::string_view key) const;
  void writeBlock(uint32_t b, const BlockHead& bh, const std::string& recs);
  void writeLinks(uint32_t b, uint16_t next, uint16_t prev);
  uint32_t alloc();
  void release(uint32_t b);
  std::string firstKey(const std::string& recs) const { return recs.substr(0, keyLen_); }

  PageStore& f_;
  IndexTree& tree_;
  PxHeader h_;
  KeyOrder order_;
  uint32_t keyLen_;
  Guard guard_;
  bool dirty_ = false;
  std::set<uint32_t> touched_;
};

}  // namespace dbe::px
