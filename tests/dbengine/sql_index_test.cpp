// Searches through an index against the same searches by scanning: the records and their order
// must be the same whatever plan ran, and an index whose answer could differ is never used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dbengine/Error.h"
#include "dbengine/sql/Sql.h"
#include "sql_memtable.h"

using namespace memtable;
using dbe::RecNo;
using dbe::sql::Plan;
namespace fs = std::filesystem;

namespace {

// Makes an in-memory table reachable under a file path for the life of the object. The table is
// shared with the test, which can go on changing its indexes after registering it.
struct Registered {
  fs::path dir;
  std::string file;
  Registered(std::shared_ptr<MemTable> t, const std::string& name) {
    char tmpl[] = "/tmp/tabrix-sqlidx-XXXXXX";
    dir = ::mkdtemp(tmpl);
    file = (dir / name).string();
    // Creates an empty file, so that the path given to the statement exists on disk while the
    // records come from the registered table.
    std::ofstream(file) << "";
    dbe::registerTable(file, std::move(t));
  }
  ~Registered() {
    // Passing null removes the registration. Without it, the path would keep the table alive after
    // the test.
    dbe::registerTable(file, nullptr);
    fs::remove_all(dir);
  }
  // The index switch is global, so it is set before the statement is prepared and put back to true
  // afterwards. Statements run by other means therefore use indexes.
  std::vector<RecNo> run(const std::string& sql, bool indexes) const {
    dbe::sql::setIndexUseForTesting(indexes);
    auto st = dbe::sql::prepare(sql, dir.string());
    auto rows = dbe::sql::select(*st);
    dbe::sql::setIndexUseForTesting(true);
    return rows;
  }
};

// Describes the latest statement run, so it has to be read before another one starts.
Plan lastPlan() { return dbe::sql::lastPlanForTesting().plan; }

// Texts that trip an index up: letter case, trailing blanks, a control byte below the blank,
// the empty text, a prefix of another, a byte above 0x7F.
const char* const kNames[] = {"Rossi", "rossi", "ROSSI", "Rossini", "Ross", "", "Ross\x01", "Rossi  x",
                              "Bianchi", "Nicol\xC3\xB2", "Rossi", "Verdi", "Ros", "Rossi"};

// Builds 42 records, the 14 names three times over. ETA mixes signs and fractions: k = 9 gives 2 -
// 2.5 = -0.5, and multiples of 5 are null. Dates are null at multiples of 6. The same names recur
// with different numbers, which makes ties that reveal a change of order.
std::shared_ptr<MemTable> makeTable(char textKind, int codePage, bool paradoxLike) {
  auto t = std::make_shared<MemTable>(std::vector<Col>{{"NOME", textKind, 10}, {"ETA", 'N'}, {"NATO", 'D'}},
                                      codePage, paradoxLike, 3);
  int k = 0;
  for (int round = 0; round < 3; ++round)
    for (const char* n : kNames) {
      ++k;
      t->add({S(n), k % 5 == 0 ? Null() : N(double(k % 7) - 2.5 * (k % 2)),
              k % 6 == 0 ? Null() : D(1990 + k % 4, 1 + k % 12, 1 + k % 28)});
    }
  // Dead records keep their numbers, so live ones have gaps between them, and a plan that returned
  // a dead record would differ from the scan.
  for (RecNo r : {RecNo(4), RecNo(10), RecNo(20), RecNo(31)}) t->kill(r);
  // Record 7 now reads as "Ro", the text before the NUL, and the search for "Ro" has something to
  // find. The length of 6 is needed to carry the bytes after the NUL into the string.
  if (textKind == 'A') t->poke(7, 0, std::string("Ro\0ssi", 6));  // leftovers after the NUL
  return t;
}

TEST(SqlIndex, IndexPlansGiveTheScansRecordsInTheScansOrder) {
  struct Kind {
    char text;
    int codePage;
    bool paradoxLike;
  };
  const std::vector<std::string> wheres = {
      "",
      " WHERE NOME = \"Rossi\"",
      " WHERE NOME = \"Rossi   \"",
      " WHERE NOME = \"\"",
      " WHERE NOME = \"Ross\x01\"",
      " WHERE NOME = \"Nicol\xC3\xB2\"",
      " WHERE NOME = \"Ro\"",
      " WHERE NOME LIKE \"Ross%\"",
      " WHERE NOME LIKE \"R%\"",
      " WHERE NOME LIKE \"Rossi %\"",
      " WHERE NOME LIKE \"Nicol%\"",
      " WHERE ETA = 3",
      " WHERE ETA = -0.5",
      " WHERE NATO = \"03/04/1993\"",
      " WHERE NOME = \"Rossi\" AND ETA > 0",
      " WHERE ETA < 4 AND NOME LIKE \"Ros%\" AND NATO IS NOT NULL",
  };
  const std::vector<std::string> orders = {"", " ORDER BY NOME", " ORDER BY NOME DESC", " ORDER BY ETA",
                                           " ORDER BY NATO DESC", " ORDER BY ETA, NOME"};
  for (const Kind& kind : {Kind{'C', 1252, false}, Kind{'A', 1252, true}, Kind{'C', 65001, false},
                           Kind{'A', 65001, true}}) {
    for (bool descending : {false, true}) {
      auto t = makeTable(kind.text, kind.codePage, kind.paradoxLike);
      // Each of the three fields gets an index, and its direction is set before any statement
      // runs. Both directions must give the same results.
      for (int f = 0; f < 3; ++f) t->addIndex(f, "X" + std::to_string(f)).info.descending = descending;
      Registered reg(t, "people.dbf");
      for (const std::string& w : wheres)
        for (const std::string& o : orders) {
          const std::string sql = "SELECT * FROM \"people.dbf\"" + w + o;
          SCOPED_TRACE(sql + " on " + kind.text + std::to_string(kind.codePage) +
                       (descending ? " with descending indexes" : ""));
          const auto scan = reg.run(sql, false);
          // Confirms that the switch really turned indexes off; otherwise an indexed run would be
          // compared with another indexed run.
          ASSERT_EQ(lastPlan(), Plan::Scan);
          const auto indexed = reg.run(sql, true);
          EXPECT_EQ(indexed, scan);
          // A pattern ending in a blank before the % is no prefix: trailing blanks are no part of a text.
          const bool seekable = (w.find('=') != std::string::npos || w.find('%') != std::string::npos) &&
                                w.find(" %") == std::string::npos;
          // Using an index is demanded just where a seek is possible. Other searches are held to
          // equal results, whichever plan they chose.
          if (seekable) {
            EXPECT_NE(lastPlan(), Plan::Scan);
          }
          // With no condition and a single sort field, the index can supply the order by itself. A
          // comma means two sort fields, which one single-field index cannot cover.
          if (w.empty() && !o.empty() && o.find(',') == std::string::npos) {
            EXPECT_EQ(lastPlan(), Plan::IndexOrder);
          }
        }
    }
  }
}

// Each index here would give a wrong answer to some search: none may be used.
TEST(SqlIndex, IndexesThatCouldAnswerWronglyAreNeverUsed) {
  struct Wrong {
    const char* what;
    std::function<void(MemTable&, MemTable::Index&)> spoil;
  };
  const std::vector<Wrong> wrongs = {
      {"case-folded", [](MemTable&, MemTable::Index& x) { x.info.keyCase = dbe::FieldIndex::Case::Upper; }},
      {"FOR condition", [](MemTable&, MemTable::Index& x) {
         // The index omits records 0, 3, 6 and so on. Record 0 is a "Rossi", so a search through
         // it would lose a match.
         x.info.filtered = true;
         x.leaveOut = [](RecNo r) { return r % 3 == 0; };
       }},
      {"stale", [](MemTable& t, MemTable::Index& x) {
         // The index is frozen before the table changes. It then lacks the new records and still
         // knows record 0, which has been killed.
         t.freeze(x);
         x.info.current = false;
         t.add({S("Rossi"), N(3)});
         t.add({S("Rossetti"), N(3)});
         t.kill(0);
       }},
      {"another collation", [](MemTable&, MemTable::Index& x) {
         x.info.machineOrder = false;
         x.info.descending = true;  // not the byte order: its walk would come out reversed
       }},
  };
  const std::vector<std::string> searches = {
      " WHERE NOME = \"Rossi\"", " WHERE NOME LIKE \"Ross%\"", " ORDER BY NOME", " WHERE NOME = \"Rossi\" ORDER BY NOME",
      " WHERE ETA = 3", " ORDER BY ETA DESC"};
  for (const Wrong& w : wrongs) {
    auto t = makeTable('C', 1252, false);
    t->addIndex(0, "NOME");
    t->addIndex(1, "ETA");
    // Both indexes are spoiled before the first search, so the planner has no sound one to fall
    // back on. The stale case adds its records once for each index.
    w.spoil(*t, t->indexes[0]);
    w.spoil(*t, t->indexes[1]);
    Registered reg(t, "people.dbf");
    for (const std::string& s : searches) {
      const std::string sql = "SELECT * FROM \"people.dbf\"" + s;
      SCOPED_TRACE(sql + " with a " + w.what + " index");
      const auto scan = reg.run(sql, false);
      // The counter is cleared after the scan, so it counts the second run alone. Zero means the
      // index was not even asked, which is stricter than asking it and then discarding the answer.
      t->indexCalls = 0;
      EXPECT_EQ(reg.run(sql, true), scan);
      EXPECT_EQ(lastPlan(), Plan::Scan);
      EXPECT_EQ(t->indexCalls, 0);
    }
  }
}

TEST(SqlIndex, AnIndexThatDeclinesOrWalksOutOfOrderLeavesTheScan) {
  auto t = makeTable('C', 1252, false);
  t->addIndex(0, "NOME").decline = true;
  t->addIndex(0, "NOME2");
  Registered reg(t, "people.dbf");
  // The first index on the field declines: the next one answers.
  const std::string exact = "SELECT * FROM \"people.dbf\" WHERE NOME = \"Rossi\"";
  EXPECT_EQ(reg.run(exact, true), reg.run(exact, false));
  // The two calls inside the comparison above may run in either order, so the search is run again
  // with indexes before its plan is read.
  reg.run(exact, true);
  EXPECT_EQ(dbe::sql::lastPlanForTesting().index, "NOME2");
  // Now both indexes on the field decline, and the scan remains as the last resort.
  t->indexes[1].decline = true;
  EXPECT_EQ(reg.run(exact, true), reg.run(exact, false));
  EXPECT_EQ(lastPlan(), Plan::Scan);
  // A walk that comes out of key order is caught as it is taken in, and sorted instead.
  t->indexes[0].decline = false;
  // Both indexes have to be scrambled, or the second could still supply a proper order.
  t->indexes[0].scrambled = true;
  t->indexes[1].scrambled = true;
  const std::string ordered = "SELECT * FROM \"people.dbf\" ORDER BY NOME";
  auto idx = reg.run(ordered, true);
  // The plan is read before the comparison below runs the scan, which would overwrite it.
  EXPECT_EQ(lastPlan(), Plan::Scan);
  EXPECT_EQ(idx, reg.run(ordered, false));
}

TEST(SqlIndex, RecordsAnIndexGivesBeyondTheMatchesAreLeftOut) {
  auto t = makeTable('A', 1252, true);
  // Non-matching live records, a dead one, one past the end, and a match given twice.
  t->addIndex(0, "NOME").extras = {8, 9, 4, 999, 3, 3, 0};
  Registered reg(t, "people.dbf");
  for (const char* w : {" WHERE NOME = \"Rossini\"", " WHERE NOME LIKE \"Bia%\"", " WHERE NOME = \"Rossi\" ORDER BY ETA"}) {
    const std::string sql = std::string("SELECT * FROM \"people.dbf\"") + w;
    SCOPED_TRACE(sql);
    EXPECT_EQ(reg.run(sql, true), reg.run(sql, false));
    reg.run(sql, true);
    EXPECT_NE(lastPlan(), Plan::Scan);
  }
}

TEST(SqlIndex, WritesSelectThroughTheIndexAndItFollowsThem) {
  auto t = makeTable('C', 1252, false);
  t->addIndex(0, "NOME");
  Registered reg(t, "people.dbf");
  // Runs a writing statement in the same directory and returns how many records it affected. It
  // leaves the index switch alone, so an index may select the records.
  auto exec = [&](const std::string& sql) {
    auto st = dbe::sql::prepare(sql, reg.dir.string());
    return dbe::sql::execute(*st);
  };
  EXPECT_EQ(exec("UPDATE \"people.dbf\" SET ETA = 99 WHERE NOME = \"Verdi\""), 3u);
  EXPECT_EQ(lastPlan(), Plan::IndexExact);
  // This update changes the indexed field itself, the one its own search goes by. The three
  // records must be found under the new name afterwards, though none has ETA 99, since that went
  // to the "Verdi" records.
  EXPECT_EQ(exec("UPDATE \"people.dbf\" SET NOME = \"Gialli\" WHERE NOME = \"Ros\""), 3u);
  EXPECT_EQ(reg.run("SELECT * FROM \"people.dbf\" WHERE NOME = \"Gialli\" AND ETA = 99", true).size(), 0u);
  EXPECT_EQ(reg.run("SELECT * FROM \"people.dbf\" WHERE NOME = \"Gialli\"", true).size(), 3u);
  // The expected matches are taken by a scan before the deletion, while they still exist.
  const auto rossi = reg.run("SELECT * FROM \"people.dbf\" WHERE NOME LIKE \"Rossi%\"", false);
  EXPECT_EQ(exec("DELETE FROM \"people.dbf\" WHERE NOME LIKE \"Rossi%\""), rossi.size());
  EXPECT_EQ(lastPlan(), Plan::IndexPrefix);
  // Texts such as "Ross" begin with the wider prefix but not with "Rossi", so they survive. The
  // index must have dropped the deleted records and kept these.
  EXPECT_TRUE(reg.run("SELECT * FROM \"people.dbf\" WHERE NOME LIKE \"Ross%\"", true) ==
              reg.run("SELECT * FROM \"people.dbf\" WHERE NOME LIKE \"Ross%\"", false));
}

}  // namespace
