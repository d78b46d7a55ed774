// TQuery over tables built in memory (and one real DBF): opening, fields, cursor, text forms,
// editing with conflict detection, inserts and deletes, notifications, ExecSQL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDate>
#include <QLocale>
#include <QTime>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

#include "../dbengine/sql_memtable.h"
#include "dbengine/Table.h"
#include "engine/Query.h"
#include "engine/ValueText.h"

using namespace memtable;
using engine::EDatabaseError;
using engine::EDBEngineError;
using engine::TDataSetState;
using engine::TFieldType;
using engine::TQuery;
namespace fs = std::filesystem;

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tabrix-engine-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string touch(const std::string& name) const {
    std::ofstream(path / name) << "";
    return (path / name).string();
  }
};

std::shared_ptr<MemTable> makeTable() {
  auto t = std::make_shared<MemTable>(std::vector<Col>{{"NOME", 'C', 10},
                                                       {"ETA", 'I'},
                                                       {"PREZZO", 'N'},
                                                       {"NATO", 'D'},
                                                       {"SOCIO", 'L'},
                                                       {"ORA", 'T'},
                                                       {"NOTE", 'M'},
                                                       {"FOTO", 'B'}});
  t->add({S("Rossi"), I(40), N(3.5), D(1995, 12, 25), L(true), T(8, 30, 5), S("nota \"lunga\", riga"), Value::bytes("\x01\x02")});
  t->add({S("Bianchi"), I(-7), N(1.0 / 3), D(2000, 2, 29), L(false), Null(), Null(), Null()});
  t->add({S("Verdi"), Null(), N(1e20), Null(), Null(), Null(), Null(), Null()});
  return t;
}

// Counts every notification of a query.
struct Spy {
  int dataSet = 0, record = 0, current = 0, state = 0, layout = 0;
  int lastRecord = -2;
  explicit Spy(TQuery& q) {
    QObject::connect(&q, &TQuery::dataSetChanged, [this] { ++dataSet; });
    QObject::connect(&q, &TQuery::recordChanged, [this](int r) { ++record; lastRecord = r; });
    QObject::connect(&q, &TQuery::currentChanged, [this](int) { ++current; });
    QObject::connect(&q, &TQuery::stateChanged, [this] { ++state; });
    QObject::connect(&q, &TQuery::layoutChanged, [this] { ++layout; });
  }
  int total() const { return dataSet + record + current + state + layout; }
};

class QueryTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<MemTable> table = makeTable();
  std::string path;
  void SetUp() override {
    path = dir.touch("soci.dbf");
    dbe::registerTable(path, table);
  }
  void TearDown() override { dbe::registerTable(path, nullptr); }

  void setUp(TQuery& q, const QString& sql, bool live = false) {
    q.DatabaseName = QString::fromStdString(dir.path.string());
    q.SQL().clear();
    q.SQL().append(sql);
    q.RequestLive = live;
  }
  void open(TQuery& q, const QString& sql, bool live = false) {
    setUp(q, sql, live);
    q.Open();
  }
};

TEST_F(QueryTest, OpenGivesFieldsAndACursorOverTheResult) {
  TQuery q;
  EXPECT_FALSE(q.Active());
  q.Close();  // closing a closed query does nothing
  open(q, "SELECT * FROM \"soci.dbf\" ORDER BY NOME");
  ASSERT_TRUE(q.Active());
  EXPECT_EQ(q.RecordCount(), 3);
  ASSERT_EQ(q.FieldDefs().Count(), 8);
  EXPECT_EQ(q.FieldDefs()[0].Name, "NOME");
  EXPECT_EQ(q.FieldDefs()[0].DataType, TFieldType::ftString);
  EXPECT_EQ(q.FieldDefs()[0].Size, 10);
  EXPECT_EQ(q.FieldDefs()[1].DataType, TFieldType::ftInteger);
  EXPECT_EQ(q.FieldDefs()[3].DataType, TFieldType::ftDate);
  EXPECT_EQ(q.FieldDefs()[4].DataType, TFieldType::ftBoolean);
  EXPECT_EQ(q.FieldDefs()[6].DataType, TFieldType::ftMemo);
  EXPECT_EQ(q.FieldDefs().IndexOf("nato"), 3);
  EXPECT_EQ(q.FieldCount(), 8);
  EXPECT_EQ(q.Fields(1)->FieldName(), "ETA");
  EXPECT_EQ(q.FieldByName("eta"), q.Fields(1));
  EXPECT_TRUE(q.Fields(0)->Visible());

  // Lookups of a name that is not there: the database layer's error, not the engine's.
  try {
    q.FieldByName("COGNOME");
    ADD_FAILURE() << "no error";
  } catch (const EDBEngineError&) {
    ADD_FAILURE() << "engine error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.message(), "Field 'COGNOME' not found");
  }
  EXPECT_THROW(q.FieldDefs().Find("COGNOME"), EDatabaseError);
  EXPECT_EQ(q.FindField("COGNOME"), nullptr);

  QStringList names;
  for (q.First(); !q.Eof(); q.Next()) names << q.FieldByName("NOME")->AsString();
  EXPECT_EQ(names, (QStringList{"Bianchi", "Rossi", "Verdi"}));
  q.First();
  EXPECT_TRUE(q.Bof());
  EXPECT_EQ(q.RecNo(), 0);
  q.Last();
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.RecNo(), 2);
  q.MoveBy(-5);
  EXPECT_TRUE(q.Bof());
  EXPECT_EQ(q.RecNo(), 0);
  q.setRecNo(1);
  EXPECT_EQ(q.Fields(0)->AsString(), "Rossi");
  EXPECT_EQ(q.cellText(2, 0), "Verdi");

  q.Close();
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.FieldDefs().Count(), 8);  // kept after a close
  EXPECT_EQ(q.FieldCount(), 0);

  // A failed open raises the engine's error with its reason, and keeps the definitions.
  setUp(q, "SELECT * FROM \"soci.dbf\" WHERE COGNOME = \"x\"");
  try {
    q.Open();
    ADD_FAILURE() << "no error";
  } catch (const EDBEngineError& e) {
    EXPECT_TRUE(e.message().contains("campo \"COGNOME\" sconosciuto")) << e.message().toStdString();
  }
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.FieldDefs().Count(), 8);

  // An empty result: EOF at once.
  open(q, "SELECT * FROM \"soci.dbf\" WHERE NOME = \"Nessuno\"");
  EXPECT_TRUE(q.Eof());
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(q.RecNo(), -1);
  EXPECT_EQ(q.Fields(0)->AsString(), "");
}

TEST_F(QueryTest, ValuesAsTextForPeopleAndForScripts) {
  TQuery q;
  open(q, "SELECT * FROM \"soci.dbf\"");
  const QLocale sys = QLocale::system();
  const QString dp = sys.decimalPoint();
  QString longTime = sys.timeFormat(QLocale::LongFormat).remove('t').trimmed();
  struct Case {
    int row, field;
    QString shown, exported;
  };
  const std::vector<Case> cases = {
      {0, 0, "Rossi", "Rossi"},
      {0, 1, "40", "40"},
      {1, 1, "-7", "-7"},
      {0, 2, "3" + dp + "5", "3.5"},
      {1, 2, "0" + dp + "333333333333333", "0.333333333333333"},
      {2, 2, "1e+20", "1e+20"},
      {0, 3, sys.toString(QDate(1995, 12, 25), QLocale::ShortFormat), "1995-12-25"},
      {0, 4, "S\u00ec", "T"},
      {1, 4, "No", "F"},
      {2, 4, "", ""},
      {0, 5, sys.toString(QTime(8, 30, 5), longTime), "08:30:05"},
      {0, 6, "(Memo)", "nota \"lunga\", riga"},
      {0, 7, "(Blob)", ""},
      {2, 1, "", ""},
      {2, 3, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "/" + std::to_string(c.field));
    q.setRecNo(c.row);
    EXPECT_EQ(q.Fields(c.field)->AsString(), c.shown);
    EXPECT_EQ(q.cellText(c.row, c.field), c.shown);
    EXPECT_EQ(q.Fields(c.field)->AsExport(), c.exported);
  }
  q.setRecNo(2);
  EXPECT_TRUE(q.Fields(1)->IsNull());
  EXPECT_FALSE(q.Fields(0)->IsNull());
  EXPECT_TRUE(q.cellIsNull(2, 3));
  q.setRecNo(0);
  EXPECT_EQ(q.Fields(3)->Value().toDate(), QDate(1995, 12, 25));
  EXPECT_EQ(q.Fields(1)->Value().toLongLong(), 40);
}

TEST_F(QueryTest, UnreadableValuesNeverStopTheShownText) {
  table->badValues[{0, 1}] = true;   // a damaged number
  table->badValues[{0, 6}] = false;  // a memo whose file is missing
  TQuery q;
  open(q, "SELECT * FROM \"soci.dbf\"");
  EXPECT_EQ(q.cellText(0, 1), "");
  EXPECT_EQ(q.cellText(0, 6), "(Memo)");
  EXPECT_EQ(q.Fields(0)->AsString(), "Rossi");
  EXPECT_THROW(q.Fields(6)->AsExport(), EDBEngineError);  // a script must not get a silent hole
}

TEST(ValueText, ShortDatesAreWhatTheLocaleWrites) {
  for (const char* name : {"C", "it_IT", "en_US", "en_GB", "de_DE", "fr_FR", "ja_JP", "ar_EG", "fa_IR", "hu_HU", "bg_BG"}) {
    QLocale loc(name);
    engine::ValueText vt(loc);
    dbe::FieldDef f;
    f.type = dbe::FieldType::Date;
    for (const QDate& d : {QDate(1995, 12, 25), QDate(2004, 2, 9), QDate(1, 1, 1), QDate(9999, 12, 31), QDate(2000, 7, 4)})
      EXPECT_EQ(vt.displayText(f, D(d.year(), d.month(), d.day())), loc.toString(d, QLocale::ShortFormat)) << name;
  }
}

TEST(ValueText, ShownTextFollowsTheLocaleExportDoesNot) {
  engine::ValueText it(QLocale(QLocale::Italian, QLocale::Italy));
  engine::ValueText us(QLocale(QLocale::English, QLocale::UnitedStates));
  dbe::FieldDef date, num, time, stamp;
  date.type = dbe::FieldType::Date;
  num.type = dbe::FieldType::Float;
  time.type = dbe::FieldType::Time;
  stamp.type = dbe::FieldType::DateTime;
  Value d = D(1995, 12, 25), x = N(-1234.5), t = T(14, 5, 9);
  Value dt = Value::ofDateTime({2001, 2, 3}, ((4 * 60 + 5) * 60 + 6) * 1000);
  EXPECT_EQ(it.displayText(date, d), "25/12/95");
  EXPECT_EQ(us.displayText(date, d), "12/25/95");
  EXPECT_EQ(it.displayText(num, x), "-1234,5");  // no grouping
  EXPECT_EQ(us.displayText(num, x), "-1234.5");
  EXPECT_EQ(it.displayText(time, t), "14:05:09");
  // The long time form without a time zone.
  EXPECT_EQ(us.displayText(time, t), QLocale(QLocale::English, QLocale::UnitedStates).toString(QTime(14, 5, 9), "h:mm:ss AP"));
  EXPECT_EQ(it.displayText(stamp, dt), "03/02/01 04:05:06");
  EXPECT_EQ(it.exportText(num, x), "-1234.5");
  EXPECT_EQ(it.exportText(date, d), "1995-12-25");
  EXPECT_EQ(it.exportText(stamp, dt), "2001-02-03T04:05:06");
  EXPECT_EQ(it.exportText(time, Value::ofTime(1)), "00:00:00.001");
  // Typing follows the same formats; two-digit years 00-49 are 2000-2049.
  EXPECT_EQ(it.parse(date, "25/12/95").date, (dbe::Date{1995, 12, 25}));
  EXPECT_EQ(it.parse(date, "01/02/03").date, (dbe::Date{2003, 2, 1}));
  EXPECT_EQ(it.parse(num, "1,5").d, 1.5);
  EXPECT_EQ(it.parse(time, "14:05:09").i, t.i);
  EXPECT_TRUE(it.parse(num, "  ").isNull());
  EXPECT_THROW(it.parse(date, "32/01/95"), EDatabaseError);
}

TEST_F(QueryTest, OnlyALiveOpenWithoutLikeOnAWritableTableIsEditable) {
  TQuery q;
  open(q, "SELECT * FROM \"soci.dbf\" WHERE NOME = \"Rossi\"", true);
  EXPECT_TRUE(q.CanModify());
  EXPECT_TRUE(q.CanInsert());
  EXPECT_TRUE(q.CanDelete());
  EXPECT_TRUE(q.CanEditField(0));
  q.Close();
  open(q, "SELECT * FROM \"soci.dbf\" WHERE NOME = \"Rossi\"", false);
  EXPECT_FALSE(q.CanModify());
  EXPECT_THROW(q.Edit(), EDatabaseError);
  EXPECT_THROW(q.Delete(), EDatabaseError);
  q.Close();
  open(q, "SELECT * FROM \"soci.dbf\" WHERE NOME LIKE \"R%\"", true);
  EXPECT_FALSE(q.CanModify());
  EXPECT_THROW(q.Insert(), EDatabaseError);
  q.Close();
  table->caps_.canInsert = table->caps_.canDelete = false;
  table->caps_.canEditField.assign(8, false);
  open(q, "SELECT * FROM \"soci.dbf\"", true);
  EXPECT_FALSE(q.CanModify());
  q.Close();
  table->caps_.canEditField[1] = true;  // one field only
  open(q, "SELECT * FROM \"soci.dbf\"", true);
  EXPECT_TRUE(q.CanModify());
  EXPECT_FALSE(q.CanInsert());
  EXPECT_FALSE(q.CanEditField(0));
  q.Edit();
  EXPECT_THROW(q.Fields(0)->setAsString("x"), EDatabaseError);
  q.Fields(1)->setAsString("41");
  q.Post();
  EXPECT_EQ(table->value(0, 1).i, 41);
}

TEST_F(QueryTest, EditPostsToTheTableAndOtherQueriesSeeIt) {
  TQuery a, b;
  open(a, "SELECT * FROM \"soci.dbf\" WHERE ETA = 40", true);
  open(b, "SELECT * FROM \"soci.dbf\" WHERE ETA = 40");
  ASSERT_EQ(a.RecordCount(), 1);
  a.Edit();
  EXPECT_EQ(a.State(), TDataSetState::dsEdit);
  a.FieldByName("NOME")->setAsString("Rossetti");
  a.FieldByName("ETA")->setAsString("41");
  EXPECT_EQ(a.Fields(0)->AsString(), "Rossetti");  // the buffer shows
  EXPECT_EQ(b.Fields(0)->AsString(), "Rossi");      // the table not yet
  a.Post();
  EXPECT_EQ(a.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(a.RecordCount(), 1);  // the edited row stays in its result
  EXPECT_EQ(table->value(0, 0).text, "Rossetti");
  EXPECT_EQ(b.Fields(0)->AsString(), "Rossetti");
  b.Refresh();
  EXPECT_EQ(b.RecordCount(), 0);  // no longer ETA = 40

  // Cancel drops the buffer.
  a.Edit();
  a.Fields(0)->setAsString("Altro");
  a.Cancel();
  EXPECT_EQ(a.Fields(0)->AsString(), "Rossetti");
  EXPECT_EQ(table->value(0, 0).text, "Rossetti");

  // A value that does not parse leaves the buffer as it was.
  a.Edit();
  try {
    a.Fields(1)->setAsString("abc");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.message(), QString::fromUtf8("'abc' non è un numero intero valido"));
  }
  EXPECT_THROW(a.Fields(3)->setAsString("31/31/31"), EDatabaseError);
  EXPECT_THROW(a.Fields(4)->setAsString("forse"), EDatabaseError);
  a.Fields(4)->setAsString("No");
  a.Fields(3)->setAsString("2001-05-06");
  a.Fields(2)->setAsString("");  // empty is null
  a.Post();
  EXPECT_FALSE(table->value(0, 4).b);
  EXPECT_EQ(table->value(0, 3).date, (dbe::Date{2001, 5, 6}));
  EXPECT_TRUE(table->value(0, 2).isNull());
}

TEST_F(QueryTest, PostOfARecordChangedSinceEditIsRefused) {
  TQuery a, b;
  open(a, "SELECT * FROM \"soci.dbf\" WHERE NOME = \"Rossi\"", true);
  open(b, "SELECT * FROM \"soci.dbf\" WHERE NOME = \"Rossi\"", true);
  a.Edit();
  a.Fields(1)->setAsString("50");
  b.Edit();
  b.Fields(1)->setAsString("60");
  b.Post();
  try {
    a.Post();
    ADD_FAILURE() << "no conflict";
  } catch (const EDBEngineError& e) {
    EXPECT_TRUE(e.message().contains("changed by another user")) << e.message().toStdString();
  }
  EXPECT_EQ(a.State(), TDataSetState::dsEdit);  // nothing lost: the user may cancel or retry
  EXPECT_EQ(table->value(0, 1).i, 60);
  a.Cancel();
  EXPECT_EQ(a.Fields(1)->AsString(), "60");
  // A refused write leaves the record in edit too.
  a.Edit();
  a.Fields(1)->setAsString("70");
  table->failNextWrite = "soci.dbf: disk full";
  EXPECT_THROW(a.Post(), EDBEngineError);
  EXPECT_EQ(a.State(), TDataSetState::dsEdit);
  a.Post();
  EXPECT_EQ(table->value(0, 1).i, 70);
}

// Closing a query (a search, a print, the window closing) keeps what the user typed; a failed
// write leaves the query open in its edit, so nothing typed is lost without a word.
TEST_F(QueryTest, CloseWritesATypedEditAndStaysOpenWhenItCannot) {
  TQuery a;
  open(a, "SELECT * FROM \"soci.dbf\" WHERE NOME = \"Rossi\"", true);
  a.Edit();
  a.Fields(1)->setAsString("55");
  a.Close();
  EXPECT_FALSE(a.Active());
  EXPECT_EQ(table->value(0, 1).i, 55);

  a.Open();
  a.Edit();
  a.Fields(1)->setAsString("56");
  table->failNextWrite = "soci.dbf: disk full";
  EXPECT_THROW(a.Close(), EDBEngineError);
  EXPECT_TRUE(a.Active());
  EXPECT_EQ(a.State(), TDataSetState::dsEdit);
  a.Cancel();
  a.Close();
  EXPECT_EQ(table->value(0, 1).i, 55);
}

TEST_F(QueryTest, InsertAppendAndDelete) {
  TQuery q;
  open(q, "SELECT * FROM \"soci.dbf\" ORDER BY NOME", true);
  Spy spy(q);
  q.Append();
  EXPECT_EQ(q.State(), TDataSetState::dsInsert);
  EXPECT_EQ(q.RecordCount(), 4);
  EXPECT_EQ(q.RecNo(), 3);
  EXPECT_EQ(q.cellText(3, 0), "");
  q.Fields(0)->setAsString("Neri");
  q.Fields(1)->setAsString("33");
  EXPECT_EQ(q.cellText(3, 0), "Neri");
  q.Post();
  EXPECT_EQ(table->liveCount(), 4u);
  EXPECT_EQ(q.RecordCount(), 4);
  EXPECT_EQ(q.cellText(3, 0), "Neri");  // its own new row, where it was appended
  EXPECT_GT(spy.dataSet, 0);

  // Insert at the cursor, then cancel: nothing written, the row goes.
  q.setRecNo(1);
  q.Insert();
  EXPECT_EQ(q.RecNo(), 1);
  EXPECT_EQ(q.RecordCount(), 5);
  q.Cancel();
  EXPECT_EQ(q.RecordCount(), 4);
  EXPECT_EQ(table->liveCount(), 4u);
  EXPECT_EQ(q.cellText(1, 0), "Rossi");

  // Moving away from an insert posts it.
  q.Insert();
  q.Fields(0)->setAsString("Gialli");
  q.First();
  EXPECT_EQ(table->liveCount(), 5u);
  EXPECT_EQ(q.State(), TDataSetState::dsBrowse);

  // Delete the current record: gone from the table and the result.
  q.Refresh();
  ASSERT_EQ(q.cellText(0, 0), "Bianchi");
  q.First();
  q.Delete();
  EXPECT_EQ(q.RecordCount(), 4);
  EXPECT_EQ(q.Fields(0)->AsString(), "Gialli");
  EXPECT_FALSE(table->isLive(1));
  // Another query still holding the deleted row shows it empty until it refreshes.
}

TEST_F(QueryTest, AnInsertLeftWithNothingTypedWritesNothing) {
  TQuery q;
  open(q, "SELECT * FROM \"soci.dbf\"", true);
  const uint64_t before = table->changeCount();
  // Each way of leaving the new record: the row goes, the cursor is where the insert began.
  const std::vector<std::pair<const char*, std::function<void()>>> moves = {
      {"Next", [&] { q.Next(); }},          {"Prior", [&] { q.Prior(); }},
      {"First", [&] { q.First(); }},        {"Last", [&] { q.Last(); }},
      {"setRecNo", [&] { q.setRecNo(2); }}, {"Refresh", [&] { q.Refresh(); }},
      {"Insert again", [&] { q.Insert(); q.Cancel(); }},
      {"Append after", [&] { q.Append(); q.Cancel(); }},
  };
  for (const auto& [name, move] : moves) {
    SCOPED_TRACE(name);
    q.setRecNo(1);
    q.Insert();
    ASSERT_EQ(q.RecordCount(), 4);
    move();
    EXPECT_EQ(q.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(q.RecordCount(), 3);
    EXPECT_NE(q.Fields(0)->AsString(), "");
  }
  q.Last();
  q.Append();
  q.Next();
  EXPECT_EQ(q.RecNo(), 2);
  EXPECT_EQ(table->slotCount(), 3u);
  EXPECT_EQ(table->changeCount(), before);
  // Something typed, even a field put back empty, is a record the user made: it is written.
  q.Insert();
  q.Fields(0)->setAsString("");
  q.Next();
  EXPECT_EQ(table->slotCount(), 4u);
}

TEST_F(QueryTest, ATableHeldOpenIsNotHandedOutStale) {
  TQuery holder;  // a window holding the table
  open(holder, "SELECT * FROM \"soci.dbf\"", true);
  ASSERT_EQ(holder.RecordCount(), 3);
  TQuery q;
  setUp(q, "SELECT * FROM \"soci.dbf\" WHERE ETA IS NULL");
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1);
  q.Close();
  // Another program appends five records: a new search sees them, though the table never closed
  // and this very statement's last result could have been taken back.
  for (int i = 0; i < 5; ++i) table->appendedElsewhere.push_back({S("Nuovo")});
  q.Open();
  EXPECT_EQ(q.RecordCount(), 6);
  q.Close();
  // Nothing changed since: the same result again.
  q.Open();
  EXPECT_EQ(q.RecordCount(), 6);
  // The holder sees them at its refresh.
  table->appendedElsewhere.push_back({S("Ultimo"), I(1)});
  holder.Refresh();
  EXPECT_EQ(holder.RecordCount(), 9);
  EXPECT_EQ(holder.cellText(8, 0), "Ultimo");
  // A write by statement selects from what the files hold now.
  table->appendedElsewhere.push_back({S("Nuovo")});
  setUp(q, "DELETE FROM \"soci.dbf\" WHERE NOME = \"Nuovo\"");
  q.Close();
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 6);
}

TEST_F(QueryTest, NotificationsFollowTheQueryAndWaitWhileControlsAreDisabled) {
  TQuery q;
  Spy spy(q);
  setUp(q, "SELECT * FROM \"soci.dbf\"", true);
  q.Open();
  EXPECT_EQ(spy.dataSet, 1);
  q.Next();
  EXPECT_EQ(spy.current, 1);
  q.Fields(2)->setVisible(false);
  EXPECT_EQ(spy.layout, 1);
  EXPECT_FALSE(q.Fields(2)->Visible());
  q.Edit();
  q.Fields(0)->setAsString("X");
  EXPECT_EQ(spy.lastRecord, 1);
  q.Post();
  EXPECT_GE(spy.state, 3);

  Spy quiet(q);
  q.DisableControls();
  q.DisableControls();
  q.Close();
  q.Open();
  q.Next();
  q.EnableControls();
  EXPECT_EQ(quiet.total(), 0);  // still disabled once
  EXPECT_TRUE(q.ControlsDisabled());
  q.EnableControls();
  EXPECT_EQ(quiet.dataSet, 1);
  EXPECT_EQ(quiet.total(), 1);
  // A reopen shows all fields again.
  EXPECT_TRUE(q.Fields(2)->Visible());
}

TEST_F(QueryTest, ExecSqlDeletesTheMatchingRecords) {
  TQuery q;
  setUp(q, "DELETE FROM \"soci.dbf\" WHERE ETA < 0 ORDER BY NOME");
  q.Prepare();
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_EQ(table->removeCalls, 1);
  EXPECT_FALSE(table->isLive(1));
  EXPECT_FALSE(q.Active());
  // Open of a statement without result, and a statement that cannot run: engine errors.
  EXPECT_THROW(q.Open(), EDBEngineError);
  setUp(q, "DELETE FROM \"soci.dbf\" WHERE NATO = \"31/12/95\"");
  EXPECT_THROW(q.ExecSQL(), EDBEngineError);
  EXPECT_THROW(q.Prepare(), EDBEngineError);
  setUp(q, "DELETE FROM \"../soci.dbf\"");
  try {
    q.ExecSQL();
    ADD_FAILURE() << "no error";
  } catch (const EDBEngineError& e) {
    EXPECT_TRUE(e.message().contains("rifiutato")) << e.message().toStdString();
  }
  EXPECT_EQ(table->liveCount(), 2u);
}

TEST_F(QueryTest, DatabaseNameIsKeptWhole) {
  // A directory path longer than 79 characters still resolves.
  fs::path deep = dir.path / std::string(60, 'a') / std::string(60, 'b');
  fs::create_directories(deep);
  std::ofstream(deep / "t.dbf") << "";
  dbe::registerTable((deep / "t.dbf").string(), table);
  TQuery q;
  q.DatabaseName = QString::fromStdString(deep.string());
  q.SQL().append("SELECT * FROM \"t.dbf\"");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 3);
  q.Close();
  dbe::registerTable((deep / "t.dbf").string(), nullptr);
}

TEST(QueryOnParadox, AWalkOverRowsDeletedByAnotherQuery) {
  // Paradox slots that died are no records at all; a walk over them must not trip.
  TempDir dir;
  for (const char* f : {"keyed.db", "keyed.px"})
    fs::copy_file(fs::path(TABRIX_SOURCE_DIR) / "tests/fixtures/paradox" / f, dir.path / f);
  const QString d = QString::fromStdString(dir.path.string());
  TQuery a, b;
  for (TQuery* q : {&a, &b}) {
    q->DatabaseName = d;
    q->SQL().append("SELECT * FROM \"keyed.db\"");
    q->RequestLive = true;
  }
  a.Open();
  b.Open();
  ASSERT_TRUE(b.CanDelete()) << "the fixture should be writable";
  for (int i = 0; i < 20; ++i) b.Delete();
  int walked = 0;
  for (a.First(); !a.Eof(); a.Next()) ++walked;
  EXPECT_EQ(walked, 300);
  EXPECT_EQ(a.cellText(0, 1), "");
  a.Refresh();
  EXPECT_EQ(a.RecordCount(), 280);
}

// Records another program (python3-dbf) appends to a DBF held open by a window are seen by a new
// search in the same program. Passes once the dBASE family takes in other programs' changes in
// Table::refresh(); until then it is skipped, found out by behaviour on a copy of the table.
TEST(QueryOnDbf, AppendsByAnotherProgramReachAHeldTable) {
  if (std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") != 0) GTEST_SKIP() << "python3-dbf is needed";
  TempDir dir;
  const fs::path fixture = fs::path(TABRIX_SOURCE_DIR) / "tests/dbengine/sql_fixtures/sql_people.dbf";
  fs::copy_file(fixture, dir.path / "people.dbf");
  fs::copy_file(fixture, dir.path / "probe.dbf");
  auto append = [&](const char* name, int n) {
    const std::string cmd = "/usr/bin/python3 -c \"import dbf\nt = dbf.Table('" + (dir.path / name).string() +
                            "')\nt.open(dbf.READ_WRITE)\nfor i in range(" + std::to_string(n) +
                            "): t.append(('Esterno', 'Como', i))\nt.close()\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };
  {
    auto probe = dbe::openDbaseTable((dir.path / "probe.dbf").string());
    const uint32_t before = probe->liveCount();
    append("probe.dbf", 1);
    if (!probe->refresh() && probe->liveCount() == before)
      GTEST_SKIP() << "the dBASE family does not take in other programs' changes yet";
  }
  const QString d = QString::fromStdString(dir.path.string());
  TQuery holder;
  holder.DatabaseName = d;
  holder.SQL().append("SELECT * FROM \"people.dbf\"");
  holder.RequestLive = true;
  holder.Open();
  ASSERT_EQ(holder.RecordCount(), 7);
  append("people.dbf", 5);
  TQuery q;
  q.DatabaseName = d;
  q.SQL().append("SELECT * FROM \"people.dbf\" WHERE CITTA = \"Como\"");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 5);
  q.Close();
  append("people.dbf", 1);
  q.Open();
  EXPECT_EQ(q.RecordCount(), 6);
  holder.Refresh();
  EXPECT_EQ(holder.RecordCount(), 13);
}

TEST(QueryOnDbf, LiveEditOfARealFileIsThereAfterReopening) {
  TempDir dir;
  fs::copy_file(fs::path(TABRIX_SOURCE_DIR) / "tests/dbengine/sql_fixtures/sql_people.dbf", dir.path / "people.dbf");
  const QString d = QString::fromStdString(dir.path.string());
  {
    TQuery q;
    q.DatabaseName = d;
    q.SQL().append("SELECT * FROM \"people.dbf\" WHERE NOME = \"Verdi\"");
    q.RequestLive = true;
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    ASSERT_TRUE(q.CanModify());
    q.Edit();
    q.FieldByName("CITTA")->setAsString("Genova");
    q.Post();
  }
  TQuery r;
  r.DatabaseName = d;
  r.SQL().append("SELECT * FROM \"people.dbf\" WHERE CITTA = \"Genova\"");
  r.RequestLive = true;
  r.Open();
  ASSERT_EQ(r.RecordCount(), 1);
  EXPECT_EQ(r.FieldByName("NOME")->AsString(), "Verdi");
  EXPECT_EQ(r.FieldByName("ETA")->AsExport(), "-3.5");

  // Two windows on the file edit the same record: the second post is refused, nothing lost.
  TQuery w;
  w.DatabaseName = d;
  w.SQL().append("SELECT * FROM \"people.dbf\" WHERE NOME = \"Verdi\"");
  w.RequestLive = true;
  w.Open();
  r.Edit();
  r.FieldByName("CITTA")->setAsString("Pisa");
  w.Edit();
  w.FieldByName("CITTA")->setAsString("Siena");
  w.Post();
  EXPECT_THROW(r.Post(), EDBEngineError);
  r.Cancel();
  EXPECT_EQ(r.FieldByName("CITTA")->AsString(), "Siena");
  // A delete through one: the other shows the row empty, and loses it on refresh.
  w.Delete();
  EXPECT_EQ(r.FieldByName("NOME")->AsString(), "");
  r.Refresh();
  EXPECT_EQ(r.RecordCount(), 0);
  TQuery c;
  c.DatabaseName = d;
  c.SQL().append("SELECT * FROM \"people.dbf\" WHERE NOME = \"Verdi\"");
  c.Open();
  EXPECT_EQ(c.RecordCount(), 0);
}

}  // namespace
