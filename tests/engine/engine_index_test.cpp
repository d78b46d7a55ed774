// The grid's door to a DBF table with a structural index: edits, appends and deletes posted
// through a live query keep every tag as the reference left it.
#include <unistd.h>

#include "../dbengine/xindex_helpers.h"
#include "dbengine/Table.h"
#include "dbengine/dbase/DbfTable.h"
#include "engine/Query.h"

namespace xitest {
namespace {

using engine::TQuery;

// Scans the result for a 1-based record number and gives its 0-based row, or -1 when the result
// has no such record. The script loop takes -1 to mean the record is deleted.
int rowOf(const TQuery& q, uint32_t recno) {
  for (int row = 0; row < q.RecordCount(); ++row)
    if (q.RecordNumber(row) == int(recno)) return row;
  return -1;
}

TEST(EngineIndex, ScriptPostedThroughALiveQueryGivesTheReferenceLists) {
  const std::string src = fixtureIndexDir() + "/cdx-unique-edit";
  if (!fs::exists(src)) GTEST_SKIP() << "fixtures-index absent";
  std::string tmpl = (fs::temp_directory_path() / "engine-index-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  for (const char* n : {"uniq.dbf", "uniq.cdx"}) {
    fs::copy_file(src + "/" + n, dir / n);
    // The copy can inherit a read-only mode from the fixture, and the live query has to write to
    // both files.
    fs::permissions(dir / n, fs::perms::owner_read | fs::perms::owner_write);
  }
  const std::string table = (dir / "uniq.dbf").string();
  // A handle beside the query, for the steps on deleted records, which have no row in the query to
  // edit.
  auto t = dbe::openTable(table);
  TQuery q;
  q.DatabaseName = QString::fromStdString(dir.string());
  q.SQL().append("SELECT * FROM \"uniq.dbf\"");
  q.RequestLive = true;
  q.Open();
  ASSERT_TRUE(q.CanInsert() && q.CanDelete() && q.CanEditField(0) && q.CanEditField(1));
  for (const Op& op : readOps(src + "/uniq.ops")) {
    SCOPED_TRACE(op.kind + " " + std::to_string(op.recno));
    // Looked up again for each step, since earlier appends, deletes and recalls shift the rows.
    const int row = op.kind == "append" ? -1 : rowOf(q, op.recno);
    if (op.kind == "append" || (op.kind == "replace" && row >= 0)) {
      if (op.kind == "append") {
        q.Append();
      } else {
        q.setRecNo(row);
        q.Edit();
      }
      for (const auto& [name, value] : op.values) q.FieldByName(QString::fromStdString(name))->setAsString(QString::fromStdString(value));
      q.Post();
    } else if (op.kind == "delete" && row >= 0) {
      q.setRecNo(row);
      q.Delete();
    } else if (op.kind == "replace") {
      // a deleted record: brought back, edited and deleted again through the table
      const dbe::RecNo r = op.recno - 1;
      // Script numbers start at 1 and table numbers at 0, so record 5 is 4 here. The recall comes
      // first so that the update works on a live record, and the remove below restores its deleted
      // state.
      dbe::dbf::recallDbf(*t, {r});
      std::vector<std::pair<int, dbe::Value>> vals;
      // The query's field index doubles as the table's, which relies on SELECT * keeping the
      // table's field order.
      for (const auto& [name, value] : op.values)
        vals.push_back({q.FieldByName(QString::fromStdString(name))->Index(), dbe::Value::string(value)});
      t->update(r, t->recordBytes(r), vals);
      t->remove({r});
    } else if (op.kind == "recall" && row < 0) {
      dbe::dbf::recallDbf(*t, {op.recno - 1});
    }
    // Brings in what was changed through the table handle, so that the next rowOf searches current
    // rows.
    q.Refresh();
  }
  q.Close();
  // Records are compared before the tags, whose file is then opened with the layout read here.
  Dbf ours = readDbf(table), want = readDbf(src + "/after/uniq.dbf");
  ASSERT_EQ(ours.records, want.records);
  MemoryStore store(slurp((dir / "uniq.cdx").string()));
  auto file = IndexFile::open(IndexFormat::Cdx, store, "uniq.cdx", ours.layout);
  // unique tags hold the lowest record of each key, as a rebuild gives
  for (const auto& tv : readJson(src + "/after/uniq.cdx.rebuild.json")["tags"].toArray()) {
    QJsonObject jt = tv.toObject();
    Tag* tag = file->tag(jt["tag"].toString().toStdString());
    ASSERT_NE(tag, nullptr);
    expectTagMatches(*tag, jt, false, "uniq.cdx");
  }
  EXPECT_EQ(dbe::dbf::checkDbf(table), std::vector<std::string>{});
  // Lets go of the table before its directory is removed.
  t.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace xitest
