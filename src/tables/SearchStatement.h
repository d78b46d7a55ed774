#pragma once
// The search panel's entries turned into one statement, and the delete statement made from it.
// Pure functions: nothing here touches a window or a query, so every form can be checked alone.
#include <QString>
#include <vector>

#include "engine/FieldTypes.h"

namespace tables {

// How a key field may be searched: text-like (string, boolean) by prefix or exactly, a date
// exactly through ConvertDateKey, anything else exactly with a bare number.
enum class KeyClass { TextLike, Date, Other };
KeyClass keyClassOf(engine::TFieldType t);

// Doubles every double-quote character, so the text stays inside the quotes it is put between.
QString quoteDoubled(const QString& text);

// Day/month/year typed with two-digit parts and any one-character separators, rearranged as
// month/day/year: characters 4-5, "/", 1-2, "/", 7-8; positions past the end give nothing. A
// four-digit year (exactly four digits from character 7 to the end) is kept whole: cutting it
// would compare with another year.
QString ConvertDateKey(const QString& key);

// A bare number key: optional sign, digits with at most one '.' among them, nothing else.
bool isNumberKey(const QString& key);

// "SELECT * FROM "<table> with the table name quoted.
QString plainStatement(const QString& tableName);

// "DELETE" followed by the select statement less its leading "SELECT *".
QString deleteStatement(const QString& selectStatement);

struct SearchField {
  QString name;
  engine::TFieldType type = engine::TFieldType::ftUnknown;
};

struct SearchEntries {
  QString tableName;
  QString keyField;   // as typed or chosen, used in the statement as it is
  QString key;
  bool exact = false;  // false: approximate (prefix) search
  QString sortField;
};

enum class SearchRefusal {
  None,
  KeyWithoutField,     // a key but no key field
  ApproximateNotText,  // approximate search on a field that is not text-like
  BadEntry,            // bare key not a number, or sort field that is no field
};

struct SearchStatement {
  SearchRefusal refusal = SearchRefusal::None;
  QString sql;  // the whole statement when refusal is None (never cut)
};

// Checks the entries in the order the search panel reports them and composes the statement.
// A key field that names none of `fields` (compared without regard to case) raises
// engine::EDatabaseError "Field '<key field>' not found".
SearchStatement composeSearch(const SearchEntries& in, const std::vector<SearchField>& fields);

}  // namespace tables
