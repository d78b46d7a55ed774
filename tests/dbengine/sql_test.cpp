// Statements over an in-memory table: each case is a statement and the records it must give,
// in order, or the error it must raise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dbengine/Error.h"
#include "dbengine/sql/Sql.h"
#include "sql_memtable.h"

using namespace memtable;
using dbe::RecNo;
namespace fs = std::filesystem;

namespace {

// A private directory for one test, made by the constructor and removed with its contents by the
// destructor. It must outlive the statements that look up tables in it.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tabrix-sql-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  // Creates an empty file and returns its full path, the key under which tests register a
  // MemTable; the records come from that table, not from the file. A directory within the name
  // must exist already, because a failed ofstream raises nothing.
  std::string touch(const std::string& name) const {
    std::ofstream(path / name) << "";
    return (path / name).string();
  }
};

// The table most cases run on: eight slots, 0 to 7, with 5 dead, so seven live records. Fields are
// addressed by position elsewhere: 0 NOME, 1 CITTA, 2 ETA, 3 NATO, 4 SOCIO, 5 NOTE, 6 Cod, 7 Cod
// Fiscale, 8 ORA. Changing a value, or the order of fields or records, shifts the expected lists
// of many tests.
std::shared_ptr<MemTable> peopleTable() {
  auto t = std::make_shared<MemTable>(std::vector<Col>{
      {"NOME", 'C', 10}, {"CITTA", 'C', 10}, {"ETA", 'N'}, {"NATO", 'D'}, {"SOCIO", 'L'},
      {"NOTE", 'M'}, {"Cod", 'C', 4}, {"Cod Fiscale", 'C', 6}, {"ORA", 'T'}});
  // clang-format off
  t->add({S("Rossi"),   S("Milano"), N(40),   D(1995, 12, 25), L(true),  S("uno"), S("A"), S("X1"), T(8, 30, 0)});
  // Differs from record 0 in the case of its first letter, which shows that comparisons respect
  // case and that lower case sorts after upper case.
  t->add({S("rossi"),   S("Roma"),   N(25),   D(2005, 1, 2),   L(false), Null(),  S("B"), S("X2")});
  // The record with nulls in ETA, NATO and SOCIO. Its CITTA is empty text and not null, because a
  // 'C' column has no null.
  t->add({S("Bianchi"), S(""),       Null(),  Null(),          Null(),   Null(),  S("A"), S("X3")});
  t->add({S("Rossini"), S("Milano"), N(7),    D(1950, 6, 1),   L(true),  Null(),  S("C"), S("X4"), T(23, 59, 59)});
  t->add({S("Verdi"),   S("Torino"), N(-3.5), D(2049, 12, 31), L(false), Null(),  S("A"), S("X5")});
  // The same name, city and age as record 0, but killed below: a search that read dead records
  // would return 0 and 5 where the cases expect 0 alone.
  t->add({S("Rossi"),   S("Milano"), N(40),   D(1995, 12, 25), L(true),  Null(),  S("A"), S("X6")});
  t->add({S("Nicol\xC3\xB2"), S("Napoli"), N(100), D(2000, 2, 29), L(true), Null(), S("B"), S("X7")});
  // An empty NOME sorts before the other names yet is still text, so NOME IS NULL finds nothing
  // while NOME = "" finds this record.
  t->add({S(""),        S("Bari"),   N(0),    D(1999, 1, 1),   L(false), Null(),  S("B"), S("X8")});
  // clang-format on
  t->kill(5);  // a deleted record: never in any result
  // Indexes the searches may use (a descending one among them) and ones they must not: a stale
  // one, made when the table had four records, and one whose FOR condition leaves record 3 out.
  t->addIndex(0, "NOME");
  t->addIndex(2, "ETA");
  // addIndex returns a reference into a vector, which the next addIndex may move; the setting is
  // therefore made at once and the reference is not kept.
  t->addIndex(3, "NATO").info.descending = true;
  t->addIndex(6, "Cod");
  // The entries lack record 3, so an exact search for "X4" through this index would miss a record
  // that matches.
  t->addIndex(7, "Cod Fiscale FOR").leaveOut = [](RecNo r) { return r == 3; };
  // Tells the engine through fieldIndexes() that the index is partial; the plan cases expect a
  // scan for this field.
  t->indexes.back().info.filtered = true;
  return t;
}

// Gives each test its own directory and its own fresh people table, so a test may delete, update
// or damage records without touching another. SetUp registers the table under the path of an empty
// file, run() and error() send statements through prepare and select, and TearDown takes the
// registration back while the directory still exists.
class SqlTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<MemTable> table = peopleTable();
  void SetUp() override { dbe::registerTable(dir.touch("people.dbf"), table); }
  void TearDown() override { dbe::registerTable((dir.path / "people.dbf").string(), nullptr); }

  // Selects only; tests that write call execute or executeDelete on a statement they prepare
  // themselves.
  std::vector<RecNo> run(const std::string& sql) {
    auto st = dbe::sql::prepare(sql, dir.path.string());
    return dbe::sql::select(*st);
  }
  // Returns the message of a DbError, or a marker text that no expected message contains, so a
  // statement that wrongly succeeds fails the search in a readable way. Other exceptions go
  // through and fail the test.
  std::string error(const std::string& sql) {
    try {
      run(sql);
    } catch (const dbe::DbError& e) {
      return e.what();
    }
    return "(no error)";
  }
};

const std::string kFrom = "SELECT * FROM \"people.dbf\"";

// A tail for the statement and the record numbers it must give, counted from 0 and in the order of
// the result.
struct Case {
  std::string where;  // appended to kFrom
  std::vector<RecNo> rows;
};

// Runs each tail with indexes and again by scanning, against the same expected list, so the two
// ways must agree on both content and order. A second table then checks which plan was used, since
// a right result does not show that an index took part.
TEST_F(SqlTest, StatementsSelectTheRightRecordsInOrder) {
  // Worked orders: ETA gives null, -3.5, 0, 7, 25, 40, 100, hence 2, 4, 7, 3, 1, 0, 6. NOME gives
  // the empty text, Bianchi, Nicolò, Rossi, Rossini, Verdi, rossi, hence 7, 2, 6, 0, 3, 4, 1. For
  // precedence, Roma OR Bari AND ETA > 5 keeps record 1, because Bari in record 7 has ETA 0 and
  // AND binds first.
  const std::vector<Case> cases = {
      {"", {0, 1, 2, 3, 4, 6, 7}},
      {";", {0, 1, 2, 3, 4, 6, 7}},
      // text: case respected, trailing blanks ignored, byte order of the code page
      {" WHERE NOME = \"Rossi\"", {0}},
      {" where nome = \"Rossi   \"", {0}},
      {" WHERE NOME = \"Ross\"", {}},
      {" WHERE NOME = \"Rossi12345678\"", {}},
      {" WHERE NOME = \"\"", {7}},
      {" WHERE NOME <> \"Rossi\"", {1, 2, 3, 4, 6, 7}},
      {" WHERE NOME != \"Rossi\"", {1, 2, 3, 4, 6, 7}},
      {" WHERE NOME > \"R\"", {0, 1, 3, 4}},
      {" WHERE NOME <= \"Bianchi\"", {2, 7}},
      {" WHERE NOME = \"Nicol\xC3\xB2\"", {6}},
      {" WHERE NOME = \"\xCE\xA9\"", {}},  // not in the code page: equal to nothing
      {" WHERE NOME <> \"\xCE\xA9\"", {0, 1, 2, 3, 4, 6, 7}},
      // LIKE
      {" WHERE NOME LIKE \"Ross%\"", {0, 3}},
      {" WHERE NOME LIKE \"ross%\"", {1}},
      {" WHERE NOME LIKE \"R_ssi\"", {0}},
      {" WHERE NOME LIKE \"%i\"", {0, 1, 2, 3, 4}},
      {" WHERE NOME LIKE \"%ss%n%\"", {3}},
      {" WHERE NOME LIKE \"%\"", {0, 1, 2, 3, 4, 6, 7}},
      {" WHERE NOME LIKE \"Rossi\"", {0}},
      {" WHERE NOME LIKE \"Rossi %\"", {}},
      {" WHERE NOME LIKE \"Nicol_\"", {6}},
      {" WHERE NOME NOT LIKE \"R%\"", {1, 2, 4, 6, 7}},
      // numbers
      {" WHERE ETA = 40", {0}},
      {" WHERE ETA = 40.0", {0}},
      {" WHERE ETA = \"40\"", {0}},
      {" WHERE ETA > 20", {0, 1, 6}},
      {" WHERE ETA < 0", {4}},
      {" WHERE ETA = -3.5", {4}},
      {" WHERE ETA >= +7", {0, 1, 3, 6}},
      {" WHERE 20 < ETA", {0, 1, 6}},
      // null satisfies no comparison, also under NOT; only IS NULL
      {" WHERE ETA <> 40", {1, 3, 4, 6, 7}},
      {" WHERE NOT ETA = 40", {1, 3, 4, 6, 7}},
      {" WHERE ETA IS NULL", {2}},
      {" WHERE ETA IS NOT NULL", {0, 1, 3, 4, 6, 7}},
      {" WHERE ETA = 1 OR NOME = \"Bianchi\"", {2}},
      {" WHERE NOME IS NULL", {}},
      // dates: month/day/year, two-digit years split at 50
      {" WHERE NATO = \"12/25/95\"", {0}},
      {" WHERE NATO = \"12/25/1995\"", {0}},
      {" WHERE NATO = \"1/2/05\"", {1}},
      {" WHERE NATO = \"06/01/50\"", {3}},
      {" WHERE NATO = \"12/31/49\"", {4}},
      {" WHERE NATO = \"02/29/00\"", {6}},
      {" WHERE NATO = \"2000-02-29\"", {6}},
      {" WHERE NATO > \"01/01/2000\"", {1, 4, 6}},
      {" WHERE NATO IS NULL", {2}},
      // logicals as a user types them; LIKE on the shown text
      {" WHERE SOCIO = \"S\"", {0, 3, 6}},
      {" WHERE SOCIO = \"S\xC3\xAC\"", {0, 3, 6}},
      {" WHERE SOCIO = \"s\xC3\xAC\"", {0, 3, 6}},
      {" WHERE SOCIO = \"T\"", {0, 3, 6}},
      {" WHERE SOCIO = \"Y\"", {0, 3, 6}},
      {" WHERE SOCIO = \"1\"", {0, 3, 6}},
      {" WHERE SOCIO = \"N\"", {1, 4, 7}},
      {" WHERE SOCIO = \"No\"", {1, 4, 7}},
      {" WHERE SOCIO = \"F\"", {1, 4, 7}},
      {" WHERE SOCIO = \"0\"", {1, 4, 7}},
      {" WHERE SOCIO LIKE \"S%\"", {0, 3, 6}},
      {" WHERE SOCIO LIKE \"%o\"", {1, 4, 7}},
      {" WHERE SOCIO LIKE \"%\"", {0, 1, 3, 4, 6, 7}},
      {" WHERE SOCIO IS NULL", {2}},
      // time
      {" WHERE ORA = \"08:30\"", {0}},
      {" WHERE ORA > \"12:00:00\"", {3}},
      // memo text
      {" WHERE NOTE = \"uno\"", {0}},
      {" WHERE NOTE LIKE \"u%\"", {0}},
      // a field name with a blank: the longest run of words that names a field
      {" WHERE Cod Fiscale = \"X2\"", {1}},
      {" WHERE cod fiscale = \"X2\"", {1}},
      {" WHERE Cod = \"A\"", {0, 2, 4}},
      {" WHERE Cod = \"A\" AND Cod Fiscale > \"X2\"", {2, 4}},
      // AND, OR, NOT, parentheses, precedence
      {" WHERE CITTA = \"Milano\" AND ETA > 10", {0}},
      {" WHERE CITTA = \"Roma\" OR CITTA = \"Bari\"", {1, 7}},
      {" WHERE NOT (CITTA = \"Milano\")", {1, 2, 4, 6, 7}},
      {" WHERE CITTA = \"Roma\" OR CITTA = \"Bari\" AND ETA > 5", {1}},
      {" WHERE (CITTA = \"Roma\" OR CITTA = \"Bari\") AND ETA < 5", {7}},
      {" WHERE NOT NOT NOME = \"Verdi\"", {4}},
      // ORDER BY: byte order, nulls first, ties in record order, several keys, DESC
      {" ORDER BY NOME", {7, 2, 6, 0, 3, 4, 1}},
      {" ORDER BY nome ASC", {7, 2, 6, 0, 3, 4, 1}},
      {" ORDER BY ETA", {2, 4, 7, 3, 1, 0, 6}},
      {" ORDER BY NATO DESC", {4, 1, 6, 7, 0, 3, 2}},
      {" ORDER BY CITTA", {2, 7, 0, 3, 6, 1, 4}},
      {" ORDER BY CITTA, NOME DESC", {2, 7, 3, 0, 6, 1, 4}},
      {" ORDER BY SOCIO", {2, 1, 4, 7, 0, 3, 6}},
      {" ORDER BY Cod Fiscale DESC", {7, 6, 4, 3, 2, 1, 0}},
      {" ORDER BY ORA", {1, 2, 4, 6, 7, 0, 3}},
      {" WHERE CITTA = \"Milano\" OR CITTA = \"Roma\" ORDER BY ETA DESC", {0, 1, 3}},
  };
  // Every case twice: through the table's indexes where they can answer, then by scanning.
  for (bool indexes : {true, false}) {
    // The switch outlives this test, which is why it is set back to true after the loop.
    dbe::sql::setIndexUseForTesting(indexes);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.where + (indexes ? " (indexes)" : " (scan)"));
      // Caught inside the loop, so a case that throws is reported under its own trace and the
      // others still run.
      try {
        EXPECT_EQ(run(kFrom + c.where), c.rows);
      } catch (const dbe::DbError& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
  // The plan cases below expect indexes to be in use, and so may tests that run later in the same
  // process.
  dbe::sql::setIndexUseForTesting(true);
  using dbe::sql::Plan;
  // One equality joined by AND is enough for an index: Cod = "A" yields records 0, 2 and 4, and
  // the rest of the condition then leaves 2 and 4. OR, NOT, <> and a pattern that starts with too
  // little fixed text to settle the match are expected to scan, as is a sort on CITTA, which has
  // no index.
  const std::vector<std::pair<std::string, Plan>> plans = {
      {" WHERE NOME = \"Rossi\"", Plan::IndexExact},
      {" WHERE NOME LIKE \"Ross%\"", Plan::IndexPrefix},
      {" WHERE ETA = 40", Plan::IndexExact},
      {" WHERE NATO = \"12/25/95\"", Plan::IndexExact},
      {" WHERE Cod = \"A\" AND Cod Fiscale > \"X2\"", Plan::IndexExact},
      {" ORDER BY NATO DESC", Plan::IndexOrder},
      {" ORDER BY NOME", Plan::IndexOrder},
      {" WHERE Cod Fiscale = \"X4\"", Plan::Scan},  // its index leaves record 3 out
      {" WHERE NOME LIKE \"R_ssi\"", Plan::Scan},
      {" WHERE NOME <> \"Rossi\"", Plan::Scan},
      {" WHERE NOT NOME = \"Rossi\"", Plan::Scan},
      {" WHERE NOME = \"Rossi\" OR ETA = 7", Plan::Scan},
      {" ORDER BY CITTA", Plan::Scan},
  };
  for (const auto& [where, plan] : plans) {
    SCOPED_TRACE(where);
    // The plan belongs to the latest statement run, so nothing may run between this line and the
    // check; the records themselves were checked above.
    run(kFrom + where);
    // Compared as integers so that a failure prints readable numbers.
    EXPECT_EQ(int(dbe::sql::lastPlanForTesting().plan), int(plan));
  }
}

// Each faulty statement must raise a DbError whose message holds the given part. Where a position
// is part of the expected text, it pins the place as well as the cause.
TEST_F(SqlTest, StatementsThatCannotRunSayWhatAndWhere) {
  // Positions count from 1. The common start is 26 characters long, so after " WHERE " a field
  // begins at character 34, and in NOME = "abc the literal begins at 41. Changing the table name
  // in that start moves these numbers.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT NOME FROM \"people.dbf\"", "character 8: only SELECT * is supported"},
      {"SELECT * FRM \"people.dbf\"", "character 10: expected FROM"},
      {"MERGE \"people.dbf\"", "character 1: a statement starts with SELECT, DELETE, INSERT or UPDATE"},
      {kFrom + " WHERE FOO = 1", "character 34: unknown field \"FOO\""},
      {kFrom + " WHERE NOME = \"abc", "character 41: text opened here has no closing double quote"},
      {kFrom + " WHERE NOME = 5", "character 41: field \"NOME\" holds text"},
      {kFrom + " WHERE NOME = NOME", "comparing two fields is not supported"},
      {kFrom + " WHERE NOME < \"\xCE\xA9\"", "cannot be written in the code page"},
      {kFrom + " WHERE NOME LIKE 5", "LIKE needs a pattern in double quotes"},
      {kFrom + " WHERE ETA LIKE \"4%\"", "LIKE needs a text or logical field"},
      {kFrom + " WHERE ETA = \"abc\"", "\"abc\" is not a number"},
      {kFrom + " WHERE ETA = 1.2.3", "unknown field \"1.2.3\""},
      {kFrom + " WHERE NATO = \"25/12/95\"", "\"25/12/95\" is not a date"},
      {kFrom + " WHERE NATO = \"//\"", "is not a date"},
      {kFrom + " WHERE NATO = 5", "is not a date"},
      {kFrom + " WHERE SOCIO = \"x\"", "\"x\" is not a logical value"},
      {kFrom + " WHERE ORA = \"25:00\"", "is not a time"},
      {kFrom + " WHERE NOME = \"x\" junk", "unexpected \"junk\""},
      {kFrom + " WHERE (NOME = \"x\"", "expected \")\""},
      {kFrom + " WHERE NOME", "expected a comparison"},
      {kFrom + " WHERE NOME IS \"x\"", "expected NULL"},
      {kFrom + " WHERE ETA = NULL", "NULL is tested with IS NULL"},
      {kFrom + " WHERE", "expected a field or a value, found the end of the statement"},
      {kFrom + " ORDER NOME", "expected BY"},
      {kFrom + " ORDER BY NOTE", "field \"NOTE\" of type Memo cannot be sorted"},
      {kFrom + " ORDER BY XYZ", "unknown field \"XYZ\""},
      {"SELECT * FROM \"nothere.dbf\"", "table \"nothere.dbf\" not found"},
      // A NUL byte is no delimiter: it once made the tokenizer emit empty words forever.
      {std::string("SELECT \0* FROM", 15), "character 8: only SELECT * is supported"},
  };
  for (const auto& [sql, expected] : cases) {
    SCOPED_TRACE(sql);
    // A part of the message is enough, so cases can leave out the position; the whole message is
    // printed on failure.
    EXPECT_NE(error(sql).find(expected), std::string::npos) << error(sql);
  }
}

// Nesting has a bound, and going past it must give an ordinary error. Parentheses and NOT draw on
// the same bound: 1000 of either alone run, but 600 of each together make 1200 levels and are
// refused. Chains of AND or OR are not nesting and may be far longer.
TEST_F(SqlTest, DeepNestingIsRefusedLongChainsRun) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // True for record 0 alone, since case matters and the other "Rossi" is dead.
  const std::string cond = "NOME = \"Rossi\"";
  // Each of these once overflowed the stack.
  for (const std::string& where : {repeat("(", 20000) + cond + repeat(")", 20000),
                                   repeat("NOT ", 32000) + cond,
                                   repeat("NOT (", 600) + cond + repeat(")", 600)}) {
    EXPECT_NE(error(kFrom + " WHERE " + where).find("the statement nests too deeply"), std::string::npos);
  }
  // Up to the bound it runs, and a long flat chain costs no depth at all.
  EXPECT_EQ(run(kFrom + " WHERE " + repeat("(", 1000) + cond + repeat(")", 1000)), (std::vector<RecNo>{0}));
  // An even number of NOTs cancels out, so the result is that of the bare condition.
  EXPECT_EQ(run(kFrom + " WHERE " + repeat("NOT ", 1000) + cond), (std::vector<RecNo>{0}));
  // Record 0 has ETA 40, so a hundred thousand repeats of the same test leave it selected.
  EXPECT_EQ(run(kFrom + " WHERE " + cond + repeat(" AND ETA = 40", 100000)), (std::vector<RecNo>{0}));
  // ETA = 7 is Rossini, record 3, which joins record 0 in the result.
  EXPECT_EQ(run(kFrom + " WHERE " + cond + repeat(" OR ETA = 7", 100000)), (std::vector<RecNo>{0, 3}));
}

// Feeds the parser cut and jumbled statements and accepts two outcomes, a normal end or a DbError.
// Another exception, a crash or an endless loop fails the test.
TEST_F(SqlTest, AnyJumbleOfTokensRunsOrRaisesTheEnginesError) {
  // Statements cut anywhere (a window cuts at 255 characters) and pieces in any order.
  const std::vector<std::string> pieces = {
      "SELECT", "*", "DELETE", "FROM", "\"people.dbf\"", "WHERE", "NOME", "ETA", "NATO", "SOCIO",
      "Cod", "Fiscale", "=", "<>", "<", ">=", "LIKE", "IS", "NOT", "NULL", "AND", "OR", "(", ")",
      "ORDER", "BY", "DESC", ",", "\"Ro%\"", "\"12/25/95\"", "\"\"\"\"", "40", "-3.5", "1e3",
      "\"", ";", "!", "\xC3\xA8"};
  // A fixed seed gives the same statements at each run, so a failure can be repeated.
  uint32_t seed = 12345;
  // A linear congruential generator that wraps at 32 bits. It returns bits 16 to 30, because the
  // low bits of such a generator repeat after short periods; values run from 0 to 32767, and the
  // first is 21468.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  const std::string base = kFrom + " WHERE NOME LIKE \"R%\" AND (ETA > 5 OR NOT SOCIO = \"S\") ORDER BY CITTA, ETA DESC";
  for (int i = 0; i < 3000; ++i) {
    std::string sql;
    // The first rounds use each proper prefix of the base statement, from the empty one up to one
    // character short of the whole; the remaining rounds are random.
    if (i < int(base.size())) {
      sql = base.substr(0, size_t(i));
    } else {
      // An odd draw starts from a valid SELECT, so the jumble lands in the condition; otherwise
      // the pieces have to form the statement from its first word.
      sql = next() % 2 ? kFrom + " WHERE" : "";
      // The draw is 0 to 11 and the loop counts down through 0, so 1 to 12 pieces are added.
      for (int n = int(next() % 12); n >= 0; --n) sql += " " + pieces[next() % pieces.size()];
    }
    try {
      auto st = dbe::sql::prepare(sql, dir.path.string());
      // The pieces include DELETE, so a statement can parse as one; it is prepared but not carried
      // out, which keeps the table whole for the check at the end.
      if (st->verb == dbe::sql::Verb::Select) dbe::sql::select(*st);
    } catch (const dbe::DbError&) {
    }
  }
  EXPECT_EQ(run(kFrom).size(), 7u);  // nothing deleted by a SELECT gone wrong
}

// The number returned counts records removed, while removeCalls counts calls to the table: the
// selected records must go in a single remove().
TEST_F(SqlTest, DeleteRemovesTheSelectedRecordsAsOneChangeAndIgnoresOrderBy) {
  auto st = dbe::sql::prepare("DELETE FROM \"people.dbf\" WHERE CITTA = \"Milano\" ORDER BY NOME", dir.path.string());
  // Records 0 and 3. Record 5 is in Milano too but was dead already, and MemTable::remove throws
  // if it is given a dead record.
  EXPECT_EQ(dbe::sql::executeDelete(*st), 2u);
  EXPECT_EQ(table->removeCalls, 1);
  EXPECT_EQ(run(kFrom), (std::vector<RecNo>{1, 2, 4, 6, 7}));
  // Nothing selected: no write at all.
  auto none = dbe::sql::prepare("DELETE FROM \"people.dbf\" WHERE NOME = \"nobody\"", dir.path.string());
  EXPECT_EQ(dbe::sql::executeDelete(*none), 0u);
  EXPECT_EQ(table->removeCalls, 1);
  // Without a condition: the whole table.
  auto all = dbe::sql::prepare("DELETE FROM \"people.dbf\"", dir.path.string());
  // Seven live records less the two deleted above.
  EXPECT_EQ(dbe::sql::executeDelete(*all), 5u);
  EXPECT_TRUE(run(kFrom).empty());
}

// Fields are named in an order of their own, in mixed case and with a name of two words, so values
// must follow the list in the statement and not the order of the table. They are read back by
// field position.
TEST_F(SqlTest, InsertAddsOneRecordWithTheNamedValues) {
  auto st = dbe::sql::prepare(
      "INSERT INTO \"people.dbf\" (nome, ETA, NATO, SOCIO, ORA, NOTE, Cod Fiscale) "
      "VALUES (\"Neri\", -12.5, \"2/29/2004\", \"S\xC3\xAC\", \"08:15:30\", \"a \"\"memo\"\"\", \"Z9\");",
      dir.path.string());
  EXPECT_EQ(dbe::sql::execute(*st), 1u);
  // Eight slots plus one: the dead record keeps its slot, so the new record gets number 8 and not
  // 5.
  ASSERT_EQ(table->slotCount(), 9u);
  const RecNo r = 8;
  EXPECT_EQ(table->value(r, 0).text, "Neri");
  EXPECT_EQ(table->value(r, 2).d, -12.5);
  EXPECT_EQ(table->value(r, 3).date.day, 29);
  EXPECT_TRUE(table->value(r, 4).b);
  // Times are held as milliseconds since midnight: 08:15:30 is 29730 seconds, so 29730000.
  EXPECT_EQ(table->value(r, 8).i, (8 * 3600 + 15 * 60 + 30) * 1000);
  // Each doubled quote in the literal is stored as one.
  EXPECT_EQ(table->value(r, 5).text, "a \"memo\"");
  EXPECT_EQ(table->value(r, 7).text, "Z9");
  EXPECT_EQ(table->value(r, 1).text, "");  // not named: left empty
  EXPECT_EQ(run(kFrom + " WHERE NOME = \"Neri\""), (std::vector<RecNo>{r}));
  // NULL and the empty text empty a field that is not text.
  auto nulls = dbe::sql::prepare("INSERT INTO people (NOME, ETA, NATO) VALUES (\"x\", NULL, \"\")", dir.path.string());
  // This record lands in slot 9, which the two checks below read.
  dbe::sql::execute(*nulls);
  EXPECT_TRUE(table->value(9, 2).isNull());
  EXPECT_TRUE(table->value(9, 3).isNull());
}

// MemTable::update throws unless the expected bytes match the record as it stands, so an update
// that succeeds shows that the engine passed the current image.
TEST_F(SqlTest, UpdateChangesEverySelectedRecordThroughTheExpectedImage) {
  auto st = dbe::sql::prepare("UPDATE \"people.dbf\" SET CITTA = \"Pavia\", ETA = 41 WHERE NOME LIKE \"Ross%\"",
                              dir.path.string());
  // "Ross%" fits records 0 and 3; "rossi" in record 1 fails on case, and record 5 is dead.
  EXPECT_EQ(dbe::sql::execute(*st), 2u);
  EXPECT_EQ(run(kFrom + " WHERE CITTA = \"Pavia\""), (std::vector<RecNo>{0, 3}));
  EXPECT_EQ(table->value(3, 2).d, 41);
  EXPECT_EQ(table->value(3, 0).text, "Rossini");  // fields not named are kept
  EXPECT_EQ(table->value(1, 1).text, "Roma");     // records not selected too
  // The condition is read before any record changes: records it no longer selects still change.
  auto again = dbe::sql::prepare("UPDATE people SET ETA = 42 WHERE ETA = 41", dir.path.string());
  // Both records pass from 41 to 42. The list of records is settled first, so changing one cannot
  // drop the other from the selection.
  EXPECT_EQ(dbe::sql::execute(*again), 2u);
  // Running the same prepared statement again selects afresh, and no record holds 41 any more.
  EXPECT_EQ(dbe::sql::execute(*again), 0u);
  // Without WHERE: every live record, never the deleted one.
  auto all = dbe::sql::prepare("UPDATE people SET SOCIO = \"N\"", dir.path.string());
  EXPECT_EQ(dbe::sql::execute(*all), 7u);
  EXPECT_EQ(run(kFrom + " WHERE SOCIO = \"F\"").size(), 7u);
  EXPECT_FALSE(table->isLive(5));
}

// Covers INSERT and UPDATE statements that must fail before they touch the table, which the two
// checks at the end confirm.
TEST_F(SqlTest, WritesThatCannotRunSayWhatAndWhere) {
  // Positions count from 1 here too: INSERT INTO people ( takes 20 characters, NOME fills 21 to
  // 24, and after the comma and blank XYZ starts at 27.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"INSERT \"people.dbf\" (NOME) VALUES (\"x\")", "character 8: expected INTO"},
      {"INSERT INTO people VALUES (\"x\")", "character 20: expected \"(\" and the names of the fields"},
      {"INSERT INTO people (NOME, XYZ) VALUES (\"x\", 1)", "character 27: unknown field \"XYZ\""},
      {"INSERT INTO people (NOME, nome) VALUES (\"x\", \"y\")", "character 27: field \"NOME\" is given a value twice"},
      {"INSERT INTO people (NOME) (\"x\")", "expected VALUES"},
      {"INSERT INTO people (NOME, ETA) VALUES (\"x\")", "2 fields named but 1 value given"},
      {"INSERT INTO people (NOME) VALUES (\"x\", 2)", "more values than the 1 fields named"},
      {"INSERT INTO people (NOME) VALUES (NOME)", "expected a value (text in double quotes, a number or NULL)"},
      {"INSERT INTO people (NOME) VALUES (5)", "character 35: field \"NOME\" holds text"},
      {"INSERT INTO people (ETA) VALUES (\"abc\")", "character 34: \"abc\" is not a number"},
      {"INSERT INTO people (NATO) VALUES (\"31/12/99\")", "is not a date"},
      {"INSERT INTO people (SOCIO) VALUES (\"forse\")", "is not a logical value"},
      {"INSERT INTO people (ORA) VALUES (\"24:00\")", "is not a time"},
      {"INSERT INTO people (NOME) VALUES (\"x\") WHERE NOME = \"y\"", "unexpected \"WHERE\""},
      {"UPDATE people NOME = \"x\"", "character 15: expected SET"},
      {"UPDATE people SET NOME \"x\"", "expected \"=\" and a value"},
      {"UPDATE people SET NOME = \"x\", NOME = \"y\"", "is given a value twice"},
      {"UPDATE people SET ETA = 1.5e400", "1.5e400 is out of the range of numbers"},
      {"UPDATE people SET ETA = \"nan\"", "out of the range"},
      {"UPDATE people SET NOME = \"x\" ORDER BY NOME", "unexpected \"ORDER\""},
      {"UPDATE people SET NOME = \"x\" WHERE ETA = \"y\"", "\"y\" is not a number"},
  };
  for (const auto& [sql, expected] : cases) {
    SCOPED_TRACE(sql);
    std::string got = "(no error)";
    try {
      // prepare and execute share one try, so a case passes whichever of the two raises the error.
      dbe::sql::execute(*dbe::sql::prepare(sql, dir.path.string()));
    } catch (const dbe::DbError& e) {
      got = e.what();
    }
    EXPECT_NE(got.find(expected), std::string::npos) << got;
  }
  // No INSERT among the cases added a slot, and below, no UPDATE without WHERE reached the first
  // record.
  EXPECT_EQ(table->slotCount(), 8u);
  EXPECT_EQ(table->value(0, 0).text, "Rossi");
}

// Uses the table's capability flags and its failure knobs to check refusals at three levels: the
// whole table, one field, and one record in the middle of an update.
TEST_F(SqlTest, WritesMeetTheTablesRefusals) {
  auto expectError = [&](const std::string& sql, const std::string& expected) {
    SCOPED_TRACE(sql);
    try {
      dbe::sql::execute(*dbe::sql::prepare(sql, dir.path.string()));
      ADD_FAILURE() << "no error";
    } catch (const dbe::DbError& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
  };
  // Copied into a string because recordBytes returns a view into the table's storage, which a
  // write would change under it or move.
  const std::string before(table->recordBytes(0));
  table->caps_.canInsert = false;
  // Field 1 is CITTA; the other fields can still be edited.
  table->caps_.canEditField[1] = false;
  table->caps_.reason = "the table is read-only";
  expectError("INSERT INTO people (NOME) VALUES (\"x\")", "records cannot be added: the table is read-only");
  // NOME could be changed, yet one refused field stops the whole statement before a record is
  // written; the comparison with the saved image below checks this.
  expectError("UPDATE people SET NOME = \"x\", CITTA = \"y\"", "field \"CITTA\" cannot be changed: the table is read-only");
  // With adding records allowed again, the INSERT gets as far as the refusal of the single field.
  table->caps_.canInsert = true;
  expectError("INSERT INTO people (NOME, CITTA) VALUES (\"x\", \"y\")", "field \"CITTA\" cannot be given a value");
  EXPECT_EQ(table->slotCount(), 8u);
  EXPECT_EQ(table->recordBytes(0), before);
  // The family's own refusals come through as they are (here: a character the code page lacks).
  expectError("UPDATE people SET NOME = \"\xCE\xA9\" WHERE ETA = 40", "text not in code page");
  // A record refused part way: the ones before it stay changed, and the message says so.
  table->refuseUpdateOf = 3;
  // The condition selects records 0 and 3; 0 is written, then 3 is refused, and the message
  // numbers records from 1. CITTA is still locked against changes, but reading it in a condition
  // needs no such right.
  expectError("UPDATE people SET NOME = \"Rosa\" WHERE CITTA = \"Milano\"",
              "record 4 is locked (1 of the 2 records were changed before this one)");
  // There is no rollback: the first record keeps its new name and the refused one its old name.
  EXPECT_EQ(table->value(0, 0).text, "Rosa");
  EXPECT_EQ(table->value(3, 0).text, "Rossini");
}

TEST_F(SqlTest, AFailedDeleteReportsTheTablesReason) {
  // The knob works once: the write that throws this text also clears it.
  table->failNextWrite = "people.dbf: memo file is read-only";
  auto st = dbe::sql::prepare("DELETE FROM \"people.dbf\"", dir.path.string());
  EXPECT_THROW(
      {
        try {
          dbe::sql::executeDelete(*st);
        } catch (const dbe::DbError& e) {
          // The whole message is compared, so a prefix or suffix added on the way would fail. The
          // rethrow lets the surrounding EXPECT_THROW see the exception.
          EXPECT_STREQ(e.what(), "people.dbf: memo file is read-only");
          throw;
        }
      },
      dbe::DbError);
  // MemTable throws before it marks a record dead, so the seven live records are still there.
  EXPECT_EQ(run(kFrom).size(), 7u);
}

// The two kinds of read error part here: CorruptFile makes the value act as null in conditions and
// sorting, while another DbError must reach the caller.
TEST_F(SqlTest, ADamagedValueCountsAsNullAnotherReadErrorStopsTheStatement) {
  // Setting this does not make built indexes stale, so it has to come before the first statement
  // that uses the ETA index; building the index then keys record 3 as null.
  table->badValues[{3, 2}] = true;  // ETA of Rossini
  EXPECT_EQ(run(kFrom + " WHERE ETA > 0"), (std::vector<RecNo>{0, 1, 6}));
  EXPECT_EQ(run(kFrom + " WHERE ETA IS NULL"), (std::vector<RecNo>{2, 3}));
  // Record 3 leaves its place as 7 and joins record 2 among the nulls at the front, in record
  // order.
  EXPECT_EQ(run(kFrom + " ORDER BY ETA"), (std::vector<RecNo>{2, 3, 4, 7, 1, 0, 6}));
  table->badValues[{0, 5}] = false;  // NOTE unreadable
  EXPECT_NE(error(kFrom + " WHERE NOTE LIKE \"u%\"").find("memo file is missing"), std::string::npos);
}

// Names with separators, dot names, an absolute path, an empty name and a link leading outside
// must all be turned down, as must things that are not regular files. After that come the
// liberties a name may take.
TEST_F(SqlTest, TableNamesResolveOnlyInsideTheDirectory) {
  fs::create_directory(dir.path / "sub");
  dir.touch("sub/inner.dbf");
  TempDir outside;
  std::string outer = outside.touch("outer.dbf");
  // The name itself is plain and lies in the directory; it is the target that lies outside, so a
  // check of the text alone would let it through.
  fs::create_symlink(outer, dir.path / "link.dbf");
  auto other = peopleTable();
  // With a table registered at the link's target, the refusal cannot come from a lack of anything
  // to open there.
  dbe::registerTable(outer, other);
  for (const std::string name :
       {"sub/inner.dbf", "sub\\inner.dbf", "../people.dbf", "..", ".", "link.dbf", "/etc/passwd", ""}) {
    SCOPED_TRACE(name);
    std::string e = error("SELECT * FROM \"" + name + "\"");
    EXPECT_TRUE(e.find("refused") != std::string::npos || e.find("empty") != std::string::npos) << e;
  }
  dbe::registerTable(outer, nullptr);
  // Opening a pipe to read waits for a writer, so an engine that opened the file before checking
  // its type could hang here.
  ASSERT_EQ(::mkfifo((dir.path / "pipe.dbf").c_str(), 0600), 0);
  EXPECT_NE(error("SELECT * FROM \"pipe.dbf\"").find("not a regular file"), std::string::npos);
  fs::create_directory(dir.path / "folder.dbf");
  EXPECT_NE(error("SELECT * FROM \"folder.dbf\"").find("not a regular file"), std::string::npos);
  // Letter case and a missing extension do not matter; a doubled quote is one quote.
  EXPECT_EQ(run("SELECT * FROM \"PEOPLE.DBF\"").size(), 7u);
  EXPECT_EQ(run("SELECT * FROM people").size(), 7u);
  // A second registration of the same table, under a file name that itself contains double quotes;
  // it has to be removed separately, because TearDown knows just people.dbf.
  dbe::registerTable(dir.touch("it's \"q\".dbf"), table);
  EXPECT_EQ(run("SELECT * FROM \"it's \"\"q\"\".dbf\"").size(), 7u);
  dbe::registerTable((dir.path / "it's \"q\".dbf").string(), nullptr);
}

// Uses the layout in which an empty field is null and runs come block by block from the last.
// Results without ORDER BY, and ties within one, must follow that order and not the record
// numbers.
TEST(SqlParadoxLike, EmptyFieldIsNullAndTiesKeepTheNaturalOrder) {
  TempDir dir;
  auto t = std::make_shared<MemTable>(std::vector<Col>{{"Nome Cliente", 'A', 8}, {"Gruppo", 'A', 4}},
                                      1252, true, 2);
  t->add({S("Bruno"), S("x")});  // 0
  t->add({Null(), S("x")});      // 1
  t->add({S("Anna"), S("y")});   // 2
  t->add({S(" "), S("x")});      // 3: a blank is text, not null
  t->add({S("Carla"), S("y")});  // 4
  std::string path = dir.touch("clienti.db");
  dbe::registerTable(path, t);
  auto rows = [&](const std::string& tail) {
    auto st = dbe::sql::prepare("SELECT * FROM \"clienti.db\"" + tail, dir.path.string());
    return dbe::sql::select(*st);
  };
  // Natural order is block order: blocks {4}, {2,3}, {0,1}.
  EXPECT_EQ(rows(""), (std::vector<RecNo>{4, 2, 3, 0, 1}));
  // Trailing blanks do not count, so the single blank of record 3 equals the empty text; record 1
  // is null and matches no comparison.
  EXPECT_EQ(rows(" WHERE Nome Cliente = \"\""), (std::vector<RecNo>{3}));
  EXPECT_EQ(rows(" WHERE Nome Cliente LIKE \"%\""), (std::vector<RecNo>{4, 2, 3, 0}));
  EXPECT_EQ(rows(" WHERE Nome Cliente IS NULL"), (std::vector<RecNo>{1}));
  EXPECT_EQ(rows(" WHERE NOT Nome Cliente = \"Anna\""), (std::vector<RecNo>{4, 3, 0}));
  // Group x holds 3, 0, 1 and group y holds 4, 2, each in natural order.
  EXPECT_EQ(rows(" ORDER BY Gruppo"), (std::vector<RecNo>{3, 0, 1, 4, 2}));
  EXPECT_EQ(rows(" ORDER BY Nome Cliente"), (std::vector<RecNo>{1, 3, 2, 0, 4}));
  t->kill(2);
  // DESC turns the groups round but not the ties: x still gives 3, 0, 1. Record 2 is gone.
  EXPECT_EQ(rows(" ORDER BY Gruppo DESC"), (std::vector<RecNo>{4, 3, 0, 1}));
  // Bytes left after the NUL that ends a text are not part of it.
  t->poke(4, 0, std::string("Bru\0zzzz", 8));
  // The poke filled all 8 bytes of the field, so "zzzz" is still in the record; the comparison
  // must stop at the NUL.
  EXPECT_EQ(rows(" WHERE Nome Cliente = \"Bru\""), (std::vector<RecNo>{4}));
  EXPECT_EQ(rows(" WHERE Nome Cliente LIKE \"%u\""), (std::vector<RecNo>{4}));
  // Null, a blank, "Bru", "Bruno": a text sorts before a longer one that begins with it.
  EXPECT_EQ(rows(" ORDER BY Nome Cliente"), (std::vector<RecNo>{1, 3, 4, 0}));
  EXPECT_EQ(t->value(4, 0).text, "Bru");
  dbe::registerTable(path, nullptr);
}

// Records 0 and 1 hold the same blank bytes and differ just in the null flag, so an engine that
// looked at the raw bytes alone would treat them alike.
TEST(SqlNullFlag, AFlaggedNullTextMatchesOnlyIsNull) {
  TempDir dir;
  auto t = std::make_shared<MemTable>(std::vector<Col>{{"NOTA", 'V', 6}});
  t->add({S("")});     // 0: empty text
  t->add({Null()});    // 1: null flag set, bytes blank
  t->add({S("abc")});  // 2
  std::string path = dir.touch("vfp.dbf");
  dbe::registerTable(path, t);
  auto rows = [&](const std::string& tail) {
    auto st = dbe::sql::prepare("SELECT * FROM \"vfp.dbf\"" + tail, dir.path.string());
    return dbe::sql::select(*st);
  };
  EXPECT_EQ(rows(" WHERE NOTA = \"\""), (std::vector<RecNo>{0}));
  EXPECT_EQ(rows(" WHERE NOTA LIKE \"%\""), (std::vector<RecNo>{0, 2}));
  EXPECT_EQ(rows(" WHERE NOT NOTA = \"abc\""), (std::vector<RecNo>{0}));
  EXPECT_EQ(rows(" WHERE NOTA IS NULL"), (std::vector<RecNo>{1}));
  // Nulls come first in ascending order, so DESC puts record 1 last, after the empty text.
  EXPECT_EQ(rows(" ORDER BY NOTA DESC"), (std::vector<RecNo>{2, 0, 1}));
  dbe::registerTable(path, nullptr);
}

// Sorting and < or > must work on encoded bytes, and this code page gives another order than
// Unicode would.
TEST(SqlCodePage, TextCompareAndOrderFollowTheTablesCodePage) {
  // Code page 850 puts u-umlaut (0x81) before e-acute (0x82); Unicode has them the other way.
  TempDir dir;
  auto t = std::make_shared<MemTable>(std::vector<Col>{{"W", 'C', 6}}, 850);
  t->add({S("b")});
  t->add({S("\xC3\xA9t\xC3\xA9")});  // été
  t->add({S("a")});
  // The literal is split because b and e are hex digits and would be read as part of the escape
  // before them.
  t->add({S("\xC3\xBC" "ber")});     // über
  std::string path = dir.touch("cp.dbf");
  dbe::registerTable(path, t);
  auto rows = [&](const std::string& tail) {
    auto st = dbe::sql::prepare("SELECT * FROM \"cp.dbf\"" + tail, dir.path.string());
    return dbe::sql::select(*st);
  };
  // In bytes the first letters are a 0x61, b 0x62, ü 0x81 and é 0x82.
  EXPECT_EQ(rows(" ORDER BY W"), (std::vector<RecNo>{2, 0, 3, 1}));
  EXPECT_EQ(rows(" WHERE W = \"\xC3\xA9t\xC3\xA9\""), (std::vector<RecNo>{1}));
  EXPECT_EQ(rows(" WHERE W LIKE \"_t_\""), (std::vector<RecNo>{1}));
  // "über" shares the first byte with "üz" but b comes before z, so it is not greater; "été" is,
  // as 0x82 follows 0x81.
  EXPECT_EQ(rows(" WHERE W > \"\xC3\xBCz\""), (std::vector<RecNo>{1}));
  dbe::registerTable(path, nullptr);
}

// In UTF-8 a character may take several bytes, so _ has to step over whole characters, while
// padding and field lengths stay in bytes.
TEST(SqlCodePage, Utf8TextsCountCharactersNotBytes) {
  // The same statements on each kind of text field: raw blank-padded, raw NUL-padded, decoded.
  for (char kind : {'C', 'A', 'V'}) {
    SCOPED_TRACE(std::string(1, kind));
    TempDir dir;
    // The length is in bytes: Культ is five characters but fills 10 of the 12.
    auto t = std::make_shared<MemTable>(std::vector<Col>{{"\xD0\xA8\xD0\x90\xD0\xA0", kind, 12}}, 65001);  // ШАР
    t->add({S("\xD0\x9A\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82")});  // Культ
    t->add({S("\xD0\x9D\xD0\xBE\xD0\xBC\xD0\xB5\xD1\x80")});  // Номер
    t->add({S("\xC3\xA9")});                                          // é
    t->add({S("z")});
    t->add({S("e")});
    std::string path = dir.touch("u.dbf");
    dbe::registerTable(path, t);
    auto rows = [&](const std::string& where) {
      auto st = dbe::sql::prepare("SELECT * FROM \"u.dbf\" " + where, dir.path.string());
      return dbe::sql::select(*st);
    };
    using R = std::vector<RecNo>;
    // "_" finds é, z and e although é is two bytes, and five underscores find both five-letter
    // words. Byte order gives e 0x65, z 0x7A, é 0xC3, then the two Cyrillic words from 0xD0, which
    // is also code point order. The lower-case field name must match as well, so names fold beyond
    // ASCII.
    const std::vector<std::pair<std::string, R>> cases = {
        {"WHERE \xD0\xA8\xD0\x90\xD0\xA0 = \"\xD0\x9A\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82\"", {0}},
        {"WHERE \xD1\x88\xD0\xB0\xD1\x80 = \"\xD0\x9A\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82  \"", {0}},  // шар
        {"WHERE \xD0\xA8\xD0\x90\xD0\xA0 LIKE \"\xD0\x9A\xD1\x83\xD0\xBB%\"", {0}},
        {"WHERE \xD0\xA8\xD0\x90\xD0\xA0 LIKE \"_\xD1\x83_\xD1\x8C\xD1\x82\"", {0}},
        {"WHERE \xD0\xA8\xD0\x90\xD0\xA0 LIKE \"_\"", {2, 3, 4}},
        {"WHERE \xD0\xA8\xD0\x90\xD0\xA0 LIKE \"_____\"", {0, 1}},
        {"WHERE \xD0\xA8\xD0\x90\xD0\xA0 LIKE \"%\xD0\xB5_\"", {1}},
        {"WHERE \xD0\xA8\xD0\x90\xD0\xA0 > \"z\"", {0, 1, 2}},
        {"ORDER BY \xD0\xA8\xD0\x90\xD0\xA0", {4, 3, 2, 0, 1}},  // code point order
    };
    for (const auto& [where, expected] : cases) {
      SCOPED_TRACE(where);
      EXPECT_EQ(rows(where), expected);
    }
    dbe::registerTable(path, nullptr);
  }
  // The page itself: UTF-8 passes through, malformed bytes are U+FFFD going out and refused coming in.
  const dbe::CodePage& u = *dbe::codePageByNumber(65001);
  EXPECT_TRUE(u.isUtf8());
  // 0xFF cannot occur in UTF-8 and is replaced, while the characters on both sides of it survive.
  EXPECT_EQ(u.decode("\xD0\x9A\xFF" "a"), "\xD0\x9A\xEF\xBF\xBD" "a");
  std::string out;
  // Starts at 0, so the value checked at the end must have been written by encode.
  uint32_t bad = 0;
  EXPECT_TRUE(u.encode("\xD0\x9A\xF0\x9F\x98\x80", out));
  EXPECT_EQ(out, "\xD0\x9A\xF0\x9F\x98\x80");
  // The text ends in the middle of a two-byte character.
  EXPECT_FALSE(u.encode("a\xD0", out, &bad));
  EXPECT_EQ(bad, 0xFFFFFFFFu);
}

// Texts that share eight bytes or more force the sort to look past a common start and then to
// further keys. Records 0 and 6 are equal in both fields, so their order shows whether ties keep
// the natural order.
TEST(SqlOrder, LongTextsEqualInTheirFirstBytesAndFurtherKeys) {
  // Texts alike for 8 bytes and more, for each kind of text field: blank-padded, NUL-padded,
  // and with a null flag (decoded).
  for (char kind : {'C', 'A', 'V'}) {
    SCOPED_TRACE(std::string(1, kind));
    TempDir dir;
    // The NUL-padded kind also gets the reversed block layout, hence two expected lists for each
    // sort.
    auto t = std::make_shared<MemTable>(std::vector<Col>{{"T", kind, 20}, {"N", 'I'}}, 1252, kind == 'A');
    t->add({S("Abcdefgh1"), I(1)});              // 0
    t->add({S("Abcdefgh0"), I(2)});              // 1
    t->add({S("Abcdefgh"), I(3)});               // 2
    t->add({S("Abcdefgh0"), I(1)});              // 3
    t->add({S("Abcdefghijklmnopq2"), I(0)});     // 4
    t->add({S("Abcdefghijklmnopq1"), I(0)});     // 5
    t->add({S("Abcdefgh1"), I(1)});              // 6
    std::string path = dir.touch("t.dbf");
    dbe::registerTable(path, t);
    auto rows = [&](const std::string& tail) {
      auto st = dbe::sql::prepare("SELECT * FROM \"t.dbf\"" + tail, dir.path.string());
      return dbe::sql::select(*st);
    };
    // NUL-padded runs come in blocks of two, last block first: natural order 6, 4, 5, 2, 3, 0, 1.
    using V = std::vector<RecNo>;
    // Picks the list by the kind of the field; the two lists differ where ties or the natural
    // order decide.
    auto expect = [&](const std::string& tail, const V& dbf, const V& paradox) {
      EXPECT_EQ(rows(tail), kind == 'A' ? paradox : dbf) << tail;
    };
    // The shortest text, record 2, comes first, and digits sort before letters, so "Abcdefgh1"
    // precedes "Abcdefghi...". Records 1 and 3 are equal here and swap between the layouts.
    expect(" ORDER BY T", V{2, 1, 3, 0, 6, 5, 4}, V{2, 3, 1, 6, 0, 5, 4});
    // N now separates the equal texts of 1 and 3, values 2 and 1, so both layouts agree on them; 0
    // and 6 stay tied.
    expect(" ORDER BY T, N DESC", V{2, 1, 3, 0, 6, 5, 4}, V{2, 1, 3, 6, 0, 5, 4});
    expect(" ORDER BY T DESC, N", V{4, 5, 0, 6, 3, 1, 2}, V{4, 5, 6, 0, 3, 1, 2});
    expect(" ORDER BY N, T", V{5, 4, 3, 0, 6, 1, 2}, V{5, 4, 3, 6, 0, 1, 2});
    dbe::registerTable(path, nullptr);
  }
}

// Field names may look like numbers or begin with one, so the parser has to decide between a field
// and a number by the names the table has and by the place in the comparison.
TEST(SqlFieldNames, NumbersAndBlanksInNames) {
  TempDir dir;
  // Blocks of ten keep both records in one block, so the natural order here is the record order.
  auto t = std::make_shared<MemTable>(std::vector<Col>{{"1", 'I'}, {"2 Nome", 'A', 6}, {"2", 'I'}}, 1252, true, 10);
  t->add({I(5), S("b"), I(1)});
  t->add({I(3), S("a"), I(2)});
  std::string path = dir.touch("n.db");
  dbe::registerTable(path, t);
  auto rows = [&](const std::string& tail) {
    auto st = dbe::sql::prepare("SELECT * FROM \"n.db\"" + tail, dir.path.string());
    return dbe::sql::select(*st);
  };
  EXPECT_EQ(rows(" WHERE 1 = 5"), (std::vector<RecNo>{0}));
  EXPECT_EQ(rows(" WHERE 1 > 2"), (std::vector<RecNo>{0, 1}));  // field "1" against the number 2
  // Field "2" on the left, the number on the right: record 1 holds 2.
  EXPECT_EQ(rows(" WHERE 2 = 2"), (std::vector<RecNo>{1}));
  // "2 Nome" and "2" are both fields; the longer name wins.
  EXPECT_EQ(rows(" WHERE 2 Nome = \"a\""), (std::vector<RecNo>{1}));
  EXPECT_EQ(rows(" WHERE 4 < 1"), (std::vector<RecNo>{0}));  // no field "4": a number
  // Sorts by the field named 1, where record 1 holds 3 and record 0 holds 5.
  EXPECT_EQ(rows(" ORDER BY 1"), (std::vector<RecNo>{1, 0}));
  EXPECT_EQ(rows(" ORDER BY 2 Nome DESC"), (std::vector<RecNo>{0, 1}));
  dbe::registerTable(path, nullptr);
}

TEST(SqlLiterals, DatesAndTimes) {
  // Hides the date helper of the same name within this test.
  struct D { const char* text; int y, m, d; };
  // Two-digit years from 50 up fall in the 1900s and those below in the 2000s, so 49 is 2049 and
  // 50 is 1950. Four digits are taken as written, even 0099, and blanks around the text are
  // ignored.
  for (const D& c : std::vector<D>{{"12/25/95", 1995, 12, 25}, {"1/2/00", 2000, 1, 2}, {"01/01/49", 2049, 1, 1},
                                   {"01/01/50", 1950, 1, 1}, {"3/4/0099", 99, 3, 4}, {" 2024-02-29 ", 2024, 2, 29}}) {
    dbe::Date d;
    ASSERT_TRUE(dbe::sql::parseDateLiteral(c.text, d)) << c.text;
    // The inner parentheses keep the commas of the braces from splitting the macro's arguments.
    EXPECT_EQ(d, (dbe::Date{c.y, c.m, c.d})) << c.text;
  }
  dbe::Date d;
  // Among these, 1995 is not a leap year, dashes go with the year-first form, a fourth part is too
  // many, and a year of five digits is refused.
  for (const char* bad : {"", "//", "12/25", "13/01/95", "02/29/95", "12-25-95", "a/b/c", "12/25/95/1", "1/1/12345"})
    EXPECT_FALSE(dbe::sql::parseDateLiteral(bad, d)) << bad;
  int64_t ms = 0;
  EXPECT_TRUE(dbe::sql::parseTimeLiteral("23:59:59.5", ms));
  // 23:59:59 is 86399 seconds, and the half second adds 500 milliseconds.
  EXPECT_EQ(ms, 86399500);
  // The last hour is 23, minutes are required and end at 59, and a fourth part is too many.
  for (const char* bad : {"24:00", "12", "12:60", "1:2:3:4", "ab:cd"})
    EXPECT_FALSE(dbe::sql::parseTimeLiteral(bad, ms)) << bad;
}

}  // namespace
