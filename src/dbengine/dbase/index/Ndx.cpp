// dBASE III .NDX: one key per file, 512-byte blocks, uncompressed entries.
#include <cstring>

#include "dbengine/dbase/index/BTree.h"
#include "dbengine/dbase/index/Formats.h"

namespace dbe::xidx {

namespace {

// Reads and writes a single-key index whose blocks are B-tree nodes of 512 bytes, with the file
// header in block 0. NdxFile checks that header and builds the one NdxTag from it. The base class
// then works on the tree through load, store, allocate and the root accessors, while scanLeaf
// hands a leaf's entries to a visitor without building a Node. Entries have the same shape in
// leaves and interior nodes: child number, record number, key.
constexpr size_t kBlock = 512;


class NdxTag : public BTreeTag {
 public:
  NdxTag(PageStore& s, const std::string& file) : BTreeTag(IndexFormat::Ndx), s_(s), file_(file) {}
  TagInfo& mutableInfo() { return info_; }
  // Entry size in bytes and the most keys per block, both set by NdxFile after checking them
  // against the block size.
  uint32_t item = 0, maxKeys = 0;
  bool numeric = false;

  // Numbers and dates are both stored as doubles, so `numeric` rather than the key type picks the
  // comparison. Other keys compare byte by byte.
  int compareKeys(std::string_view a, std::string_view b) const override {
    if (numeric) {
      double x = 0, y = 0;
      if (a.size() >= 8) std::memcpy(&x, a.data(), 8);
      if (b.size() >= 8) std::memcpy(&y, b.data(), 8);
      return x < y ? -1 : x > y;
    }
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0;
  }

 protected:
  // The child number of the first entry tells the kind of node: 0 means a leaf. An empty leaf fits
  // this rule too, because store leaves those bytes zero.
  Node load(uint64_t block) const override {
    const size_t L = info_.keyLength;
    if (block == 0 || (block + 1) * kBlock > s_.size())
      throw CorruptFile(Msg::NdxBlockOutside, file_, {std::to_string(block)});
    uint8_t b[kBlock];
    s_.read(block * kBlock, b, kBlock);
    uint32_t n = r32(b);
    if (4 + size_t(n) * item + 4 > kBlock) throw CorruptFile(Msg::NdxBlockTooManyKeys, file_, {std::to_string(block)});
    Node nd;
    nd.page = block;
    nd.leaf = r32(b + 4) == 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = b + 4 + i * item;
      Item it;
      it.child = r32(e);
      it.rec = r32(e + 4);
      it.key.assign(reinterpret_cast<const char*>(e + 8), L);
      nd.items.push_back(std::move(it));
    }
    if (!nd.leaf) {
      Item last;
      // The last child sits where the next entry would begin, and has neither a record nor a key
      // of its own.
      last.child = r32(b + 4 + n * item);
      last.known = false;
      nd.items.push_back(std::move(last));
      for (Item& it : nd.items) it.rec = 0;
    }
    return nd;
  }

  // Visits the entries where they lie if the store can show them in place, else from a copy.
  // NotLeaf comes back before a single entry is visited, so the caller can still descend; Stopped
  // means the visitor returned false.
  LeafScan scanLeaf(uint64_t block, KeyVisitor& v) const override {
    if (block == 0 || (block + 1) * kBlock > s_.size())
      throw CorruptFile(Msg::NdxBlockOutside, file_, {std::to_string(block)});
    uint8_t copy[kBlock];
    const uint8_t* b = s_.view(block * kBlock, kBlock);
    if (!b) {
      s_.read(block * kBlock, copy, kBlock);
      b = copy;
    }
    uint32_t n = r32(b);
    if (4 + size_t(n) * item + 4 > kBlock) {
      // Comes before the damage report, so that if the in-place read itself turns out bad, that
      // error is the one thrown.
      s_.check();
      throw CorruptFile(Msg::NdxBlockTooManyKeys, file_, {std::to_string(block)});
    }
    LeafScan r = r32(b + 4) != 0 ? LeafScan::NotLeaf : LeafScan::Finished;
    for (uint32_t i = 0; r == LeafScan::Finished && i < n; ++i) {
      const uint8_t* e = b + 4 + i * item;
      if (!v.entry(reinterpret_cast<const char*>(e + 8), r32(e + 4))) r = LeafScan::Stopped;
    }
    s_.check();  // what was read in place was the file's
    return r;
  }

  // Counts 4 bytes for the key count and 4 for the last child: with 20-byte entries, 25 keys need
  // 4 + 500 + 4 = 508 bytes and fit.
  bool fits(const Node& n) const override {
    size_t keys = n.leaf ? n.items.size() : n.items.size() - 1;
    return keys <= maxKeys && 4 + keys * item + 4 <= kBlock;
  }

  void store(const Node& n, bool) override {
    const size_t L = info_.keyLength;
    uint8_t b[kBlock] = {};
    size_t keys = n.leaf ? n.items.size() : n.items.size() - 1;
    w32(b, uint32_t(keys));
    for (size_t i = 0; i < keys; ++i) {
      uint8_t* e = b + 4 + i * item;
      // A leaf must write 0 here, since load takes a nonzero first child as the sign of an
      // interior node.
      w32(e, n.leaf ? 0 : uint32_t(n.items[i].child));
      w32(e + 4, n.leaf ? n.items[i].rec : 0);
      std::string k = n.items[i].key;
      k.resize(L, numeric ? '\0' : ' ');
      std::memcpy(e + 8, k.data(), L);
    }
    if (!n.leaf) w32(b + 4 + keys * item, uint32_t(n.items.back().child));
    s_.write(n.page * kBlock, b, kBlock);
  }

  // Hands out blocks at the end of the file only. A file of 4 blocks whose header says 3 yields
  // block 4 and a new count of 5; a count above 2 * 4 + 16 = 24 is refused.
  uint64_t allocate() override {
    uint8_t h[4];
    s_.read(4, h, 4);
    uint32_t total = r32(h);
    uint64_t end = (s_.size() + kBlock - 1) / kBlock;
    if (total < end) total = uint32_t(end);
    // A count far past the file's end is damage: a block there would make the file that large.
    if (total > 2 * end + 16) throw CorruptFile(Msg::NdxBlockOutside, file_, {std::to_string(total)});
    uint8_t zero[kBlock] = {};
    // The block is written before the count that covers it, so a failed write leaves the header as
    // it was.
    s_.write(uint64_t(total) * kBlock, zero, kBlock);
    w32(h, total + 1);
    s_.write(4, h, 4);
    return total;
  }
  void release(uint64_t) override {}  // the format has no free list: the block stays unused

  uint64_t pageBudget() const override { return s_.size() / kBlock + 2; }

  uint64_t root() const override {
    uint8_t h[4];
    s_.read(0, h, 4);
    return r32(h);
  }
  void setRoot(uint64_t block) override {
    uint8_t h[4];
    w32(h, uint32_t(block));
    s_.write(0, h, 4);
  }

 private:
  PageStore& s_;
  std::string file_;
};

class NdxFile : public IndexFile {
 public:
  NdxFile(PageStore& s, const std::string& name, const RecordLayout& layout) : IndexFile(IndexFormat::Ndx, s, name) {
    if (s.size() < 2 * kBlock) throw CorruptFile(Msg::NdxTooShort, name, {});
    uint8_t h[kBlock];
    s.read(0, h, kBlock);
    auto t = std::make_unique<NdxTag>(s, name);
    TagInfo& ti = t->mutableInfo();
    // The format's tag has no name in the header as read here, so the file name serves:
    // "data/cust.ndx" gives "cust".
    std::string base = name;
    size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    ti.name = dot == std::string::npos ? base : base.substr(0, dot);
    ti.keyLength = uint16_t(r16(h + 12));
    t->maxKeys = r16(h + 14);
    t->numeric = r16(h + 16) != 0;
    t->item = r16(h + 18);
    ti.unique = h[23] != 0;
    std::string e(reinterpret_cast<const char*>(h + 24), kBlock - 24);
    size_t z = e.find('\0');
    if (z != std::string::npos) e.resize(z);
    ti.keyExpr = e;
    // The largest entry is 512 - 4 - 4 = 508 bytes, and 8 of those are the child and record
    // numbers, hence the key limit of 500. A numeric key must be exactly the 8 bytes of a double.
    if (ti.keyLength == 0 || ti.keyLength > 500 || t->item < ti.keyLength + 8u || t->item > 508 ||
        (t->numeric && ti.keyLength != 8))
      throw CorruptFile(Msg::NdxBadHeader, name, {std::to_string(ti.keyLength), std::to_string(t->item)});
    // A limit of zero or one beyond the block is replaced by what fits, for example 508 / 20 = 25.
    if (t->maxKeys == 0 || t->maxKeys > 508 / t->item) t->maxKeys = 508 / t->item;
    attachExpressions(*t, layout);
    // The header tells only numeric from character keys; whether a number is a date comes from the
    // key expression, so attachExpressions has to run first. Without an expression the type stays
    // 'N'.
    ti.keyType = 'C';
    if (t->numeric) {
      ti.keyType = 'N';
      if (const KeyExpr* k = t->keyExpression(); k && k->kind() == Value::Kind::Date) ti.keyType = 'D';
    }
    tags_.push_back(std::move(t));
  }
  void touch() override {
    uint8_t c;
    store_.read(20, &c, 1);
    // The counter keeps to seven bits and goes from 127 back to 0.
    c = uint8_t((c + 1) & 0x7F);
    store_.write(20, &c, 1);
  }
};

}  // namespace

std::unique_ptr<IndexFile> openNdx(PageStore& s, const std::string& name, const RecordLayout& layout) {
  return std::make_unique<NdxFile>(s, name, layout);
}

}  // namespace dbe::xidx
