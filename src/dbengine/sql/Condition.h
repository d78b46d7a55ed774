#pragma once
// Compiled conditions: a tree of nodes evaluated on one record image at a time. Leaves that can
// work on raw bytes get the literal in the table's code page at compile time, so a scan does no
// decoding and no allocation; the others decode only their own field through Table::value().
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/Table.h"

namespace dbe::sql {

enum class Tri : uint8_t { False, True, Unknown };

// A leaf that an index on its field could answer: `field = literal` or `field LIKE "text%"`.
struct IndexTerm {
  enum class Kind : uint8_t { Exact, Prefix } kind = Kind::Exact;
  int field = -1;
  IndexKey key;  // Prefix: key.bytes
};

class Condition {
 public:
  virtual ~Condition() = default;
  // rec: the record image of slot r (from its run).
  virtual Tri eval(const uint8_t* rec, RecNo r) const = 0;
  // Appends the live slots of `run` that satisfy the condition, in run order.
  virtual void scan(const RecordRun& run, std::vector<RecNo>& out) const;
  // As scan(), over the slots `cand` of `run` only (each inside the run), in their order: an
  // index's candidates, which lie apart in the file.
  virtual void scanSome(const RecordRun& run, const std::vector<RecNo>& cand, std::vector<RecNo>& out) const;
  // True, with the term, when the records satisfying this node are exactly those an index
  // seek for the term finds (before the index's own limits are considered).
  virtual bool indexTerm(IndexTerm&) const { return false; }
  // The terms of an AND, in order; null for any other node.
  virtual const std::vector<std::unique_ptr<Condition>>* andParts() const { return nullptr; }
};

enum class CmpOp : uint8_t { Eq, Ne, Lt, Gt, Le, Ge };

// A literal as written in the statement.
struct Literal {
  enum class Kind : uint8_t { Text, Number, Null } kind = Kind::Text;
  std::string text;   // UTF-8 (Number: its source text)
  double number = 0;
  size_t pos = 0;     // byte offset in the statement
};

// A LIKE pattern: literal units, with these two for the wildcards.
constexpr int32_t kAnyRun = -1;  // %
constexpr int32_t kAnyOne = -2;  // _
bool likeMatch(const uint8_t* s, size_t n, const int32_t* p, size_t m);
bool likeMatch(const uint32_t* s, size_t n, const int32_t* p, size_t m);

// Thrown by the compile functions; the parser adds the position.
struct CompileError {
  std::string message;
  size_t pos;
};

std::unique_ptr<Condition> makeAnd(std::unique_ptr<Condition> a, std::unique_ptr<Condition> b);
std::unique_ptr<Condition> makeOr(std::unique_ptr<Condition> a, std::unique_ptr<Condition> b);
std::unique_ptr<Condition> makeNot(std::unique_ptr<Condition> a);
std::unique_ptr<Condition> compileCompare(const std::shared_ptr<Table>& t, int field, CmpOp op,
                                          const Literal& lit);
std::unique_ptr<Condition> compileLike(const std::shared_ptr<Table>& t, int field,
                                       const Literal& pattern, bool negated);
std::unique_ptr<Condition> compileIsNull(const std::shared_ptr<Table>& t, int field, bool negated);

// The value a literal gives field `field` in an INSERT or UPDATE, read as a grid edit reads
// typed text: NULL or an empty text leaves a field that is not text empty. Throws CompileError.
Value fieldValue(const Table& t, int field, const Literal& lit);

// Table::value(), with a damaged value (CorruptFile) read as null.
Value readValue(const Table& t, RecNo r, int f);

// Reads a logical as a user types it ("S", "Sì", "T", "Y", "1" / "N", "No", "F", "0").
bool parseLogical(std::string_view text, bool& out);

}  // namespace dbe::sql
