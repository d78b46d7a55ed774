#pragma once
// Local SQL over one table of a database directory:
//
//   SELECT * FROM "file" [WHERE condition] [ORDER BY field [ASC|DESC] {, field [ASC|DESC]}]
//   DELETE FROM "file" [WHERE condition] [ORDER BY ...]      (ORDER BY accepted, no effect)
//   INSERT INTO "file" (field {, field}) VALUES (value {, value})
//   UPDATE "file" SET field = value {, field = value} [WHERE condition]
//
// value: a literal as in conditions, or NULL. It is read for its field's type when the
// statement is prepared (a bad value is reported where it stands); fields an INSERT does not
// name are left empty. Writes go through Table::insert and Table::update, so they meet the
// same refusals as an edit in a grid.
//
// condition: comparisons (= <> != < > <= >=) of a field with a literal, [NOT] LIKE, IS [NOT]
// NULL, AND, OR, NOT, parentheses. Double-quoted text is a literal ("" inside stands for one
// quote); in FROM it names a file inside the directory. Conditions use three-valued logic: a
// null field satisfies no comparison and no LIKE, and NOT of that is still not satisfied.
//
// Contract:
// - One thread at a time, like Table.
// - prepare() parses the statement and binds it to its table (opened through the registry);
//   every failure is a DbError whose message says what is wrong and where: the character of
//   the statement (1-based), or for a table that cannot be read, the file and why.
// - Order: text in the code page's byte order, trailing blanks aside; numbers by value; dates
//   and times in time order; null before every value (after, with DESC); ties in natural order.
// - select() gives record numbers in result order; it reads records through Table::runs() and
//   decodes only the fields the condition and the order need. Cost: 4 bytes a result row, plus
//   12 bytes a row while sorting. Where the table offers an index that answers exactly (see
//   Table::fieldIndexes), an `=` or LIKE "text%" term is sought through it and only the
//   records it names are read; ORDER BY one field of the whole table may walk it.
// - A value the file holds damaged (CorruptFile from Table::value) counts as null: it satisfies
//   no comparison and sorts first. Other read errors stop the statement.
// - A Statement stays usable across writes to its table: run select() again to see them.
// - An UPDATE writes its records one at a time, each a change of its own: when one fails, the
//   ones before it stay written and the error says how many they were.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/Table.h"

namespace dbe::sql {

enum class Verb { Select, Delete, Insert, Update };

class Condition;  // a compiled WHERE part

struct OrderField {
  int field = 0;
  bool descending = false;
};

struct Statement {
  Statement();
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Verb verb = Verb::Select;
  std::string text;        // as given
  std::string tableName;   // as written in FROM
  std::string tablePath;   // the file it resolved to
  std::shared_ptr<Table> table;
  bool usesLike = false;   // a LIKE anywhere in the condition
  std::unique_ptr<Condition> where;  // null: every live record
  std::vector<OrderField> orderBy;
  // INSERT: the new record's values; UPDATE: what SET gives each named field.
  std::vector<std::pair<int, Value>> values;
};

// Parses `text` and opens its table inside `dir`. Throws DbError.
std::unique_ptr<Statement> prepare(std::string_view text, const std::string& dir);

// The records the statement selects, in its order (ORDER BY applied for a SELECT only).
std::vector<RecNo> select(const Statement& st);

// Runs a DELETE: removes every selected record as one change. Returns how many.
size_t executeDelete(const Statement& st);
// Runs an INSERT: adds its record. Returns 1.
size_t executeInsert(const Statement& st);
// Runs an UPDATE: changes every selected record. Returns how many.
size_t executeUpdate(const Statement& st);
// Runs a DELETE, INSERT or UPDATE; returns how many records it deleted, added or changed.
size_t execute(const Statement& st);

// The path of table file `name` inside `dir`. Refuses (DbError) a name with a directory
// separator, one that resolves outside `dir` (through "..", or a link), and a missing file.
// Letter case of the name is not significant; a name without extension also finds .dbf/.db.
std::string resolveTablePath(const std::string& dir, const std::string& name);

// Reads a date literal: month/day/year (two-digit years 00-49 are 2000-2049, 50-99 are
// 1950-1999; longer years as written) or ISO year-month-day. False when it is not a date.
bool parseDateLiteral(std::string_view text, Date& out);
// hh:mm[:ss[.fff]] into milliseconds since midnight.
bool parseTimeLiteral(std::string_view text, int64_t& ms);

// How the last select or write found its records. Every plan gives the same records in the
// same order; an index is used only where its answer is exactly the scan's (an `=` or a
// LIKE "text%" on its field, alone or ANDed with the rest of the condition; ORDER BY its field
// over the whole table). A test seam, as is the switch that turns index use off.
enum class Plan : uint8_t { Scan, IndexExact, IndexPrefix, IndexOrder };
struct PlanInfo {
  Plan plan = Plan::Scan;
  std::string index;  // FieldIndex::name of the index used
};
PlanInfo lastPlanForTesting();
void setIndexUseForTesting(bool enabled);

// Field names compare without regard to letter case (ASCII and Latin-1 letters).
bool sameFieldName(std::string_view a, std::string_view b);

}  // namespace dbe::sql
