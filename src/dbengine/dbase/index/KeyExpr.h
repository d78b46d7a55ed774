#pragma once
// Key and FOR expressions of dBASE-family index files: the xBase subset real files use, parsed
// once per tag and evaluated over raw record bytes. Text stays in the table's code page.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/Error.h"

namespace dbe::xidx {

// An expression outside the subset, or one that does not fit the table's fields.
class ExprError : public DbError {
 public:
  ExprError(const std::string& expr, const std::string& why)
      : DbError(Msg::IndexExpression, {expr, why}), expr_(expr) {}
  const std::string& expression() const { return expr_; }

 private:
  std::string expr_;
};

struct FieldDesc {
  std::string name;      // as in the table header
  std::string longName;  // VFP database container name, empty when none
  char type = 'C';       // table field type letter
  uint32_t offset = 0;   // in the record; byte 0 is the deletion flag
  uint32_t length = 0;
  uint32_t decimals = 0;
  int nullBit = -1;  // VFP nullable field: its bit in the _NullFlags field, -1 = not nullable
};

struct RecordLayout {
  std::vector<FieldDesc> fields;
  uint32_t recordLength = 0;
  int nullFlagsField = -1;  // index of VFP's _NullFlags field, -1 = none
  // Case-insensitive; a long name matches too, and so does an ALIAS-> prefix. -1 = none.
  int fieldIndex(std::string_view name) const;
  bool isNull(std::string_view rec, int field) const;
};

struct RecordRef {
  std::string_view bytes;  // whole record, deletion flag first
  uint32_t recno = 0;
};

struct Value {
  enum class Kind { Str, Num, Date, Bool };
  Kind kind = Kind::Str;
  std::string s;    // Str
  double n = 0;     // Num
  int64_t jd = 0;   // Date: Julian day number, 0 = blank date
  bool b = false;   // Bool
  bool null = false;
};

// Julian day number of a proleptic Gregorian date (2000-01-01 -> 2451545).
int64_t julianDay(int y, int m, int d);
void civilFromJulian(int64_t jd, int& y, int& m, int& d);
// A D field's 8 bytes; 0 for blank or unreadable text.
int64_t julianFromDbfDate(std::string_view yyyymmdd);

class KeyExpr {
 public:
  // Throws ExprError naming `text` when it is outside the subset or names an unknown field.
  static KeyExpr parse(std::string_view text, const RecordLayout& layout);
  KeyExpr();
  ~KeyExpr();
  KeyExpr(KeyExpr&&) noexcept;
  KeyExpr& operator=(KeyExpr&&) noexcept;
  KeyExpr(const KeyExpr&) = delete;

  Value eval(const RecordRef& rec) const;
  Value::Kind kind() const;
  const std::string& text() const { return text_; }
  // The field when the whole expression is one field name, else -1.
  int singleField() const { return single_; }
  // That field as the expression reads it (null flags included), or null.
  const FieldDesc* singleFieldDesc() const;
  // Whether a null value is possible for that field (a VFP nullable field).
  bool singleFieldNullable() const;
  const std::set<int>& fieldsUsed() const { return fields_; }
  bool usesDeleted() const { return usesDeleted_; }
  bool empty() const { return !root_; }

  struct Node;

 private:
  std::string text_;
  std::unique_ptr<Node> root_;
  int single_ = -1;
  std::set<int> fields_;
  bool usesDeleted_ = false;
};

}  // namespace dbe::xidx
