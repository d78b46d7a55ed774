// Statement composition of the search panel: entries -> exact statement or refusal.
#include <gtest/gtest.h>

#include "engine/DBError.h"
#include "tables/SearchStatement.h"
#include "search_support.h"

using namespace tables;
using engine::TFieldType;

namespace {

// One field for nearly each way a key is handled: NOME and ATTIVO take the approximate form, NATO
// has its day and month swapped, and ETA, SALDO and ORA want a bare number. The table is passed to
// composeSearch throughout, so changing a type here changes which rule the cases below exercise.
const std::vector<SearchField> kFields = {
    {"NOME", TFieldType::ftString},   {"ATTIVO", TFieldType::ftBoolean},
    {"NATO", TFieldType::ftDate},     {"ETA", TFieldType::ftInteger},
    {"SALDO", TFieldType::ftFloat},   {"NOTE", TFieldType::ftMemo},
    {"ORA", TFieldType::ftTime},      {"STRANO", TFieldType::ftUnknown},
};

// One row of search panel input with its outcome. `sql` holds only what follows the SELECT prefix
// in `T`, so an empty string means the plain statement; refused rows carry nullptr because it is
// not read for them.
struct Case {
  const char* keyField;
  const char* key;
  bool exact;
  const char* sort;
  SearchRefusal refusal;
  const char* sql;  // expected statement when accepted
};

const char* const T = "SELECT * FROM \"CLIENTI.DBF\"";

// Field names match in any case yet keep the typed spelling, as "nome" shows. An approximate key
// gets one % appended and its own wildcards stay unescaped, so a_b% becomes a_b%%. Dates are
// rearranged before quotes are doubled: 2"/12/95 turns into 12/2"/95, then 12/2""/95. A lone blank
// still counts as a key, so without a field it is refused.
TEST(SearchStatement, FormsAndRefusals) {
  const Case cases[] = {
      // plain, with and without sort
      {"", "", false, "", SearchRefusal::None, ""},
      {"", "", true, "nome", SearchRefusal::None, " ORDER BY nome"},
      // approximate: text-like fields, the wildcard alone for an empty key
      {"NOME", "Ros", false, "", SearchRefusal::None, " WHERE NOME LIKE \"Ros%\""},
      {"nome", "", false, "", SearchRefusal::None, " WHERE nome LIKE \"%\""},
      {"ATTIVO", "T", false, "", SearchRefusal::None, " WHERE ATTIVO LIKE \"T%\""},
      {"NOME", "a_b%", false, "ETA", SearchRefusal::None,
       " WHERE NOME LIKE \"a_b%%\" ORDER BY ETA"},
      // approximate refused on anything not text-like
      {"NATO", "1", false, "", SearchRefusal::ApproximateNotText, nullptr},
      {"ETA", "1", false, "", SearchRefusal::ApproximateNotText, nullptr},
      {"NOTE", "x", false, "", SearchRefusal::ApproximateNotText, nullptr},
      {"STRANO", "x", false, "", SearchRefusal::ApproximateNotText, nullptr},
      // exact text: the key as typed, blanks kept, quotes doubled
      {"Nome", " Rossi ", true, "", SearchRefusal::None, " WHERE Nome = \" Rossi \""},
      {"NOME", "Dell\"Orto", true, "", SearchRefusal::None, " WHERE NOME = \"Dell\"\"Orto\""},
      {"NOME", "", true, "", SearchRefusal::None, " WHERE NOME = \"\""},
      // exact date: converted, any separators
      {"NATO", "25/12/95", true, "", SearchRefusal::None, " WHERE NATO = \"12/25/95\""},
      {"NATO", "25.12.95", true, "", SearchRefusal::None, " WHERE NATO = \"12/25/95\""},
      {"NATO", "25-12-95", true, "NOME", SearchRefusal::None,
       " WHERE NATO = \"12/25/95\" ORDER BY NOME"},
      {"NATO", "25/12/1995", true, "", SearchRefusal::None, " WHERE NATO = \"12/25/1995\""},
      {"NATO", "", true, "", SearchRefusal::None, " WHERE NATO = \"//\""},
      {"NATO", "2\"/12/95", true, "", SearchRefusal::None, " WHERE NATO = \"12/2\"\"/95\""},
      // exact other: the bare number, trimmed
      {"ETA", " 42 ", true, "", SearchRefusal::None, " WHERE ETA = 42"},
      {"SALDO", "-1.5", true, "", SearchRefusal::None, " WHERE SALDO = -1.5"},
      {"SALDO", "+.5", true, "", SearchRefusal::None, " WHERE SALDO = +.5"},
      {"ORA", "7", true, "", SearchRefusal::None, " WHERE ORA = 7"},
      {"ETA", "", true, "", SearchRefusal::BadEntry, nullptr},
      {"ETA", "abc", true, "", SearchRefusal::BadEntry, nullptr},
      {"ETA", "1.2.3", true, "", SearchRefusal::BadEntry, nullptr},
      {"ETA", "1 OR 1=1", true, "", SearchRefusal::BadEntry, nullptr},
      {"ETA", "-", true, "", SearchRefusal::BadEntry, nullptr},
      {"ETA", ".", true, "", SearchRefusal::BadEntry, nullptr},
      // sort field that is no field, in every form
      {"", "", false, "PIPPO", SearchRefusal::BadEntry, nullptr},
      {"NOME", "x", true, "NOME DESC", SearchRefusal::BadEntry, nullptr},
      // a key without a key field
      {"", "x", false, "", SearchRefusal::KeyWithoutField, nullptr},
      {"", " ", true, "NOME", SearchRefusal::KeyWithoutField, nullptr},
  };
  for (const Case& c : cases) {
    // Names the failing row, since all rows share the same expectations.
    SCOPED_TRACE(testing::Message() << "keyField=" << c.keyField << " key=" << c.key
                                    << " exact=" << c.exact << " sort=" << c.sort);
    const SearchStatement s =
        composeSearch({"CLIENTI.DBF", c.keyField, c.key, c.exact, c.sort}, kFields);
    EXPECT_EQ(s.refusal, c.refusal);
    // The guard matters: appending a refused row's nullptr to a std::string is undefined
    // behaviour.
    if (c.refusal == SearchRefusal::None) {
      EXPECT_EQ(s.sql.toStdString(), std::string(T) + c.sql);
    }
  }
}

TEST(SearchStatement, UnknownKeyFieldRaisesTheLookupError) {
  try {
    composeSearch({"T.DBF", "Pippo", "1", true, ""}, kFields);
    FAIL() << "no error";
  } catch (const engine::EDBEngineError&) {
    // Handlers are tried in order, so this narrower one must precede the EDatabaseError handler,
    // or an engine error that is also an EDatabaseError would be accepted there.
    FAIL() << "must not be an engine error";
  } catch (const engine::EDatabaseError& e) {
    EXPECT_EQ(e.message().toStdString(), "Field 'Pippo' not found");
  }
  // The lookup comes before the approximate-mode check.
  EXPECT_THROW(composeSearch({"T.DBF", "ETA ", "1", false, ""}, kFields), engine::EDatabaseError);
}

TEST(SearchStatement, TableNameQuotesDoubled) {
  EXPECT_EQ(plainStatement("a\"b.dbf").toStdString(), "SELECT * FROM \"a\"\"b.dbf\"");
}

TEST(SearchStatement, LongStatementsAreNeverCut) {
  // The name is 244 characters, and 260 with the SELECT prefix and quotes, so the 31 characters of
  // WHERE and ORDER BY lie wholly beyond position 255 and any cut there would lose them.
  const QString table = QString(240, QLatin1Char('t')) + ".DBF";
  const SearchStatement s = composeSearch({table, "ETA", "1234", true, "NOME"}, kFields);
  ASSERT_EQ(s.refusal, SearchRefusal::None);
  EXPECT_GT(s.sql.size(), 255);
  EXPECT_TRUE(s.sql.endsWith(" WHERE ETA = 1234 ORDER BY NOME"));
  // Only the leading SELECT * becomes DELETE; the table, condition and even the sort clause carry
  // over unchanged.
  EXPECT_EQ(deleteStatement(s.sql), "DELETE FROM \"" + table + "\" WHERE ETA = 1234 ORDER BY NOME");
}

// Parts are taken by position, whatever the separators: day from characters 1-2, month from 4-5,
// year from 7 on. Four year digits are kept only when exactly four digits end the key; 199, 19x5
// and 19955 all shrink to 19. Missing parts stay empty while both slashes remain, so "2" gives
// /2/.
TEST(SearchStatement, ConvertDateKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"25/12/95", "12/25/95"},   {"01x02y03", "02/01/03"},   {"25/12/1995", "12/25/1995"},
      {"25/12/19", "12/25/19"},   {"25/12/199", "12/25/19"},  {"25/12/19x5", "12/25/19"},
      {"25/12/19955", "12/25/19"}, {"25/12", "12/25/"},       {"2", "/2/"},
      {"", "//"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(ConvertDateKey(in).toStdString(), out) << in;
}

}  // namespace
