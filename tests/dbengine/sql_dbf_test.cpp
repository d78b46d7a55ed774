// Statements on real files: a dBASE III table written by python3-dbf (raw text paths, blank N/D
// and "?" L as nulls, the deleted record, a DELETE that reaches the file) and a Paradox table
// written by pxlib (NUL-padded text, the other field types, an empty record).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "dbengine/Error.h"
#include "dbengine/sql/Sql.h"

using dbe::RecNo;
namespace fs = std::filesystem;

namespace {

// Each test works on its own copy of the table in a new directory, so the deleting test cannot
// alter the shared fixture or influence the others.
class SqlDbfTest : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so the template has to be a
    // modifiable array and not a pointer to a literal.
    char tmpl[] = "/tmp/tabrix-sqldbf-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::copy_file(fs::path(TABRIX_SOURCE_DIR) / "tests/dbengine/sql_fixtures/sql_people.dbf", dir / "people.dbf");
  }
  void TearDown() override { fs::remove_all(dir); }
  // Prepares a new statement for each call and lets it go on return, so the table is opened again
  // the next time. Names in the statement are resolved against the directory.
  std::vector<RecNo> run(const std::string& sql) {
    auto st = dbe::sql::prepare(sql, dir.string());
    return dbe::sql::select(*st);
  }
};

TEST_F(SqlDbfTest, StatementsOnARealFile) {
  const std::string from = "SELECT * FROM \"people.dbf\"";
  // Record numbers count from zero and keep their gaps: 5 is the deleted record. Record 2 has null
  // ETA, NATO and SOCIO, so it is missing from "ETA <> 40" and also from "NOT SOCIO", because a
  // comparison with null is not true either way. In ascending order nulls come first.
  const std::vector<std::pair<std::string, std::vector<RecNo>>> cases = {
      {"", {0, 1, 2, 3, 4, 6, 7}},
      {" WHERE NOME = \"Rossi\"", {0}},
      {" WHERE NOME = \"\"", {7}},
      {" WHERE NOME LIKE \"Ross%\"", {0, 3}},
      {" WHERE NOME LIKE \"%\"", {0, 1, 2, 3, 4, 6, 7}},
      {" WHERE NOME = \"Nicol\xC3\xB2\"", {6}},
      {" WHERE CITTA = \"\"", {2}},
      {" WHERE ETA = 40", {0}},
      {" WHERE ETA <> 40", {1, 3, 4, 6, 7}},
      {" WHERE ETA IS NULL", {2}},
      {" WHERE NATO = \"12/25/95\"", {0}},
      {" WHERE NATO = \"12/31/49\"", {4}},
      {" WHERE NATO IS NULL", {2}},
      {" WHERE SOCIO = \"S\xC3\xAC\"", {0, 3, 6}},
      {" WHERE SOCIO = \"F\"", {1, 4, 7}},
      {" WHERE SOCIO LIKE \"S%\"", {0, 3, 6}},
      {" WHERE NOT SOCIO = \"T\"", {1, 4, 7}},
      {" ORDER BY NOME", {7, 2, 6, 0, 3, 4, 1}},
      {" ORDER BY ETA", {2, 4, 7, 3, 1, 0, 6}},
      {" ORDER BY NATO", {2, 3, 0, 7, 6, 1, 4}},
      {" ORDER BY CITTA, NOME DESC", {2, 7, 3, 0, 6, 1, 4}},
      {" WHERE NOME LIKE \"R%\" ORDER BY ETA DESC", {0, 3}},
  };
  for (const auto& [tail, rows] : cases) {
    SCOPED_TRACE(tail);
    // An exception is turned into a failure of this one case, so the remaining statements still
    // run.
    try {
      EXPECT_EQ(run(from + tail), rows);
    } catch (const dbe::DbError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(SqlDbfTest, DeleteReachesTheFile) {
  {
    // Milano matches records 0 and 3. Deleting marks them without renumbering, so the rest keep
    // their numbers when read again.
    auto st = dbe::sql::prepare("DELETE FROM \"people.dbf\" WHERE CITTA = \"Milano\" ORDER BY NOME", dir.string());
    EXPECT_EQ(dbe::sql::executeDelete(*st), 2u);
  }
  // The table object is gone with the statement: this reads the file afresh.
  EXPECT_EQ(run("SELECT * FROM \"people.dbf\""), (std::vector<RecNo>{1, 2, 4, 6, 7}));
}

TEST(SqlParadox, StatementsOnAPxlibTable) {
  const std::string dir = std::string(TABRIX_SOURCE_DIR) + "/tests/fixtures/paradox";
  // Returns the first field of the records found, in result order. The statement owns access to
  // the table, so it must live until the values have been read.
  auto names = [&](const std::string& tail) {
    auto st = dbe::sql::prepare("SELECT * FROM \"types.db\"" + tail, dir);
    std::vector<std::string> out;
    for (RecNo r : dbe::sql::select(*st)) out.push_back(st->table->value(r, 0).text);
    return out;
  };
  using V = std::vector<std::string>;
  // The "" among the names is the empty record, whose Name is null. It comes first in ascending
  // order and last in descending order. Names sort by byte, so "Z" comes before "caf\xC3\xA9".
  const std::vector<std::pair<std::string, V>> cases = {
      {" WHERE Name = \"caf\xC3\xA9 noir 12345678\"", {"caf\xC3\xA9 noir 12345678"}},
      {" WHERE Name LIKE \"%a%\"", {"Anna", "caf\xC3\xA9 noir 12345678"}},
      {" WHERE Name IS NULL", {""}},
      {" WHERE Born = \"02/11/91\"", {"Bj\xC3\xB6rn"}},
      {" WHERE Flag = \"S\"", {"Bj\xC3\xB6rn", "caf\xC3\xA9 noir 12345678"}},
      {" WHERE Flag IS NULL", {"x", ""}},
      {" WHERE Price > 100 ORDER BY Price DESC", {"x", "caf\xC3\xA9 noir 12345678", "Z"}},
      {" WHERE Small < 0 OR Long > 3500", {"Bj\xC3\xB6rn", "Z", "x"}},
      {" WHERE At > \"12:00\"", {"caf\xC3\xA9 noir 12345678"}},
      {" WHERE Stamp > \"01/01/2002\"", {"Z", "caf\xC3\xA9 noir 12345678", "x"}},
      {" WHERE Notes LIKE \"a memo%\"", {"Anna", "Z", "x"}},
      {" ORDER BY Name", {"", "Anna", "Bj\xC3\xB6rn", "Z", "caf\xC3\xA9 noir 12345678", "x"}},
      {" ORDER BY Born DESC", {"caf\xC3\xA9 noir 12345678", "x", "Bj\xC3\xB6rn", "Anna", "Z", ""}},
  };
  for (const auto& [tail, expected] : cases) {
    SCOPED_TRACE(tail);
    try {
      EXPECT_EQ(names(tail), expected);
    } catch (const dbe::DbError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace
