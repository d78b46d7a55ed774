// Reading dBASE-family tables: python3-dbf fixtures against dbfread's view of them, the real
// tables of fixtures-real, hostile files built in code, and the field-text rules.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "dbengine/dbase/DbfFormat.h"
#include "dbengine/dbase/DbfTable.h"
#include "dbengine/sql/Sql.h"
#include "dbf_helpers.h"

using namespace dbftest;
using dbe::DbError;

namespace {

// TABRIX_FIXTURES is a directory path supplied by the build as a string literal, so the fixture
// tests do not depend on the working directory. The name includes its extension, because callers
// ask for .dbf, .dbt, .fpt and .expected files alike.
std::string fixture(const std::string& name) {
  return std::string(TABRIX_FIXTURES) + "/dbase/" + name;
}
// The path keeps its subdirectory, for example "harbour/test.dbf". RealTables later looks for that
// same relative path in the error text of tables that must not open.
std::string real(const std::string& rel) {
  return std::string(TABRIX_REAL_FIXTURES) + "/" + rel;
}
// The real tables are optional. Tests that need them skip when the directory is absent, since
// is_directory answers false for a path that does not exist. Once the directory is there, a single
// missing table is a failure and not a skip.
bool haveReal() {
  return fs::is_directory(TABRIX_REAL_FIXTURES);
}

// ---- python3-dbf fixtures, read back and compared with dbfread's dump written beside them ----

class WrittenByPythonDbf : public ::testing::TestWithParam<const char*> {};

// Each parameter is a base name that needs two files side by side: the table and a .expected dump.
// Besides matching values, the table must accept inserts, so a reader that decodes everything but
// takes the file for damaged still fails here, and the failure prints its stated reason.
TEST_P(WrittenByPythonDbf, MatchesIndependentReader) {
  std::string name = GetParam();
  auto t = dbe::openDbaseTable(fixture(name + ".dbf"));
  Dump d = parseDump(readFile(fixture(name + ".expected")));
  expectMatches(*t, d);
  EXPECT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();
}

// To add a variant, put name.dbf and name.expected into the fixtures directory and list the base
// name here. A memo table needs its memo file there too.
INSTANTIATE_TEST_SUITE_P(Variants, WrittenByPythonDbf,
                         ::testing::Values("db3_people", "db3_cp850", "db3_cp866", "clp_long",
                                           "fp_items", "vfp_types", "vfp_nocptrans"));

// Pins the layout that code reading records straight from mapped memory relies on: one run
// starting at slot 0, records lying stride bytes apart, and a deletion flag at offset 0 of each
// record.
TEST(DbfRead, RunsCoverTheMappedRecordsAndFlagDeletions) {
  auto t = dbe::openDbaseTable(fixture("db3_people.dbf"));
  ASSERT_EQ(t->runs().size(), 1u);
  const dbe::RecordRun& run = t->runs()[0];
  EXPECT_EQ(run.first, 0u);
  EXPECT_EQ(run.count, t->slotCount());
  EXPECT_EQ(run.deletedFlag, 0);
  // Slot 2 is the deleted record: its first byte, at 2 * stride, is '*'. It still counts as a slot
  // and stays inside the run, so whoever walks a run must test the flag. naturalOrder has already
  // dropped it, hence 0, 1, 3, 4 below.
  EXPECT_EQ(run.data[2 * run.stride], '*');
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(run.data), run.stride),
            t->recordBytes(0));
  EXPECT_EQ(t->naturalOrder(), (std::vector<dbe::RecNo>{0, 1, 3, 4}));
  const auto& f = t->fields();
  EXPECT_EQ(f[0].raw, dbe::FieldDef::Raw::BlankPadded);
  EXPECT_EQ(f[1].raw, dbe::FieldDef::Raw::None);
  EXPECT_EQ(f[0].type, dbe::FieldType::String);
  EXPECT_EQ(f[5].type, dbe::FieldType::Memo);
  // Offsets count from the start of the record, where byte 0 is the deletion flag. The first two
  // fields are 20 and 6 bytes long, so the third starts at 1 + 20 + 6 = 27.
  EXPECT_EQ(f[2].offset, 1u + 20 + 6);
}

// The table is PEOPLE.DBF and its memo file people.Dbt, so neither the stem nor the extension
// matches by exact spelling. The memo text proves that the file was found, and the write
// capability that the pair is taken as complete.
TEST(DbfRead, CompanionsAreFoundWhateverTheirLetterCase) {
  TempDir dir;
  fs::copy_file(fixture("db3_people.dbf"), dir.path / "PEOPLE.DBF");
  fs::copy_file(fixture("db3_people.dbt"), dir.path / "people.Dbt");
  auto t = dbe::openDbaseTable(dir / "PEOPLE.DBF");
  EXPECT_EQ(t->value(0, 5).text, "memo \xC3\xA8 breve");
  EXPECT_TRUE(t->capabilities().anyWrite());
}

// The memo file has FoxPro content under a .DBT name. Getting the right text shows that the memo
// format is not chosen from the extension alone.
TEST(DbfRead, FoxProMemoNamedDbtIsReadAsFpt) {
  TempDir dir;
  fs::copy_file(fixture("fp_items.dbf"), dir.path / "t.dbf");
  fs::copy_file(fixture("fp_items.fpt"), dir.path / "T.DBT");
  auto t = dbe::openDbaseTable(dir / "t.dbf");
  EXPECT_EQ(t->value(0, 5).text, "una descrizione");
}

// Only the .dbf is copied. A missing memo file must not stop the table from opening: the error is
// held back until a value really needs the memo, while writing is refused for the table as a
// whole.
TEST(DbfRead, MissingMemoFileLeavesTheRestReadableAndRefusesWrites) {
  TempDir dir;
  fs::copy_file(fixture("db3_people.dbf"), dir.path / "p.dbf");
  auto t = dbe::openDbaseTable(dir / "p.dbf");
  EXPECT_EQ(t->value(0, 0).text, "Citt\xC3\xA0 di Castello");
  EXPECT_TRUE(t->value(1, 5).isNull());  // blank pointer: no memo needed
  try {
    t->value(0, 5);
    FAIL() << "memo read without its file";
  } catch (const DbError& e) {
    // Slots count from 0 but messages count records from 1, so slot 0 is reported as "record 1".
    EXPECT_NE(std::string(e.what()).find("record 1"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("memo file"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(t->capabilities().anyWrite());
  EXPECT_NE(t->capabilities().reasonText().find("memo"), std::string::npos);
}

TEST(DbfRead, CpgFileNamesTheCodePageWhenTheHeaderDoesNot) {
  TempDir dir;
  std::string bytes = readFile(fixture("db3_cp866.dbf"));
  // Byte 29 of the header names the code page. Clearing it leaves the .CPG file as the only
  // source, and that file also differs from the table in letter case and ends in CR LF, so both
  // must be tolerated.
  bytes[29] = 0;
  writeFile(dir / "t.dbf", bytes);
  writeFile(dir / "T.CPG", "866\r\n");
  auto t = dbe::openDbaseTable(dir / "t.dbf");
  EXPECT_EQ(t->codePage().number(), 866);
  EXPECT_EQ(t->value(0, 0).text, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");  // Привет
}

// ---- the real tables ----

struct RealCase {
  // Relative to the real fixtures directory. For tables that must fail to open, the error message
  // has to contain this text as well.
  const char* path;
  int fields;  // -1: open must fail
  int slots;
  // Slots without the deleted ones. It differs from slots in three rows: memotest (3 and 2),
  // test_delete (3 and 2) and dBaseVII_ts (15 and 9).
  int live;
  const char* note;  // error text expected (fields == -1) or first field name
};

// What each real table gives. Field and record counts as the fixtures README reports them.
const RealCase kReal[] = {
    {"NDbfReaderEx/ENGINE_TEST_3_512.dbf", 7, 4, 4, "C10"},
    {"NDbfReaderEx/ENGINE_TEST_4_512.dbf", 7, 4, 4, "C10"},
    {"NDbfReaderEx/ENGINE_TEST_4_64.dbf", 7, 4, 4, "C10"},
    {"NDbfReaderEx/ENGINE_TEST_7_64.dbf", 7, 4, 4, "C10"},
    {"NDbfReaderEx/ENGINE_TEST_7_1024.dbf", 7, 4, 4, "C10"},
    {"NDbfReaderEx/ENGINE_TEST_7_2048.dbf", 7, 4, 4, "C10"},
    {"NDbfReaderEx/Seged7.dbf", 3, 12, 12, "INFO"},
    {"NDbfReaderEx/Seged7_2.dbf", 9, 0, 0, "SZLAKELT"},
    {"NDbfReaderEx/Seged7_10.dbf", 3, 0, 0, "INFO"},
    {"NDbfReaderEx/TEST1.DBF", 4, 0, 0, "AAA"},
    {"NDbfReaderEx/TEST1C.DBF", 4, 0, 0, "AAA"},
    {"NDbfReaderEx/TEST2.DBF", 4, 1, 1, "AAA"},
    {"NDbfReaderEx/TEST2C.DBF", 4, 1, 1, "AAA"},
    {"NDbfReaderEx/TEST3.DBF", 4, 3, 3, "AAA"},
    {"NDbfReaderEx/TEST3C.DBF", 4, 3, 3, "AAA"},
    {"NDbfReaderEx/TEST4D.DBF", 5, 3, 3, "AAA"},
    {"NDbfReaderEx/test_ix.DBF", 1, 15, 15, "AAA"},
    {"dbfread/memotest.dbf", 3, 3, 2, "NAME"},
    {"harbour/test.dbf", 11, 500, 500, "FIRST"},
    {"infused-dbf/cp1251.dbf", 2, 4, 4, "RN"},
    {"infused-dbf/dbase_02.dbf", -1, 0, 0, "dBASE II"},
    {"infused-dbf/dbase_03.dbf", 31, 14, 14, "Point_ID"},
    {"infused-dbf/dbase_03_cyrillic.dbf", 2, 2, 2, "\xD0\xA8\xD0\x90\xD0\xA0"},
    {"infused-dbf/dbase_30.dbf", 145, 34, 34, "ACCESSNO"},
    {"infused-dbf/dbase_31.dbf", 10, 77, 77, "PRODUCTID"},
    {"infused-dbf/dbase_32.dbf", 1, 1, 1, "NAME"},
    {"infused-dbf/dbase_83.dbf", 15, 67, 67, "ID"},
    {"infused-dbf/dbase_8b.dbf", 6, 10, 10, "CHARACTER"},
    {"infused-dbf/dbase_8c.dbf", 6, 10, 10, "ID"},
    {"infused-dbf/dbase_f5.dbf", 59, 975, 975, "NF"},
    {"infused-dbf/foxprodb/calls.dbf", 6, 16, 16, "CALL_ID"},
    {"infused-dbf/foxprodb/contacts.dbf", 29, 5, 5, "CONTACT_ID"},
    {"infused-dbf/foxprodb/setup.dbf", 2, 3, 3, "KEY_NAME"},
    {"infused-dbf/foxprodb/types.dbf", 2, 2, 2, "CONTACT_TY"},
    {"infused-dbf/mazovia.dbf", 2, 2, 2, "A1"},
    {"infused-dbf/polygon.dbf", 0, 1, 1, ""},
    {"javadbf/bdays.dbf", 3, 1, 1, "FIRSTNAME"},
    {"javadbf/books.dbf", 11, 10, 10, "BOOK_ID"},
    {"javadbf/bug-102/bug102.dbf", 103, 18, 18, "DataNumber"},
    {"javadbf/bug-115/bug115.dbf", 8, 615, 615, "LOTE"},
    {"javadbf/bug-37/agencias.dbf", 102, 0, 0, "AG_CODI"},
    {"javadbf/bug-46-zero_field_count/a3.dbf", 17, 1, 1, "NUM"},
    {"javadbf/bug-49/student.dbf", 8, 3, 3, "sid"},
    {"javadbf/bug-56-index-out-of-bounds/56-testdata.dbf", 13, 1, 1, "KMH"},
    {"javadbf/bug-60-fieldlength/060.dbf", 13, 1, 1, "SCALA"},
    {"javadbf/bug-77-no-header-record-terminator/continents-null-header-record-terminator.dbf", 1,
     7, 7, "name"},
    {"javadbf/bug-77-no-header-record-terminator/continents_no_header_record_terminator.dbf", 1, 7,
     7, "name"},
    {"javadbf/bug93_null_field/testfile.dbf", 11, 13, 13, "ALLKEY"},
    {"javadbf/bug_64_excel_dbf/wrong-exented-character-field.dbf", 10, 16, 16, "NAME"},
    {"javadbf/continents.dbf", 1, 7, 7, "name"},
    {"javadbf/fixtures/dbase_7.dbf", 4, 3, 3, "ACTION"},
    {"javadbf/fixtures/foxpro-xsource/employees.dbf", 15, 5, 5, "EMPLOYEEID"},
    {"javadbf/fixtures/foxpro-xsource/foxref_ref.dbf", 20, 79, 79, "UNIQUEID"},
    {"javadbf/fixtures/foxpro-xsource/payments.dbf", 9, 5, 5, "PAYMENTID"},
    {"javadbf/gbk.dbf", -1, 0, 0, "code page 936"},
    {"javadbf/inventory.dbf", 6, 12, 12, "Item ID"},
    {"javadbf/numbers2.dbf", 10, 8, 8, "DOUBLE1"},
    {"javadbf/provincias_es.dbf", 5, 52, 52, "Codigo"},
    {"javadbf/test_delete.dbf", 1, 3, 2, "FNAME"},
    {"pgdbf/SystemParameter.dbf", -1, 0, 0, "PARANAME of type W has length 64, expected 4 or 10"},
    {"pgdbf/easton2.dbf", 7, 0, 0, "UNIQUE_ID"},
    {"pgdbf/jmarlin_issue_17_data.dbf", 4, 24, 24, "ICONPK"},
    {"php-xbase/dBase/dBaseIII.dbf", 6, 3, 3, "NAME"},
    {"php-xbase/dBase/dBaseIII_nomemo.dbf", 18, 10, 10, "REGN"},
    {"php-xbase/dBase/dBaseIV.dbf", 7, 3, 3, "NAME"},
    {"php-xbase/dBase/dBaseVII.dbf", 12, 3, 3, "NAME"},
    {"php-xbase/dBase/dBaseVII_double.dbf", 1, 5, 5, "double"},
    {"php-xbase/dBase/dBaseVII_int.dbf", 1, 6, 6, "INT"},
    {"php-xbase/dBase/dBaseVII_ts.dbf", 1, 15, 9, "TS"},
    {"php-xbase/dbf/cbrf_122019N1.dbf", 4, 442, 442, "REGN"},
    {"php-xbase/foxpro/91.dbf", 108, 0, 0, "ZKRATKA"},
    {"php-xbase/foxpro/Foxpro2.dbf", 8, 3, 3, "NAME"},
    {"php-xbase/foxpro/currency.dbf", 1, 1, 1, "amount"},
    {"php-xbase/foxpro/issue115.dbf", 9, 9, 9, "COD"},
    {"php-xbase/foxpro/pr90.dbf", 18, 5, 5, "ACCOUNT"},
    {"php-xbase/foxpro/vfp.dbf", 19, 3, 3, "NAME"},
    {"php-xbase/foxpro/visual_fox_pro6.dbf", 14, 0, 0, "DOC_TYPE"},
    {"php-xbase/socios.dbf", 133, 3, 3, "SOCIO"},
    {"shapelib/anno.dbf", 10, 201, 201, "NAME_"},
    {"shapelib/pline.dbf", 19, 460, 460, "FNODE_"},
    {"shapelib/polygon.dbf", 29, 474, 474, "AREA"},
    {"shapelib/mexico/cities.dbf", 4, 36, 36, "NAME"},
    {"NDbfReaderEx/Seged7_3.dbf", 8, 0, 0, "SZSZLST"},
    {"NDbfReaderEx/Seged7_4.dbf", 7, 0, 0, "SZSZLST"},
    {"NDbfReaderEx/Seged7_5.dbf", 6, 0, 0, "SZSZLST"},
    {"NDbfReaderEx/Seged7_6.dbf", 5, 0, 0, "SZSZLST"},
    {"NDbfReaderEx/Seged7_7.dbf", 4, 0, 0, "SZSZLST"},
    {"NDbfReaderEx/Seged7_8.dbf", 3, 0, 0, "SZSZLST"},
    {"NDbfReaderEx/Seged7_9.dbf", 3, 0, 0, "INFO"},
    {"shapelib/3dpoints.dbf", 1, 22, 22, "Z"},
    {"shapelib/CoHI_GCS12.dbf", 8, 4, 4, "atlas_stco"},
    {"shapelib/brklinz.dbf", 1, 122, 122, "ID"},
    {"shapelib/csah.dbf", 9, 124, 124, "HWY_"},
    {"shapelib/masspntz.dbf", 1, 815, 815, "ID"},
    {"shapelib/mexico/drainage.dbf", 1, 6, 6, "SYSTEM"},
    {"shapelib/mexico/lakes.dbf", 2, 3, 3, "AREA"},
    {"shapelib/mexico/rivers.dbf", 2, 30, 30, "NAME"},
    {"shapelib/mexico/roads.dbf", 7, 105, 105, "LENGTH"},
    {"shapelib/mexico/roads_rt.dbf", 1, 28, 28, "ROUTE"},
    {"shapelib/mexico/states.dbf", 3, 32, 32, "AREA"},
    {"shapelib/mpatch3.dbf", 8, 473, 473, "AREA"},
    {"shapelib/multipatch.dbf", 1, 1, 1, "ID"},
    {"shapelib/multipnt.dbf", 29, 1, 1, "AREA"},
};

class RealTables : public ::testing::TestWithParam<RealCase> {};

// Each row of kReal runs as a test of its own, so one bad table does not hide the others. The test
// checks the shape of the table first and then reads each value once. It does not judge the values
// themselves, which is left to the DbfRealValues tests.
TEST_P(RealTables, OpenAsExpected) {
  if (!haveReal()) GTEST_SKIP() << "no fixtures-real";
  const RealCase& c = GetParam();
  // A refused table must say why and which file it was. The message is searched for both the note
  // and the path, so rewording an error in the reader can break rows here.
  if (c.fields < 0) {
    try {
      dbe::openDbaseTable(real(c.path));
      FAIL() << c.path << " opened";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find(c.note), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
    return;
  }
  auto t = dbe::openDbaseTable(real(c.path));
  EXPECT_EQ(int(t->fields().size()), c.fields);
  EXPECT_EQ(int(t->slotCount()), c.slots);
  EXPECT_EQ(int(t->liveCount()), c.live);
  // A table may have no fields at all, as infused-dbf/polygon.dbf with its single record does.
  // There is then no first name to compare.
  if (c.fields > 0) {
    EXPECT_EQ(t->fields()[0].name, c.note);
  }
  // Field layout inside the record, and every value either decodes or says what is wrong.
  uint32_t end = 1;
  // Starts from 1 because the deletion flag takes byte 0 even when there are no fields. Taking the
  // maximum, and not the last field's end, keeps the check right if fields are not stored in order
  // of their offsets.
  for (const auto& f : t->fields()) end = std::max(end, f.offset + f.length);
  // recordBytes needs an existing record, and several of these tables have none.
  if (t->slotCount() > 0) {
    EXPECT_LE(end, t->recordBytes(0).size());
  }
  for (dbe::RecNo r = 0; r < t->slotCount(); ++r)
    for (int f = 0; f < int(t->fields().size()); ++f) {
      // A value that cannot be decoded is acceptable here if it ends in a DbError naming its
      // record, counted from 1. Any other exception type escapes the handler and fails the test.
      try {
        t->value(r, f);
      } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("record " + std::to_string(r + 1)), std::string::npos)
            << e.what();
      }
    }
}

INSTANTIATE_TEST_SUITE_P(FixturesReal, RealTables, ::testing::ValuesIn(kReal));

// Values checked against the sources' own expectations and the README.
struct Spot {
  // Slots count from 0 and deleted records keep theirs. The field is given by name, so that a row
  // stays readable for tables with many columns.
  const char* path;
  dbe::RecNo slot;
  const char* field;
  const char* value;  // as dbftest::describe prints it
};
// Doubles are written with up to 17 significant digits, enough to tell neighbouring values apart:
// 5.51 appears as 5.5099999999999998. A datetime is a day plus the milliseconds since midnight, so
// +3661000ms is 01:01:01. Text is expected in UTF-8 whatever the code page of the table.
const Spot kSpots[] = {
    {"infused-dbf/mazovia.dbf", 0, "A2", "text 'English'"},
    {"infused-dbf/mazovia.dbf", 1, "A2",
     "text '\xC5\x9A\xE2\x95\xAB\xC3\xAA\xC3\xAB\xCF\x84\xE2\x8C\xA1\xC5\x9B'"},
    {"infused-dbf/cp1251.dbf", 0, "NAME",
     "text "
     "'\xD0\xB0\xD0\xBC\xD0\xB1\xD1\x83\xD0\xBB\xD0\xB0\xD1\x82\xD0\xBE\xD1\x80\xD0\xBD\xD0\xBE-"
     "\xD0\xBF\xD0\xBE\xD0\xBB\xD0\xB8\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB8\xD1\x87\xD0\xB5\xD1"
     "\x81\xD0\xBA"
     "\xD0\xBE\xD0\xB5'"},
    {"infused-dbf/dbase_03_cyrillic.dbf", 1, "\xD0\xA8\xD0\x90\xD0\xA0",
     "text '\xD0\x9A\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82'"},  // UTF-8 table: Культ
    {"infused-dbf/dbase_83.dbf", 0, "ID", "int 87"},
    {"infused-dbf/dbase_83.dbf", 0, "NAME", "text 'Assorted Petits Fours'"},
    {"infused-dbf/dbase_83.dbf", 0, "WEIGHT", "num 5.5099999999999998"},
    {"infused-dbf/dbase_83.dbf", 0, "TAXABLE", "true"},
    {"NDbfReaderEx/ENGINE_TEST_4_64.dbf", 2, "B", "null"},
    {"NDbfReaderEx/ENGINE_TEST_7_64.dbf", 0, "I", "int 111"},
    {"NDbfReaderEx/ENGINE_TEST_7_64.dbf", 0, "N10", "num 11111.110000000001"},
    {"NDbfReaderEx/ENGINE_TEST_4_64.dbf", 0, "B",
     "text '>aAaA aAaA aAaA aAaA aAaA aAaA aAaA aAaA>'"},
    {"NDbfReaderEx/ENGINE_TEST_7_2048.dbf", 0, "B",
     "text '>aAaA aAaA aAaA aAaA aAaA aAaA aAaA aAaA>'"},
    {"NDbfReaderEx/TEST3C.DBF", 0, "CCC", "date 1914-04-27"},
    {"NDbfReaderEx/TEST3.DBF", 1, "BBB", "num 987"},
    {"php-xbase/dBase/dBaseVII_int.dbf", 0, "INT", "int 1"},
    {"php-xbase/dBase/dBaseVII.dbf", 0, "DATETIME", "datetime 1800-01-01 +3661000ms"},
    {"php-xbase/dBase/dBaseVII.dbf", 2, "AUTO_INC", "int 2"},
    {"php-xbase/dBase/dBaseVII_double.dbf", 0, "double", "num -199.99000000000001"},
    {"php-xbase/foxpro/vfp.dbf", 0, "VARCHAR", "text 'qwe'"},
    {"php-xbase/foxpro/vfp.dbf", 0, "CURRENCY", "num 1.2"},
    {"php-xbase/foxpro/vfp.dbf", 1, "DATETIME", "datetime 1970-01-01 +0ms"},
    {"php-xbase/socios.dbf", 0, "FECSALIDA", "null"},
    {"php-xbase/socios.dbf", 1, "SALARIO", "num 1200"},
    {"javadbf/numbers2.dbf", 1, "DOUBLE2", "num -1"},
    {"javadbf/numbers2.dbf", 0, "DOUBLE2", "num 1"},
};

TEST(DbfRealValues, SpotChecks) {
  if (!haveReal()) GTEST_SKIP() << "no fixtures-real";
  for (const Spot& s : kSpots) {
    auto t = dbe::openDbaseTable(real(s.path));
    // Stays -1 if no field has the name, and the ASSERT_GE below then ends the test before the
    // index is used. A misspelt field in kSpots therefore also stops the spots after it from being
    // checked.
    int f = -1;
    for (size_t k = 0; k < t->fields().size(); ++k)
      if (t->fields()[k].name == s.field) f = int(k);
    ASSERT_GE(f, 0) << s.path << " " << s.field;
    EXPECT_EQ(describe(t->value(s.slot, f)), s.value)
        << s.path << " slot " << s.slot << " " << s.field;
  }
}

// Reading the memo must throw CorruptFile, while another field of the same record still gives its
// text. The damage is confined to the value that depends on it.
TEST(DbfRealValues, DamagedMemoIsAnErrorForThatValueOnly) {
  if (!haveReal()) GTEST_SKIP() << "no fixtures-real";
  auto t = dbe::openDbaseTable(real("javadbf/bug-102/bug102.dbf"));  // its .dbt is a bare header
  EXPECT_THROW(t->value(0, 5), dbe::CorruptFile);
  EXPECT_EQ(t->value(0, 1).kind, dbe::Value::Kind::Text);
}

// Tables dbfread reads correctly: every value the same in both readers.
const char* kAgreeWithDbfread[] = {
    "harbour/test.dbf",
    "shapelib/anno.dbf",
    "shapelib/pline.dbf",
    "shapelib/mexico/roads.dbf",
    "NDbfReaderEx/TEST3.DBF",
    "NDbfReaderEx/TEST3C.DBF",
    "NDbfReaderEx/TEST4D.DBF",
    "NDbfReaderEx/ENGINE_TEST_3_512.dbf",
    "infused-dbf/dbase_03.dbf",
    "infused-dbf/dbase_30.dbf",
    "infused-dbf/dbase_31.dbf",
    "infused-dbf/dbase_83.dbf",
    "infused-dbf/cp1251.dbf",
    "infused-dbf/foxprodb/calls.dbf",
    "infused-dbf/foxprodb/contacts.dbf",
    "dbfread/memotest.dbf",
    "javadbf/bdays.dbf",
    "javadbf/bug-115/bug115.dbf",
    "javadbf/provincias_es.dbf",
    "javadbf/fixtures/foxpro-xsource/employees.dbf",
    "javadbf/fixtures/foxpro-xsource/payments.dbf",
    "javadbf/fixtures/foxpro-xsource/foxref_ref.dbf",
    "pgdbf/jmarlin_issue_17_data.dbf",
    "php-xbase/foxpro/pr90.dbf",
    "php-xbase/foxpro/currency.dbf",
    "php-xbase/foxpro/issue115.dbf",
};

TEST(DbfRealValues, AgreeWithDbfread) {
  if (!haveReal()) GTEST_SKIP() << "no fixtures-real";
  // The comparison runs dbfread on the spot instead of reading a stored dump, so it needs a
  // working Python besides the real tables.
  if (!havePython()) GTEST_SKIP() << "no /usr/bin/python3 with dbfread";
  for (const char* p : kAgreeWithDbfread) {
    // Adds the path to failures reported inside the loop, since expectMatches is given the table
    // and the dump but not the name.
    SCOPED_TRACE(p);
    auto t = dbe::openDbaseTable(real(p));
    // The dump is made with the code page that the table reports for itself, so that both sides
    // decode the text in the same way. The comparison is thus about field values, and does not
    // check the choice of the code page.
    expectMatches(*t, runDump(real(p), t->codePage().name()));
  }
}

// ---- hostile files ----

// A minimal dBASE III header with the given fields (name, type, length, decimals).
struct F {
  // At most 10 characters. The name is copied to the start of the descriptor and byte 11 holds the
  // type, so a longer one would lose its closing zero or run into the type.
  const char* name;
  char type;
  // Both are stored in a single byte, so values above 255 would be cut.
  int len, dec;
};
// Returns only the header, with its lengths worked out from the fields; the caller appends the
// records. For NAME C(5) and N N(3) the record is 1 + 5 + 3 = 9 bytes and the header 32 + 2 * 32 +
// 1 = 97 bytes. The count is written as given and need not match the records that follow, which
// the hostile cases make use of.
std::string header(std::vector<F> fields, uint32_t count, uint8_t version = 0x03) {
  std::string h(32, '\0');
  uint32_t rec = 1;
  for (auto& f : fields) rec += uint32_t(f.len);
  uint32_t hl = 32 + 32 * uint32_t(fields.size()) + 1;
  h[0] = char(version);
  h[1] = 124;
  h[2] = 1;
  h[3] = 1;
  dbe::dbf::wr32le(reinterpret_cast<uint8_t*>(&h[4]), count);
  // The header length and the record length are 16-bit little-endian numbers at offsets 8 and 10.
  // Cases below damage h[10] and h[11] to make the record length disagree with the fields.
  h[8] = char(hl & 0xFF);
  h[9] = char(hl >> 8);
  h[10] = char(rec & 0xFF);
  h[11] = char(rec >> 8);
  for (auto& f : fields) {
    // A field descriptor is 32 bytes and what is not set here stays zero. That includes the offset
    // at byte 12, which writeVfpFlagged does fill in.
    std::string d(32, '\0');
    std::memcpy(&d[0], f.name, std::strlen(f.name));
    d[11] = f.type;
    d[16] = char(f.len);
    d[17] = char(f.dec);
    h += d;
  }
  // The terminator after the last descriptor, counted as the final 1 in the header length.
  h += '\r';
  return h;
}

struct Hostile {
  const char* name;
  // The complete file. It is kept so that the test can compare the file on disk with it
  // afterwards.
  std::string bytes;
  // A part of the expected message, not all of it.
  const char* error;  // nullptr: opens
};

// Most cases start from a sound header or table and change one thing, so the expected message can
// be tied to a single cause. Cases without an error text must open, and they all derive from the
// same two-field table, because the test checks them with its sizes.
std::vector<Hostile> hostileCases() {
  // 97 header bytes, two records of 9 bytes and the end mark 0x1A, 116 bytes in all. Each record
  // is a blank flag, five letters and a number right-aligned in three places.
  std::string good = header({{"NAME", 'C', 5, 0}, {"N", 'N', 3, 0}}, 2) + " hello  1 world  2\x1A";
  std::vector<Hostile> v = {
      {"empty", "", "empty"},
      {"short", "\x03\x01\x02", "too short"},
      {"text", std::string("This is just a text file that happens to be called .DBF\n"),
       "not a dBASE table"},
      {"header past end", good.substr(0, 40), "runs past the end"},
      {"unknown type", header({{"X", 'Z', 4, 0}}, 0), "unknown type"},
      {"zero length field", header({{"X", 'C', 0, 0}}, 0), "length 0"},
      {"fields longer than record",
       [] {
         std::string h = header({{"A", 'C', 10, 0}}, 0);
         // The field alone needs 1 + 10 = 11 bytes, but the header now claims records of 5.
         h[10] = 5;
         return h;
       }(),
       "more than the record length"},
      {"record length 0",
       [] {
         std::string h = header({{"A", 'C', 10, 0}}, 0);
         h[10] = 0;
         h[11] = 0;
         return h;
       }(),
       "record length is 0"},
      {"bad date length", header({{"D", 'D', 4, 0}}, 0), "expected 8"},
      {"encrypted",
       [] {
         std::string h = header({{"A", 'C', 1, 0}}, 0);
         // A nonzero byte 15 marks the table as encrypted. The rest of the header is valid, so the
         // flag alone must cause the refusal.
         h[15] = 1;
         return h;
       }(),
       "encrypted"},
      {"dBASE II", std::string("\x02\x09\x00\x01\x02\x03\x45\x00") + std::string(600, 'x'),
       "dBASE II"},
      {"good", good, nullptr},
      {"truncated mid-record", good.substr(0, good.size() - 6), nullptr},
      {"count far past the end",
       [&] {
         std::string h = good;
         // Claims 4294967295 records where the file holds two. The slot count has to be bounded by
         // the file size and not by this number.
         dbe::dbf::wr32le(reinterpret_cast<uint8_t*>(&h[4]), 0xFFFFFFFFu);
         return h;
       }(),
       nullptr},
      {"records past the count",
       [&] {
         std::string h = good;
         // The low byte of the record count. The header now says 1 although two whole records
         // follow.
         h[4] = 1;
         return h;
       }(),
       nullptr},
      {"no terminator",
       [&] {
         std::string h = good;
         // Offset 96, the byte after the two descriptors, which held the terminator. The reader
         // has to find the end of the field list from the header length instead.
         h[32 + 64] = 0;
         return h;
       }(),
       nullptr},
  };
  return v;
}

// Each case goes into a fresh directory, so no companion file of another case can be picked up.
// Whether or not the table opens, the file must be byte for byte the same afterwards: opening and
// reading do not repair anything.
TEST(DbfHostile, BadFilesGiveAClearErrorOrOpenWithinTheirBytes) {
  for (const Hostile& h : hostileCases()) {
    SCOPED_TRACE(h.name);
    TempDir dir;
    std::string p = dir / "bad.dbf";
    writeFile(p, h.bytes);
    if (h.error) {
      try {
        dbe::openDbaseTable(p);
        // ADD_FAILURE records the problem without leaving the test, so the remaining cases still
        // run. FAIL would return at once.
        ADD_FAILURE() << "opened";
      } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find(h.error), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what();
      }
      EXPECT_EQ(readFile(p), h.bytes);
      continue;
    }
    auto t = dbe::openDbaseTable(p);
    // The number of whole records the bytes can hold, with the 97-byte header and 9-byte records
    // of the good table. The truncated case has 116 - 6 = 110 bytes, and (110 - 97) / 9 gives 1.
    // In the good case the end mark is left over and is not counted.
    uint64_t physical = (h.bytes.size() - 97) / 9;
    EXPECT_LE(t->slotCount(), physical);
    for (dbe::RecNo r = 0; r < t->slotCount(); ++r) {
      EXPECT_EQ(t->value(r, 1).kind, dbe::Value::Kind::Int);
      // The end of record r within the file: 97 + 9 = 106 for slot 0. No slot may reach beyond the
      // bytes that are there.
      EXPECT_LE(97 + (r + 1) * 9, h.bytes.size());
    }
    // Writing is allowed only where the record count agrees with the file size. The truncated
    // table and the two with a wrong count open for reading but must refuse writes. A missing
    // terminator does not matter for this. The names are compared as text, so renaming a case
    // means changing it here too.
    bool consistent = std::string(h.name) == "good" || std::string(h.name) == "no terminator";
    EXPECT_EQ(t->capabilities().anyWrite(), consistent) << t->capabilities().reasonText();
    EXPECT_EQ(readFile(p), h.bytes);
  }
}

// Opening a FIFO for reading normally blocks until a writer appears, and no writer ever comes
// here. If the reader lost its guard, this test would hang instead of failing.
TEST(DbfHostile, NotARegularFile) {
  TempDir dir;
  fs::create_directory(dir.path / "dir.dbf");
  EXPECT_THROW(dbe::openDbaseTable(dir / "dir.dbf"), DbError);
  ASSERT_EQ(::mkfifo((dir / "pipe.dbf").c_str(), 0600), 0);
  try {
    dbe::openDbaseTable(dir / "pipe.dbf");  // must not wait for a writer
    FAIL();
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
  }
  EXPECT_THROW(dbe::openDbaseTable(dir / "missing.dbf"), DbError);
  // A memo file that is a FIFO is refused as well, without waiting for a writer.
  fs::copy_file(fixture("db3_people.dbf"), dir / "m.dbf");
  // An absent memo file is tolerated until a memo is read, but one that exists and is not a
  // regular file stops the table from opening. The message must name the memo file, not the table.
  ASSERT_EQ(::mkfifo((dir / "m.dbt").c_str(), 0600), 0);
  try {
    dbe::openDbaseTable(dir / "m.dbf");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("m.dbt: is not a regular file"), std::string::npos)
        << e.what();
  }
  // An index file by the table's name that is a FIFO is no index: the table opens at once.
  fs::copy_file(fixture("db3_people.dbf"), dir / "x.dbf");
  ASSERT_EQ(::mkfifo((dir / "x.cdx").c_str(), 0600), 0);
  // An unusable index is treated more mildly than an unusable memo: the table opens and has as
  // many slots as the original fixture.
  EXPECT_EQ(dbe::openDbaseTable(dir / "x.dbf")->slotCount(),
            dbe::openDbaseTable(fixture("db3_people.dbf"))->slotCount());
}

// Three records point to memo blocks 8, 99 and 9. Block 8 is sound, block 99 would start at 99 *
// 64 = 6336 in a file of 640 bytes, and block 9 exists but claims a length far beyond the file.
// The two bad ones must fail without spoiling the field next to them.
TEST(DbfHostile, MemoPointersAndLengthsPastTheEnd) {
  TempDir dir;
  std::string t = header({{"M", 'M', 10, 0}, {"C", 'C', 2, 0}}, 3, 0xF5) + "          8ok" +
                  "         99ok" + "          9ok" + "\x1A";
  writeFile(dir / "m.dbf", t);
  // The memo header takes 512 bytes, which is eight blocks of 64, so the first memo is in block 8
  // and the next in block 9. Two memos make 10 the next free block.
  std::string fpt(512, '\0');
  fpt[3] = 10;  // next free block
  fpt[7] = 64;  // block size 64 (big-endian)
  std::string blk(64, '\0');
  // A memo block begins with two big-endian 32-bit numbers, the type and the length. Setting the
  // last byte of each gives type 1 and length 3, and the text starts at byte 8.
  blk[3] = 1;
  blk[7] = 3;
  std::memcpy(&blk[8], "abc", 3);
  fpt += blk;
  std::string lying(64, '\0');
  lying[3] = 1;
  // The highest byte of the big-endian length, so the block claims 0x7F000000 bytes, more than two
  // thousand million.
  lying[4] = 0x7F;  // length far past the end
  fpt += lying;
  writeFile(dir / "m.fpt", fpt);
  auto tab = dbe::openDbaseTable(dir / "m.dbf");
  EXPECT_EQ(tab->value(0, 0).text, "abc");
  // Both failures must name the memo file and the record, and the C field of the same record must
  // still read "ok".
  for (dbe::RecNo r : {1u, 2u}) {
    try {
      tab->value(r, 0);
      ADD_FAILURE() << "record " << r;
    } catch (const dbe::CorruptFile& e) {
      EXPECT_NE(std::string(e.what()).find("m.fpt"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("record " + std::to_string(r + 1)), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(tab->value(r, 1).text, "ok");
  }
}

TEST(DbfHostile, OddFieldTexts) {
  // Each record holds one N(6,2), one D and one L as other writers leave them.
  struct Row {
    const char* n;
    const char* d;
    char l;
    const char* expectN;
    const char* expectD;
    const char* expectL;
  };
  // Empty, asterisks, zero bytes and a lone point all count as null for the number, and a decimal
  // comma is accepted like a point. Trailing letters are an error: "12ab" must not turn into 12. A
  // date must be eight digits naming a real day, so 20240230 and 2024-1-1 are errors. Unknown
  // letters in the logical field give null, not an error.
  const Row rows[] = {
      {"  1.50", "20240229", 'T', "num 1.5", "date 2024-02-29", "true"},
      {"      ", "        ", '?', "null", "null", "null"},
      {"******", "00000000", ' ', "null", "null", "null"},
      {"\0\0\0\0\0\0", "\0\0\0\0\0\0\0\0", '\0', "null", "null", "null"},
      {"  1,25", "19991231", 'n', "num 1.25", "date 1999-12-31", "false"},
      {"     .", "20240230", 'y', "null", "error", "true"},
      {"  -0.5", "2024-1-1", 'X', "num -0.5", "error", "null"},
      {" 1e2  ", "        ", 'F', "num 100", "null", "false"},
      {"  12ab", "        ", 'F', "error", "null", "false"},
  };
  std::string t = header({{"N", 'N', 6, 2}, {"D", 'D', 8, 0}, {"L", 'L', 1, 0}}, std::size(rows));
  for (const Row& r : rows) {
    t += ' ';
    // The lengths are passed explicitly because one row consists of zero bytes, at which an
    // ordinary C string would end. Each record is 1 + 6 + 8 + 1 = 16 bytes.
    t.append(r.n, 6);
    t.append(r.d, 8);
    t += r.l;
  }
  TempDir dir;
  writeFile(dir / "odd.dbf", t);
  auto tab = dbe::openDbaseTable(dir / "odd.dbf");
  for (size_t k = 0; k < std::size(rows); ++k) {
    const char* want[] = {rows[k].expectN, rows[k].expectD, rows[k].expectL};
    for (int f = 0; f < 3; ++f) {
      std::string got;
      try {
        got = describe(tab->value(dbe::RecNo(k), f));
      } catch (const dbe::CorruptFile&) {
        got = "error";
      }
      EXPECT_EQ(got, want[f]) << "row " << k << " field " << f;
    }
  }
}

// A Visual FoxPro 9 table with one field of each kind the NOCPTRANS flag (0x04) can sit on,
// its _NullFlags and an .FPT: V (plain), V, C and M flagged, and Q (always binary).
struct VfpRow {
  // The bytes as stored, not UTF-8: text is in Windows-1252, so è is given as 0xE8. v may have 8
  // bytes, vFlagged 10 and q 6; cFlagged is padded or cut to 6.
  std::string v, vFlagged, cFlagged, memo, q;
};
// Writes flags.dbf and flags.fpt, building both in memory. A row's memo block and its record are
// made together, because the record must hold the number of the block.
void writeVfpFlagged(const TempDir& dir, const std::vector<VfpRow>& rows) {
  struct D {
    const char* name;
    char type;
    int len;
    uint8_t flags;
  };
  // The field order fixes the record offsets: V at 1, VB at 9, CB at 19, MB at 25, Q at 29 and
  // _NullFlags at 35, with 36 bytes in all. The calls below use these numbers literally, so a
  // changed length or order here has to be carried over there.
  const D ds[] = {{"V", 'V', 8, 0},     {"VB", 'V', 10, 0x04}, {"CB", 'C', 6, 0x04},
                  {"MB", 'M', 4, 0x04}, {"Q", 'Q', 6, 0},      {"_NullFlags", '0', 1, 0x05}};
  uint32_t rec = 1;
  for (const D& d : ds) rec += uint32_t(d.len);
  // 32 + 6 * 32 + 1 + 263 = 488. The 263 bytes after the terminator are filled with zeros by the
  // resize below, and the first record must start right behind them.
  const uint32_t hl = 32 + 32 * uint32_t(std::size(ds)) + 1 + 263;
  std::string h(32, '\0');
  h[0] = 0x32;
  dbe::dbf::wr32le(reinterpret_cast<uint8_t*>(&h[4]), uint32_t(rows.size()));
  h[8] = char(hl & 0xFF);
  h[9] = char(hl >> 8);
  h[10] = char(rec & 0xFF);
  h[11] = char(rec >> 8);
  h[28] = 0x02;
  h[29] = 0x03;  // Windows-1252
  uint32_t off = 1;
  for (const D& d : ds) {
    std::string e(32, '\0');
    std::memcpy(&e[0], d.name, std::strlen(d.name));
    e[11] = d.type;
    dbe::dbf::wr32le(reinterpret_cast<uint8_t*>(&e[12]), off);
    e[16] = char(d.len);
    e[18] = char(d.flags);
    h += e;
    off += uint32_t(d.len);
  }
  h += '\r';
  h.resize(hl, '\0');
  std::string fpt(512, '\0');
  fpt[7] = 64;
  // Block 8 is the first after the 512-byte memo header, with blocks of 64 bytes.
  uint32_t block = 8;
  // Stores a variable-length value. A shorter value puts its length into the last byte of the
  // field and sets its bit in _NullFlags, the last byte of the record; a value that fills the
  // field does neither. "beta" in VB puts 4 at offset 18 and sets bit 1, while "abcdefghij" uses
  // all 10 bytes and leaves the bit clear. The value must not be longer than len, or it would
  // overwrite the next field.
  auto var = [](std::string& rec, size_t at, size_t len, const std::string& v, int bit) {
    rec.replace(at, v.size(), v);
    if (v.size() < len) {
      rec[at + len - 1] = char(v.size());
      rec[rec.size() - 1] = char(rec[rec.size() - 1] | (1 << bit));
    }
  };
  for (const VfpRow& r : rows) {
    std::string img(rec, '\0');
    img[0] = ' ';
    // Only V, VB and Q have a bit, numbered 0, 1 and 2 in field order. The first row sets all
    // three and gets 7; the second has a full VB and gets 5.
    var(img, 1, 8, r.v, 0);
    var(img, 9, 10, r.vFlagged, 1);
    img.replace(19, 6, (r.cFlagged + "      ").substr(0, 6));
    std::string blk(8, '\0');
    blk[3] = 1;
    dbe::dbf::wr32be(reinterpret_cast<uint8_t*>(&blk[4]), uint32_t(r.memo.size()));
    blk += r.memo;
    // Rounds the block up to a multiple of 64, so that the next memo begins on a block boundary.
    // "nota è" takes 8 + 6 = 14 bytes and is padded to 64.
    blk.resize((blk.size() + 63) / 64 * 64, '\0');
    // The pointer in the table is a little-endian binary number, although the numbers inside the
    // .fpt are big-endian.
    dbe::dbf::wr32le(reinterpret_cast<uint8_t*>(&img[25]), block);
    block += uint32_t(blk.size() / 64);
    fpt += blk;
    var(img, 29, 6, r.q, 2);
    h += img;
  }
  // The next free block is known only after the last memo has been added. For three one-block
  // memos it is 11.
  dbe::dbf::wr32be(reinterpret_cast<uint8_t*>(&fpt[0]), block);
  writeFile(dir / "flags.dbf", h + "\x1A");
  writeFile(dir / "flags.fpt", fpt);
}

// Fields flagged as untranslated must still be text, decoded from the table's code page to UTF-8,
// so that 0xE8 comes back as C3 A8. Only Q yields raw bytes, and its zero byte in the middle must
// survive. The other two rows are there for the full-width value and for searching and sorting.
TEST(DbfRead, NoTranslationFlagLeavesFieldsText) {
  TempDir dir;
  writeVfpFlagged(dir, {{"alpha", "beta", "caff\xE8", "nota \xE8", std::string("\x01\x00\x02", 3)},
                        {"gamma", "abcdefghij", "x", "m", "\xFF"},
                        {"delta", "alfa", "", "zz", ""}});
  auto t = dbe::openDbaseTable(dir / "flags.dbf");
  using T = dbe::FieldType;
  using K = dbe::Value::Kind;
  struct Case {
    int field;
    T type;
    K kind;
    std::string first;
  };
  const Case cases[] = {
      {0, T::String, K::Text, "alpha"},
      {1, T::String, K::Text, "beta"},
      {2, T::String, K::Text, "caff\xC3\xA8"},
      {3, T::Memo, K::Text, "nota \xC3\xA8"},
      {4, T::VarBytes, K::Bytes, std::string("\x01\x00\x02", 3)},
  };
  // The file has six descriptors but five fields are expected: _NullFlags must not show up as a
  // column.
  ASSERT_EQ(t->fields().size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(t->fields()[size_t(c.field)].name);
    EXPECT_EQ(t->fields()[size_t(c.field)].type, c.type);
    dbe::Value v = t->value(0, c.field);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.text, c.first);
    // The text fields and the memo stay editable despite the flag. The raw byte field is the one
    // that may not be edited.
    EXPECT_EQ(t->capabilities().canEditField[size_t(c.field)], c.type != T::VarBytes);
  }
  EXPECT_EQ(t->value(1, 1).text, "abcdefghij");  // fills the field: no length byte

  // Searched and sorted as text.
  auto rows = [&](const std::string& tail) {
    return dbe::sql::select(*dbe::sql::prepare("SELECT * FROM \"flags.dbf\"" + tail, dir.path));
  };
  EXPECT_EQ(rows(" WHERE VB = \"beta\""), (std::vector<dbe::RecNo>{0}));
  EXPECT_EQ(rows(" WHERE VB LIKE \"a%\""), (std::vector<dbe::RecNo>{1, 2}));
  EXPECT_EQ(rows(" WHERE CB = \"caff\xC3\xA8\""), (std::vector<dbe::RecNo>{0}));
  // The VB values are beta, abcdefghij and alfa, so the order is 1, 2, 0. If length bytes or
  // padding leaked into the text, the equality and LIKE searches above would be at risk as well.
  EXPECT_EQ(rows(" ORDER BY VB"), (std::vector<dbe::RecNo>{1, 2, 0}));
  // In descending order x comes first, then caffè, and the empty value of record 2 last.
  EXPECT_EQ(rows(" ORDER BY CB DESC"), (std::vector<dbe::RecNo>{1, 0, 2}));
}

// The same rule as in the hand-built table, on files from elsewhere. The field type is checked
// besides the value, because the type is what must not become binary.
TEST(DbfRealValues, VisualFoxProVarcharsMarkedBinaryAreText) {
  if (!haveReal()) GTEST_SKIP() << "no fixtures-real";
  const Spot spots[] = {
      {"infused-dbf/dbase_32.dbf", 0, "NAME", "text 'Bad Meets Evil'"},
      {"javadbf/bug-56-index-out-of-bounds/56-testdata.dbf", 0, "KMH", "text '1'"},
      {"javadbf/bug-56-index-out-of-bounds/56-testdata.dbf", 0, "KMMC", "text 'TEST'"},
      {"javadbf/bug-56-index-out-of-bounds/56-testdata.dbf", 0, "ZKZH", "text '901010001'"},
  };
  for (const Spot& s : spots) {
    auto t = dbe::openDbaseTable(real(s.path));
    int f = -1;
    for (size_t k = 0; k < t->fields().size(); ++k)
      if (t->fields()[k].name == s.field) f = int(k);
    ASSERT_GE(f, 0) << s.path << " " << s.field;
    EXPECT_EQ(t->fields()[size_t(f)].type, dbe::FieldType::String);
    EXPECT_EQ(describe(t->value(s.slot, f)), s.value) << s.path << " " << s.field;
  }
}

TEST(DbfFormat, MazoviaPolishLetters) {
  const dbe::CodePage* cp = dbe::codePageByNumber(620);
  ASSERT_NE(cp, nullptr);
  // Żółw, Ósmy, Ąę Ćć Łł Ńń Śś Źź
  EXPECT_EQ(cp->decode("\xA1\xA2\x92w \xA3smy"), "\xC5\xBB\xC3\xB3\xC5\x82w \xC3\x93smy");
  std::string out;
  // ASSERT and not EXPECT, since the comparison of out makes sense only if encoding succeeded.
  ASSERT_TRUE(
      cp->encode("\xC4\x84\xC4\x99\xC4\x86\xC4\x87\xC5\x81\xC5\x82\xC5\x83\xC5\x84"
                 "\xC5\x9A\xC5\x9B\xC5\xB9\xC5\xBA",
                 out));
  EXPECT_EQ(out, "\x8F\x91\x95\x8D\x9C\x92\xA5\xA4\x98\x9E\xA0\xA6");
  // A character that the code page lacks makes encode return false; it is not quietly replaced by
  // a substitute.
  EXPECT_FALSE(cp->encode("\xE2\x82\xAC", out));  // no euro sign
}

// isInt decides whether i or d is formatted; the other is ignored. The result is right-aligned to
// exactly len characters. A small negative that rounds to zero loses its sign, so -0.004 gives "
// 0.00". 2.675 gives 2.67 because the nearest double lies slightly below it. 1e20 has 21 digits
// and cannot fit into 20, which is reported as false and not cut.
TEST(DbfFormat, NumberTextRoundTrips) {
  struct C {
    double d;
    int64_t i;
    bool isInt;
    uint32_t len, dec;
    const char* out;  // nullptr: does not fit
  };
  const C cases[] = {
      {12.5, 0, false, 8, 2, "   12.50"}, {-0.004, 0, false, 6, 2, "  0.00"},
      {0, 42, true, 5, 0, "   42"},       {0, -7, true, 6, 2, " -7.00"},
      {123456, 0, false, 5, 0, nullptr},  {0, 123456, true, 5, 0, nullptr},
      {2.675, 0, false, 6, 2, "  2.67"},  {1e20, 0, false, 20, 0, nullptr},
  };
  for (const C& c : cases) {
    std::string s;
    bool ok = dbe::dbf::formatNumber(c.d, c.i, c.isInt, c.len, c.dec, s);
    EXPECT_EQ(ok, c.out != nullptr) << c.d << " " << c.i;
    if (ok && c.out) {
      EXPECT_EQ(s, c.out);
    }
  }
  // The number is taken from the driver name in either letter case, and DBWINUS0 has a fixed
  // meaning without containing one. A result of 0 means that no code page was recognised, as for
  // GB2312 below, where the digits alone must not be taken for a page number.
  EXPECT_EQ(dbe::dbf::codePageForDriverName("db852hdc"), 852);
  EXPECT_EQ(dbe::dbf::codePageForDriverName("DBWINUS0"), 1252);
  EXPECT_EQ(dbe::dbf::codePageForDriverName("DB0"), 0);
  EXPECT_EQ(dbe::dbf::codePageForCpgText("ANSI 1251"), 1251);
  EXPECT_EQ(dbe::dbf::codePageForCpgText("UTF-8\n"), dbe::dbf::kUtf8);
  EXPECT_EQ(dbe::dbf::codePageForCpgText("GB2312"), 0);
}

// A field counts only as a whole word: letters, digits and underscores next to it prevent a match,
// so QTY is not found in QTY1 nor NAME in NAME_2. Operators, the arrow after an alias, colons and
// control bytes do end a word. A name containing a blank, such as ITEM ID, is matched as one
// piece.
TEST(DbfFormat, IndexExpressionsNameTheirFields) {
  struct C {
    const char* text;
    const char* field;
    bool found;
  };
  const C cases[] = {
      {"UPPER(LASTNAME)+STR(ID)", "LASTNAME", true},
      {"UPPER(LASTNAME)+STR(ID)", "ID", true},
      {"QTY1+QTY2", "QTY", false},
      {"PEOPLE->QTY", "QTY", true},
      {":ITEM ID:+DTOS(DATE)", "ITEM ID", true},
      {"XNAME", "NAME", false},
      {"NAME_2", "NAME", false},
      {"\x01\x02NAME\x00", "NAME", true},
  };
  for (const C& c : cases)
    EXPECT_EQ(dbe::dbf::containsWord(c.text, c.field), c.found) << c.text << " " << c.field;
}

}  // namespace
