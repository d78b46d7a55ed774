/*
 * Parses Paradox file headers and blocks, and keeps a sorted data file and the block index above
 * it in step while records are inserted, removed or rewritten. A lookup descends the index to one
 * data block and then does a binary search inside it. Inserts and removes write the data blocks
 * first, then tell the tree which block changed, under which old first key and by how many
 * records. Data blocks reach the page store at once, while changed index nodes and both headers
 * stay in memory until finish is called on each object.
 */
#include "PxTree.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "PxCodec.h"

namespace dbe::px {

namespace {

// Numbers in index entries are stored high byte first with the top bit flipped, unlike the
// little-endian words of the headers: 5 is held as 80 05.
uint16_t getU16S(const uint8_t* p) { return uint16_t(((p[0] ^ 0x80) << 8) | p[1]); }
// Only the low 16 bits of v are stored, so a 32-bit count has to be passed as two halves.
void putU16S(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(((v >> 8) & 0xFF) ^ 0x80);
  p[1] = uint8_t(v);
}

}  // namespace

// Compares the first n bytes of two keys, segment by segment, and a descending segment turns its
// own result round. n may be shorter than the key: with segments of 4 and 4 bytes and n = 6, the
// second segment compares only 2 bytes. Keys that agree over those n bytes count as equal, which
// is what a prefix scan relies on.
int KeyOrder::compare(const uint8_t* a, const uint8_t* b, uint32_t n) const {
  uint32_t end = 0;
  for (const Seg& s : segs) {
    if (s.offset >= n) return 0;
    uint32_t l = std::min(s.length, n - s.offset);
    int c = std::memcmp(a + s.offset, b + s.offset, l);
    if (c) return s.descending ? -c : c;
    end = s.offset + s.length;
  }
  // Bytes behind the last segment still decide, in ascending byte order. With no segments at all
  // this compares the whole key as plain bytes.
  return end < n ? std::memcmp(a + end, b + end, n - end) : 0;
}

// Reads in two steps: the fixed first 0x58 bytes give the header's real length, and only after
// that length is checked against the file is the whole header read. Each later offset is tested
// against headerSize before it is used.
PxHeader readPxHeader(const PageStore& f) {
  auto corrupt = [&](Msg m, std::vector<std::string> more = {}) { return CorruptFile(m, f.name(), std::move(more)); };
  if (f.size() < 0x58) throw corrupt(Msg::PxHeaderTooShort);
  std::string head = f.readString(0, 0x58);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(head.data());
  PxHeader h;
  h.recordSize = le16(b);
  h.headerSize = le16(b + 2);
  h.fileType = b[4];
  uint8_t code = b[5];
  h.version = b[0x39];
  // The block size code counts units of 1024 bytes, so the accepted codes 1 to 32 give blocks of 1
  // KB to 32 KB.
  if (h.fileType > 8 || h.version < 3 || h.version > 15 || code == 0 || code > 32 ||
      h.recordSize == 0 || h.headerSize < 0x58)
    throw corrupt(Msg::PxNotParadox);
  if (h.headerSize > f.size()) throw corrupt(Msg::PxHeaderPastEnd);
  h.blockSize = uint32_t(code) * 1024;
  h.numRecords = le32(b + 6);
  h.fileBlocks = le16(b + 0x0C);
  h.firstBlock = le16(b + 0x0E);
  h.lastBlock = le16(b + 0x10);
  h.indexField = b[0x15];
  h.root = le16(b + 0x1E);
  h.levels = b[0x20];
  h.numFields = le16(b + 0x21);
  h.keyFields = le16(b + 0x23);
  h.firstFree = le16(b + 0x4D);
  // A capacity of zero must not get through: rebuild divides by it and steps its packing loop by
  // it.
  if (h.capacity() == 0) throw corrupt(Msg::PxRecordLargerThanBlock);
  std::string all = f.readString(0, h.headerSize);
  b = reinterpret_cast<const uint8_t*>(all.data());
  bool index = h.isIndex();
  // Data files from version 5 on have a longer fixed part, so their field descriptors start at
  // 0x78. Index files and older versions have them at 0x58.
  bool dataHeader = !index && h.version >= 5;
  if (dataHeader && h.headerSize < 0x78) throw corrupt(Msg::PxHeaderShortForVersion);
  uint32_t enc = le32(b + 0x25);
  // In the longer header the value 0xFF00FF00 at 0x25 is only a marker, and the word at 0x5C then
  // decides. In the other headers any nonzero word at 0x25 means encrypted.
  bool encrypted = index || !dataHeader ? enc != 0
                                        : (enc == 0xFF00FF00u ? le32(b + 0x5C) != 0 : enc != 0);
  if (encrypted) throw DbError(Msg::PxFileEncrypted, {f.name()});
  int nf = h.numFields;
  if (nf == 0 || nf > 255 || h.keyFields > nf) throw corrupt(Msg::PxFieldCount);
  uint32_t F = dataHeader ? 0x78 : 0x58;
  // Descriptors take two bytes per field, type code then size, and must lie inside the header
  // before the loop reads them.
  if (F + 2 * uint32_t(nf) > h.headerSize) throw corrupt(Msg::PxDescriptorsPastHeader);
  uint32_t sum = 0;
  for (int i = 0; i < nf; ++i) {
    uint8_t c = b[F + 2 * i], s = b[F + 2 * i + 1];
    uint32_t w = widthOf(c, s);
    if (!w) throw corrupt(Msg::PxFieldImpossible, {std::to_string(i + 1)});
    h.codes.push_back(c);
    h.sizes.push_back(s);
    h.widths.push_back(w);
    sum += w;
  }
  // An index record is its key fields plus 6 bytes that have no descriptor: the block number and
  // the two halves of the record count. A 4-byte key therefore needs a record size of 10.
  if (sum + (index ? 6 : 0) != h.recordSize)
    throw corrupt(Msg::PxFieldsRecordSize);
  if (dataHeader) h.codePage = le16(b + 0x6A);
  if (!index) {
    uint32_t T = h.version >= 12 ? 261 : 79;
    // The field names follow the descriptors, 4 more bytes per field, 4 fixed bytes and a
    // table-name area whose length depends on the version. For version 12 with 3 fields that is
    // 120 + 18 + 4 + 261 = 403.
    uint64_t p = uint64_t(F) + 6 * uint64_t(nf) + 4 + T;
    for (int i = 0; i < nf; ++i) {
      uint64_t e = p;
      while (e < h.headerSize && b[e]) ++e;
      if (e >= h.headerSize) throw corrupt(Msg::PxNamesPastHeader);
      h.names.emplace_back(reinterpret_cast<const char*>(b + p), size_t(e - p));
      p = e + 1;
    }
    // Level 3 tables may end their header with the names; index files need the numbers.
    if (p + 2 * uint64_t(nf) > h.headerSize) {
      // For types 0 and 2 the header is returned as it stands, with fieldNumbers, sortId and
      // indexName left empty.
      if (h.fileType != 0 && h.fileType != 2) throw corrupt(Msg::PxNumbersPastHeader);
      return h;
    }
    for (int i = 0; i < nf; ++i) h.fieldNumbers.push_back(le16(b + p + 2 * i));
    p += 2 * uint64_t(nf);
    // Takes the next zero-terminated string and moves p behind it. If no terminator comes before
    // the header ends, out stays as it was and p lies past the end, so a following call also finds
    // nothing.
    auto text = [&](std::string& out) {
      uint64_t e = p;
      while (e < h.headerSize && b[e]) ++e;
      if (e < h.headerSize) out.assign(reinterpret_cast<const char*>(b + p), size_t(e - p));
      p = e + 1;
    };
    text(h.sortId);
    if (h.fileType != 0 && h.fileType != 2) text(h.indexName);
  }
  return h;
}

// Block numbers start at 1, and 0 means "none" in links. The third word is the signed offset of
// the last record from the first, not a count: with 20-byte records, 80 means 80 / 20 + 1 = 5
// records and -20 means an empty block. A value that is no multiple of the record size, or that
// exceeds the capacity, is treated as damage.
BlockHead readBlockHead(const PageStore& f, const PxHeader& h, uint32_t b) {
  if (b == 0 || b > h.fileBlocks)
    throw CorruptFile(Msg::PxBlockOutside, f.name(), {std::to_string(b), std::to_string(h.fileBlocks)});
  uint8_t x[6];
  f.read(h.blockOffset(b), x, 6);
  BlockHead bh;
  bh.next = le16(x);
  bh.prev = le16(x + 2);
  int32_t ads = int16_t(le16(x + 4));
  if (ads == -int32_t(h.recordSize)) {
    bh.count = 0;
  } else if (ads < 0 || ads % int32_t(h.recordSize) != 0 ||
             uint32_t(ads) / h.recordSize + 1 > h.capacity()) {
    throw CorruptFile(Msg::PxBlockCount, f.name(), {std::to_string(b)});
  } else {
    bh.count = uint32_t(ads) / h.recordSize + 1;
  }
  return bh;
}

std::string readBlockRecords(const PageStore& f, const PxHeader& h, uint32_t b, const BlockHead& bh) {
  return f.readString(h.blockOffset(b) + 6, size_t(bh.count) * h.recordSize);
}

// Follows the data chain from firstBlock and returns its records in chain order. If blocks is
// given, it gets one entry per record, so the two vectors can be indexed together.
std::vector<std::string> readChain(const PageStore& f, const PxHeader& h,
                                   std::vector<uint32_t>* blocks) {
  std::vector<std::string> out;
  std::vector<bool> seen(h.fileBlocks + 1, false);
  uint32_t prev = 0;
  for (uint32_t b = h.firstBlock; b; ) {
    // The range test must come before seen[b] is read. The seen flags stop a chain that runs back
    // into itself, which would otherwise never end.
    if (b > h.fileBlocks || seen[b]) throw CorruptFile(Msg::PxChainDamaged, f.name(), {});
    seen[b] = true;
    BlockHead bh = readBlockHead(f, h, b);
    // Each block must point back to the one just left, and the first one to 0.
    if (bh.prev != prev) throw CorruptFile(Msg::PxChainBackLinks, f.name(), {});
    std::string recs = readBlockRecords(f, h, b, bh);
    for (uint32_t i = 0; i < bh.count; ++i) {
      out.push_back(recs.substr(size_t(i) * h.recordSize, h.recordSize));
      if (blocks) blocks->push_back(b);
    }
    prev = b;
    b = bh.next;
  }
  return out;
}

// ------------------------------------------------------------------ IndexTree

IndexTree::IndexTree(PageStore& file, KeyOrder order) : f_(file), order_(std::move(order)) {
  h_ = readPxHeader(f_);
  // The key is what remains of the record after the 6 bytes of block number and count, so the type
  // has to be checked before keyLen_ is derived.
  if (!h_.isIndex()) corrupt(Msg::PxNotIndexTree);
  keyLen_ = h_.recordSize - 6;
  // An order without a length means plain byte order over the whole key. A caller's own order must
  // cover exactly the key length of this file.
  if (order_.length == 0) order_ = KeyOrder::bytes(keyLen_);
  if (order_.length != keyLen_) corrupt(Msg::PxKeyLength);
  if (h_.fileBlocks && (h_.root == 0 || h_.root > h_.fileBlocks))
    corrupt(Msg::PxRootOutside);
  if (h_.levels > 16) corrupt(Msg::PxLevels);
}

void IndexTree::corrupt(Msg m, std::vector<std::string> more) const {
  throw CorruptFile(m, f_.name(), std::move(more));
}

// Loads a block as entries on first use and hands out the same object afterwards. Changes
// therefore gather in nodes_ and reach the file only in finish, for nodes marked dirty.
IndexTree::Node& IndexTree::node(uint32_t b) const {
  auto it = nodes_.find(b);
  if (it != nodes_.end()) return it->second;
  raw_.erase(b);  // from now on the node is the block's one copy
  BlockHead bh = readBlockHead(f_, h_, b);
  std::string recs = readBlockRecords(f_, h_, b, bh);
  Node n;
  n.next = bh.next;
  n.prev = bh.prev;
  for (uint32_t i = 0; i < bh.count; ++i) {
    const uint8_t* e = reinterpret_cast<const uint8_t*>(recs.data()) + size_t(i) * h_.recordSize;
    TreeEntry t;
    t.key.assign(reinterpret_cast<const char*>(e), keyLen_);
    // After the key come the block number, then the low and the high half of the count. A count of
    // 70000 (0x11170) is stored as 91 70 80 01.
    t.block = getU16S(e + keyLen_);
    t.count = getU16S(e + keyLen_ + 2) | (uint32_t(getU16S(e + keyLen_ + 4)) << 16);
    n.entries.push_back(std::move(t));
  }
  return nodes_.emplace(b, std::move(n)).first->second;
}

// An index can be empty in three forms: no blocks, no levels, or a root block without entries.
bool IndexTree::empty() const {
  return h_.fileBlocks == 0 || h_.levels == 0 || node(h_.root).entries.empty();
}

// Walks the tree depth first, which gives the lowest level's entries in key order, one for each
// data block. A block reached twice is reported as a loop instead of being walked again.
std::vector<TreeEntry> IndexTree::leafEntries() const {
  std::vector<TreeEntry> out;
  if (empty()) return out;
  std::set<uint32_t> seen;
  std::function<void(uint32_t, uint32_t)> walk = [&](uint32_t b, uint32_t depth) {
    if (!seen.insert(b).second) corrupt(Msg::PxTreeLoops);
    const Node& n = node(b);
    for (const TreeEntry& e : n.entries) {
      if (depth + 1 == h_.levels)
        out.push_back(e);
      else
        walk(e.block, depth + 1);
    }
  };
  walk(h_.root, 0);
  return out;
}

// The last entry whose key is <= key (< key with `strict`), or the first when there is none:
// a node's entries are in key order.
size_t IndexTree::lastAtOrBefore(const Node& n, std::string_view key, bool strict) const {
  size_t lo = 0, hi = n.entries.size();  // entries [0, lo) qualify, [hi, size) do not
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = order_.compare(n.entries[mid].key, key);
    if (strict ? c < 0 : c <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo is the number of qualifying entries. With keys 10, 20, 30, a search for 20 ends at lo = 2
  // and index 1, and a strict one at lo = 1 and index 0. A search for 5 has lo = 0 and also gives
  // index 0.
  return lo ? lo - 1 : 0;
}

// Returns the data block that would hold the key, or 0 for an empty index. A key below all others
// leads to the first data block, so an insert there still gets a place.
uint32_t IndexTree::findBlock(std::string_view key, bool strict) const {
  if (empty()) return 0;
  uint32_t b = h_.root;
  for (uint32_t d = 0; d < h_.levels; ++d) {
    // Loaded nodes come first because they may hold changes that the file does not have yet.
    auto it = nodes_.find(b);
    if (it != nodes_.end()) {
      const Node& n = it->second;
      if (n.entries.empty()) corrupt(Msg::PxIndexBlockEmpty);
      b = n.entries[lastAtOrBefore(n, key, strict)].block;
      continue;
    }
    // A block only looked through is searched as it lies in the file: a descent costs a
    // read, not an entry per key.
    auto r = raw_.find(b);
    if (r == raw_.end()) {
      BlockHead bh = readBlockHead(f_, h_, b);
      r = raw_.emplace(b, readBlockRecords(f_, h_, b, bh)).first;
    }
    const std::string& recs = r->second;
    const size_t rs = h_.recordSize, count = recs.size() / rs;
    if (count == 0) corrupt(Msg::PxIndexBlockEmpty);
    size_t lo = 0, hi = count;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      int c = order_.compare(std::string_view(recs).substr(mid * rs, keyLen_), key);
      if (strict ? c < 0 : c <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    size_t idx = lo ? lo - 1 : 0;
    b = getU16S(reinterpret_cast<const uint8_t*>(recs.data()) + idx * rs + keyLen_);
  }
  return b;
}

// Records the node and entry index at each level from the root down to the entry for data block b.
// The key must be the first key the tree currently holds for b, since the descent follows that key
// and not the block number.
IndexTree::Path IndexTree::pathTo(uint32_t b, std::string_view key) const {
  if (empty()) corrupt(Msg::PxNoEntryForBlock, {std::to_string(b)});
  Path p;
  uint32_t n = h_.root;
  for (uint32_t d = 0; d < h_.levels; ++d) {
    const Node& nd = node(n);
    if (nd.entries.empty()) corrupt(Msg::PxIndexBlockEmpty);
    size_t idx = lastAtOrBefore(nd, key, false);
    if (d + 1 == h_.levels) {
      // Entries of the lowest level name the data block; keys are unique, so it is here.
      size_t found = SIZE_MAX;
      // Searches outward from where the key led: from index 3 it tries 3, then 2 and 4, then 1 and
      // 5. Only this one index block is searched, so a block listed elsewhere counts as damage.
      for (size_t k = 0; k < nd.entries.size() && found == SIZE_MAX; ++k) {
        size_t lo = idx >= k ? idx - k : SIZE_MAX, hi = idx + k;
        if (lo != SIZE_MAX && nd.entries[lo].block == b) found = lo;
        else if (hi < nd.entries.size() && nd.entries[hi].block == b) found = hi;
      }
      if (found == SIZE_MAX)
        corrupt(Msg::PxNoEntryWhereKeyLeads, {std::to_string(b)});
      idx = found;
    }
    p.push_back({n, idx});
    n = nd.entries[idx].block;
  }
  return p;
}

// Builds the entry a parent should hold for block b: the block's first key and the sum of its
// counts. A node without entries gives an empty key and a count of 0.
TreeEntry IndexTree::summary(uint32_t b) const {
  const Node& n = node(b);
  TreeEntry e;
  e.block = b;
  if (!n.entries.empty()) e.key = n.entries[0].key;
  for (const TreeEntry& x : n.entries) e.count += x.count;
  return e;
}

// Refreshes the ancestors of p[depth] from the bottom up. The order matters, as each summary is
// computed from the level that was rewritten just before.
void IndexTree::updateUp(Path& p, size_t depth) {
  for (size_t d = depth; d-- > 0;) {
    Node& parent = node(p[d].node);
    parent.entries[p[d].idx] = summary(p[d + 1].node);
    parent.dirty = true;
  }
}

// Inserts an entry at one level and splits the node if it overflows, which inserts an entry one
// level higher and may go on up to the root. The node holds one entry more than its capacity until
// the split. numRecords counts the entries of all levels, not only the lowest.
void IndexTree::insertAt(Path& p, size_t depth, size_t pos, TreeEntry e) {
  uint32_t nb = p[depth].node;
  Node* n = &node(nb);
  n->entries.insert(n->entries.begin() + long(pos), std::move(e));
  n->dirty = true;
  ++h_.numRecords;
  headerDirty_ = true;
  uint32_t cap = h_.capacity();
  if (n->entries.size() <= cap) {
    updateUp(p, depth);
    return;
  }
  // Full: the upper half goes to a new block after it; at the right edge of the tree the new
  // block takes only the new entry, so that appending keys fills blocks as a rebuild does.
  bool rightmost = pos + 1 == n->entries.size();
  for (size_t d = 0; d < depth && rightmost; ++d)
    rightmost = p[d].idx + 1 == node(p[d].node).entries.size();
  // With a capacity of 4 there are now 5 entries: at the right edge 4 stay and 1 moves, elsewhere
  // 2 stay and 3 move.
  size_t keep = rightmost ? cap : n->entries.size() / 2;
  uint32_t mb = alloc();
  n = &node(nb);
  Node& m = node(mb);
  m.entries.assign(n->entries.begin() + long(keep), n->entries.end());
  n->entries.resize(keep);
  m.dirty = true;
  // The new block comes directly after the split one in the sibling chain. When the root splits,
  // its lower half is linked in between afterwards, giving root, lower half, upper half.
  linkAfter(mb, nb);
  if (depth == 0) {
    // The root keeps its block (readers such as pxlib expect it first in the file): its lower
    // half moves to a new block too, and the root takes one entry for each half.
    uint32_t ab = alloc();
    Node& a = node(ab);
    a.entries = std::move(node(nb).entries);
    a.dirty = true;
    linkAfter(ab, nb);
    Node& r = node(nb);
    r.entries = {summary(ab), summary(mb)};
    r.dirty = true;
    ++h_.levels;
    // The two new root entries are extra. The entries moved to the halves, including the inserted
    // one, were counted before.
    h_.numRecords += 2;
    return;
  }
  Node& parent = node(p[depth - 1].node);
  // The split block's own entry must be refreshed before its sibling goes in behind it, because
  // its count has dropped and its first key may be new.
  parent.entries[p[depth - 1].idx] = summary(nb);
  parent.dirty = true;
  insertAt(p, depth - 1, p[depth - 1].idx + 1, summary(mb));
}

// Removes an entry at one level. A node left empty is freed and its entry in the parent removed in
// the same way; a thin node is joined with a neighbour, which also removes a parent entry. The
// root is exempt from both, so a root with a single entry is left for collapseRoot.
void IndexTree::removeAt(Path& p, size_t depth, size_t pos) {
  uint32_t nb = p[depth].node;
  Node& n = node(nb);
  n.entries.erase(n.entries.begin() + long(pos));
  n.dirty = true;
  --h_.numRecords;
  headerDirty_ = true;
  if (depth == 0) {
    if (n.entries.empty()) h_.levels = 1;  // the last record went: an empty root, as a rebuild
    return;
  }
  if (n.entries.empty()) {
    release(nb);
    removeAt(p, depth - 1, p[depth - 1].idx);
    return;
  }
  // Less than half full: join a neighbour under the same parent when both fit in 3/4 of a block.
  uint32_t cap = h_.capacity();
  Node& parent = node(p[depth - 1].node);
  size_t i = p[depth - 1].idx;
  if (n.entries.size() * 2 < cap) {
    if (i > 0) {
      uint32_t lb = parent.entries[i - 1].block;
      Node& l = node(lb);
      // With a capacity of 8, a node of 3 entries counts as thin. It joins a neighbour of 3, since
      // 6 * 4 <= 24, but not one of 4, since 7 * 4 = 28. A joined block thus keeps at least a
      // quarter of its room free.
      if ((l.entries.size() + n.entries.size()) * 4 <= size_t(cap) * 3) {
        Node& nn = node(nb);
        l.entries.insert(l.entries.end(), nn.entries.begin(), nn.entries.end());
        l.dirty = true;
        // The entries must be copied before this call, which clears the node.
        release(nb);
        Node& par = node(p[depth - 1].node);
        par.entries[i - 1] = summary(lb);
        removeAt(p, depth - 1, i);
        return;
      }
    }
    if (i + 1 < parent.entries.size()) {
      uint32_t rb = parent.entries[i + 1].block;
      Node& r = node(rb);
      Node& nn = node(nb);
      if ((r.entries.size() + nn.entries.size()) * 4 <= size_t(cap) * 3) {
        // Here the right neighbour's entries are appended to this node, so this block survives and
        // entry i + 1 leaves the parent. Key order holds because those entries lie behind this
        // node's own.
        nn.entries.insert(nn.entries.end(), r.entries.begin(), r.entries.end());
        nn.dirty = true;
        release(rb);
        Node& par = node(p[depth - 1].node);
        par.entries[i] = summary(nb);
        updateUp(p, depth - 1);
        removeAt(p, depth - 1, i + 1);
        return;
      }
    }
  }
  // No join took place, but the count and perhaps the first key changed, so the ancestors still
  // need refreshing.
  updateUp(p, depth);
}

// Lowers the tree while the root has a single child, by moving the child's entries into the root's
// block. The root's block number stays the same. Callers run it after removeAt, which does not
// shorten the tree this way itself.
void IndexTree::collapseRoot() {
  bool collapsed = false;
  while (h_.levels > 1 && node(h_.root).entries.size() == 1) {
    // The only child moves up into the root's block.
    uint32_t child = node(h_.root).entries[0].block;
    std::vector<TreeEntry> up = node(child).entries;
    release(child);
    Node& r = node(h_.root);
    r.entries = std::move(up);
    r.dirty = true;
    --h_.levels;
    // The root's one entry disappears, while the child's entries only change block and stay
    // counted.
    --h_.numRecords;
    headerDirty_ = true;
    collapsed = true;
  }
  // Down to a single block again: every other block is free, and the file shrinks to it.
  if (collapsed && h_.levels == 1 && h_.root == 1 && h_.fileBlocks > 1) {
    // Cached nodes of the other blocks must go, or finish would write them back behind the new end
    // of the file. The free list is cleared below for the same reason: it names blocks that are
    // cut off.
    for (auto it = nodes_.begin(); it != nodes_.end();)
      it = it->first == 1 ? std::next(it) : nodes_.erase(it);
    Node& r = node(1);
    r.next = r.prev = 0;
    r.dirty = true;
    h_.fileBlocks = 1;
    h_.firstBlock = h_.lastBlock = 1;
    h_.firstFree = 0;
    shrink_ = true;
  }
}

// Takes the head of the free list, or else extends the file by one block number. Links are 16 bits
// wide, so 0xFFFF blocks is the limit. The block comes back empty and in no chain, so the caller
// has to follow with linkAfter.
uint32_t IndexTree::alloc() {
  uint32_t b;
  if (h_.firstFree) {
    b = h_.firstFree;
    uint16_t next = node(b).next;
    h_.firstFree = next;
  } else {
    if (h_.fileBlocks >= 0xFFFF) corrupt(Msg::PxIndexFull);
    b = ++h_.fileBlocks;
  }
  raw_.erase(b);
  nodes_[b] = Node{};
  nodes_[b].dirty = true;
  headerDirty_ = true;
  return b;
}

// Puts a block at the head of the free list, which runs through the next links. unlink has to come
// first, since it needs the chain links that are overwritten here. The next alloc gets this same
// block back.
void IndexTree::release(uint32_t b) {
  unlink(b);
  Node& n = node(b);
  n.entries.clear();
  n.next = uint16_t(h_.firstFree);
  n.prev = 0;
  n.dirty = true;
  h_.firstFree = b;
  headerDirty_ = true;
}

// Puts b behind the block "after", or in front of the whole chain when that is 0. b takes over the
// old successor before the predecessor is pointed at b, otherwise the rest of the chain would be
// lost.
void IndexTree::linkAfter(uint32_t b, uint32_t after) {
  Node& m = node(b);
  m.prev = uint16_t(after);
  m.next = uint16_t(after ? node(after).next : h_.firstBlock);
  if (after) {
    node(after).next = uint16_t(b);
    node(after).dirty = true;
  } else {
    h_.firstBlock = b;
  }
  uint16_t next = node(b).next;
  if (next) {
    node(next).prev = uint16_t(b);
    node(next).dirty = true;
  } else {
    h_.lastBlock = b;
  }
  node(b).dirty = true;
}

// Joins the two neighbours, or moves firstBlock or lastBlock when b is at an end. b keeps its own
// old links, which release then replaces.
void IndexTree::unlink(uint32_t b) {
  uint16_t prev = node(b).prev, next = node(b).next;
  if (prev) {
    node(prev).next = next;
    node(prev).dirty = true;
  } else {
    h_.firstBlock = next;
  }
  if (next) {
    node(next).prev = prev;
    node(next).dirty = true;
  } else {
    h_.lastBlock = prev;
  }
}

// Adjusts a data block's entry after records came or went. oldFirst finds the entry, because the
// tree still files the block under its former first key, and newFirst replaces it. A count that
// reaches 0 removes the entry, and one that would go below 0 means index and data disagree.
void IndexTree::blockChanged(uint32_t b, std::string_view oldFirst, std::string_view newFirst,
                             int32_t delta) {
  Path p = pathTo(b, oldFirst);
  Node& leaf = node(p.back().node);
  TreeEntry& e = leaf.entries[p.back().idx];
  int64_t c = int64_t(e.count) + delta;
  if (c < 0) corrupt(Msg::PxIndexCountsFewer);
  if (c == 0) {
    removeAt(p, p.size() - 1, p.back().idx);
    collapseRoot();
    return;
  }
  e.key.assign(newFirst.data(), newFirst.size());
  e.count = uint32_t(c);
  leaf.dirty = true;
  updateUp(p, p.size() - 1);
}

// Adds an entry for a new data block right behind the block "after", or at the very front when
// that is 0. afterFirst must be the key the tree holds for that block now, so a changed first key
// has to be reported through blockChanged beforehand.
void IndexTree::blockAdded(uint32_t after, std::string_view afterFirst, uint32_t b,
                           std::string_view first, uint32_t count) {
  TreeEntry e{std::string(first), b, count};
  if (empty()) {
    // An empty index may have no block at all or an old root without entries. Only the first case
    // needs an allocation.
    if (h_.fileBlocks == 0) {
      uint32_t r = alloc();
      linkAfter(r, 0);
      h_.root = r;
    }
    Node& r = node(h_.root);
    r.entries = {e};
    r.dirty = true;
    h_.levels = 1;
    h_.numRecords = 1;
    headerDirty_ = true;
    return;
  }
  Path p;
  size_t pos;
  if (after) {
    p = pathTo(after, afterFirst);
    pos = p.back().idx + 1;
  } else {
    // In front of everything: down the left edge.
    uint32_t n = h_.root;
    for (uint32_t d = 0; d < h_.levels; ++d) {
      // Index 0 at each level is the leftmost path, which insertAt needs to refresh the ancestors
      // or to split upwards.
      p.push_back({n, 0});
      n = node(n).entries[0].block;
    }
    pos = 0;
  }
  insertAt(p, p.size() - 1, pos, std::move(e));
}

void IndexTree::blockRemoved(uint32_t b, std::string_view oldFirst) {
  Path p = pathTo(b, oldFirst);
  removeAt(p, p.size() - 1, p.back().idx);
  collapseRoot();
}

// Writes the changed nodes, then cuts the file if the tree collapsed, then updates the header.
// "changes" is the number to add to the change counter; with 0 and no header change the header is
// left untouched.
void IndexTree::finish(uint32_t changes) {
  for (auto& [b, n] : nodes_) {
    if (!n.dirty) continue;
    std::string blk(h_.blockSize, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&blk[0]);
    put16(p, n.next);
    put16(p + 2, n.prev);
    // The block header stores the offset of the last entry: 5 entries of 10 bytes give 40, and an
    // empty node gives -10, which readBlockHead turns back into a count of 0.
    put16(p + 4, uint16_t(int16_t((int32_t(n.entries.size()) - 1) * int32_t(h_.recordSize))));
    for (size_t i = 0; i < n.entries.size(); ++i) {
      uint8_t* e = p + 6 + i * h_.recordSize;
      std::memcpy(e, n.entries[i].key.data(), keyLen_);
      putU16S(e + keyLen_, n.entries[i].block);
      putU16S(e + keyLen_ + 2, n.entries[i].count & 0xFFFF);
      putU16S(e + keyLen_ + 4, n.entries[i].count >> 16);
    }
    f_.write(h_.blockOffset(b), blk.data(), blk.size());
    n.dirty = false;
    ++written_;
  }
  if (shrink_) {
    // Uses the present block count, so blocks allocated after the collapse are kept.
    f_.truncate(h_.blockOffset(h_.fileBlocks + 1));
    shrink_ = false;
  }
  if (!headerDirty_ && !changes) return;
  // The header is read back and patched, so that fields not kept in h_ survive.
  std::string head = f_.readString(0, 0x58);
  uint8_t* h = reinterpret_cast<uint8_t*>(&head[0]);
  put32(h + 0x06, h_.numRecords);
  put16(h + 0x0A, uint16_t(h_.fileBlocks));
  put16(h + 0x0C, uint16_t(h_.fileBlocks));
  put16(h + 0x0E, uint16_t(h_.firstBlock));
  put16(h + 0x10, uint16_t(h_.lastBlock));
  put16(h + 0x1E, uint16_t(h_.root ? h_.root : 1));
  h[0x20] = uint8_t(h_.levels);
  put16(h + 0x3A, uint16_t(h_.fileBlocks));
  put16(h + 0x4D, uint16_t(h_.firstFree));
  h[0x2C] = uint8_t(h[0x2C] + changes);  // moves with every change, as Paradox checks
  f_.write(0, head.data(), head.size());
  headerDirty_ = false;
}

// Writes a whole new tree from the lowest level's entries, which must come in key order. With a
// capacity of 100, 250 entries make blocks of 100, 100 and 50 and a root of 3 entries: 2 levels, 4
// blocks and 253 entries in the header. It writes straight to the file and uses no cached nodes.
void IndexTree::rebuild(PageStore& file, const std::vector<TreeEntry>& leaf, uint32_t changes) {
  PxHeader h = readPxHeader(file);
  if (!h.isIndex()) throw CorruptFile(Msg::PxNotIndexTree, file.name(), {});
  uint32_t keyLen = h.recordSize - 6, cap = h.capacity();
  // Levels are built bottom-up, packed; the root goes to block 1 and the others follow in
  // the order they were built (block k of the build is block k + 1 of the file).
  std::vector<std::vector<TreeEntry>> built;
  std::vector<TreeEntry> level = leaf;
  uint32_t levels = 0, entries = 0;
  while (true) {
    ++levels;
    // This happens only when leaf is empty, and produces one empty root block with a level count
    // of 1.
    if (level.empty()) {
      built.emplace_back();
      break;
    }
    std::vector<TreeEntry> up;
    for (size_t i = 0; i < level.size(); i += cap) {
      size_t to = std::min(level.size(), i + cap);
      built.emplace_back(level.begin() + long(i), level.begin() + long(to));
      entries += uint32_t(to - i);
      // The block number here is the build number, counted from 1. It is translated to a file
      // block later, when the number of blocks is known.
      TreeEntry s{level[i].key, uint32_t(built.size()), 0};
      for (size_t j = i; j < to; ++j) s.count += level[j].count;
      up.push_back(std::move(s));
    }
    // A level that fits into one block is the root.
    if (up.size() == 1) break;
    level = std::move(up);
  }
  uint32_t m = uint32_t(built.size());
  if (m > 0xFFFF) throw DbError(Msg::PxIndexTooBig, {file.name()});
  // With 4 built blocks, build number 4, the root, becomes block 1, and numbers 1, 2 and 3 become
  // blocks 2, 3 and 4.
  auto place = [&](uint32_t k) { return k == m ? 1u : k + 1; };  // build number -> block
  // The number of blocks in the lowest level, at least 1: 250 entries at 100 per block give 349 /
  // 100 = 3. Entries in these blocks name data blocks and must not be renumbered.
  uint32_t lowest = uint32_t(std::max<size_t>((leaf.size() + cap - 1) / cap, 1));
  std::vector<std::vector<TreeEntry>> blocks(m);
  for (uint32_t k = 1; k <= m; ++k) {
    std::vector<TreeEntry>& b = blocks[place(k) - 1];
    b = std::move(built[k - 1]);
    if (k > lowest)  // entries above the lowest level name built blocks
      for (TreeEntry& e : b) e.block = place(e.block);
  }
  for (uint32_t i = 0; i < m; ++i) {
    std::string blk(h.blockSize, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&blk[0]);
    // The chain runs through the blocks in file order.
    put16(p, i + 1 < m ? uint16_t(i + 2) : 0);
    put16(p + 2, uint16_t(i));
    put16(p + 4, uint16_t(int16_t((int32_t(blocks[i].size()) - 1) * int32_t(h.recordSize))));
    for (size_t k = 0; k < blocks[i].size(); ++k) {
      uint8_t* e = p + 6 + k * h.recordSize;
      std::memcpy(e, blocks[i][k].key.data(), keyLen);
      putU16S(e + keyLen, blocks[i][k].block);
      putU16S(e + keyLen + 2, blocks[i][k].count & 0xFFFF);
      putU16S(e + keyLen + 4, blocks[i][k].count >> 16);
    }
    file.write(h.blockOffset(i + 1), blk.data(), blk.size());
  }
  std::string head = file.readString(0, 0x58);
  uint8_t* hp = reinterpret_cast<uint8_t*>(&head[0]);
  put32(hp + 0x06, entries);
  put16(hp + 0x0A, uint16_t(m));
  put16(hp + 0x0C, uint16_t(m));
  put16(hp + 0x0E, 1);
  put16(hp + 0x10, uint16_t(m));
  put16(hp + 0x1E, 1);
  hp[0x20] = uint8_t(levels);
  put16(hp + 0x3A, uint16_t(m));
  put16(hp + 0x4D, 0);
  hp[0x2C] = uint8_t(hp[0x2C] + changes);
  file.write(0, head.data(), head.size());
  // Drops blocks left over from a larger former tree.
  file.truncate(h.blockOffset(m + 1));
}

// Compares the tree with the entries the data blocks call for, in key order, and returns an empty
// string when they agree. Otherwise it describes the first difference found. A DbError raised
// while reading is turned into text as well.
std::string IndexTree::check(const std::vector<TreeEntry>& expected) const {
  try {
    if (h_.fileBlocks == 0 || h_.levels == 0) {
      if (!expected.empty()) return "the index is empty but the file holds records";
      return h_.numRecords == 0 ? "" : "an empty index counts entries";
    }
    std::vector<TreeEntry> leaf;
    uint32_t total = 0;
    std::set<uint32_t> seen;
    std::string bad;
    std::function<void(uint32_t, uint32_t)> walk = [&](uint32_t b, uint32_t depth) {
      if (!bad.empty()) return;
      if (!seen.insert(b).second) {
        bad = "block " + std::to_string(b) + " is reached twice";
        return;
      }
      const Node& n = node(b);
      total += uint32_t(n.entries.size());
      // Only the root may have no entries, as removeAt frees other nodes once they are empty.
      if (n.entries.empty() && !(b == h_.root && depth == 0)) {
        bad = "index block " + std::to_string(b) + " is empty";
        return;
      }
      for (size_t i = 0; i < n.entries.size(); ++i) {
        const TreeEntry& e = n.entries[i];
        // Equal neighbours are refused too, since first keys must be unique.
        if (i && order_.compare(n.entries[i - 1].key, e.key) >= 0) {
          bad = "keys out of order in index block " + std::to_string(b);
          return;
        }
        if (depth + 1 == h_.levels) {
          leaf.push_back(e);
          continue;
        }
        // The parent's entry is checked before the descent, so a wrong summary is reported where
        // it is held.
        TreeEntry s = summary(e.block);
        if (s.key != e.key || s.count != e.count) {
          bad = "the entry for index block " + std::to_string(e.block) +
                " disagrees with that block's first key or count";
          return;
        }
        walk(e.block, depth + 1);
      }
    };
    walk(h_.root, 0);
    if (!bad.empty()) return bad;
    if (total != h_.numRecords)
      return "the header counts " + std::to_string(h_.numRecords) + " entries, the tree " +
             std::to_string(total);
    if (leaf.size() != expected.size())
      return "the index has " + std::to_string(leaf.size()) + " entries for " +
             std::to_string(expected.size()) + " blocks";
    for (size_t i = 0; i < leaf.size(); ++i)
      if (!(leaf[i] == expected[i]))
        return "entry " + std::to_string(i + 1) + " (block " + std::to_string(leaf[i].block) +
               ") disagrees with data block " + std::to_string(expected[i].block);
    return {};
  } catch (const DbError& e) {
    return e.what();
  }
}

// ------------------------------------------------------------------ KeyedFile

KeyedFile::KeyedFile(PageStore& file, IndexTree& tree, KeyOrder order)
    : f_(file), tree_(tree), order_(std::move(order)) {
  h_ = readPxHeader(f_);
  if (h_.isIndex()) throw CorruptFile(Msg::PxIndexNotKeyed, f_.name(), {});
  // The key is the first keyLen_ bytes of a record, and index records must be exactly that key
  // plus 6 bytes.
  keyLen_ = order_.length;
  if (keyLen_ == 0 || keyLen_ > h_.recordSize || keyLen_ + 6 != tree_.header().recordSize)
    throw CorruptFile(Msg::PxKeyMismatch, f_.name(), {});
}

// Finds the block through the index, then the first record whose key is not below the wanted one.
// If found is false, pos is where the record would be inserted, which may be one past the last. A
// block of 0 means that the index is empty.
KeyedFile::Loc KeyedFile::locate(std::string_view key) const {
  Loc l{};
  l.block = tree_.findBlock(key);
  if (!l.block) return l;
  l.head = readBlockHead(f_, h_, l.block);
  l.recs = readBlockRecords(f_, h_, l.block, l.head);
  size_t lo = 0, hi = l.head.count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (order_.compare(std::string_view(l.recs).substr(mid * h_.recordSize, keyLen_), key) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  l.pos = lo;
  l.found = lo < l.head.count &&
            order_.compare(std::string_view(l.recs).substr(lo * h_.recordSize, keyLen_), key) == 0;
  return l;
}

// Writes a whole block, with the rest zeroed. The links come from bh but the count from the length
// of recs, so bh.count may be out of date. The caller must make sure that recs fits.
void KeyedFile::writeBlock(uint32_t b, const BlockHead& bh, const std::string& recs) {
  std::string blk(h_.blockSize, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&blk[0]);
  uint32_t n = uint32_t(recs.size() / h_.recordSize);
  put16(p, bh.next);
  put16(p + 2, bh.prev);
  put16(p + 4, uint16_t(int16_t((int32_t(n) - 1) * int32_t(h_.recordSize))));
  std::memcpy(p + 6, recs.data(), recs.size());
  f_.write(h_.blockOffset(b), blk.data(), blk.size());
  dirty_ = true;
  touched_.insert(b);
}

// Rewrites only the first 4 bytes of a block, so its count and records stay. Callers also write a
// full block in the same operation, and that marks the header as changed.
void KeyedFile::writeLinks(uint32_t b, uint16_t next, uint16_t prev) {
  uint8_t x[4];
  put16(x, next);
  put16(x + 2, prev);
  f_.write(h_.blockOffset(b), x, 4);
}

// A block from the free list still has its old contents and links in the file until the caller
// writes it.
uint32_t KeyedFile::alloc() {
  uint32_t b;
  if (h_.firstFree) {
    b = h_.firstFree;
    h_.firstFree = readBlockHead(f_, h_, b).next;
  } else {
    if (h_.fileBlocks >= 0xFFFF) throw DbError(Msg::PxFileFull, {f_.name()});
    b = ++h_.fileBlocks;
  }
  dirty_ = true;
  return b;
}

// The chain must already bypass b, because its next link now leads to the former head of the free
// list.
void KeyedFile::release(uint32_t b) {
  BlockHead bh;
  bh.next = uint16_t(h_.firstFree);
  writeBlock(b, bh, std::string());
  h_.firstFree = b;
}

// Inserts a record whose key must be new. The guard, if set, sees the record with its neighbours
// in key order, null where there is none, and runs before any block is written, so an exception
// from it leaves the blocks in the file as they were.
void KeyedFile::insert(std::string_view rec) {
  if (rec.size() != h_.recordSize) throw DbError(Msg::PxRecordSize, {f_.name()});
  std::string key(rec.substr(0, keyLen_));
  const uint8_t* r = reinterpret_cast<const uint8_t*>(rec.data());
  if (tree_.empty()) {
    uint32_t b;
    BlockHead bh;
    if (h_.firstBlock == 0) {
      b = alloc();
      h_.firstBlock = h_.lastBlock = b;
    } else {
      // remove leaves the last block in place but empty, and that block is used again here. If it
      // holds records although the index is empty, the two files do not belong together.
      b = h_.firstBlock;
      bh = readBlockHead(f_, h_, b);
      if (bh.count) throw CorruptFile(Msg::PxUnlistedRecords, f_.name(), {});
    }
    if (guard_) guard_(nullptr, r, nullptr);
    writeBlock(b, bh, std::string(rec));
    tree_.blockAdded(0, {}, b, key, 1);
    ++h_.numRecords;
    return;
  }
  Loc l = locate(key);
  if (l.found) throw DbError(Msg::PxKeyExists, {f_.name()});
  uint32_t rs = h_.recordSize, count = l.head.count;
  if (guard_) {
    std::string prev, next;
    // At the edge of a block the neighbour is the last record of the previous block or the first
    // of the next one.
    if (l.pos > 0) {
      prev = l.recs.substr((l.pos - 1) * rs, rs);
    } else if (l.head.prev) {
      BlockHead ph = readBlockHead(f_, h_, l.head.prev);
      if (ph.count) prev = f_.readString(h_.blockOffset(l.head.prev) + 6 + (ph.count - 1) * rs, rs);
    }
    if (l.pos < count) {
      next = l.recs.substr(l.pos * rs, rs);
    } else if (l.head.next) {
      BlockHead nh = readBlockHead(f_, h_, l.head.next);
      if (nh.count) next = f_.readString(h_.blockOffset(l.head.next) + 6, rs);
    }
    guard_(prev.empty() ? nullptr : reinterpret_cast<const uint8_t*>(prev.data()), r,
           next.empty() ? nullptr : reinterpret_cast<const uint8_t*>(next.data()));
  }
  // Taken before the insertion, because the tree still knows the block by this key.
  std::string oldFirst = firstKey(l.recs);
  std::string recs = l.recs;
  recs.insert(l.pos * rs, rec);
  ++h_.numRecords;
  if (count < h_.capacity()) {
    writeBlock(l.block, l.head, recs);
    tree_.blockChanged(l.block, oldFirst, firstKey(recs), 1);
    return;
  }
  uint32_t total = count + 1;
  // A record appended behind the last one leaves the full block as it is and starts a new one.
  // Elsewhere the block is halved: 10 records plus the new one make 11, so 5 stay and 6 move.
  uint32_t keep = (l.pos == count && l.head.next == 0) ? count : total / 2;
  uint32_t nb = alloc();
  BlockHead nh;
  nh.next = l.head.next;
  nh.prev = uint16_t(l.block);
  std::string tail = recs.substr(size_t(keep) * rs), head = recs.substr(0, size_t(keep) * rs);
  writeBlock(nb, nh, tail);  // filled before it is linked
  BlockHead bh = l.head;
  bh.next = uint16_t(nb);
  writeBlock(l.block, bh, head);
  // The old successor must now point back to the new block, or readChain would reject the chain.
  if (nh.next) {
    BlockHead after = readBlockHead(f_, h_, nh.next);
    writeLinks(nh.next, after.next, uint16_t(nb));
  }
  if (h_.lastBlock == l.block) h_.lastBlock = nb;
  // The old block is reported first, so that blockAdded can find it under its present first key.
  // In the halving example the count goes from 10 to 5 and the new block brings 6, one more in
  // total.
  tree_.blockChanged(l.block, oldFirst, firstKey(head), int32_t(keep) - int32_t(count));
  tree_.blockAdded(l.block, firstKey(head), nb, firstKey(tail), total - keep);
}

// Removes the record with this key. As long as the block keeps other records only that block and
// its index entry change; an emptied block is kept, refilled or freed depending on its neighbours.
void KeyedFile::remove(std::string_view key) {
  Loc l = locate(key);
  if (!l.found) throw CorruptFile(Msg::PxNoRecordRemoved, f_.name(), {});
  uint32_t rs = h_.recordSize;
  std::string oldFirst = firstKey(l.recs);
  std::string recs = l.recs;
  recs.erase(l.pos * rs, rs);
  --h_.numRecords;
  if (!recs.empty()) {
    writeBlock(l.block, l.head, recs);
    tree_.blockChanged(l.block, oldFirst, firstKey(recs), -1);
    return;
  }
  if (l.head.prev == 0 && l.head.next == 0) {  // the last block left stays, empty
    writeBlock(l.block, l.head, recs);
    tree_.blockRemoved(l.block, oldFirst);
    return;
  }
  if (l.head.prev == 0) {
    // The first block is never freed: it takes over its successor's records.
    uint32_t nb = l.head.next;
    BlockHead nh = readBlockHead(f_, h_, nb);
    std::string nrecs = readBlockRecords(f_, h_, nb, nh);
    // An empty successor would have no first key under which to find its index entry.
    if (nrecs.empty()) throw CorruptFile(Msg::PxEmptyBlockInChain, f_.name(), {});
    BlockHead bh;
    bh.next = nh.next;
    writeBlock(l.block, bh, nrecs);
    if (nh.next) {
      BlockHead after = readBlockHead(f_, h_, nh.next);
      writeLinks(nh.next, after.next, uint16_t(l.block));
    }
    if (h_.lastBlock == nb) h_.lastBlock = l.block;
    release(nb);
    // The successor's entry goes first, while it alone has this first key. The first block is then
    // renamed to that key, and its count of 1 grows by nh.count - 1 to nh.count.
    tree_.blockRemoved(nb, firstKey(nrecs));
    tree_.blockChanged(l.block, oldFirst, firstKey(nrecs), int32_t(nh.count) - 1);
    return;
  }
  // The block has a predecessor, so the neighbours are joined around it before it is freed.
  BlockHead ph = readBlockHead(f_, h_, l.head.prev);
  writeLinks(l.head.prev, l.head.next, ph.prev);
  if (l.head.next) {
    BlockHead after = readBlockHead(f_, h_, l.head.next);
    writeLinks(l.head.next, after.next, l.head.prev);
  }
  if (h_.lastBlock == l.block) h_.lastBlock = l.head.prev;
  release(l.block);
  tree_.blockRemoved(l.block, oldFirst);
}

// Replaces the record that has the same key. Order, counts and index entries do not change, so the
// bytes are written in place and the tree is not told.
void KeyedFile::overwrite(std::string_view rec) {
  if (rec.size() != h_.recordSize) throw DbError(Msg::PxRecordSize, {f_.name()});
  Loc l = locate(rec.substr(0, keyLen_));
  if (!l.found) throw CorruptFile(Msg::PxNoRecordRewritten, f_.name(), {});
  f_.write(h_.blockOffset(l.block) + 6 + l.pos * h_.recordSize, rec.data(), rec.size());
  dirty_ = true;
}

// Does the same for a batch in ascending key order and keeps the located block from one record to
// the next, which saves a descent and a read for each record in the same block. Records are
// written one by one, so those before a missing key have been written when the exception comes.
void KeyedFile::overwriteSorted(const std::vector<std::string_view>& recs) {
  const uint32_t rs = h_.recordSize;
  Loc l{};
  bool have = false;
  for (std::string_view rec : recs) {
    if (rec.size() != rs) throw DbError(Msg::PxRecordSize, {f_.name()});
    std::string_view key = rec.substr(0, keyLen_);
    // Keys come in order: while this one is not past the located block's last record, it can
    // only be in that block.
    size_t lo = 0, hi = 0;
    if (have && l.head.count &&
        order_.compare(key, std::string_view(l.recs).substr((l.head.count - 1) * size_t(rs), keyLen_)) <= 0) {
      // The search goes on from the last match, as an ascending key cannot lie before it.
      lo = l.pos;
      hi = l.head.count;
    } else {
      l = locate(key);
      have = true;
      if (!l.found) throw CorruptFile(Msg::PxNoRecordRewritten, f_.name(), {});
      // locate has already found the exact position, so the search below has nothing to do.
      lo = hi = l.pos;
    }
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (order_.compare(std::string_view(l.recs).substr(mid * rs, keyLen_), key) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo >= l.head.count || order_.compare(std::string_view(l.recs).substr(lo * rs, keyLen_), key) != 0)
      throw CorruptFile(Msg::PxNoRecordRewritten, f_.name(), {});
    l.pos = lo;
    std::memcpy(&l.recs[lo * rs], rec.data(), rs);
    f_.write(h_.blockOffset(l.block) + 6 + lo * rs, rec.data(), rs);
    dirty_ = true;
  }
}

std::string KeyedFile::find(std::string_view key) const {
  Loc l = locate(key);
  return l.found ? l.recs.substr(l.pos * h_.recordSize, h_.recordSize) : std::string();
}

// Returns up to limit records that begin with key, in order, and may run over several blocks. The
// strict search starts at a block whose first key lies before the prefix, if there is one, because
// the matches may begin in the middle of it.
std::vector<std::string> KeyedFile::scanPrefix(std::string_view key, size_t limit) const {
  std::vector<std::string> out;
  uint32_t b = tree_.findBlock(key, true);
  uint32_t n = uint32_t(key.size()), steps = 0;
  while (b && out.size() < limit) {
    // A chain cannot have more steps than the file has blocks, so a loop ends here.
    if (++steps > h_.fileBlocks) throw CorruptFile(Msg::PxChainLoops, f_.name(), {});
    BlockHead bh = readBlockHead(f_, h_, b);
    std::string recs = readBlockRecords(f_, h_, b, bh);
    for (uint32_t i = 0; i < bh.count; ++i) {
      const uint8_t* r = reinterpret_cast<const uint8_t*>(recs.data()) + size_t(i) * h_.recordSize;
      int c = order_.compare(r, reinterpret_cast<const uint8_t*>(key.data()), n);
      if (c < 0) continue;
      // Records are in key order, so nothing after the first larger key can match.
      if (c > 0) return out;
      out.emplace_back(reinterpret_cast<const char*>(r), h_.recordSize);
      if (out.size() >= limit) return out;
    }
    b = bh.next;
  }
  return out;
}

// The blocks are already written, so only the header is left. A counter of 0 or more goes into
// byte 0x2E, cut to 8 bits, and forces the write even if nothing changed; a negative one leaves
// that byte alone.
void KeyedFile::finish(int counter) {
  if (!dirty_ && counter < 0) return;
  std::string head = f_.readString(0, 0x58);
  uint8_t* h = reinterpret_cast<uint8_t*>(&head[0]);
  put32(h + 0x06, h_.numRecords);
  put16(h + 0x0A, uint16_t(h_.fileBlocks));
  put16(h + 0x0C, uint16_t(h_.fileBlocks));
  put16(h + 0x0E, uint16_t(h_.firstBlock));
  put16(h + 0x10, uint16_t(h_.lastBlock));
  put16(h + 0x3A, uint16_t(h_.fileBlocks));
  put16(h + 0x4D, uint16_t(h_.firstFree));
  if (counter >= 0) h[0x2E] = uint8_t(counter);
  f_.write(0, head.data(), head.size());
  dirty_ = false;
}

}  // namespace dbe::px
