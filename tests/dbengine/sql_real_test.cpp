// The same invariants over every real table of the shared collection (skipped when absent):
// what the statements select on raw bytes agrees with the values the families decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dbengine/CodePage.h"
#include "dbengine/Error.h"
#include "dbengine/sql/Sql.h"

using dbe::RecNo;
using dbe::Value;
namespace fs = std::filesystem;

namespace {

// Writes a text as a statement literal: the whole goes between double quotes and each quote inside
// is doubled, so a"b becomes "a""b".
std::string quote(const std::string& s) {
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Encoded bytes of a text value, trailing blanks dropped (how the engine orders text); false
// when the text holds a byte the code page leaves undefined (decoded as U+FFFD): no statement
// can name that byte.
bool bytesOf(const dbe::Table& t, const Value& v, std::string& b) {
  b.clear();
  // After a false return b is not a usable key, so callers test the result before they compare
  // bytes.
  if (!t.codePage().encode(v.text, b)) return false;
  while (!b.empty() && b.back() == ' ') b.pop_back();
  return true;
}

// Turns a read that throws into false, so one unreadable value ends the work on its field and not
// the walk over the collection.
bool readable(const dbe::Table& t, RecNo r, int f, Value& v) {
  try {
    v = t.value(r, f);
    return true;
  } catch (const dbe::DbError&) {
    return false;
  }
}

// Reads each text field through value(), builds the record lists that LIKE, = and ORDER BY ought
// to give, and compares them with what the statements return.
TEST(SqlRealTables, SelectionsAgreeWithDecodedValues) {
  const fs::path root = TABRIX_REAL_FIXTURES;
  if (!fs::is_directory(root)) GTEST_SKIP() << "no real fixtures at " << root;
  int tables = 0, checks = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (!e.is_regular_file() || (ext != ".dbf" && ext != ".db")) continue;
    const std::string dir = e.path().parent_path().string(), name = e.path().filename().string();
    const std::string from = "SELECT * FROM " + quote(name);
    std::unique_ptr<dbe::sql::Statement> all;
    try {
      all = dbe::sql::prepare(from, dir);
    } catch (const dbe::DbError&) {
      continue;  // a file the families refuse: their tests judge that
    }
    SCOPED_TRACE(e.path().string());
    ++tables;
    const dbe::Table& t = *all->table;
    // The expected lists below are filled in the order of this plain SELECT, so comparing them
    // checks order as well as content.
    std::vector<RecNo> rows = dbe::sql::select(*all);
    EXPECT_EQ(rows.size(), t.liveCount());
    for (size_t f = 0; f < t.fields().size(); ++f) {
      const dbe::FieldDef& fd = t.fields()[f];
      if (fd.type != dbe::FieldType::String) continue;
      std::string field = fd.name;
      // The name goes into the statements without quotes, so a field whose name holds an operator,
      // a separator, a quote or a blank is passed over.
      if (field.find_first_of("\"=<>!(),;* ") != std::string::npos) continue;
      SCOPED_TRACE(field);
      std::vector<RecNo> nonNull, firstEqual;
      std::string firstText;
      bool haveFirst = false, allRead = true;
      for (RecNo r : rows) {
        Value v;
        if (!readable(t, r, int(f), v)) {
          allRead = false;
          break;
        }
        if (v.isNull()) continue;
        nonNull.push_back(r);
        std::string vb, fb;
        bool encodable = bytesOf(t, v, vb);
        // The text searched for is the first one that can be written in a statement: it must
        // encode, and it must hold no NUL.
        if (!haveFirst && encodable && v.text.find('\0') == std::string::npos) {
          haveFirst = true;
          firstText = v.text;
        }
        // Equality is judged on encoded bytes without trailing blanks, so texts that differ just
        // in padding count as equal, as they do for the engine.
        if (haveFirst && encodable && bytesOf(t, Value::string(firstText), fb) && vb == fb) firstEqual.push_back(r);
      }
      // With one value unread the expected lists would be incomplete, so the whole field is left
      // out.
      if (!allRead) continue;
      try {
        // A lone % matches any text, the empty one included, but no null: the result must be
        // exactly the non-null records.
        auto like = dbe::sql::prepare(from + " WHERE " + field + " LIKE \"%\"", dir);
        EXPECT_EQ(dbe::sql::select(*like), nonNull);
        if (haveFirst) {
          auto eq = dbe::sql::prepare(from + " WHERE " + field + " = " + quote(firstText), dir);
          EXPECT_EQ(dbe::sql::select(*eq), firstEqual) << firstText;
        }
        auto ord = dbe::sql::prepare(from + " ORDER BY " + field, dir);
        std::vector<RecNo> sorted = dbe::sql::select(*ord);
        ASSERT_EQ(sorted.size(), rows.size());
        for (size_t i = 1; i < sorted.size(); ++i) {
          Value a = t.value(sorted[i - 1], int(f)), b = t.value(sorted[i], int(f));
          // Nulls sort first, so a null on the left may be followed by anything, while a value on
          // the left must not be followed by a null.
          if (a.isNull()) continue;
          ASSERT_FALSE(b.isNull()) << "null after a value at row " << i;
          std::string ab, bb;
          // Strings compare as unsigned bytes, which is the order expected here; a pair with a
          // text that does not encode is not compared.
          if (bytesOf(t, a, ab) && bytesOf(t, b, bb)) {
            ASSERT_LE(ab, bb) << "row " << i << ": " << a.text << " / " << b.text;
          }
        }
        checks += 3;
      } catch (const dbe::DbError& err) {
        ADD_FAILURE() << err.what();
      }
    }
  }
  // A fixture directory without one table that opens would otherwise pass with nothing checked.
  EXPECT_GT(tables, 0);
  std::printf("%d tables, %d checks\n", tables, checks);
}

// Checks that a field name and literals in Cyrillic work on a UTF-8 table, with the name also in
// lower case. Two records have text in the field, so = finds one and <> the other.
TEST(SqlRealTables, Utf8TableAnswersSearches) {
  const fs::path dir = fs::path(TABRIX_REAL_FIXTURES) / "infused-dbf";
  if (!fs::exists(dir / "dbase_03_cyrillic.dbf")) GTEST_SKIP() << "no real fixtures at " << dir;
  const std::string from = "SELECT * FROM \"dbase_03_cyrillic.dbf\" WHERE ";
  // Language driver 0xF0: the records hold "Номер" and "Культ" in UTF-8.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"\xD0\xA8\xD0\x90\xD0\xA0 = \"\xD0\x9A\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82\"", 1},
      {"\xD0\xA8\xD0\x90\xD0\xA0 LIKE \"\xD0\x9A\xD1\x83\xD0\xBB%\"", 1},
      {"\xD1\x88\xD0\xB0\xD1\x80 LIKE \"_\xD1\x83\xD0\xBB\xD1\x8C_\"", 1},
      {"\xD0\xA8\xD0\x90\xD0\xA0 LIKE \"%\"", 2},
      {"\xD0\xA8\xD0\x90\xD0\xA0 <> \"\xD0\x9A\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82\"", 1},
  };
  for (const auto& [where, n] : cases) {
    SCOPED_TRACE(where);
    auto st = dbe::sql::prepare(from + where, dir.string());
    EXPECT_EQ(dbe::sql::select(*st).size(), n);
  }
}

}  // namespace
