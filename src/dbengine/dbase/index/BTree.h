#pragma once
// The B+ tree shared by NDX, MDX and CDX/IDX: keys live in leaves, an interior item holds the
// last key of its child's subtree. The formats differ only in how a node is laid out, so each
// one supplies a codec over decoded nodes and this class does seeks, walks, splits and merges.
#include <string>
#include <vector>

#include "dbengine/dbase/index/IndexFile.h"

namespace dbe::xidx {

constexpr uint64_t kNoPage = ~uint64_t(0);

struct Item {
  std::string key;
  uint32_t rec = 0;
  uint64_t child = 0;
  // NDX/MDX keep no key for an interior node's last child: its bound is "everything above".
  bool known = true;
};

struct Node {
  uint64_t page = 0;
  bool leaf = true;
  std::vector<Item> items;
  uint64_t left = kNoPage, right = kNoPage;  // CDX siblings
};

class BTreeTag : public Tag {
 public:
  void walk(const EntryFn& fn) const override;
  void seek(std::string_view key, bool prefix, const EntryFn& fn) const override;
  void scan(std::string_view from, KeyVisitor& v) const override;
  void insert(const std::string& key, uint32_t recno) override;
  bool remove(const std::string& key, uint32_t recno) override;
  uint32_t removeMany(std::vector<Entry>& entries) override;
  void clear() override;
  void fill(const std::vector<Entry>& sorted) override;
  int depth() const override;
  std::vector<std::string> verifyTree() const override;

 protected:
  explicit BTreeTag(IndexFormat f) : Tag(f) {}
  // --- codec ---
  virtual Node load(uint64_t page) const = 0;
  virtual bool fits(const Node& n) const = 0;
  virtual void store(const Node& n, bool isRoot) = 0;
  // Stores the node when it fits (in one encoding where the format compresses).
  virtual bool storeIfFits(const Node& n, bool isRoot) {
    if (!fits(n)) return false;
    store(n, isRoot);
    return true;
  }
  virtual uint64_t allocate() = 0;
  virtual void release(uint64_t page) = 0;
  virtual uint64_t root() const = 0;
  virtual void setRoot(uint64_t page) = 0;
  virtual bool separatorsHaveRecno() const { return false; }
  virtual bool hasSiblings() const { return false; }
  virtual void changed() {}  // header counters of the tag
  // Nodes the file can hold: a walk that loads more is going round a damaged tree.
  virtual uint64_t pageBudget() const = 0;
  // The entries of leaf `page` in stored order into `v`, straight from the page's bytes.
  // NotLeaf (nothing given) when the page holds an interior node. Default: through load().
  enum class LeafScan { Stopped, Finished, NotLeaf };
  virtual LeafScan scanLeaf(uint64_t page, KeyVisitor& v) const;
  // For removals that can work on a leaf's stored bytes: whether `page` holds a leaf (read
  // without decoding it), and the removal itself. removeFromLeaf() takes out the leading run of
  // `e` (sorted, keys padded) that leaf `page` holds, in place, where the leaf keeps its last
  // entry (so no parent changes) and the rest still fits; it returns how many went, 0 when it
  // left the page alone and the general way must do the work.
  virtual bool removesInLeaves() const { return false; }
  virtual bool isLeafPage(uint64_t page) const { return load(page).leaf; }
  virtual size_t removeFromLeaf(uint64_t /*page*/, const Entry* /*e*/, size_t /*n*/) { return 0; }

 private:
  struct Path {
    std::vector<Node> nodes;
    std::vector<size_t> idx;
    // Set when the leaf was left unread: `nodes` holds the interior nodes only.
    uint64_t leafPage = kNoPage;
  };
  int cmpSep(const Item& it, std::string_view key, bool prefix) const;
  // From item `from` on: a caller going through keys in ascending order knows the earlier
  // items lead below its key.
  size_t childFor(const Node& n, std::string_view key, uint32_t rec, size_t from = 0) const;
  uint32_t lastRec(uint64_t page) const;
  Path descend(std::string_view key, uint32_t rec, bool leafUnread = false) const;
  void descendBelow(Path& p, uint64_t page, std::string_view key, uint32_t rec, bool leafUnread) const;
  // Descends again from the interior nodes of `p` (as they are stored) where they still lead to
  // the key, loading only what lies below the first node whose choice differs. For keys in
  // ascending order only.
  void redescend(Path& p, std::string_view key, uint32_t rec, bool leafUnread) const;
  void fixUp(Path& p, int level, bool appendAtEnd);
  // Node `lv` of the path spread over as many nodes as it needs (fixUp's split makes two).
  void splitMany(Path& p, int lv);
  void collapseRoot(Node root);
  void afterErase(Path& p);
  void walkFrom(std::vector<Node>& nodes, std::vector<size_t>& idx, const EntryFn& fn) const;
  void freeSubtree(uint64_t page, bool keepTop);
  void verifyNode(uint64_t page, int level, int leafLevel, const Item* bound, std::vector<std::string>& out,
                  int& leafDepth, const Item*& prev, Item& prevStore) const;
  // Counts splits, freed nodes and new roots: after one, a path held in memory is no longer
  // the stored tree.
  uint64_t reshapes_ = 0;
};

}  // namespace dbe::xidx
