// dBASE IV/5/7 multiple index (.MDX): up to 47 tags, nodes of one block each.
#include <cstring>
#include <ctime>

#include "dbengine/dbase/index/BTree.h"
#include "dbengine/dbase/index/Formats.h"

namespace dbe::xidx {

namespace {

// Reads and writes the tags of one multiple-index file as B-trees whose nodes each fill one block.
// MdxFile checks the file header and the tag table, then builds an MdxTag from each tag's own
// header page. The base class works on the tree through the overrides here: load and store turn a
// block into a Node and back, allocate and release keep the free list in the file header, and
// setRoot and changed update the tag header. Page numbers count 512-byte units whatever the block
// size, so a 1024-byte block takes up two of them.
constexpr size_t kPage = 512;


class MdxTag : public BTreeTag {
 public:
  // Turns the header's page number into a byte offset once, so header page 4 is kept as 2048 and
  // the methods below add field offsets to it.
  MdxTag(PageStore& s, const std::string& file, uint64_t headerPage, uint32_t blockSize, uint32_t factor)
      : BTreeTag(IndexFormat::Mdx), s_(s), file_(file), header_(headerPage * kPage), block_(blockSize), factor_(factor) {}
  TagInfo& mutableInfo() { return info_; }
  // Bytes per entry (record or child number, key, padding) and the most keys a block may hold;
  // MdxFile sets both before the tag is used.
  uint32_t item = 0, maxKeys = 0;

  // Dates are stored as doubles and must be compared by value, since their bytes do not sort in
  // date order. They are copied out because key bytes need not be aligned, and a key shorter than
  // 8 bytes counts as 0.
  int compareKeys(std::string_view a, std::string_view b) const override {
    if (info_.keyType == 'N') return compareMdxBcd(a, b);
    if (info_.keyType == 'D') {
      double x = 0, y = 0;
      if (a.size() >= 8) std::memcpy(&x, a.data(), 8);
      if (b.size() >= 8) std::memcpy(&y, b.data(), 8);
      return x < y ? -1 : x > y;
    }
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0;
  }

 protected:
  // A block holds the key count at 0, entries from byte 8 and one more number straight after the
  // last entry. That number decides the kind of node: 0 means a leaf, whose entries carry record
  // numbers, and otherwise it is the last child and the entries carry children.
  Node load(uint64_t page) const override {
    const size_t L = info_.keyLength;
    if (page == 0 || page * kPage + block_ > s_.size())
      throw CorruptFile(Msg::MdxPageOutside, file_, {std::to_string(page)});
    std::string buf = s_.readString(page * kPage, block_);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(buf.data());
    uint32_t n = r32(b);
    // Must come before the entries are read, since a damaged count would lead past the buffer.
    // With 16-byte entries in a 1024-byte block, 63 keys pass (8 + 1008 + 4 = 1020) and 64 do not.
    if (8 + size_t(n) * item + 4 > block_) throw CorruptFile(Msg::MdxPageTooManyKeys, file_, {std::to_string(page)});
    Node nd;
    nd.page = page;
    uint32_t right = r32(b + 8 + n * item);
    nd.leaf = right == 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = b + 8 + i * item;
      Item it;
      if (nd.leaf) it.rec = r32(e);
      else it.child = r32(e);
      it.key.assign(reinterpret_cast<const char*>(e + 4), L);
      nd.items.push_back(std::move(it));
    }
    // An interior node has one child more than it has keys, so the last item has no key of its own
    // and is marked as not known.
    if (!nd.leaf) {
      Item last;
      last.child = right;
      last.known = false;
      nd.items.push_back(std::move(last));
    }
    return nd;
  }

  // The 4 bytes after the last entry are counted for leaves too, because load looks there to tell
  // a leaf from an interior node.
  bool fits(const Node& n) const override {
    size_t keys = n.leaf ? n.items.size() : n.items.size() - 1;
    return keys <= maxKeys && 8 + keys * item + 4 <= block_;
  }

  // Writes the whole block from a zeroed buffer, so a leaf gets the 0 after its last entry that
  // marks it as one.
  void store(const Node& n, bool) override {
    const size_t L = info_.keyLength;
    std::string buf(block_, '\0');
    uint8_t* b = reinterpret_cast<uint8_t*>(buf.data());
    // bytes 4..7 (the node it was split from, in xbase64) are kept as they are
    s_.read(n.page * kPage + 4, b + 4, 4);
    size_t keys = n.leaf ? n.items.size() : n.items.size() - 1;
    w32(b, uint32_t(keys));
    for (size_t i = 0; i < keys; ++i) {
      uint8_t* e = b + 8 + i * item;
      w32(e, n.leaf ? n.items[i].rec : uint32_t(n.items[i].child));
      std::string k = n.items[i].key;
      // Entries have a fixed width, so a shorter key is filled up: blanks for character keys, zero
      // bytes for the others.
      k.resize(L, info_.keyType == 'C' ? ' ' : '\0');
      std::memcpy(e + 4, k.data(), L);
    }
    if (!n.leaf) w32(b + 8 + keys * item, uint32_t(n.items.back().child));
    s_.write(n.page * kPage, b, block_);
  }

  // Takes the head of the free list if it lies inside the file, else a page at the end. In a file
  // of 20 pages whose header says 18, the count is first raised to 20, page 20 is handed out and
  // the count becomes 20 plus the pages per block. A count above 2 * 20 + 16 = 56 is refused.
  uint64_t allocate() override {
    uint8_t h[8];
    s_.read(32, h, 8);
    uint32_t pages = r32(h), freeHead = r32(h + 4);
    std::string zero(block_, '\0');
    uint64_t page;
    if (freeHead != 0 && uint64_t(freeHead) * kPage + block_ <= s_.size()) {
      uint8_t nx[4];
      s_.read(uint64_t(freeHead) * kPage + 4, nx, 4);
      // Bytes 4..7 of a free block name the next free one, which now becomes the head.
      w32(h + 4, r32(nx));
      page = freeHead;
    } else {
      uint64_t end = (s_.size() + kPage - 1) / kPage;
      if (pages < end) pages = uint32_t(end);
      // a count far past the file's end is damage: a page there would make the file that large
      if (pages > 2 * end + 16) throw CorruptFile(Msg::MdxPageOutside, file_, {std::to_string(pages)});
      page = pages;
      w32(h, pages + factor_);
    }
    s_.write(32, h, 8);
    s_.write(page * kPage, zero.data(), block_);
    addPages(int(factor_));
    return page;
  }

  // Puts the block at the head of the free list: the old head goes into its bytes 4..7 and the
  // file header then points to it. The block is written first, so the header does not point to a
  // block without its link.
  void release(uint64_t page) override {
    uint8_t h[4];
    s_.read(36, h, 4);
    std::string b(block_, '\0');
    std::memcpy(b.data() + 4, h, 4);
    s_.write(page * kPage, b.data(), block_);
    w32(h, uint32_t(page));
    s_.write(36, h, 4);
    addPages(-int(factor_));
  }

  uint64_t pageBudget() const override { return s_.size() / kPage + 2; }

  uint64_t root() const override {
    uint8_t h[4];
    s_.read(header_, h, 4);
    return r32(h);
  }
  void setRoot(uint64_t page) override {
    uint8_t h[4];
    w32(h, uint32_t(page));
    s_.write(header_, h, 4);
  }

  // Brings the tag header in step with the tree: a one-byte serial that wraps from 255 to 0, the
  // first and last leaf, and the flag for an empty tag. It reads the root from the header, so
  // setRoot must have run before it.
  void changed() override {
    uint8_t serial;
    s_.read(header_ + 20, &serial, 1);
    ++serial;
    s_.write(header_ + 20, &serial, 1);
    // first and last leaf, and whether the tag has keys
    uint64_t first = root(), last = root();
    bool any = false;
    // The limit of 64 levels keeps a damaged tree whose children form a loop from hanging the
    // descent.
    for (int d = 0; d < 64; ++d) {
      Node n = load(first);
      if (n.leaf) {
        any = !n.items.empty();
        break;
      }
      first = n.items.front().child;
    }
    for (int d = 0; d < 64; ++d) {
      Node n = load(last);
      if (n.leaf) break;
      last = n.items.back().child;
    }
    uint8_t f[8];
    w32(f, uint32_t(first));
    w32(f + 4, uint32_t(last));
    s_.write(header_ + 248, f, 8);
    uint8_t has = any ? 1 : 0;
    s_.write(header_ + 246, &has, 1);
  }

 private:
  void addPages(int d) {
    uint8_t h[4];
    s_.read(header_ + 4, h, 4);
    w32(h, uint32_t(int64_t(r32(h)) + d));
    s_.write(header_ + 4, h, 4);
  }
  PageStore& s_;
  std::string file_;
  uint64_t header_;
  uint32_t block_, factor_;
};

class MdxFile : public IndexFile {
 public:
  MdxFile(PageStore& s, const std::string& name, const RecordLayout& layout) : IndexFile(IndexFormat::Mdx, s, name) {
    if (s.size() < 2048) throw CorruptFile(Msg::MdxTooShort, name, {});
    uint8_t h[2048];
    s.read(0, h, 2048);
    uint32_t factor = r16(h + 20), block = r16(h + 22);
    // The two size fields must agree, as a factor of 2 does with 1024 bytes; the upper limit
    // allows factors up to 64.
    if (factor == 0 || block != factor * kPage || block > 32768)
      throw CorruptFile(Msg::MdxBlockSize, name, {std::to_string(block)});
    production_ = h[24] == 1;
    uint32_t inUse = r16(h + 28);
    // A zero entry length stands for the usual 32 bytes.
    uint32_t entryLen = h[26] ? h[26] : 32;
    if (inUse > 47 || entryLen < 20) throw CorruptFile(Msg::MdxTagTable, name, {});
    for (uint32_t i = 0; i < inUse; ++i) {
      const uint8_t* e = h + 544 + i * entryLen;
      if (544 + (i + 1) * entryLen > 2048) break;
      uint32_t hp = r32(e);
      if (hp == 0 || uint64_t(hp) * kPage + 1024 > s.size()) throw CorruptFile(Msg::MdxTagHeaderOutside, name, {});
      auto t = std::make_unique<MdxTag>(s, name, hp, block, factor);
      TagInfo& ti = t->mutableInfo();
      std::string tn(reinterpret_cast<const char*>(e + 4), 11);
      size_t z = tn.find('\0');
      if (z != std::string::npos) tn.resize(z);
      while (!tn.empty() && tn.back() == ' ') tn.pop_back();
      ti.name = tn;
      uint8_t th[1024];
      s.read(uint64_t(hp) * kPage, th, 1024);
      ti.keyType = char(th[9]);
      ti.keyLength = uint16_t(r16(th + 12));
      t->maxKeys = r16(th + 14);
      t->item = r16(th + 18);
      ti.descending = th[8] & 0x08;
      ti.unique = (th[8] & 0x40) || th[23];
      auto text = [&](size_t off, size_t max) {
        std::string x(reinterpret_cast<const char*>(th + off), max);
        size_t zz = x.find('\0');
        if (zz != std::string::npos) x.resize(zz);
        return x;
      };
      ti.keyExpr = text(24, 220);
      // The FOR text counts only when the flag byte at 245 is set; otherwise the tag covers the
      // table without a condition.
      ti.forExpr = th[245] ? text(762, 220) : std::string();
      if (ti.keyType != 'C' && ti.keyType != 'N' && ti.keyType != 'D')
        throw CorruptFile(Msg::MdxTagKeyType, name, {tn});
      // An entry must have room for its 4-byte number and the key, and a block for at least one
      // entry; load and store rely on this when they copy keys.
      if (ti.keyLength == 0 || t->item < ti.keyLength + 4u || 8 + t->item > block)
        throw CorruptFile(Msg::IdxTagKeyLength, name, {tn});
      // A key limit that is zero or too large for the block is replaced by what fits: (1024 - 12)
      // / 16 gives 63.
      if (t->maxKeys == 0 || 8 + t->maxKeys * t->item + 4 > block) t->maxKeys = (block - 12) / t->item;
      attachExpressions(*t, layout);
      tags_.push_back(std::move(t));
    }
  }
  void touch() override {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so March 2024 is stored as 124 and 3.
    uint8_t d[3] = {uint8_t(tm.tm_year), uint8_t(tm.tm_mon + 1), uint8_t(tm.tm_mday)};
    store_.write(44, d, 3);
  }
  bool production() const override { return production_; }

 private:
  bool production_ = false;
};

}  // namespace

std::unique_ptr<IndexFile> openMdx(PageStore& s, const std::string& name, const RecordLayout& layout) {
  return std::make_unique<MdxFile>(s, name, layout);
}

}  // namespace dbe::xidx
