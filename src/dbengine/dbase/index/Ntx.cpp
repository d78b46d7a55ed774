// Clipper / Harbour .NTX: a classic B-tree (every key once, interior keys carry their records)
// in 1024-byte pages addressed by file offset.
#include <cstring>
#include <set>

#include "dbengine/dbase/index/Formats.h"

namespace dbe::xidx {

namespace {

// Keeps a B-tree in which each entry is stored once, in a leaf or an interior page, so both
// reading and deleting must deal with keys above the leaves. NtxFile checks the header and builds
// the one NtxTag. Reading goes through run, which walks a stack of frames; walk starts it at the
// root, and seek and remove start it part way. insert splits full pages upwards, remove repairs
// emptied pages through fixUnderflow, and both take and return pages through the free list kept in
// the file header.
constexpr size_t kPage = 1024;
constexpr int kMaxDepth = 64;


struct NItem {
  uint32_t child = 0;  // page holding the keys before this one
  uint32_t rec = 0;
  std::string key;
};

// n keys and n + 1 children: items[n] carries only the last child.
struct NNode {
  uint64_t off = 0;
  std::vector<NItem> items;
  // Needs at least the one item for the last child; with no items the subtraction would wrap to a
  // huge count.
  size_t keys() const { return items.size() - 1; }
  // A single child is enough to make the page an interior one, so verifyTree can report the places
  // where others are absent.
  bool leaf() const {
    for (const NItem& it : items)
      if (it.child) return false;
    return true;
  }
};

class NtxTag : public Tag {
 public:
  NtxTag(PageStore& s, const std::string& file) : Tag(IndexFormat::Ntx), s_(s), file_(file) {}
  TagInfo& mutableInfo() { return info_; }
  uint32_t itemSize = 0, maxItems = 0, half = 0;

  int compareKeys(std::string_view a, std::string_view b) const override {
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0;
  }

  // Entries are found through a table of 2-byte offsets after the key count, not by position, so
  // they may lie in any order within the page. A page with n keys uses n + 1 offsets, the last one
  // for the entry that holds only a child.
  NNode load(uint64_t off) const {
    const size_t L = info_.keyLength;
    if (off == 0 || off % kPage != 0 || off + kPage > s_.size())
      throw CorruptFile(Msg::NtxPageOutside, file_, {std::to_string(off)});
    uint8_t b[kPage];
    s_.read(off, b, kPage);
    uint32_t n = r16(b);
    if (n > maxItems) throw CorruptFile(Msg::NtxPageTooManyKeys, file_, {std::to_string(off)});
    NNode nd;
    nd.off = off;
    for (uint32_t i = 0; i <= n; ++i) {
      uint32_t at = r16(b + 2 + 2 * i);
      // The offset comes from the file, so it is checked before the child, record and key are read
      // through it.
      if (at + itemSize > kPage) throw CorruptFile(Msg::NtxPageBadSlot, file_, {std::to_string(off)});
      NItem it;
      it.child = r32(b + at);
      if (i < n) {
        it.rec = r32(b + at + 4);
        it.key.assign(reinterpret_cast<const char*>(b + at + 8), L);
      }
      nd.items.push_back(std::move(it));
    }
    return nd;
  }

  // Writes the entries in key order and lays the offset table out afresh. With 10 keys per page
  // and 18-byte entries the table ends at 2 + 2 * 11 = 24, so entry 3 begins at 24 + 54 = 78.
  void store(const NNode& n) {
    const size_t L = info_.keyLength;
    uint8_t b[kPage] = {};
    size_t k = n.keys();
    w16(b, uint32_t(k));
    size_t first = 2 + 2 * (size_t(maxItems) + 1);
    // The offsets beyond the keys in use are filled in too, so that every slot of the page points
    // to a place of its own.
    for (size_t i = 0; i <= maxItems; ++i) w16(b + 2 + 2 * i, uint32_t(first + i * itemSize));
    for (size_t i = 0; i < n.items.size(); ++i) {
      uint8_t* e = b + first + i * itemSize;
      w32(e, n.items[i].child);
      if (i < k) {
        w32(e + 4, n.items[i].rec);
        std::string key = n.items[i].key;
        key.resize(L, ' ');
        std::memcpy(e + 8, key.data(), L);
      }
    }
    s_.write(n.off, b, kPage);
  }

  uint64_t rootOff() const {
    uint8_t h[4];
    s_.read(4, h, 4);
    return r32(h);
  }
  void setRoot(uint64_t off) {
    uint8_t h[4];
    w32(h, uint32_t(off));
    s_.write(4, h, 4);
  }

  // Reuses the head of the free list when it is a whole page inside the file; the child in its
  // first item is the next free page. Otherwise a zeroed page is added at the end, rounded up to a
  // page boundary. The caller must store a node there, as a reused page still holds its free-list
  // link.
  uint64_t allocate() {
    uint8_t h[4];
    s_.read(8, h, 4);
    uint32_t head = r32(h);
    if (head != 0 && head % kPage == 0 && head + kPage <= s_.size()) {
      NNode f = load(head);
      w32(h, f.items[0].child);
      s_.write(8, h, 4);
      return head;
    }
    uint64_t end = (s_.size() + kPage - 1) / kPage * kPage;
    uint8_t zero[kPage] = {};
    s_.write(end, zero, kPage);
    return end;
  }

  // Writes the page as one without keys whose only child is the old head, then makes it the new
  // head. That is the form allocate reads back.
  void release(uint64_t off) {
    uint8_t h[4];
    s_.read(8, h, 4);
    NNode f;
    f.off = off;
    f.items.resize(1);
    f.items[0].child = r32(h);
    store(f);
    w32(h, uint32_t(off));
    s_.write(8, h, 4);
  }

  // --- reading ---

  struct Frame {
    // A position in one page: `idx` is the current key, and `descended` tells whether the child
    // before that key has been dealt with.
    NNode node;
    size_t idx;
    bool descended;
  };

  // Visits entries in order without recursion: the child before a key, then the key, then the next
  // one, and after the last key the last child. When fn returns false the stack stays as it is,
  // with the top frame on the entry just passed; remove depends on that.
  void run(std::vector<Frame>& st, const EntryFn& fn) const {
    // Pages already on the stack count as loaded.
    uint64_t loads = st.size(), budget = s_.size() / kPage + 2;  // more loads: a damaged tree
    while (!st.empty()) {
      if (st.size() > size_t(kMaxDepth)) throw CorruptFile(Msg::IdxTreeLooping, file_, {});
      Frame& f = st.back();
      if (!f.descended) {
        // Set before the push, which may move the frames and leave `f` dangling; for the same
        // reason the loop starts over right after it.
        f.descended = true;
        uint32_t c = f.node.items[f.idx].child;
        if (c) {
          if (++loads > budget) throw CorruptFile(Msg::NtxTreeLoops, file_, {});
          st.push_back(Frame{load(c), 0, false});
          continue;
        }
      }
      if (f.idx < f.node.keys()) {
        const NItem& it = f.node.items[f.idx];
        // The index moves on only after fn agrees, so a stop leaves it on this entry.
        if (!fn(Entry{it.key, it.rec})) return;
        ++f.idx;
        f.descended = false;
        continue;
      }
      st.pop_back();
    }
  }

  void walk(const EntryFn& fn) const override {
    std::vector<Frame> st;
    st.push_back(Frame{load(rootOff()), 0, false});
    run(st, fn);
  }

  // With `prefix` the stored key is cut to the length of the search key, so stored "SMITH" equals
  // "SMI"; without it "SMITH" is greater.
  int cmpPrefix(const std::string& k, std::string_view key, bool prefix) const {
    std::string_view a(k);
    if (prefix && a.size() > key.size()) a = a.substr(0, key.size());
    int c = a.compare(key);
    return c < 0 ? -1 : c > 0;
  }

  // Builds the path to the first key not less than the search key and lets run go on from there.
  // It passes on all later entries too, so fn has to return false once the keys no longer match.
  void seek(std::string_view key, bool prefix, const EntryFn& fn) const override {
    std::vector<Frame> st;
    uint64_t off = rootOff();
    for (;;) {
      if (st.size() > size_t(kMaxDepth)) throw CorruptFile(Msg::IdxTreeLooping, file_, {});
      NNode n = load(off);
      size_t i = 0;
      while (i < n.keys() && cmpPrefix(n.items[i].key, key, prefix) < 0) ++i;
      uint32_t c = n.items[i].child;
      // The child is followed by this loop itself, so the frame is marked as descended; otherwise
      // run would load and visit it again.
      st.push_back(Frame{std::move(n), i, true});
      if (!c) break;
      off = c;
    }
    run(st, fn);
  }

  // Follows the first child of each page, which is enough because the leaves of a sound tree lie
  // at one depth; verifyTree checks that.
  int depth() const override {
    int d = 1;
    uint64_t off = rootOff();
    for (; d < kMaxDepth; ++d) {
      NNode n = load(off);
      if (!n.items[0].child) return d;
      off = n.items[0].child;
    }
    return d;
  }

  // --- writing ---

  void insert(const std::string& keyIn, uint32_t rec) override {
    std::string key = keyIn;
    // Stored keys have the full key length, so the new one is padded before it is compared with
    // them.
    key.resize(info_.keyLength, ' ');
    std::vector<NNode> path;
    std::vector<size_t> pos;
    uint64_t off = rootOff();
    for (;;) {
      if (path.size() > size_t(kMaxDepth)) throw CorruptFile(Msg::IdxTreeLooping, file_, {});
      NNode n = load(off);
      // a key goes after the keys equal to it
      size_t i = 0;
      while (i < n.keys() && compareKeys(n.items[i].key, key) <= 0) ++i;
      uint32_t c = n.items[i].child;
      path.push_back(std::move(n));
      pos.push_back(i);
      if (!c) break;
      off = c;
    }
    // Child 0 suits a leaf entry. After a split `up` becomes the middle key, with the new lower
    // page as its child.
    NItem up{0, rec, key};
    for (size_t lv = path.size(); lv-- > 0;) {
      NNode& n = path[lv];
      // Goes in before the item followed on the way down. That item still points to the page that
      // was split, which keeps the upper half, so only the lower half needs a new pointer.
      n.items.insert(n.items.begin() + long(pos[lv]), up);
      if (n.keys() <= maxItems) {
        store(n);
        changed();
        return;
      }
      // the lower half moves to a new page; the middle key goes up with a pointer to it
      size_t mid = n.keys() / 2;
      NNode low;
      low.off = allocate();
      low.items.assign(n.items.begin(), n.items.begin() + long(mid));
      NItem tail;
      // The middle key leaves this level, so the child before it becomes the last child of the
      // lower page.
      tail.child = n.items[mid].child;
      low.items.push_back(tail);
      up = n.items[mid];
      up.child = uint32_t(low.off);
      n.items.erase(n.items.begin(), n.items.begin() + long(mid) + 1);
      store(low);
      store(n);
      // The root itself was split: the new root gets the middle key, with the lower half before it
      // and the old root page after it.
      if (lv == 0) {
        NNode r;
        r.off = allocate();
        r.items.push_back(up);
        NItem last;
        last.child = uint32_t(n.off);
        r.items.push_back(last);
        store(r);
        setRoot(r.off);
        changed();
        return;
      }
    }
  }

  // Deletes the entry with this key and record number, and returns false with nothing written when
  // there is none. The path kept while searching is what the repair of emptied pages works on.
  bool remove(const std::string& keyIn, uint32_t rec) override {
    std::string key = keyIn;
    key.resize(info_.keyLength, ' ');
    // Find the entry among the equal keys, keeping the path to it.
    std::vector<Frame> st;
    uint64_t off = rootOff();
    for (;;) {
      NNode n = load(off);
      size_t i = 0;
      while (i < n.keys() && compareKeys(n.items[i].key, key) < 0) ++i;
      uint32_t c = n.items[i].child;
      st.push_back(Frame{std::move(n), i, true});
      if (!c) break;
      off = c;
      if (st.size() > size_t(kMaxDepth)) throw CorruptFile(Msg::IdxTreeLooping, file_, {});
    }
    bool found = false;
    // The scan ends at the first different key, or at the record with the stack still showing the
    // way to it.
    run(st, [&](const Entry& e) {
      if (compareKeys(e.key, key) != 0) return false;
      if (e.recno == rec) {
        found = true;
        return false;
      }
      return true;
    });
    if (!found) return false;
    // st now ends at the frame whose current index is the entry; frames hold copies of nodes
    std::vector<NNode> path;
    std::vector<size_t> pos;
    // In the frames above the last, `idx` is the child that was followed, because run moves it on
    // only after that child is finished; fixUnderflow finds the neighbours from it.
    for (Frame& f : st) {
      path.push_back(f.node);
      pos.push_back(f.idx);
    }
    size_t lv = path.size() - 1;
    // Taking a key out of an interior page would leave one child too many, so the key is
    // overwritten and the deletion moves down to a leaf.
    if (!path[lv].leaf()) {
      // take the in-order predecessor's place: the last key of the child before it
      size_t i = pos[lv];
      uint64_t c = path[lv].items[i].child;
      for (;;) {
        NNode n = load(c);
        size_t last = n.keys();
        path.push_back(n);
        // The way to the predecessor goes through the last child each time, so the position is the
        // item after the last key.
        pos.push_back(last);
        if (!n.items[last].child) break;
        c = n.items[last].child;
        if (path.size() > size_t(kMaxDepth)) throw CorruptFile(Msg::IdxTreeLooping, file_, {});
      }
      NNode& leaf = path.back();
      NItem pred = leaf.items[leaf.keys() - 1];
      // Only key and record are replaced; the child stays, as it still leads to the smaller keys.
      path[lv].items[i].key = pred.key;
      path[lv].items[i].rec = pred.rec;
      store(path[lv]);
      // From here on the entry to delete is the predecessor's old place in the leaf, not the
      // last-child item noted during the descent.
      pos.back() = leaf.keys() - 1;
      lv = path.size() - 1;
    }
    NNode& leaf = path[lv];
    leaf.items.erase(leaf.items.begin() + long(pos[lv]));
    fixUnderflow(path, pos, lv);
    changed();
    return true;
  }

  // A page left without keys borrows a key through its parent from a neighbour, or merges
  // with it; the parent may then be left without keys in turn. An empty root is dropped.
  void fixUnderflow(std::vector<NNode>& path, std::vector<size_t>& pos, size_t lv) {
    NNode& n = path[lv];
    if (lv == 0) {
      // The last remaining child takes over as root and the tree loses a level. A root without
      // keys or children is stored instead, as the empty tree.
      if (n.keys() == 0 && n.items[0].child) {
        release(n.off);
        setRoot(n.items[0].child);
      } else {
        store(n);
      }
      return;
    }
    if (n.keys() > 0) {
      store(n);
      return;
    }
    NNode& p = path[lv - 1];
    size_t j = pos[lv - 1];  // p.items[j].child is n
    // The one subtree an emptied interior page still has, 0 for a leaf; each branch below must
    // give it a new place.
    uint32_t only = n.items[0].child;
    if (j < p.keys()) {
      NNode right = load(p.items[j + 1].child);
      NItem sep = p.items[j];
      // Merge to the right: the separator comes down as the neighbour's first key, with the
      // left-over subtree before it. Erasing item j from the parent then drops both the separator
      // and the pointer to the emptied page.
      if (right.keys() < maxItems) {
        sep.child = only;
        right.items.insert(right.items.begin(), sep);
        store(right);
        release(n.off);
        p.items.erase(p.items.begin() + long(j));
      } else {
        // The neighbour is full, so a key is passed round instead: the separator comes down into
        // this page, the neighbour's first key replaces it in the parent, and that key's child
        // becomes this page's last child.
        n.items.clear();
        n.items.push_back(NItem{only, sep.rec, sep.key});
        n.items.push_back(NItem{right.items[0].child, 0, std::string()});
        p.items[j].key = right.items[0].key;
        p.items[j].rec = right.items[0].rec;
        right.items.erase(right.items.begin());
        store(right);
        store(n);
      }
    } else {
      // No neighbour on either side means that the parent had no keys even before this deletion.
      if (j == 0) throw CorruptFile(Msg::NtxPageEmpty, file_, {});
      NNode left = load(p.items[j - 1].child);
      NItem sep = p.items[j - 1];
      size_t lk = left.keys();
      if (lk < maxItems) {
        // The separator goes behind the left neighbour's keys, takes over its last child, and the
        // left-over subtree becomes the new last child.
        sep.child = left.items[lk].child;
        left.items.insert(left.items.begin() + long(lk), sep);
        left.items.back().child = only;
        store(left);
        release(n.off);
        // Item j still points to the released page, so it is turned to the merged one before the
        // separator at j - 1 is erased.
        p.items[j].child = uint32_t(left.off);
        p.items.erase(p.items.begin() + long(j - 1));
      } else {
        // The mirror case: the neighbour's last key goes up, the separator comes down, and the
        // neighbour's old last child becomes the first child here. The child before the moved key
        // is then the neighbour's last one.
        NItem moved = left.items[lk - 1];
        uint32_t trailing = left.items[lk].child;
        left.items.erase(left.items.begin() + long(lk - 1));
        left.items.back().child = moved.child;
        n.items.clear();
        n.items.push_back(NItem{trailing, sep.rec, sep.key});
        n.items.push_back(NItem{only, 0, std::string()});
        p.items[j - 1].key = moved.key;
        p.items[j - 1].rec = moved.rec;
        store(left);
        store(n);
      }
    }
    // Needed after borrowing as well as after merging, since the parent's changes have not been
    // written yet.
    fixUnderflow(path, pos, lv - 1);
  }

  // Frees the pages below the root and empties the root in place, so the root offset in the file
  // header stays valid.
  void clear() override {
    std::vector<uint64_t> todo;
    NNode r = load(rootOff());
    for (const NItem& it : r.items)
      if (it.child) todo.push_back(it.child);
    std::set<uint64_t> seen{r.off};
    while (!todo.empty()) {
      uint64_t o = todo.back();
      todo.pop_back();
      if (!seen.insert(o).second) throw CorruptFile(Msg::NtxTreeLoops, file_, {});
      NNode n = load(o);
      for (const NItem& it : n.items)
        if (it.child) todo.push_back(it.child);
    }
    // The root page is kept, so it must not reach the free list.
    seen.erase(r.off);
    for (uint64_t o : seen) release(o);  // only once every page is known: a loop frees nothing
    NNode e;
    e.off = r.off;
    e.items.resize(1);
    store(e);
    changed();
  }

  // Looks for pages reached twice, leaves at unequal depths, absent children and keys out of
  // order, and gives up after about 20 problems.
  std::vector<std::string> verifyTree() const override {
    std::vector<std::string> out;
    bool have = false;
    std::string prev;
    int leafDepth = -1;
    struct F {
      uint64_t off;
      int d;
    };
    // depth check on the leftmost and every path, order check through a walk
    std::vector<F> st{{rootOff(), 1}};
    std::set<uint64_t> seen;
    while (!st.empty() && out.size() < 20) {
      F f = st.back();
      st.pop_back();
      if (!seen.insert(f.off).second || f.d > kMaxDepth) {
        out.push_back(nested(Msg::IdxTreePageTwice, {info_.name, std::to_string(f.off)}));
        return out;  // walking it would not end
      }
      NNode n = load(f.off);
      // The first leaf reached sets the depth that later ones are compared with.
      if (n.leaf()) {
        if (leafDepth < 0) leafDepth = f.d;
        else if (leafDepth != f.d) out.push_back(nested(Msg::IdxTreeLeafDepths, {info_.name}));
        continue;
      }
      for (const NItem& it : n.items) {
        if (!it.child) out.push_back(nested(Msg::IdxTreeNoChild, {info_.name, std::to_string(f.off)}));
        else st.push_back({it.child, f.d + 1});
      }
    }
    walk([&](const Entry& e) {
      // Equal neighbours are in order, as duplicate keys are allowed; only a step backwards is
      // reported.
      if (have && compareKeys(prev, e.key) > 0)
        out.push_back(nested(Msg::IdxTreeKeyOrder, {info_.name, std::to_string(e.recno)}));
      prev = e.key;
      have = true;
      return out.size() < 20;
    });
    return out;
  }

 private:
  void changed() {}
  PageStore& s_;
  std::string file_;
};

class NtxFile : public IndexFile {
 public:
  NtxFile(PageStore& s, const std::string& name, const RecordLayout& layout) : IndexFile(IndexFormat::Ntx, s, name) {
    // The file must be whole pages, with at least the header and one page for the root.
    if (s.size() < 2 * kPage || s.size() % kPage != 0) throw CorruptFile(Msg::NtxSize, name, {std::to_string(s.size())});
    uint8_t h[kPage];
    s.read(0, h, kPage);
    uint32_t sig = r16(h);
    if ((sig & 0xFF) != 6 && (sig & 0xFF) != 7 && (sig & 0xFF) != 3)
      throw CorruptFile(Msg::NtxSignature, name, {std::to_string(sig)});
    // These two flag bits mark layouts that the page code here does not read, so such files are
    // refused at once.
    if (sig & 0x8000) throw CorruptFile(Msg::NtxCompound, name, {});
    if (sig & 0x0200) throw CorruptFile(Msg::NtxLarge, name, {});
    auto t = std::make_unique<NtxTag>(s, name);
    TagInfo& ti = t->mutableInfo();
    t->itemSize = r16(h + 12);
    ti.keyLength = uint16_t(r16(h + 14));
    ti.decimals = uint16_t(r16(h + 16));
    t->maxItems = r16(h + 18);
    t->half = r16(h + 20);
    auto text = [&](size_t off, size_t n) {
      std::string x(reinterpret_cast<const char*>(h + off), n);
      size_t z = x.find('\0');
      if (z != std::string::npos) x.resize(z);
      return x;
    };
    ti.keyExpr = text(22, 256);
    ti.unique = h[278] != 0;
    ti.descending = h[280] != 0;
    ti.forExpr = text(282, 256);
    std::string tagName = text(538, 12);
    // Without a tag name in the header the file name is used in upper case: "data/cust.ntx" gives
    // "CUST".
    if (tagName.empty()) {
      std::string base = name;
      size_t slash = base.find_last_of('/');
      if (slash != std::string::npos) base = base.substr(slash + 1);
      size_t dot = base.find_last_of('.');
      tagName = dot == std::string::npos ? base : base.substr(0, dot);
      for (char& c : tagName) c = char(std::toupper(uint8_t(c)));
    }
    ti.name = tagName;
    // The offset table and one entry more than the key limit must fit in a page, as store always
    // lays out that many. A 10-byte key gives 18-byte entries, and 50 keys then need 2 + 102 + 918
    // = 1022 of the 1024 bytes.
    if (ti.keyLength == 0 || t->itemSize != ti.keyLength + 8u || t->maxItems == 0 ||
        2 + 2 * (t->maxItems + 1) + (t->maxItems + 1) * t->itemSize > kPage)
      throw CorruptFile(Msg::NtxBadHeader, name, {});
    attachExpressions(*t, layout);
    // The header fields read here give no key type, so it is taken from the key expression, which
    // must be attached first. Without one the type stays 'C'; the order of keys is by bytes in
    // either case.
    ti.keyType = 'C';
    if (const KeyExpr* e = t->keyExpression()) {
      switch (e->kind()) {
        case Value::Kind::Num: ti.keyType = 'N'; break;
        case Value::Kind::Date: ti.keyType = 'D'; break;
        case Value::Kind::Bool: ti.keyType = 'L'; break;
        default: break;
      }
    }
    tags_.push_back(std::move(t));
  }
  void touch() override {
    uint8_t v[2];
    store_.read(2, v, 2);
    // Raises the change counter in bytes 2 and 3 of the header.
    w16(v, r16(v) + 1);
    store_.write(2, v, 2);
  }
};

}  // namespace

std::unique_ptr<IndexFile> openNtx(PageStore& s, const std::string& name, const RecordLayout& layout) {
  return std::make_unique<NtxFile>(s, name, layout);
}

}  // namespace dbe::xidx
