#include "dbengine/dbase/index/BTree.h"

#include <algorithm>
#include <set>

namespace dbe::xidx {

namespace {
constexpr int kMaxDepth = 64;  // a loop in a damaged file stops here
}

int BTreeTag::cmpSep(const Item& it, std::string_view key, bool prefix) const {
  if (!it.known) return 1;
  if (prefix) {
    std::string_view k(it.key);
    if (k.size() > key.size()) k = k.substr(0, key.size());
    int c = k.compare(key);
    return c < 0 ? -1 : c > 0;
  }
  return compareKeys(it.key, key);
}

uint32_t BTreeTag::lastRec(uint64_t page) const {
  for (int d = 0; d < kMaxDepth; ++d) {
    Node n = load(page);
    if (n.items.empty()) return 0;
    if (n.leaf) return n.items.back().rec;
    page = n.items.back().child;
  }
  throw CorruptFile(Msg::IdxTreeDeeper, info_.name, {std::to_string(kMaxDepth)});
}

size_t BTreeTag::childFor(const Node& n, std::string_view key, uint32_t rec, size_t from) const {
  for (size_t i = from; i + 1 < n.items.size(); ++i) {
    const Item& it = n.items[i];
    int c = cmpSep(it, key, false);
    if (c > 0) return i;
    if (c == 0) {
      uint32_t last = separatorsHaveRecno() ? it.rec : lastRec(it.child);
      if (last >= rec) return i;
    }
  }
  return n.items.empty() ? 0 : n.items.size() - 1;
}

BTreeTag::Path BTreeTag::descend(std::string_view key, uint32_t rec, bool leafUnread) const {
  Path p;
  descendBelow(p, root(), key, rec, leafUnread);
  return p;
}

void BTreeTag::descendBelow(Path& p, uint64_t page, std::string_view key, uint32_t rec, bool leafUnread) const {
  p.leafPage = kNoPage;
  for (size_t d = p.nodes.size();; ++d) {
    if (d >= size_t(kMaxDepth)) throw CorruptFile(Msg::IdxTreeLooping, info_.name, {});
    if (leafUnread && isLeafPage(page)) {
      p.leafPage = page;
      return;
    }
    Node n = load(page);
    if (n.leaf) {
      size_t i = 0;
      while (i < n.items.size()) {
        int c = compareKeys(n.items[i].key, key);
        if (c > 0 || (c == 0 && n.items[i].rec >= rec)) break;
        ++i;
      }
      p.idx.push_back(i);
      p.nodes.push_back(std::move(n));
      return;
    }
    if (n.items.empty()) throw CorruptFile(Msg::IdxEmptyInterior, info_.name, {});
    size_t i = childFor(n, key, rec);
    page = n.items[i].child;
    p.idx.push_back(i);
    p.nodes.push_back(std::move(n));
  }
}

void BTreeTag::redescend(Path& p, std::string_view key, uint32_t rec, bool leafUnread) const {
  const size_t interior = p.leafPage != kNoPage ? p.nodes.size() : p.nodes.empty() ? 0 : p.nodes.size() - 1;
  if (interior == 0) {
    p = descend(key, rec, leafUnread);
    return;
  }
  size_t lv = 0;
  for (; lv < interior; ++lv) {
    size_t i = childFor(p.nodes[lv], key, rec, p.idx[lv]);
    if (i != p.idx[lv]) {
      p.idx[lv] = i;
      break;
    }
  }
  if (lv == interior) --lv;  // the same way down to the leaf's parent
  p.nodes.resize(lv + 1);
  p.idx.resize(lv + 1);
  descendBelow(p, p.nodes[lv].items[p.idx[lv]].child, key, rec, leafUnread);
}

void BTreeTag::walkFrom(std::vector<Node>& nodes, std::vector<size_t>& idx, const EntryFn& fn) const {
  // nodes/idx: the path to a leaf position; continues from there to the end. A walk that
  // loads more nodes than the file holds is going round a damaged tree.
  uint64_t loads = nodes.size(), budget = pageBudget();
  Entry e;
  while (!nodes.empty()) {
    Node& leaf = nodes.back();
    for (size_t& i = idx.back(); i < leaf.items.size(); ++i) {
      e.key.swap(leaf.items[i].key);  // the leaf is not looked at again
      e.recno = leaf.items[i].rec;
      if (!fn(e)) return;
    }
    // climb to the next subtree
    nodes.pop_back();
    idx.pop_back();
    while (!nodes.empty() && idx.back() + 1 >= nodes.back().items.size()) {
      nodes.pop_back();
      idx.pop_back();
    }
    if (nodes.empty()) return;
    ++idx.back();
    uint64_t page = nodes.back().items[idx.back()].child;
    for (;;) {
      if (nodes.size() >= size_t(kMaxDepth) || ++loads > budget)
        throw CorruptFile(Msg::IdxTreeLooping, info_.name, {});
      Node n = load(page);
      bool leaf = n.leaf;
      nodes.push_back(std::move(n));
      idx.push_back(0);
      if (leaf) break;
      if (nodes.back().items.empty()) throw CorruptFile(Msg::IdxEmptyInterior, info_.name, {});
      page = nodes.back().items[0].child;
    }
  }
}

void BTreeTag::walk(const EntryFn& fn) const {
  std::vector<Node> nodes;
  std::vector<size_t> idx;
  uint64_t page = root();
  for (;;) {
    if (nodes.size() >= size_t(kMaxDepth)) throw CorruptFile(Msg::IdxTreeLooping, info_.name, {});
    Node n = load(page);
    bool leaf = n.leaf;
    nodes.push_back(std::move(n));
    idx.push_back(0);
    if (leaf) break;
    if (nodes.back().items.empty()) throw CorruptFile(Msg::IdxEmptyInterior, info_.name, {});
    page = nodes.back().items[0].child;
  }
  walkFrom(nodes, idx, fn);
}

void BTreeTag::seek(std::string_view key, bool prefix, const EntryFn& fn) const {
  std::vector<Node> nodes;
  std::vector<size_t> idx;
  uint64_t page = root();
  for (;;) {
    if (nodes.size() >= size_t(kMaxDepth)) throw CorruptFile(Msg::IdxTreeLooping, info_.name, {});
    Node n = load(page);
    size_t i = 0;
    if (n.leaf) {
      while (i < n.items.size() && cmpSep(n.items[i], key, prefix) < 0) ++i;
      nodes.push_back(std::move(n));
      idx.push_back(i);
      break;
    }
    if (n.items.empty()) throw CorruptFile(Msg::IdxEmptyInterior, info_.name, {});
    while (i + 1 < n.items.size() && cmpSep(n.items[i], key, prefix) < 0) ++i;
    page = n.items[i].child;
    nodes.push_back(std::move(n));
    idx.push_back(i);
  }
  walkFrom(nodes, idx, fn);
}

BTreeTag::LeafScan BTreeTag::scanLeaf(uint64_t page, KeyVisitor& v) const {
  Node n = load(page);
  if (!n.leaf) return LeafScan::NotLeaf;
  for (const Item& it : n.items)
    if (!v.entry(it.key.data(), it.rec)) return LeafScan::Stopped;
  return LeafScan::Finished;
}

void BTreeTag::scan(std::string_view from, KeyVisitor& v) const {
  // The interior nodes of the path only are held, as in walkFrom(); leaves are read through
  // scanLeaf(), which makes no string per entry.
  std::vector<Node> nodes;
  std::vector<size_t> idx;
  uint64_t loads = 0;
  const uint64_t budget = pageBudget();
  uint64_t page = root();
  for (;;) {
    if (nodes.size() >= size_t(kMaxDepth) || ++loads > budget) throw CorruptFile(Msg::IdxTreeLooping, info_.name, {});
    Node n = load(page);
    size_t i = 0;
    if (n.leaf) {
      while (i < n.items.size() && cmpSep(n.items[i], from, true) < 0) ++i;
      for (; i < n.items.size(); ++i)
        if (!v.entry(n.items[i].key.data(), n.items[i].rec)) return;
      break;
    }
    if (n.items.empty()) throw CorruptFile(Msg::IdxEmptyInterior, info_.name, {});
    while (i + 1 < n.items.size() && cmpSep(n.items[i], from, true) < 0) ++i;
    page = n.items[i].child;
    nodes.push_back(std::move(n));
    idx.push_back(i);
  }
  for (;;) {
    // climb to the next subtree, then down its left edge
    while (!nodes.empty() && idx.back() + 1 >= nodes.back().items.size()) {
      nodes.pop_back();
      idx.pop_back();
    }
    if (nodes.empty()) return;
    page = nodes.back().items[++idx.back()].child;
    for (;;) {
      if (nodes.size() >= size_t(kMaxDepth) || ++loads > budget)
        throw CorruptFile(Msg::IdxTreeLooping, info_.name, {});
      const LeafScan r = scanLeaf(page, v);
      if (r == LeafScan::Stopped) return;
      if (r == LeafScan::Finished) break;
      Node n = load(page);
      if (n.leaf || n.items.empty()) throw CorruptFile(Msg::IdxEmptyInterior, info_.name, {});
      page = n.items[0].child;
      nodes.push_back(std::move(n));
      idx.push_back(0);
    }
  }
}

namespace {
Item lastSep(const Node& n) {
  Item it = n.items.back();
  if (n.leaf) it.known = true;
  it.child = n.page;
  return it;
}
}  // namespace

void BTreeTag::fixUp(Path& p, int level, bool appendAtEnd) {
  for (int lv = level; lv >= 0; --lv) {
    Node& n = p.nodes[size_t(lv)];
    bool isRoot = lv == 0;
    if (storeIfFits(n, isRoot)) {
      if (isRoot || n.items.empty()) return;
      Node& parent = p.nodes[size_t(lv - 1)];
      Item& it = parent.items[p.idx[size_t(lv - 1)]];
      Item last = lastSep(n);
      if (!last.known) return;  // its upper end did not move
      bool same = it.known && last.known && compareKeys(it.key, last.key) == 0 &&
                  (!separatorsHaveRecno() || it.rec == last.rec) && it.key == last.key;
      if (same) return;
      it.key = last.key;
      it.rec = last.rec;
      it.known = last.known;
      continue;
    }
    // Split: the upper part moves to a new node on the right.
    ++reshapes_;
    size_t cut = appendAtEnd ? n.items.size() - 1 : n.items.size() / 2;
    if (cut == 0) cut = 1;
    Node b;
    b.leaf = n.leaf;
    b.items.assign(n.items.begin() + long(cut), n.items.end());
    n.items.resize(cut);
    while (!fits(n) && n.items.size() > 1) {
      b.items.insert(b.items.begin(), n.items.back());
      n.items.pop_back();
    }
    while (!fits(b) && b.items.size() > 1) {
      n.items.push_back(b.items.front());
      b.items.erase(b.items.begin());
    }
    if (!fits(n) || !fits(b)) {
      // Only a removal gets here: a compressed leaf whose keys are stored longer once their
      // neighbours are gone can need more than two nodes.
      n.items.insert(n.items.end(), std::make_move_iterator(b.items.begin()), std::make_move_iterator(b.items.end()));
      splitMany(p, lv);
      return;
    }
    b.page = allocate();
    if (hasSiblings()) {
      b.left = n.page;
      b.right = n.right;
      if (n.right != kNoPage) {
        Node r = load(n.right);
        r.left = b.page;
        store(r, false);
      }
      n.right = b.page;
    }
    Item sa = lastSep(n), sb = lastSep(b);
    store(b, false);
    store(n, false);
    if (isRoot) {
      Node r;
      r.leaf = false;
      r.page = allocate();
      sa.child = n.page;
      sb.child = b.page;
      r.items = {sa, sb};
      store(r, true);
      setRoot(r.page);
      return;
    }
    Node& parent = p.nodes[size_t(lv - 1)];
    size_t pi = p.idx[size_t(lv - 1)];
    sa.child = n.page;
    sb.child = b.page;
    if (!sb.known) {
      // b took over the upper end of n: its bound is the one the parent held for n
      sb.key = parent.items[pi].key;
      sb.rec = parent.items[pi].rec;
      sb.known = parent.items[pi].known;
    }
    parent.items[pi] = sa;
    parent.items.insert(parent.items.begin() + long(pi) + 1, sb);
    p.idx[size_t(lv - 1)] = pi + 1;
  }
}

void BTreeTag::splitMany(Path& p, int lv) {
  Node& n = p.nodes[size_t(lv)];
  // as many items to each node, from the left, as it holds
  std::vector<Node> parts;
  size_t at = 0;
  while (at < n.items.size()) {
    Node& part = parts.emplace_back();
    part.leaf = n.leaf;
    part.items.push_back(n.items[at++]);
    if (!fits(part)) throw DbError(Msg::IdxKeyDoesNotFit, {info_.name});
    while (at < n.items.size()) {
      part.items.push_back(n.items[at]);
      if (!fits(part)) {
        part.items.pop_back();
        break;
      }
      ++at;
    }
  }
  std::vector<Item> seps;
  const bool isRoot = lv == 0;
  if (isRoot) {
    Node probe;
    probe.leaf = false;
    probe.items.resize(parts.size());
    for (size_t k = 0; k < parts.size(); ++k) probe.items[k] = lastSep(parts[k]);
    if (!fits(probe)) throw DbError(Msg::IdxKeyDoesNotFit, {info_.name});
  }
  parts[0].page = n.page;
  for (size_t k = 1; k < parts.size(); ++k) parts[k].page = allocate();
  if (hasSiblings()) {
    parts.front().left = n.left;
    parts.back().right = n.right;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      parts[k].right = parts[k + 1].page;
      parts[k + 1].left = parts[k].page;
    }
    if (n.right != kNoPage) {
      Node r = load(n.right);
      r.left = parts.back().page;
      store(r, false);
    }
  }
  for (size_t k = parts.size(); k-- > 0;) {
    store(parts[k], false);
    Item sep = lastSep(parts[k]);
    sep.child = parts[k].page;
    seps.push_back(std::move(sep));
  }
  std::reverse(seps.begin(), seps.end());
  if (isRoot) {
    Node r;
    r.leaf = false;
    r.page = allocate();
    r.items = std::move(seps);
    store(r, true);
    setRoot(r.page);
    return;
  }
  Node& parent = p.nodes[size_t(lv - 1)];
  const size_t pi = p.idx[size_t(lv - 1)];
  if (!seps.back().known) {
    // the last part took over the upper end of n: its bound is the one the parent held for n
    seps.back().key = parent.items[pi].key;
    seps.back().rec = parent.items[pi].rec;
    seps.back().known = parent.items[pi].known;
  }
  parent.items[pi] = seps[0];
  parent.items.insert(parent.items.begin() + long(pi) + 1, seps.begin() + 1, seps.end());
  p.idx[size_t(lv - 1)] = pi + seps.size() - 1;
  fixUp(p, lv - 1, false);
}

void BTreeTag::insert(const std::string& key, uint32_t recno) {
  Path p = descend(key, recno);
  Node& leaf = p.nodes.back();
  size_t pos = p.idx.back();
  bool atEnd = pos == leaf.items.size();
  for (size_t l = 0; atEnd && l + 1 < p.nodes.size(); ++l)
    if (p.idx[l] + 1 != p.nodes[l].items.size()) atEnd = false;
  Item it;
  it.key = key;
  it.key.resize(info_.keyLength, info_.keyType == 'C' ? ' ' : '\0');
  it.rec = recno;
  leaf.items.insert(leaf.items.begin() + long(pos), it);
  fixUp(p, int(p.nodes.size()) - 1, atEnd);
  changed();
}

bool BTreeTag::remove(const std::string& keyIn, uint32_t recno) {
  std::string key = keyIn;
  key.resize(info_.keyLength, info_.keyType == 'C' ? ' ' : '\0');
  Path p = descend(key, recno);
  Node& leaf = p.nodes.back();
  size_t pos = p.idx.back();
  if (pos >= leaf.items.size() || leaf.items[pos].rec != recno || compareKeys(leaf.items[pos].key, key) != 0)
    return false;
  leaf.items.erase(leaf.items.begin() + long(pos));
  afterErase(p);
  return true;
}

uint32_t BTreeTag::removeMany(std::vector<Entry>& entries) {
  // Leaf by leaf: each leaf is read and written once for all the entries it loses, with the
  // same upkeep of parents, siblings and free pages as a single removal.
  for (Entry& e : entries) e.key.resize(info_.keyLength, info_.keyType == 'C' ? ' ' : '\0');
  auto less = [this](const Entry& a, const Entry& b) {
    int c = compareKeys(a.key, b.key);
    return c < 0 || (c == 0 && a.recno < b.recno);
  };
  {
    // Sorted through their positions: moving keys about costs more than comparing them.
    // Keys in byte order compare first by their first sixteen bytes as two numbers.
    struct Pos {
      uint64_t head[2];
      uint32_t at;
    };
    const bool bytes = keysInByteOrder();
    std::vector<Pos> order(entries.size());
    for (uint32_t k = 0; k < order.size(); ++k) {
      Pos& o = order[k];
      o = {{0, 0}, k};
      if (!bytes) continue;
      const std::string& key = entries[k].key;
      for (size_t b = 0; b < 16; ++b)
        o.head[b / 8] = (o.head[b / 8] << 8) | (b < key.size() ? uint8_t(key[b]) : 0);
    }
    std::sort(order.begin(), order.end(), [&](const Pos& a, const Pos& b) {
      if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
      if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
      return less(entries[a.at], entries[b.at]);
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    for (const Pos& k : order) sorted.push_back(std::move(entries[k.at]));
    entries.swap(sorted);
  }
  size_t i = 0;
  // One sweep: the interior nodes of the last path lead to the next leaf, read again only where
  // the way parts (or from the root when the tree changed shape). Where the format can, a leaf
  // loses its entries in its stored bytes and is decoded only when its neighbours or parents
  // must change.
  const bool inPlace = removesInLeaves();
  Path p;
  bool fresh = true;
  while (i < entries.size()) {
    if (fresh)
      p = descend(entries[i].key, entries[i].recno, inPlace);
    else
      redescend(p, entries[i].key, entries[i].recno, inPlace);
    fresh = false;
    if (p.leafPage != kNoPage) {
      if (size_t k = removeFromLeaf(p.leafPage, entries.data() + i, entries.size() - i)) {
        for (size_t c = 0; c < k; ++c) changed();
        i += k;
        continue;
      }
      // the general way: the leaf as a node at the end of the path
      Node n = load(p.leafPage);
      if (!n.leaf) throw CorruptFile(Msg::IdxTreeLeafDepths, info_.name, {});
      size_t at = 0;
      while (at < n.items.size()) {
        int c = compareKeys(n.items[at].key, entries[i].key);
        if (c > 0 || (c == 0 && n.items[at].rec >= entries[i].recno)) break;
        ++at;
      }
      p.nodes.push_back(std::move(n));
      p.idx.push_back(at);
      p.leafPage = kNoPage;
    }
    Node& leaf = p.nodes.back();
    size_t pos = p.idx.back(), j = i;
    std::vector<bool> gone(leaf.items.size(), false);
    while (j < entries.size()) {
      const Entry& e = entries[j];
      while (pos < leaf.items.size()) {
        int c = compareKeys(leaf.items[pos].key, e.key);
        if (c > 0 || (c == 0 && leaf.items[pos].rec >= e.recno)) break;
        ++pos;
      }
      if (pos >= leaf.items.size()) break;  // in a later leaf
      if (leaf.items[pos].rec != e.recno || compareKeys(leaf.items[pos].key, e.key) != 0) break;
      gone[pos++] = true;
      ++j;
    }
    if (j == i) return entries[i].recno == 0 ? 1 : entries[i].recno;
    size_t w = 0;
    for (size_t r = 0; r < leaf.items.size(); ++r)
      if (!gone[r]) {
        if (w != r) leaf.items[w] = std::move(leaf.items[r]);
        ++w;
      }
    leaf.items.resize(w);
    const uint64_t shape = reshapes_;
    afterErase(p);
    fresh = reshapes_ != shape;
    for (size_t k = i + 1; k < j; ++k) changed();  // header counters count every removal
    i = j;
  }
  return 0;
}

void BTreeTag::afterErase(Path& p) {
  int lv = int(p.nodes.size()) - 1;
  while (lv > 0 && p.nodes[size_t(lv)].items.empty()) {
    ++reshapes_;
    Node& n = p.nodes[size_t(lv)];
    if (hasSiblings()) {
      if (n.left != kNoPage) {
        Node l = load(n.left);
        l.right = n.right;
        store(l, false);
      }
      if (n.right != kNoPage) {
        Node r = load(n.right);
        r.left = n.left;
        store(r, false);
      }
    }
    release(n.page);
    Node& parent = p.nodes[size_t(lv - 1)];
    parent.items.erase(parent.items.begin() + long(p.idx[size_t(lv - 1)]));
    // The parent's last child may now be one whose bound it kept; a known key is required
    // only where it is stored, and every child but the last has one.
    --lv;
  }
  Node& top = p.nodes[size_t(lv)];
  if (lv == 0 && !top.leaf && top.items.empty()) top.leaf = true;  // the tree is empty
  fixUp(p, lv, false);
  if (!p.nodes[0].leaf && p.nodes[0].items.size() == 1) collapseRoot(p.nodes[0]);
  changed();
}

void BTreeTag::collapseRoot(Node r) {
  while (!r.leaf && r.items.size() == 1) {
    ++reshapes_;
    uint64_t child = r.items[0].child;
    Node c = load(child);
    release(r.page);
    c.left = c.right = kNoPage;
    store(c, true);
    setRoot(child);
    r = std::move(c);
  }
}

void BTreeTag::freeSubtree(uint64_t page, bool keepTop) {
  // every page is collected first: a damaged tree that reaches a page twice frees nothing
  std::vector<uint64_t> pages;
  std::vector<std::pair<uint64_t, int>> todo{{page, 0}};
  std::set<uint64_t> seen;
  while (!todo.empty()) {
    auto [pg, d] = todo.back();
    todo.pop_back();
    if (d >= kMaxDepth || !seen.insert(pg).second) throw CorruptFile(Msg::IdxTreeLooping, info_.name, {});
    Node n = load(pg);
    if (!n.leaf)
      for (const Item& it : n.items) todo.push_back({it.child, d + 1});
    pages.push_back(pg);
  }
  for (uint64_t pg : pages)
    if (!keepTop || pg != page) release(pg);
}

void BTreeTag::clear() {
  uint64_t old = root();
  freeSubtree(old, true);  // the root page stays, as an empty leaf
  Node empty;
  empty.page = old;
  empty.leaf = true;
  store(empty, true);
  changed();
}

void BTreeTag::fill(const std::vector<Entry>& sorted) {
  if (sorted.empty()) return;
  // Built bottom-up, every node as full as it fits; the old (empty) root page is used first.
  uint64_t spare = root();
  auto nextPage = [&] {
    if (spare != kNoPage) {
      uint64_t p = spare;
      spare = kNoPage;
      return p;
    }
    return allocate();
  };
  std::vector<Item> level;
  level.reserve(sorted.size());
  for (const Entry& e : sorted) {
    Item it;
    it.key = e.key;
    it.key.resize(info_.keyLength, info_.keyType == 'C' ? ' ' : '\0');
    it.rec = e.recno;
    level.push_back(std::move(it));
  }
  bool leaf = true;
  for (;;) {
    std::vector<Item> up;
    auto emit = [&](Node& n) {
      Item s = lastSep(n);
      s.child = n.page;
      up.push_back(std::move(s));
    };
    // How many items from `at` fit into one node: doubling, then halving the step.
    Node probe;
    probe.leaf = leaf;
    auto fitsCount = [&](size_t at, size_t count) {
      probe.items.assign(level.begin() + long(at), level.begin() + long(at + count));
      return fits(probe);
    };
    Node cur;
    size_t at = 0;
    uint64_t prevPage = kNoPage;
    for (;;) {
      size_t left = level.size() - at;
      size_t good = 1, step = 1;
      if (!fitsCount(at, 1)) throw DbError(Msg::IdxKeyDoesNotFit, {info_.name});
      while (good + step <= left && fitsCount(at, good + step)) {
        good += step;
        step *= 2;
      }
      for (step /= 2; step > 0; step /= 2)
        if (good + step <= left && fitsCount(at, good + step)) good += step;
      cur = Node();
      cur.leaf = leaf;
      cur.page = nextPage();
      cur.items.assign(std::make_move_iterator(level.begin() + long(at)),
                       std::make_move_iterator(level.begin() + long(at + good)));
      at += good;
      bool lastOne = at == level.size();
      if (hasSiblings()) cur.left = prevPage;
      if (lastOne) break;
      // the next node's page is needed for the right link: take it now
      uint64_t next = nextPage();
      if (hasSiblings()) cur.right = next;
      store(cur, false);
      emit(cur);
      prevPage = cur.page;
      spare = next;  // nextPage() hands it out first
    }
    if (up.empty()) {  // one node holds the level: it is the root
      store(cur, true);
      setRoot(cur.page);
      break;
    }
    store(cur, false);
    emit(cur);
    level = std::move(up);
    leaf = false;
  }
  changed();
}

int BTreeTag::depth() const {
  int d = 1;
  uint64_t page = root();
  for (; d < kMaxDepth; ++d) {
    Node n = load(page);
    if (n.leaf || n.items.empty()) return d;
    page = n.items[0].child;
  }
  return d;
}

std::vector<std::string> BTreeTag::verifyTree() const {
  std::vector<std::string> out;
  struct Frame {
    uint64_t page;
    int level;
    Item bound;  // separator the parent holds for this node
    bool hasBound;
  };
  int leafLevel = -1;
  bool havePrev = false;
  Item prev;
  std::vector<Frame> stack{{root(), 0, Item{}, false}};
  std::set<uint64_t> visited;
  std::vector<std::pair<uint64_t, uint64_t>> lastAt;  // per level: last node met, its right link
  while (!stack.empty() && out.size() < 20) {
    Frame f = stack.back();
    stack.pop_back();
    if (!visited.insert(f.page).second || f.level >= kMaxDepth) {
      out.push_back(nested(Msg::IdxTreeNodeTwice, {info_.name, std::to_string(f.page)}));
      break;
    }
    Node n = load(f.page);
    if (hasSiblings()) {
      // nodes of a level are met left to right: each must name its neighbours
      if (lastAt.size() <= size_t(f.level)) lastAt.resize(size_t(f.level) + 1, {kNoPage, kNoPage});
      auto& [prevPage, prevRight] = lastAt[size_t(f.level)];
      if (n.left != prevPage || (prevPage != kNoPage && prevRight != f.page))
        out.push_back(nested(Msg::IdxTreeSiblings, {info_.name, std::to_string(f.page)}));
      prevPage = f.page;
      prevRight = n.right;
    }
    if (n.leaf) {
      if (leafLevel < 0) leafLevel = f.level;
      else if (leafLevel != f.level) out.push_back(nested(Msg::IdxTreeLeafDepths, {info_.name}));
      for (const Item& it : n.items) {
        if (havePrev) {
          int c = compareKeys(prev.key, it.key);
          if (c > 0 || (c == 0 && prev.rec >= it.rec))
            out.push_back(nested(Msg::IdxTreeEntryOrder, {info_.name, std::to_string(it.rec)}));
        }
        prev = it;
        havePrev = true;
      }
      if (f.hasBound && f.bound.known && !n.items.empty()) {
        const Item& last = n.items.back();
        if (compareKeys(last.key, f.bound.key) != 0 || (separatorsHaveRecno() && last.rec != f.bound.rec))
          out.push_back(nested(Msg::IdxTreeSeparator, {info_.name, std::to_string(f.page)}));
      }
      continue;
    }
    if (n.items.empty()) {
      out.push_back(nested(Msg::IdxTreeEmptyNode, {info_.name, std::to_string(f.page)}));
      continue;
    }
    if (f.hasBound && f.bound.known) {
      const Item& last = n.items.back();
      if (last.known && (compareKeys(last.key, f.bound.key) != 0 ||
                         (separatorsHaveRecno() && last.rec != f.bound.rec)))
        out.push_back(nested(Msg::IdxTreeSeparator, {info_.name, std::to_string(f.page)}));
    }
    for (size_t i = n.items.size(); i-- > 0;) {
      Item b = n.items[i];
      if (i + 1 == n.items.size() && !b.known && f.hasBound) b = f.bound;
      stack.push_back({n.items[i].child, f.level + 1, b, b.known});
    }
  }
  for (size_t l = 0; l < lastAt.size() && out.size() < 20; ++l)
    if (lastAt[l].second != kNoPage)
      out.push_back(nested(Msg::IdxTreeLastRight, {info_.name, std::to_string(l)}));
  return out;
}

}  // namespace dbe::xidx
