#pragma once
// The dBASE family's index files (.NDX, .NTX, .MDX, .CDX, compact .IDX) over a page store: the
// tags they hold, ordered walks and seeks with memory bounded by the tree depth, and the tree
// changes that keep a tag in step with its table.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/Error.h"
#include "dbengine/dbase/index/KeyExpr.h"
#include "dbengine/dbase/index/PageStore.h"

namespace dbe::xidx {

enum class IndexFormat { Ndx, Ntx, Mdx, Cdx, Idx };
const char* formatName(IndexFormat f);

struct TagInfo {
  std::string name;
  std::string keyExpr;
  std::string forExpr;
  bool unique = false;
  bool descending = false;
  bool candidate = false;  // VFP: a duplicate key is refused
  bool nullable = false;   // VFP: keys carry a NULL-indicator byte in front
  char keyType = 'C';      // how keys are encoded: C, N, D, L, I (VFP integer), T
  uint16_t keyLength = 0;
  uint16_t decimals = 0;   // NTX numeric keys
  std::string collation = "MACHINE";  // its name, or nested() when it has none
};

struct Entry {
  std::string key;
  uint32_t recno = 0;
};

using EntryFn = std::function<bool(const Entry&)>;  // return false to stop

// Takes entries one by one without a string for each: `key` (keyLength bytes) is valid only
// during the call. Returns false to stop.
class KeyVisitor {
 public:
  virtual bool entry(const char* key, uint32_t recno) = 0;

 protected:
  ~KeyVisitor() = default;
};

class Tag {
 public:
  virtual ~Tag() = default;
  const TagInfo& info() const { return info_; }

  // Key order of the format (ascending; bytes, or numbers for NDX/MDX numeric keys).
  virtual int compareKeys(std::string_view a, std::string_view b) const = 0;
  // Whether compareKeys is the plain byte order of the keys (it is for CDX/IDX keys).
  virtual bool keysInByteOrder() const { return false; }
  // Stored order, first to last. (A descending CDX tag is stored ascending and read backwards.)
  virtual void walk(const EntryFn& fn) const = 0;
  // From the first entry whose key is >= `key` (only the first key.size() bytes compared
  // when `prefix`), in stored order.
  virtual void seek(std::string_view key, bool prefix, const EntryFn& fn) const = 0;
  // As seek(from, true, ...): from the first entry whose first from.size() key bytes are >=
  // `from` (an empty `from`: the first entry), in stored order. For long runs of entries; a
  // non-empty `from` for keys ordered by their bytes only.
  virtual void scan(std::string_view from, KeyVisitor& v) const;
  virtual void insert(const std::string& key, uint32_t recno) = 0;
  // False when the entry is not there.
  virtual bool remove(const std::string& key, uint32_t recno) = 0;
  // Removes every entry of the list (any order; the list is reordered). Returns 0, or the
  // record of an entry that is not there; the entries before it in key order are gone then.
  virtual uint32_t removeMany(std::vector<Entry>& entries) {
    for (const Entry& e : entries)
      if (!remove(e.key, e.recno)) return e.recno == 0 ? 1 : e.recno;
    return 0;
  }
  // Drops every entry (the pages go to the free list where the format has one).
  virtual void clear() = 0;
  // Fills an empty tag from entries in key order (equal keys by record number).
  virtual void fill(const std::vector<Entry>& sorted) {
    for (const Entry& e : sorted) insert(e.key, e.recno);
  }
  virtual int depth() const = 0;
  // Structural problems found while walking (order, separators, counts), one line each.
  virtual std::vector<std::string> verifyTree() const = 0;

  // The key bytes for a value of the tag's expression. Throws DbError when it cannot be encoded.
  std::string encode(const Value& v) const;
  // Readable forms of a stored key, for listings and messages.
  double keyNumber(std::string_view key) const;   // N, D (Julian day), I, T keys
  bool keyIsBlankDate(std::string_view key) const;

  IndexFormat format() const { return format_; }

  // The parsed expressions; null when the text is outside the supported subset (then
  // expressionError() says why, naming the expression, as nested()).
  const KeyExpr* keyExpression() const { return keyOk_ ? &key_ : nullptr; }
  const KeyExpr* forExpression() const { return forOk_ ? &for_ : nullptr; }
  const std::string& expressionError() const { return exprError_; }
  // FOR condition of a record (true without one). Requires forExpression().
  bool passesFor(const RecordRef& r) const;
  // Key bytes of a record. Requires keyExpression().
  std::string keyOf(const RecordRef& r) const { return encode(key_.eval(r)); }

  friend void attachExpressions(Tag& t, const RecordLayout& layout);

 protected:
  Tag(IndexFormat f) : format_(f) {}
  TagInfo info_;
  IndexFormat format_;
  KeyExpr key_, for_;
  bool keyOk_ = false, forOk_ = false;
  std::string exprError_;
};

class IndexFile {
 public:
  virtual ~IndexFile() = default;
  // Reads the headers; throws CorruptFile (named `name`) when they make no sense.
  // `layout` types the keys (CDX stores no key type) and resolves field names.
  static std::unique_ptr<IndexFile> open(IndexFormat f, PageStore& store, const std::string& name,
                                         const RecordLayout& layout);
  IndexFormat format() const { return format_; }
  const std::string& name() const { return name_; }
  std::vector<Tag*> tags() const;
  Tag* tag(std::string_view name) const;  // case-insensitive
  // Called once after a batch of changes: counters that tell other programs the file changed.
  virtual void touch() = 0;
  // MDX: production index flag; CDX: structural directory.
  virtual bool production() const { return false; }

 protected:
  IndexFile(IndexFormat f, PageStore& s, std::string name) : format_(f), store_(s), name_(std::move(name)) {}
  IndexFormat format_;
  PageStore& store_;
  std::string name_;
  std::vector<std::unique_ptr<Tag>> tags_;
};

// Key encodings shared with tests and checks.
std::string orderedDouble(double v);          // CDX: BE IEEE with sign flip
double fromOrderedDouble(std::string_view k);
std::string ntxNumber(double v, int width, int decimals);
double fromNtxNumber(std::string_view k, int decimals);
std::string mdxBcd(double v);                 // 12-byte MDX numeric key
double fromMdxBcd(std::string_view k);
int compareMdxBcd(std::string_view a, std::string_view b);

}  // namespace dbe::xidx
