// INSERT and UPDATE on real files: a dBASE table written by python3-dbf and Paradox tables
// written by pxlib, changed through statements and read back by dbfread and pxlib.
#include <gtest/gtest.h>

#include "dbengine/Error.h"
#include "dbengine/sql/Sql.h"
#include "dbf_helpers.h"
#include "px_helpers.h"

namespace {

// Prepares one statement against the tables in dir and returns the row count that execute reports,
// which the tests compare with the number of rows inserted or updated. A DbError is not handled
// here, so a refused statement used directly in a test ends that test.
size_t exec(const std::string& sql, const std::string& dir) {
  return dbe::sql::execute(*dbe::sql::prepare(sql, dir));
}

// Runs the statement for real, so a success changes the files in dir. Only DbError is turned into
// text; another exception type passes through and fails the test.
std::string errorOf(const std::string& sql, const std::string& dir) {
  try {
    exec(sql, dir);
  } catch (const dbe::DbError& e) {
    return e.what();
  }
  return "(no error)";
}

std::string hexOf(const std::string& s) { return pxt::hex(s); }

TEST(SqlWriteDbf, InsertAndUpdateReadBackByDbfread) {
  if (!dbftest::havePython()) GTEST_SKIP() << "python3 with dbfread is needed";
  dbftest::TempDir tmp;
  const std::string dir = tmp.path.string(), p = tmp / "people.dbf";
  std::filesystem::copy_file(std::string(TABRIX_SOURCE_DIR) + "/tests/dbengine/sql_fixtures/sql_people.dbf", p);
  EXPECT_EQ(exec("INSERT INTO \"people.dbf\" (NOME, CITTA, ETA, NATO, SOCIO) "
                 "VALUES (\"Neri\", \"Citt\xC3\xA0\", 12.5, \"2/29/2004\", \"T\")", dir), 1u);
  // Two rows match, slots 0 and 3. The count would be higher if the match ignored case or reached
  // the deleted record.
  EXPECT_EQ(exec("UPDATE people SET CITTA = \"Pavia\", ETA = NULL WHERE NOME LIKE \"Ross%\"", dir), 2u);

  dbftest::Dump d = dbftest::runDump(p, "cp1252", true);
  // Slots count from 0 and include deleted records, so the inserted row is slot 8 and the deleted
  // one still holds slot 5.
  EXPECT_EQ(d.slots, 9u);
  EXPECT_EQ(d.pydbfRecords, 9);
  EXPECT_EQ(d.pydbfDeleted, 1);
  auto val = [&](uint32_t slot, int f) { return d.values[{slot, f}]; };
  using KV = std::pair<std::string, std::string>;
  EXPECT_EQ(val(8, 0), (KV{"text", hexOf("Neri")}));
  // The expected bytes are UTF-8, as in the statement, although the table stores its text in code
  // page 1252; this covers the conversion in both directions.
  EXPECT_EQ(val(8, 1), (KV{"text", hexOf("Citt\xC3\xA0")}));
  EXPECT_EQ(val(8, 3), (KV{"date", "2004-02-29"}));
  EXPECT_EQ(val(8, 4), (KV{"bool", "T"}));
  EXPECT_EQ(val(0, 1), (KV{"text", hexOf("Pavia")}));
  EXPECT_EQ(val(3, 2).first, "null");
  EXPECT_EQ(val(1, 1), (KV{"text", hexOf("Roma")}));  // "rossi" is not selected by "Ross%"
  EXPECT_EQ(val(5, 1), (KV{"text", hexOf("Milano")}));  // the deleted record is not changed
  dbftest::expectMatches(*dbe::openDbaseTable(p), d);

  // The family's refusals, with nothing written.
  const std::string before = dbftest::readFile(p);
  EXPECT_NE(errorOf("UPDATE people SET NOME = \"\xCE\xA9mega\" WHERE ETA = 25", dir).find("code page 1252"),
            std::string::npos);
  EXPECT_NE(errorOf("INSERT INTO people (NOME) VALUES (\"\xCE\xA9\")", dir).find("code page 1252"), std::string::npos);
  EXPECT_EQ(dbftest::readFile(p), before);
}

TEST(SqlWriteParadox, InsertAndUpdateReadBackByPxlib) {
  pxt::TempDir tmp;
  const std::string db = tmp.copy(pxt::fixture("multi.db"));
  const std::string dir = tmp.dir.string();
  EXPECT_EQ(exec("INSERT INTO \"multi.db\" (N, Text) VALUES (1000, \"nuovo\")", dir), 1u);
  // Four rows: N = 0, 1 and 2, plus the 1000 inserted just before, so the order of these
  // statements matters.
  EXPECT_EQ(exec("UPDATE multi SET Text = \"cambiato\" WHERE N < 3 OR N = 1000", dir), 4u);
  EXPECT_EQ(exec("UPDATE multi SET N = NULL WHERE N = 99", dir), 1u);

  pxt::PxDump d = pxt::pxlibDump(db);
  // ASSERT rather than EXPECT, because the fixed row indexes below, up to 100, would run past the
  // end of a shorter dump.
  ASSERT_EQ(d.records, 101);
  auto t = dbe::openParadoxTable(db);
  std::vector<std::string> mine = pxt::engineDump(*t);
  ASSERT_EQ(mine.size(), d.rows.size());
  for (size_t r = 0; r < mine.size(); ++r)
    EXPECT_TRUE(pxt::sameRow(mine[r], d.rows[r], d.fields)) << mine[r] << " / " << d.rows[r];
  const std::string changed = hexOf("cambiato");
  EXPECT_EQ(d.rows[0], "0|" + changed);
  EXPECT_EQ(d.rows[2], "2|" + changed);
  EXPECT_EQ(d.rows[3], "3|" + hexOf("row 3"));
  // The row keeps its position and its Text when N becomes NULL.
  EXPECT_EQ(d.rows[99], "NULL|" + hexOf("row 99"));
  EXPECT_EQ(d.rows[100], "1000|" + changed);
}

TEST(SqlWriteParadox, KeyedTableRefusesADuplicateKeyAndWritesNothing) {
  pxt::TempDir tmp;
  const std::string db = tmp.copy(pxt::fixture("keyed.db"));
  // The .px file is the table's primary index and has to lie beside the .db file.
  tmp.copy(pxt::fixture("keyed.px"));
  const std::string dir = tmp.dir.string();
  const std::string before = pxt::readFile(db);
  std::string err = errorOf("INSERT INTO keyed (Id, Label) VALUES (50, \"again\")", dir);
  EXPECT_NE(err.find("key"), std::string::npos) << err;
  EXPECT_EQ(pxt::readFile(db), before);
  // Ids here go up in steps of ten, so the range takes 100, 110 and 120; 110 is therefore row 11
  // below.
  EXPECT_EQ(exec("UPDATE keyed SET Value = 2.5 WHERE Id >= 100 AND Id < 130", dir), 3u);
  EXPECT_EQ(exec("INSERT INTO keyed (Id, Label, Value) VALUES (100000, \"last\", -1)", dir), 1u);
  pxt::PxDump d = pxt::pxlibDump(db);
  ASSERT_EQ(d.records, 301);
  EXPECT_EQ(d.rows[11], "110|" + hexOf("label 0011") + "|2.5");
  EXPECT_EQ(d.rows[300], "100000|" + hexOf("last") + "|-1");
}

// The validity checks hold for statements as for the grid: refused rows name field and check.
TEST(SqlWriteParadox, ValidityChecksRefuseStatementsAndWriteNothing) {
  const std::string from = std::string(TABRIX_REAL_FIXTURES) + "/paradoxdriver/joins";
  if (!pxt::fs::exists(from)) GTEST_SKIP() << "no real fixtures here";
  pxt::TempDir tmp;
  // joinb.val carries the validity checks of joinb, and joina.db is the lookup table they refer
  // to, so all three must be in the same directory.
  for (const char* f : {"joina.db", "joinb.db", "joinb.val"}) tmp.copy(from + "/" + f);
  const std::string dir = tmp.dir.string();
  const std::string db = tmp.path("joinb.db");
  const std::string before = pxt::readFile(db);
  struct Case {
    const char* sql;
    const char* error;  // null: runs
  };
  // The cases share one table and run in order. Refused ones must come first, since each is
  // compared with the bytes read before the loop, and an accepted statement changes them.
  const Case cases[] = {
      {"INSERT INTO joinb (Id) VALUES (8)", "field Id: the value is not in the lookup table joina.db"},
      {"UPDATE joinb SET Id = 5 WHERE Id = 2", "field Id: the value is not in the lookup table joina.db"},
      {"INSERT INTO joinb (Id) VALUES (1)", nullptr},
      {"UPDATE joinb SET Id = 3 WHERE Id = 2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string err = errorOf(c.sql, dir);
    if (c.error) {
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
      // A plain boolean check keeps gtest from printing two whole binary files on failure.
      EXPECT_TRUE(pxt::readFile(db) == before);
    } else {
      EXPECT_EQ(err, "(no error)");
    }
  }
  pxt::PxDump d = pxt::pxlibDump(db);
  // The inserted 1 comes last and no 2 is left after the update to 3; the refused 8 and 5 are
  // absent.
  EXPECT_EQ(d.rows, (std::vector<std::string>{"3", "3", "4", "1"}));
}

}  // namespace
