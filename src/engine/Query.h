#pragma once
// The query component: the only door from a window to the table engine. A TQuery holds one
// statement, runs it over the tables of its database directory and exposes the result as a
// cursor over records with fields, the way the windows expect it.
//
// Contract:
// - GUI thread only.
// - Open/ExecSQL raise EDBEngineError for any statement the engine cannot run (syntax, types,
//   unreadable table...). Field lookups by a name that is not there raise EDatabaseError
//   "Field '%s' not found" (not an EDBEngineError: callers that catch only engine errors let it
//   through).
// - A RequestLive open of a statement without LIKE gives an editable result where the table
//   allows it (CanModify()); every other open is read-only.
// - While DisableControls is in force (counted), no notification is emitted; the last
//   EnableControls emits dataSetChanged() so followers show the query's state at that moment.
// - Cursor: Next on the last record sets Eof and stays there; Last sets Eof; Prior on the first
//   sets Bof. An edit or insert is posted by a cursor move, Refresh or Close
//   (what the user typed is kept; a pending row with nothing typed in it is dropped); when that
//   post fails, Close raises and the query stays open in its edit.
// - Insert/Append put a pending row into the result at once (RecordCount counts it, RecNo() is
//   it, cellText shows the typed values); Post writes it and it stays at that row, Cancel
//   removes it. An edited row stays in the result after Post even if it no longer matches.
// - Rows deleted through another query show empty until this one is refreshed.
// - TField pointers live until the next Close or Open.
// - An Open of the statement of the last Close, in the same directory, on the same table with
//   no write since and its files unchanged, takes back that result instead of reading the
//   records again (the count before a live open, a search repeated as it is). Refresh always
//   reads them.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/DBError.h"
#include "engine/FieldTypes.h"

namespace engine {

class TQuery;
struct QueryState;  // private

class TFieldDef {
 public:
  QString Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;  // characters for strings, bytes otherwise
  int Precision = 0;
};

class TFieldDefs {
 public:
  int Count() const { return int(defs_.size()); }
  const TFieldDef& operator[](int i) const { return defs_.at(size_t(i)); }
  const TFieldDef& Items(int i) const { return defs_.at(size_t(i)); }
  // -1 when absent; case-insensitive.
  int IndexOf(const QString& name) const;
  // Raises EDatabaseError "Field '%s' not found" when absent.
  const TFieldDef& Find(const QString& name) const;
  void clear() { defs_.clear(); }
  void add(TFieldDef d) { defs_.push_back(std::move(d)); }

 private:
  std::vector<TFieldDef> defs_;
};

// A field of the open result: reads the current record of its query.
class TField {
 public:
  TField(TQuery* q, int index) : query_(q), index_(index) {}
  int Index() const { return index_; }
  QString FieldName() const;
  TFieldType DataType() const;
  bool Visible() const { return visible_; }
  void setVisible(bool v);  // the grid follows at once
  bool IsNull() const;
  // The value as plain text: empty for null; numbers in plain decimal form (fractional numbers
  // in general format, up to 15 significant digits); dates in the system's short date format,
  // times in its long time format; logicals "Sì"/"No"; memo, picture and other kinds without
  // a text form as the kind's name in parentheses ("(Memo)", "(Graphic)", "(Blob)").
  QString AsString() const;
  // For editing (query in dsEdit/dsInsert): parses text for the field's type. Raises
  // EDatabaseError when the text is not a valid value ("'abc' is not a valid integer value").
  void setAsString(const QString& text);
  // Value for scripts: ISO 8601 dates/times, '.' decimal point, T/F, full text memos, blobs
  // empty. Used by tabrix-sql --export.
  QString AsExport() const;
  QVariant Value() const;

 private:
  TQuery* query_;
  int index_;
  bool visible_ = true;
};

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TQuery : public QObject {
  Q_OBJECT
 public:
  explicit TQuery(QObject* parent = nullptr);
  ~TQuery() override;

  // The directory table names resolve in. Kept whole (no length cut).
  QString DatabaseName;
  // The statement, a list of lines joined with blanks. Change only while closed.
  QStringList& SQL() { return sql_; }
  bool RequestLive = false;

  void Open();   // runs the statement; stands on the first record; fields created afresh
  void Close();  // does nothing when closed; posts a typed edit first (see above)
  bool Active() const;
  void Prepare();  // parses the statement; raises EDBEngineError when it cannot run
  void ExecSQL();  // runs a statement without result (DELETE, INSERT, UPDATE)
  int RowsAffected() const;  // records deleted, added or changed by the last ExecSQL

  int RecordCount() const;
  TFieldDefs& FieldDefs() { return fieldDefs_; }  // kept after Close or a failed Open
  int FieldCount() const;
  TField* Fields(int i);
  TField* FieldByName(const QString& name);  // EDatabaseError when absent
  TField* FindField(const QString& name);    // nullptr when absent

  // Cursor. RecNo() is the 0-based row of the current record in the result, -1 when empty.
  void First();
  void Next();
  void Prior();
  void Last();
  void MoveBy(int distance);
  void setRecNo(int row);
  int RecNo() const;
  bool Eof() const;
  bool Bof() const;
  bool IsEmpty() const { return RecordCount() == 0; }

  // Random access for the grid, without moving the cursor.
  QString cellText(int row, int field) const;  // as AsString
  bool cellIsNull(int row, int field) const;
  // The same text (or with exportForm, AsExport's) appended as UTF-8: for bulk output. With
  // exportForm, a value that cannot be read raises EDBEngineError (appending nothing).
  void appendCellUtf8(int row, int field, std::string& out, bool exportForm = false) const;
  // The row's record as its table numbers it (1-based, as the engine's messages name records);
  // 0 for no row or a row not yet posted.
  int RecordNumber(int row) const;

  // Editing (only when CanModify()).
  bool CanModify() const;           // any edit/insert/delete possible
  bool CanEditField(int field) const;
  bool CanInsert() const;
  bool CanDelete() const;
  TDataSetState State() const;
  void Edit();    // current record into dsEdit
  void Insert();  // new empty record at the cursor (appended on post)
  void Append();
  void Post();    // writes the edit/insert; EDBEngineError when the engine refuses
  void Cancel();
  void Delete();  // deletes the current record (no question asked here)
  void Refresh(); // re-reads the result from the table (another window's changes)

  // Counted suspension of notifications.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // Bound-control notifications (a data source). Not emitted while controls are disabled.
 signals:
  void dataSetChanged();            // opened, closed, refreshed, fields recreated, rows changed
  void recordChanged(int row);      // a record's values changed (posted, or edited in buffer)
  void currentChanged(int row);     // the cursor moved
  void stateChanged();              // browse/edit/insert/inactive
  void layoutChanged();             // a field's visibility changed

 private:
  friend class TField;
  void notifyDataSet();
  QStringList sql_;
  TFieldDefs fieldDefs_;
  std::vector<std::unique_ptr<TField>> fields_;
  std::unique_ptr<QueryState> st_;
  int disableCount_ = 0;
  bool pendingNotify_ = false;
  int rowsAffected_ = 0;
};

}  // namespace engine
