// FoxPro / Visual FoxPro compound (.CDX) and compact (.IDX) index files.
#include <algorithm>
#include <cstring>

#include "dbengine/dbase/index/BTree.h"
#include "dbengine/dbase/index/Formats.h"

namespace dbe::xidx {

namespace {

constexpr size_t kPage = 512;
constexpr size_t kLeafHead = 24;

// Gives the number of bits needed to hold v: 0 gives 0, 10 gives 4 because 16 is the first power
// of two above it, and 240 gives 8. The test on b keeps the shift below the width of the word.
int bitsFor(uint64_t v) {
  int b = 0;
  while (b < 64 && (uint64_t(1) << b) <= v) ++b;
  return b;
}
// The file marks a missing sibling with 32 one bits, while kNoPage has 64, so a plain widening
// would look like a real page number. linkOf() is the way back.
uint64_t pageOf(uint32_t v) { return v == 0xFFFFFFFFu ? kNoPage : v; }
uint32_t linkOf(uint64_t p) { return p == kNoPage ? 0xFFFFFFFFu : uint32_t(p); }

// Codec for one tag: load() and scanLeaf() unpack 512-byte pages, store() and removeFromLeaf()
// write them back, and allocate() and release() keep the file's free list. It holds only a
// reference to the page store, which has to outlive it. Key length and pad byte must be set before
// a page is decoded, since both shape every key.
class CdxTag : public BTreeTag {
 public:
  CdxTag(IndexFormat f, PageStore& s, const std::string& file, uint64_t header, char pad)
      : BTreeTag(f), s_(s), file_(file), header_(header), pad_(pad) {}

  uint64_t header() const { return header_; }
  TagInfo& mutableInfo() { return info_; }
  void setPad(char c) { pad_ = c; }

  // string_view compares bytes as unsigned values, and the result is brought to -1, 0 or 1. This
  // plain byte order is what keysInByteOrder() reports.
  int compareKeys(std::string_view a, std::string_view b) const override {
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0;
  }
  bool keysInByteOrder() const override { return true; }

 protected:
  bool separatorsHaveRecno() const override { return true; }
  bool hasSiblings() const override { return true; }

  Node load(uint64_t page) const override {
    const size_t L = info_.keyLength;
    if (page % kPage != 0 || page + kPage > s_.size())
      throw CorruptFile(Msg::CdxNodeOutside, file_, {std::to_string(page)});
    uint8_t b[kPage + 8];  // see scanLeaf
    s_.read(page, b, kPage);
    std::memset(b + kPage, 0, 8);
    Node n;
    n.page = page;
    uint32_t attr = r16(b);
    uint32_t count = r16(b + 2);
    n.left = pageOf(r32(b + 4));
    n.right = pageOf(r32(b + 8));
    n.leaf = attr & 2;
    if (!n.leaf) {
      // Interior items are fixed rows of key, record and child after a 12-byte head. With 10-byte
      // keys a row takes 18 bytes, so 27 items (498 bytes in all) pass and 28 (516) are refused
      // before anything is read past the page.
      if (12 + size_t(count) * (L + 8) > kPage) throw CorruptFile(Msg::CdxInteriorOverflows, file_, {std::to_string(page)});
      n.items.resize(count);
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = b + 12 + i * (L + 8);
        n.items[i].key.assign(reinterpret_cast<const char*>(e), L);
        // Record and child are big-endian in interior rows, unlike the page head and the packed
        // leaf entries, which are little-endian.
        n.items[i].rec = r32be(e + L);
        n.items[i].child = r32be(e + L + 4);
      }
      return n;
    }
    // The count has not been checked yet at this point, so the reservation is capped; decodeLeaf()
    // does the check.
    n.items.reserve(std::min<size_t>(count, kPage));
    decodeLeaf(b, page, [&](const char* key, uint32_t rec) {
      Item& it = n.items.emplace_back();
      it.key.assign(key, L);
      it.rec = rec;
      return true;
    });
    return n;
  }

  LeafScan scanLeaf(uint64_t page, KeyVisitor& v) const override {
    if (page % kPage != 0 || page + kPage > s_.size())
      throw CorruptFile(Msg::CdxNodeOutside, file_, {std::to_string(page)});
    // decodeLeaf copies in words and may read a little past the page: in place only where the
    // file goes on
    uint8_t copy[kPage + 8];
    // The 8 bytes beyond the page are asked for as well, because the word copies may read them.
    // Without a view, the page goes to the local buffer with zeros behind it.
    const uint8_t* b = s_.view(page, kPage + 8);
    if (!b) {
      s_.read(page, copy, kPage);
      std::memset(copy + kPage, 0, 8);
      b = copy;
    }
    LeafScan r = LeafScan::NotLeaf;
    try {
      // An interior page skips the decoding and leaves the result at NotLeaf, so the visitor has
      // been given nothing.
      if (r16(b) & 2)
        r = decodeLeaf(b, page, [&](const char* key, uint32_t rec) { return v.entry(key, rec); }) ? LeafScan::Finished
                                                                                                 : LeafScan::Stopped;
    } catch (const CorruptFile&) {
      s_.check();  // a file cut short reads as zeros: that is the error to tell
      throw;
    }
    s_.check();  // what was read in place was the file's
    return r;
  }

  bool removesInLeaves() const override { return true; }

  bool isLeafPage(uint64_t page) const override {
    if (page % kPage != 0 || page + kPage > s_.size()) return false;  // load() tells what is wrong
    uint8_t a[2];
    s_.read(page, a, 2);
    return r16(a) & 2;
  }

  // The leaf's entries are decoded once into flat arrays. Those before the first removed one
  // keep their bytes; of the rest only one following a removed run shares another prefix, the
  // others keep their own counts and bytes at new places.
  size_t removeFromLeaf(uint64_t page, const Entry* e, size_t n) override {
    const size_t L = info_.keyLength;
    // Every doubtful page gives 0 rather than an exception. Nothing is written before the end of
    // the method, so any early return leaves the page as it was.
    if (page % kPage != 0 || page + kPage > s_.size()) return 0;
    uint8_t b[kPage + 8];
    s_.read(page, b, kPage);
    std::memset(b + kPage, 0, 8);
    if (!(r16(b) & 2)) return 0;
    const uint32_t count = r16(b + 2);
    const size_t E = b[23];
    const int R = b[20], D = b[21];
    const uint32_t recMask = r32(b + 14), dupMask = b[18], trailMask = b[19];
    // A lone entry is also the last one, which may not go from here. The other tests keep an entry
    // within one 64-bit word, the shifts within its width and the entry table within the page.
    if (count < 2 || E == 0 || E > 8 || R + D >= 64 || kLeafHead + size_t(count) * E > kPage) return 0;
    // One row of L bytes per key. A word copy can spill up to 7 bytes into the next row, which is
    // filled afterwards; the 8 extra bytes take the spill of the last row.
    keys_.resize(size_t(count) * L + 8);
    ents_.resize(count);
    {
      // as decodeLeaf() does, keeping each entry's counts and where its bytes are
      // a few bytes each: word copies, not calls (`b`, `key` and the last row have room past their ends)
      char key[kPage];
      std::memset(key, pad_, sizeof key);
      uint64_t padWord;
      std::memset(&padWord, pad_, 8);
      size_t keyPos = kPage;
      const size_t entriesEnd = kLeafHead + count * E;
      for (uint32_t i = 0; i < count; ++i) {
        uint64_t v = 0;
        for (size_t k = 0; k < E; ++k) v |= uint64_t(b[kLeafHead + i * E + k]) << (8 * k);
        LeafEntry& le = ents_[i];
        le.rec = uint32_t(v & recMask);
        le.dup = uint16_t((v >> R) & dupMask);
        le.trail = uint16_t(R + D < 64 ? (v >> (R + D)) & trailMask : 0);
        if (size_t(le.dup) + le.trail > L) return 0;  // the general way tells what is wrong
        const size_t fresh = L - le.dup - le.trail;
        if (fresh > keyPos - entriesEnd) return 0;
        keyPos -= fresh;
        // Key bytes are stacked from the page end downwards, so this is the lowest byte used by
        // entries 0 to i. The rewrite below relies on it to keep the front part whole.
        le.at = uint16_t(keyPos);
        for (size_t q = 0; q < fresh; q += 8) std::memcpy(key + le.dup + q, b + keyPos + q, 8);
        for (size_t q = le.dup + fresh; q < L; q += 8) std::memcpy(key + q, &padWord, 8);
        char* row = keys_.data() + size_t(i) * L;
        for (size_t q = 0; q < L; q += 8) std::memcpy(row + q, key + q, 8);
      }
    }
    auto keyAt = [&](size_t x) { return keys_.data() + x * L; };
    // A leading run of `e`, each found by its record (a tag holds a record once) and then its
    // key; the first one not found here is in a later leaf, or missing (the general way tells).
    gone_.assign(count, 0);
    // Both lists are in the same order, so `pos` never goes back and the matching is a single pass
    // over the leaf.
    size_t j = 0, pos = 0, first = count;
    while (j < n) {
      const Entry& t = e[j];
      if (t.key.size() != L) return 0;
      while (pos < count && ents_[pos].rec != t.recno) ++pos;
      if (pos >= count || std::memcmp(keyAt(pos), t.key.data(), L) != 0) break;
      first = std::min<size_t>(first, pos);
      gone_[pos++] = 1;
      ++j;
    }
    // Parents hold the last key of each child, so taking out the final entry would need a change
    // above this page. With entries 0 to 4, removing 1 and 2 is done here, but a run that includes
    // 4 is left to the general way.
    if (j == 0 || gone_[count - 1]) return 0;  // nothing here, or the parent's separator moves
    // Entries before `first` keep both their table slots and their key bytes, and new key bytes
    // are stacked below theirs. When the first entry itself goes, stacking starts again at the
    // page end.
    size_t keyPos = first > 0 ? ents_[first - 1].at : kPage;
    const size_t kept = count - j, entriesEnd = kLeafHead + kept * E;
    uint8_t out[kPage];
    // Copies the page head too, so the attributes, sibling links, masks and bit widths stay as
    // they were; only the count and the free space are set again below.
    std::memcpy(out, b, kLeafHead + first * E);
    std::memcpy(out + keyPos, b + keyPos, kPage - keyPos);
    std::memset(out + kLeafHead + first * E, 0, keyPos - (kLeafHead + first * E));
    const char* prev = first > 0 ? keyAt(first - 1) : nullptr;
    bool afterGap = true;
    size_t w = first;
    for (size_t x = first; x < count; ++x) {
      if (gone_[x]) {
        afterGap = true;
        continue;
      }
      const char* key = keyAt(x);
      const LeafEntry& le = ents_[x];
      size_t dup = le.dup;
      const size_t trail = le.trail;
      if (afterGap) {
        // The stored count referred to a predecessor that is gone, so the shared prefix is
        // measured against the last kept key. Without a kept key before it, the entry stores its
        // prefix in full.
        dup = 0;
        if (prev)
          while (dup < L && prev[dup] == key[dup]) ++dup;
        // Bytes already counted as trailing padding must not be counted as shared too, or the
        // lengths would add up to more than L and decoding would refuse the entry.
        if (dup > L - trail) dup = L - trail;
        // The page keeps its old field widths, so a longer prefix than the mask can hold cannot be
        // written here. The trailing count was read through its own mask and needs no such test.
        if (dup > dupMask) return 0;
        afterGap = false;
      }
      const size_t fresh = L - dup - trail;
      if (keyPos < entriesEnd + fresh) return 0;  // it no longer fits: the general way splits
      keyPos -= fresh;
      std::memcpy(out + keyPos, key + dup, fresh);
      uint64_t v = uint64_t(le.rec) | (uint64_t(dup) << R) | (uint64_t(trail) << (R + D));
      for (size_t y = 0; y < E; ++y) out[kLeafHead + w * E + y] = uint8_t(v >> (8 * y));
      ++w;
      prev = key;
    }
    w16(out + 2, uint32_t(kept));
    // Free bytes between the end of the entry table and the lowest key byte, the same measure
    // encodeLeaf() stores.
    w16(out + 12, uint32_t(keyPos - entriesEnd));
    s_.write(page, out, kPage);
    return j;
  }

  // The entries of a leaf page (`b`: kPage bytes and 8 to spare), key and record each, into fn
  // (false stops: returns false).
  // Each key is its predecessor's first `dup` bytes, its own bytes, then `trail` pad bytes; a
  // first key sharing a prefix shares it with the padding.
  template <class F>
  bool decodeLeaf(const uint8_t* b, uint64_t page, F&& fn) const {
    const size_t L = info_.keyLength;
    const uint32_t count = r16(b + 2);
    uint32_t recMask = r32(b + 14);
    uint32_t dupMask = b[18], trailMask = b[19];
    int R = b[20], D = b[21];
    size_t E = b[23];
    if (count > 0 && (E == 0 || E > 8 || kLeafHead + size_t(count) * E > kPage))
      throw CorruptFile(Msg::CdxLeafEntrySize, file_, {std::to_string(page)});
    // Keys are at most 240 bytes; the copies below go in whole words, up to 7 bytes past.
    char key[kPage];
    std::memset(key, pad_, sizeof key);
    uint64_t padWord;
    std::memset(&padWord, pad_, 8);
    size_t keyPos = kPage;
    const size_t entriesEnd = kLeafHead + count * E;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t v = 0;
      for (size_t k = 0; k < E; ++k) v |= uint64_t(b[kLeafHead + i * E + k]) << (8 * k);
      uint32_t rec = uint32_t(v & recMask);
      // bit positions come from the file: past the word they give nothing (no undefined shift)
      size_t dup = R < 64 ? size_t((v >> R) & dupMask) : 0;
      size_t trail = R + D < 64 ? size_t((v >> (R + D)) & trailMask) : 0;
      // Checked before the subtraction below, which would otherwise wrap round to a huge unsigned
      // length.
      if (dup + trail > L) throw CorruptFile(Msg::CdxLeafBadKey, file_, {std::to_string(page)});
      size_t fresh = L - dup - trail;
      // The key bytes may not run down into the entry table. keyPos starts at the page end and
      // entriesEnd is within the page, so the difference cannot go negative.
      if (fresh > keyPos - entriesEnd) throw CorruptFile(Msg::CdxLeafKeyBytes, file_, {std::to_string(page)});
      keyPos -= fresh;
      // A few bytes each: word copies, not calls (`b` and `key` have room past their ends).
      for (size_t j = 0; j < fresh; j += 8) std::memcpy(key + dup + j, b + keyPos + j, 8);
      // Padding goes in after the fresh bytes because their last word copy may have overwritten
      // part of the tail. The buffer then holds the full key, which the next entry's shared prefix
      // is taken from.
      for (size_t j = dup + fresh; j < L; j += 8) std::memcpy(key + j, &padWord, 8);
      if (!fn(static_cast<const char*>(key), rec)) return false;
    }
    return true;
  }

  // Leaf layout for `items`; empty when it does not fit a node.
  bool encodeLeaf(const Node& n, bool isRoot, uint8_t* b) const {
    // Every key must already be L bytes long, as the padding count below indexes from its end. A
    // leaf without items is valid and encodes to a count of 0 with 488 free bytes.
    const size_t L = info_.keyLength;
    std::memset(b, 0, kPage);
    uint32_t maxRec = 0;
    for (const Item& it : n.items) maxRec = std::max(maxRec, it.rec);
    int D = bitsFor(L), T = D;
    int need = std::max(bitsFor(maxRec), 1);
    size_t E = size_t((need + D + T + 7) / 8);
    if (E < 3) E = 3;  // room for growth before re-encoding, as the FoxPro-style writers do
    // The record number gets whatever bits the two counts leave. With L = 10 and a highest record
    // of 1000, D and T are 4, 10 + 4 + 4 bits round up to 3 bytes, and R becomes 16.
    int R = int(E * 8) - D - T;
    if (R > 32) {
      // Record numbers have 32 bits, so spare bits widen the trailing count instead. With L = 1
      // and records needing 32 bits, E is 5 and R would be 38; it becomes 32 and T grows from 1 to
      // 7.
      T += R - 32;
      R = 32;
    }
    size_t entries = n.items.size() * E;
    if (kLeafHead + entries > kPage) return false;
    size_t keyPos = kPage;
    const std::string* prev = nullptr;
    for (size_t i = 0; i < n.items.size(); ++i) {
      const std::string& k = n.items[i].key;
      size_t trail = 0;
      while (trail < L && k[L - 1 - trail] == pad_) ++trail;
      size_t dup = 0;
      if (prev)
        while (dup < L && (*prev)[dup] == k[dup]) ++dup;
      // Padding is counted first and wins over the shared prefix. For "AB" padded to 4 bytes and
      // stored twice, the second key has trail 2 and dup cut from 4 to 2, so it adds no key bytes.
      if (dup > L - trail) dup = L - trail;
      // For "ABD" after "ABC", both padded to 5 bytes, trail is 2 and dup is 2, which leaves the
      // single byte "D" to store.
      size_t fresh = L - dup - trail;
      if (keyPos < kLeafHead + entries + fresh) return false;
      keyPos -= fresh;
      std::memcpy(b + keyPos, k.data() + dup, fresh);
      uint64_t v = uint64_t(n.items[i].rec) | (uint64_t(dup) << R) | (uint64_t(trail) << (R + D));
      for (size_t x = 0; x < E; ++x) b[kLeafHead + i * E + x] = uint8_t(v >> (8 * x));
      prev = &k;
    }
    // Bit 1 marks the root and bit 2 a leaf, so a tree of one page has 3 here. The readers test
    // only the leaf bit.
    w16(b, isRoot ? 3 : 2);
    w16(b + 2, uint32_t(n.items.size()));
    w32(b + 4, linkOf(n.left));
    w32(b + 8, linkOf(n.right));
    w16(b + 12, uint32_t(keyPos - kLeafHead - entries));
    w32(b + 14, R >= 32 ? 0xFFFFFFFFu : uint32_t((uint64_t(1) << R) - 1));
    b[18] = uint8_t((1u << D) - 1);
    b[19] = uint8_t(T >= 8 ? 0xFF : (1u << T) - 1);
    b[20] = uint8_t(R);
    b[21] = uint8_t(D);
    b[22] = uint8_t(T);
    b[23] = uint8_t(E);
    return true;
  }

  // A leaf's size depends on what neighbouring keys share, so the only way to know is to encode it
  // into a scratch page. The root flag does not change the size.
  bool fits(const Node& n) const override {
    if (!n.leaf) return 12 + n.items.size() * (size_t(info_.keyLength) + 8) <= kPage;
    uint8_t b[kPage];
    return encodeLeaf(n, false, b);
  }

  bool storeIfFits(const Node& n, bool isRoot) override {
    if (!n.leaf) return BTreeTag::storeIfFits(n, isRoot);
    uint8_t b[kPage];
    if (!encodeLeaf(n, isRoot, b)) return false;
    s_.write(n.page, b, kPage);
    return true;
  }

  void store(const Node& n, bool isRoot) override {
    uint8_t b[kPage];
    const size_t L = info_.keyLength;
    if (n.leaf) {
      if (!encodeLeaf(n, isRoot, b)) throw DbError(Msg::CdxLeafOverflow, {file_});
    } else {
      std::memset(b, 0, kPage);
      w16(b, isRoot ? 1 : 0);
      w16(b + 2, uint32_t(n.items.size()));
      w32(b + 4, linkOf(n.left));
      w32(b + 8, linkOf(n.right));
      for (size_t i = 0; i < n.items.size(); ++i) {
        uint8_t* e = b + 12 + i * (L + 8);
        std::string k = n.items[i].key;
        // Rows have a fixed width, so a shorter key is filled with the tag's pad byte before the
        // copy of L bytes.
        k.resize(L, pad_);
        std::memcpy(e, k.data(), L);
        w32be(e + L, n.items[i].rec);
        w32be(e + L + 4, uint32_t(n.items[i].child));
      }
    }
    s_.write(n.page, b, kPage);
  }

  uint64_t allocate() override {
    uint8_t h[4];
    s_.read(4, h, 4);  // the file's free list (first header)
    uint32_t head = r32(h);
    uint8_t zero[kPage] = {};
    // The free list is used only when its head is a whole page inside the file; 0, all ones or an
    // odd offset makes the file grow instead.
    if (head != 0 && head != 0xFFFFFFFFu && head % kPage == 0 && head + kPage <= s_.size()) {
      uint8_t nx[4];
      // A free page holds the offset of the next one in its first 4 bytes. It has to be read
      // before the page is cleared, or the rest of the list would be lost.
      s_.read(head, nx, 4);
      s_.write(4, nx, 4);
      s_.write(head, zero, kPage);
      return head;
    }
    // Rounds the end up to a page boundary: a size of 1300 gives 1536, and a size already on a
    // boundary stays.
    uint64_t end = (s_.size() + kPage - 1) / kPage * kPage;
    s_.write(end, zero, kPage);
    return end;
  }

  // Puts the page at the front of the free list: it takes over the old head as its link, then the
  // header points to it. The old content is wiped, so callers must have what they need from it
  // beforehand.
  void release(uint64_t page) override {
    uint8_t h[4];
    s_.read(4, h, 4);
    uint8_t b[kPage] = {};
    uint32_t head = r32(h);
    w32(b, head == 0xFFFFFFFFu ? 0 : head);
    s_.write(page, b, kPage);
    uint8_t nh[4];
    w32(nh, uint32_t(page));
    s_.write(4, nh, 4);
  }

  // Counts every page of the file, headers included, plus two, so it is an upper bound and not the
  // number of nodes.
  uint64_t pageBudget() const override { return s_.size() / kPage + 2; }

  // The root offset is read from the tag's header on each call, so nothing cached can go stale
  // after setRoot().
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

 private:
  PageStore& s_;
  std::string file_;
  uint64_t header_;
  char pad_;
  // removeFromLeaf's decoded leaf
  struct LeafEntry {
    uint32_t rec;
    uint16_t dup, trail, at;
  };
  // Scratch space kept between calls to spare allocations. Each call sizes and fills it anew, so
  // its content means nothing outside removeFromLeaf().
  std::vector<char> keys_;
  std::vector<LeafEntry> ents_;
  std::vector<uint8_t> gone_;
};

// Strips zeros and spaces alike, since directory keys are filled up to the key length and the name
// must come out bare.
std::string trimName(std::string s) {
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

// Opens either kind of file: a compound one lists its tags in a directory that is itself a tree, a
// compact one is a single tag whose header starts the file. Damage or an unsupported layout throws
// from the constructor.
class CdxFile : public IndexFile {
 public:
  CdxFile(IndexFormat f, PageStore& s, const std::string& name, const RecordLayout& layout)
      : IndexFile(f, s, name) {
    if (s.size() < 1024 || s.size() % kPage != 0)
      throw CorruptFile(Msg::CdxNotCompact, name, {std::to_string(s.size())});
    uint8_t h[kPage];
    s.read(0, h, kPage);
    uint8_t options = h[14];
    if (!(options & 0x20)) throw CorruptFile(Msg::CdxUncompressed, name, {});
    if (f == IndexFormat::Cdx) {
      if (!(options & 0x40)) throw CorruptFile(Msg::CdxNotCompound, name, {std::to_string(options)});
      structural_ = options & 0x80;
      // The directory is read with the same codec as an ordinary tag, its header being at offset
      // 0. Its keys are tag names, and the record number of each entry is the file offset of that
      // tag's header.
      CdxTag dir(f, s, name, 0, '\0');
      dir.mutableInfo().name = name + " tag directory";
      dir.mutableInfo().keyLength = uint16_t(r16(h + 12));
      dir.mutableInfo().keyType = 'X';
      if (dir.info().keyLength == 0 || dir.info().keyLength > 240) throw CorruptFile(Msg::CdxBadTagDirectory, name, {});
      std::vector<std::pair<std::string, uint64_t>> list;
      dir.walk([&](const Entry& e) {
        list.push_back({trimName(e.key), e.recno});
        // Stops the walk once 10000 names are collected, which bounds the work on a damaged
        // directory.
        return list.size() < 10000;
      });
      for (auto& [tagName, off] : list) addTag(f, s, name, tagName, off, layout);
    } else {
      // There is no stored name in this format, so the tag is called after the file:
      // "data/cust.idx" gives "cust".
      std::string base = name;
      size_t slash = base.find_last_of('/');
      if (slash != std::string::npos) base = base.substr(slash + 1);
      size_t dot = base.find_last_of('.');
      if (dot != std::string::npos) base = base.substr(0, dot);
      addTag(f, s, name, base, 0, layout);
    }
  }

  void touch() override {
    uint8_t v[4];
    store_.read(8, v, 4);
    // The counter at offset 8 of the file is big-endian, unlike the root and free-list offsets
    // beside it.
    w32be(v, r32be(v) + 1);
    store_.write(8, v, 4);
  }
  bool production() const override { return structural_; }

 private:
  void addTag(IndexFormat f, PageStore& s, const std::string& file, const std::string& tagName, uint64_t off,
              const RecordLayout& layout) {
    // A tag header covers two pages: fixed fields in the first, expression texts in the second.
    // Both must lie inside the file.
    if (off % kPage != 0 || off + 1024 > s.size())
      throw CorruptFile(Msg::CdxTagHeaderOutside, file, {tagName});
    uint8_t h[1024];
    s.read(off, h, 1024);
    auto t = std::make_unique<CdxTag>(f, s, file, off, ' ');
    TagInfo& ti = t->mutableInfo();
    ti.name = tagName;
    ti.keyLength = uint16_t(r16(h + 12));
    // Up to 240 bytes, a key's prefix and padding counts fit in 8 bits each, and two interior
    // items still fit a page (12 + 2 * 248 = 508).
    if (ti.keyLength == 0 || ti.keyLength > 240) throw CorruptFile(Msg::IdxTagKeyLength, file, {tagName});
    uint8_t opt = h[14];
    ti.unique = opt & 0x01;
    ti.nullable = opt & 0x02;
    ti.candidate = opt & 0x04;
    ti.descending = r16(h + 502) == 1;
    uint32_t forOff = r16(h + 504), forLen = r16(h + 506), keyOff = r16(h + 508), keyLen = r16(h + 510);
    // Offsets count from the start of the second header page. The length is cut at the page end,
    // so offset 500 with length 40 reads 12 bytes, and the text stops at the first zero byte.
    auto pool = [&](uint32_t o, uint32_t n) {
      if (o >= 512 || n == 0) return std::string();
      n = std::min<uint32_t>(n, 512 - o);
      std::string e(reinterpret_cast<const char*>(h + 512 + o), n);
      size_t z = e.find('\0');
      if (z != std::string::npos) e.resize(z);
      return e;
    };
    ti.keyExpr = pool(keyOff, keyLen);
    // The filter text is taken only when its option bit is set, whatever offset and length the
    // header holds.
    ti.forExpr = (opt & 0x08) ? pool(forOff, forLen) : std::string();
    bool cp = false;
    for (int i = 494; i < 499; ++i) cp |= h[i] != 0;
    if (cp) ti.collation = nested(Msg::IdxCollationFromCodePage);
    // Has to follow the reading of the expression texts and come before the key type is chosen,
    // which depends on the resulting key expression.
    attachExpressions(*t, layout);
    char type = 'C';
    if (const KeyExpr* e = t->keyExpression()) {
      switch (e->kind()) {
        case Value::Kind::Str: type = 'C'; break;
        case Value::Kind::Date: type = 'D'; break;
        case Value::Kind::Bool: type = 'L'; break;
        case Value::Kind::Num: {
          type = 'N';
          // A numeric expression that is just one field takes that field's type where it is 'I' or
          // 'T'; anything computed stays 'N'.
          int fi = e->singleField();
          if (fi >= 0 && layout.fields[size_t(fi)].type == 'I') type = 'I';
          if (fi >= 0 && layout.fields[size_t(fi)].type == 'T') type = 'T';
          break;
        }
      }
    } else if (ti.keyLength == 8) {
      // Without a usable expression, an 8-byte key could be a number or plain text, so the type is
      // left open; other lengths count as character keys.
      type = '?';
    }
    ti.keyType = type;
    // Only now is the pad byte known: spaces for character keys, zeros for the rest. It must be
    // right before the first page is read, because trailing pad bytes are stored as a mere count.
    t->setPad(type == 'C' ? ' ' : '\0');
    tags_.push_back(std::move(t));
  }

  bool structural_ = false;
};

}  // namespace

std::unique_ptr<IndexFile> openCdx(IndexFormat f, PageStore& s, const std::string& name, const RecordLayout& layout) {
  return std::make_unique<CdxFile>(f, s, name, layout);
}

}  // namespace dbe::xidx
