#include "engine/Query.h"

#include "engine/EngineMessages.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <map>

#include "dbengine/Error.h"
#include "dbengine/Table.h"
#include "dbengine/sql/Sql.h"
#include "engine/ValueText.h"

namespace engine {

// A query's life:
//
//   state      result rows          statement  edit buffer
//   inactive   none                 none (or prepared)
//   browse     rows of the result   kept (Refresh re-runs it)
//   edit       same                 kept       changes to rows[cur], image read at Edit
//   insert     rows + kPending      kept       values of the new record at rows[cur]
//
// Only the record numbers of the result are held; values are decoded when asked for.
struct QueryState {
  std::unique_ptr<dbe::sql::Statement> stmt;
  std::string stmtText;
  std::string stmtDir;
  std::shared_ptr<dbe::Table> table;
  std::vector<dbe::RecNo> rows;
  bool active = false;
  int cur = -1;
  bool eof = true, bof = true;
  bool live = false;
  dbe::Capabilities caps;
  TDataSetState state = TDataSetState::dsInactive;
  std::string expected;                // record image at Edit
  std::map<int, dbe::Value> changes;   // field -> new value
  ValueText text;
  // What the open result was read from: the table's files and its change count at that time.
  dbe::FilesStamp readStamp;
  uint64_t readChanges = 0;
  // The result of the last close, for an open of the same statement on the same unchanged
  // table (the count before a live open): moved here and back, never copied.
  struct Last {
    std::string text, dir;
    std::weak_ptr<dbe::Table> table;
    uint64_t changes = 0;
    dbe::FilesStamp stamp;
    std::vector<dbe::RecNo> rows;
    bool valid = false;
  } last;
};

namespace {

constexpr dbe::RecNo kPending = 0xFFFFFFFFu;

// The query component's own errors, in the language of the engine's messages.
EDatabaseError datasetError(dbe::Msg m, const QStringList& args = {}) { return EDatabaseError(engineMessage(m, args)); }

EDBEngineError engineError(const std::exception& e) {
  if (const auto* d = dynamic_cast<const dbe::DbError*>(&e)) return EDBEngineError(engineMessage(*d));
  return EDBEngineError(QString::fromUtf8(e.what()));
}

TFieldType fieldTypeOf(dbe::FieldType t) {
  using F = dbe::FieldType;
  switch (t) {
    case F::String: return TFieldType::ftString;
    case F::Boolean: return TFieldType::ftBoolean;
    case F::SmallInt: return TFieldType::ftSmallint;
    case F::Integer: return TFieldType::ftInteger;
    case F::Word: return TFieldType::ftWord;
    case F::AutoInc: return TFieldType::ftAutoInc;
    case F::Float: return TFieldType::ftFloat;
    case F::Currency: return TFieldType::ftCurrency;
    case F::BCD: return TFieldType::ftBCD;
    case F::Date: return TFieldType::ftDate;
    case F::Time: return TFieldType::ftTime;
    case F::DateTime: return TFieldType::ftDateTime;
    case F::Bytes: return TFieldType::ftBytes;
    case F::VarBytes: return TFieldType::ftVarBytes;
    case F::Blob: return TFieldType::ftBlob;
    case F::Memo: return TFieldType::ftMemo;
    case F::FmtMemo: return TFieldType::ftFmtMemo;
    case F::Graphic: return TFieldType::ftGraphic;
    case F::OLE: return TFieldType::ftParadoxOle;
    case F::Unknown: return TFieldType::ftUnknown;
  }
  return TFieldType::ftUnknown;
}

// Tables kept open after their last query closed are let go a few seconds later, also when no
// other table is opened meanwhile.
void scheduleTableTrim() {
  static bool pending = false;
  if (!dbe::trimKeptTables() || pending || !QCoreApplication::instance()) return;
  pending = true;
  QTimer::singleShot(std::chrono::milliseconds(3100), QCoreApplication::instance(), [] {
    pending = false;
    scheduleTableTrim();
  });
}

// Reads the statement's records, or takes the last result back when nothing can have changed.
std::vector<dbe::RecNo> readResult(QueryState& s) {
  const dbe::sql::Statement& st = *s.stmt;
  QueryState::Last last = std::move(s.last);
  s.last = {};
  // Another program's change since the statement was prepared moves the change count: the last
  // result is not taken back then.
  st.table->refresh();
  s.readStamp = dbe::FilesStamp::of(st.tablePath);
  s.readChanges = st.table->changeCount();
  if (last.valid && last.text == s.stmtText && last.dir == s.stmtDir &&
      last.table.lock() == st.table && last.changes == s.readChanges &&
      last.stamp.unchanged(st.tablePath))
    return std::move(last.rows);
  last.rows = {};
  return dbe::sql::select(st);
}

}  // namespace

static dbe::Value valueAt(const QueryState& s, int row, int field) {
  if (!s.active || row < 0 || size_t(row) >= s.rows.size() || field < 0 ||
      size_t(field) >= s.table->fields().size())
    return {};
  if (row == s.cur && (s.state == TDataSetState::dsEdit || s.state == TDataSetState::dsInsert)) {
    auto it = s.changes.find(field);
    if (it != s.changes.end()) return it->second;
  }
  dbe::RecNo r = s.rows[size_t(row)];
  if (r == kPending || !s.table->isLive(r)) return {};
  try {
    return s.table->value(r, field);
  } catch (const dbe::DbError& e) {
    throw engineError(e);
  }
}

// ---- field definitions ----

int TFieldDefs::IndexOf(const QString& name) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (defs_[i].Name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

const TFieldDef& TFieldDefs::Find(const QString& name) const {
  int i = IndexOf(name);
  // Shown as it is in every language: the windows give this text exactly.
  if (i < 0) throw EDatabaseError(QString("Field '%1' not found").arg(name));
  return defs_[size_t(i)];
}

// ---- fields ----

QString TField::FieldName() const { return query_->fieldDefs_[index_].Name; }
TFieldType TField::DataType() const { return query_->fieldDefs_[index_].DataType; }

void TField::setVisible(bool v) {
  if (visible_ == v) return;
  visible_ = v;
  if (!query_->disableCount_) emit query_->layoutChanged();
}

bool TField::IsNull() const { return query_->cellIsNull(query_->RecNo(), index_); }
QString TField::AsString() const { return query_->cellText(query_->RecNo(), index_); }

QString TField::AsExport() const {
  QueryState& s = *query_->st_;
  if (!s.active || s.cur < 0) return {};
  return s.text.exportText(s.table->fields()[size_t(index_)], valueAt(s, s.cur, index_));
}

QVariant TField::Value() const {
  QueryState& s = *query_->st_;
  if (!s.active || s.cur < 0) return {};
  return s.text.variant(valueAt(s, s.cur, index_));
}

void TField::setAsString(const QString& text) {
  QueryState& s = *query_->st_;
  if (s.state != TDataSetState::dsEdit && s.state != TDataSetState::dsInsert)
    throw datasetError(dbe::Msg::QueryNotEditing, {FieldName()});
  if (!query_->CanEditField(index_))
    throw datasetError(dbe::Msg::QueryFieldReadOnly, {FieldName()});
  s.changes[index_] = s.text.parse(s.table->fields()[size_t(index_)], text);
  if (!query_->disableCount_) emit query_->recordChanged(s.cur);
}

// ---- the query ----

TQuery::TQuery(QObject* parent) : QObject(parent), st_(std::make_unique<QueryState>()) {}
TQuery::~TQuery() = default;

static std::string statementOf(const QStringList& sql) { return sql.join(' ').toUtf8().toStdString(); }

void TQuery::Prepare() {
  std::string text = statementOf(sql_);
  std::string dir = QFile::encodeName(DatabaseName).toStdString();
  if (st_->stmt && st_->stmtText == text && st_->stmtDir == dir) return;
  // The open result re-reads through its statement (Refresh): it cannot change under it.
  if (st_->active) throw datasetError(dbe::Msg::QueryStatementOfOpen);
  st_->stmt.reset();
  try {
    st_->stmt = dbe::sql::prepare(text, dir);
  } catch (const dbe::DbError& e) {
    throw engineError(e);
  }
  st_->stmtText = text;
  st_->stmtDir = dir;
}

void TQuery::Open() {
  if (st_->active) return;
  QueryState& s = *st_;
  Prepare();
  if (s.stmt->verb != dbe::sql::Verb::Select) {
    s.stmt.reset();
    throw EDBEngineError(engineMessage(dbe::Msg::QueryNoRecords, QStringList()));
  }
  std::vector<dbe::RecNo> rows;
  try {
    rows = readResult(s);
  } catch (const dbe::DbError& e) {
    s.stmt.reset();
    throw engineError(e);
  }
  s.table = s.stmt->table;
  s.rows = std::move(rows);
  s.caps = s.table->capabilities();
  s.caps.canEditField.resize(s.table->fields().size(), false);
  s.live = RequestLive && !s.stmt->usesLike && s.caps.anyWrite();
  s.text = ValueText(QLocale::system());
  fieldDefs_.clear();
  fields_.clear();
  const auto& defs = s.table->fields();
  for (size_t i = 0; i < defs.size(); ++i) {
    TFieldDef d;
    d.Name = QString::fromUtf8(defs[i].name);
    d.DataType = fieldTypeOf(defs[i].type);
    d.Size = int(defs[i].length);
    d.Precision = int(defs[i].decimals);
    fieldDefs_.add(d);
    fields_.push_back(std::make_unique<TField>(this, int(i)));
  }
  s.active = true;
  s.state = TDataSetState::dsBrowse;
  s.cur = s.rows.empty() ? -1 : 0;
  s.bof = true;
  s.eof = s.rows.empty();
  s.changes.clear();
  if (!disableCount_) {
    emit dataSetChanged();
    emit stateChanged();
  }
}

void TQuery::Close() {
  QueryState& s = *st_;
  if (!s.active) return;
  // Leaving a record by a search, a print or closing the window keeps what was typed in it.
  if ((s.state == TDataSetState::dsEdit || s.state == TDataSetState::dsInsert) && !s.changes.empty())
    Post();
  // A result no write changed since it was read is kept for the next open of the statement.
  if (s.state != TDataSetState::dsInsert && s.table && s.table->changeCount() == s.readChanges) {
    s.last.text = s.stmtText;
    s.last.dir = s.stmtDir;
    s.last.table = s.table;
    s.last.changes = s.readChanges;
    s.last.stamp = std::move(s.readStamp);
    s.last.rows = std::move(s.rows);
    s.last.valid = true;
  }
  s.readStamp = {};
  s.active = false;
  s.state = TDataSetState::dsInactive;
  s.rows.clear();
  s.rows.shrink_to_fit();
  s.changes.clear();
  s.cur = -1;
  s.eof = s.bof = true;
  s.live = false;
  s.stmt.reset();
  s.table.reset();
  scheduleTableTrim();
  fields_.clear();
  if (!disableCount_) {
    emit dataSetChanged();
    emit stateChanged();
  }
}

bool TQuery::Active() const { return st_->active; }

void TQuery::ExecSQL() {
  Close();
  Prepare();
  QueryState& s = *st_;
  try {
    if (s.stmt->verb != dbe::sql::Verb::Select)
      rowsAffected_ = int(dbe::sql::execute(*s.stmt));
    else
      rowsAffected_ = int(dbe::sql::select(*s.stmt).size());
  } catch (const dbe::DbError& e) {
    s.stmt.reset();
    throw engineError(e);
  }
  s.stmt.reset();  // let the table go
  scheduleTableTrim();
}

int TQuery::RowsAffected() const { return rowsAffected_; }

int TQuery::RecordCount() const { return st_->active ? int(st_->rows.size()) : 0; }
int TQuery::FieldCount() const { return int(fields_.size()); }

TField* TQuery::Fields(int i) {
  if (i < 0 || size_t(i) >= fields_.size())
    throw datasetError(dbe::Msg::QueryFieldIndex, {QString::number(i)});
  return fields_[size_t(i)].get();
}

TField* TQuery::FindField(const QString& name) {
  for (auto& f : fields_)
    if (fieldDefs_[f->Index()].Name.compare(name, Qt::CaseInsensitive) == 0) return f.get();
  return nullptr;
}

TField* TQuery::FieldByName(const QString& name) {
  if (TField* f = FindField(name)) return f;
  throw EDatabaseError(QString("Field '%1' not found").arg(name));
}

// ---- cursor ----

static void requireActive(const QueryState& s) {
  if (!s.active) throw datasetError(dbe::Msg::QueryClosed);
}

// Moving away from an edited record posts it, as leaving a grid row does; a new record with
// nothing typed in it is dropped, as Close drops it.
static void browseMode(TQuery& q, QueryState& s) {
  requireActive(s);
  if (s.state == TDataSetState::dsInsert && s.changes.empty())
    q.Cancel();
  else if (s.state == TDataSetState::dsEdit || s.state == TDataSetState::dsInsert)
    q.Post();
}

void TQuery::First() {
  browseMode(*this, *st_);
  QueryState& s = *st_;
  s.cur = s.rows.empty() ? -1 : 0;
  s.bof = true;
  s.eof = s.rows.empty();
  if (!disableCount_) emit currentChanged(s.cur);
}

void TQuery::Last() {
  browseMode(*this, *st_);
  QueryState& s = *st_;
  s.cur = int(s.rows.size()) - 1;
  s.eof = true;
  s.bof = s.rows.empty();
  if (!disableCount_) emit currentChanged(s.cur);
}

void TQuery::MoveBy(int distance) {
  browseMode(*this, *st_);
  QueryState& s = *st_;
  int n = int(s.rows.size());
  if (n == 0) {
    s.eof = s.bof = true;
    return;
  }
  long target = long(s.cur) + distance;
  s.eof = s.bof = false;
  if (target >= n) {
    target = n - 1;
    s.eof = true;
  } else if (target < 0) {
    target = 0;
    s.bof = true;
  }
  bool moved = target != s.cur;
  s.cur = int(target);
  // A walk through a sorted result reads records out of file order: ask for the next ones early.
  if (distance == 1 && size_t(s.cur) + 8 < s.rows.size()) {
    dbe::RecNo ahead = s.rows[size_t(s.cur) + 8];
    try {
      if (ahead != kPending && ahead < s.table->slotCount()) __builtin_prefetch(s.table->recordBytes(ahead).data());
    } catch (const dbe::DbError&) {
      // a row deleted meanwhile: nothing to fetch
    }
  }
  if (moved && !disableCount_) emit currentChanged(s.cur);
}

void TQuery::Next() { MoveBy(1); }
void TQuery::Prior() { MoveBy(-1); }

void TQuery::setRecNo(int row) {
  browseMode(*this, *st_);
  QueryState& s = *st_;
  if (s.rows.empty()) return;
  row = std::clamp(row, 0, int(s.rows.size()) - 1);
  s.eof = s.bof = false;
  if (row != s.cur) {
    s.cur = row;
    if (!disableCount_) emit currentChanged(s.cur);
  }
}

int TQuery::RecNo() const { return st_->active ? st_->cur : -1; }
bool TQuery::Eof() const { return !st_->active || st_->eof; }
bool TQuery::Bof() const { return !st_->active || st_->bof; }

// ---- values ----

QString TQuery::cellText(int row, int field) const {
  const QueryState& s = *st_;
  if (!s.active || field < 0 || size_t(field) >= s.table->fields().size()) return {};
  const dbe::FieldDef& def = s.table->fields()[size_t(field)];
  try {
    return s.text.displayText(def, valueAt(s, row, field));
  } catch (const EDBEngineError&) {
    // Shown text never stops a grid or a report: a memo that cannot be read still is a memo,
    // a damaged value shows as nothing (as the search treats it).
    if (!ValueText::hasTextForm(def.type)) return s.text.displayText(def, dbe::Value::string({}));
    return {};
  }
}

void TQuery::appendCellUtf8(int row, int field, std::string& out, bool exportForm) const {
  const QueryState& s = *st_;
  if (!s.active || field < 0 || size_t(field) >= s.table->fields().size()) return;
  const dbe::FieldDef& def = s.table->fields()[size_t(field)];
  if (exportForm) {
    s.text.appendExport(def, valueAt(s, row, field), out);
    return;
  }
  size_t at = out.size();
  try {
    s.text.appendDisplay(def, valueAt(s, row, field), out);
  } catch (const EDBEngineError&) {
    out.resize(at);
    if (!ValueText::hasTextForm(def.type)) s.text.appendDisplay(def, dbe::Value::string({}), out);
  }
}

int TQuery::RecordNumber(int row) const {
  const QueryState& s = *st_;
  if (!s.active || row < 0 || size_t(row) >= s.rows.size() || s.rows[size_t(row)] == kPending) return 0;
  return int(s.rows[size_t(row)]) + 1;
}

bool TQuery::cellIsNull(int row, int field) const { return valueAt(*st_, row, field).isNull(); }

// ---- editing ----

bool TQuery::CanModify() const { return st_->active && st_->live; }
bool TQuery::CanEditField(int field) const {
  return CanModify() && field >= 0 && size_t(field) < st_->caps.canEditField.size() &&
         st_->caps.canEditField[size_t(field)];
}
bool TQuery::CanInsert() const { return CanModify() && st_->caps.canInsert; }
bool TQuery::CanDelete() const { return CanModify() && st_->caps.canDelete; }
TDataSetState TQuery::State() const { return st_->state; }

static void requireLive(const TQuery& q, const QueryState& s) {
  requireActive(s);
  if (!q.CanModify()) throw datasetError(dbe::Msg::QueryReadOnly);
}

void TQuery::Edit() {
  QueryState& s = *st_;
  requireLive(*this, s);
  if (s.state == TDataSetState::dsEdit || s.state == TDataSetState::dsInsert) return;
  if (s.rows.empty()) {
    Insert();
    return;
  }
  dbe::RecNo r = s.rows[size_t(s.cur)];
  if (!s.table->isLive(r)) throw EDBEngineError(engineMessage(dbe::Msg::QueryRecordDeleted, QStringList()));
  s.expected = std::string(s.table->recordBytes(r));
  s.changes.clear();
  s.state = TDataSetState::dsEdit;
  if (!disableCount_) emit stateChanged();
}

static void startInsert(TQuery& q, QueryState& s, bool append, int disableCount) {
  requireLive(q, s);
  if (!q.CanInsert()) throw datasetError(dbe::Msg::QueryCannotInsert, {engineText(s.caps.reason)});
  browseMode(q, s);  // may drop an empty pending row: the place is taken after it
  const int at = append ? int(s.rows.size()) : std::max(s.cur, 0);
  s.rows.insert(s.rows.begin() + at, kPending);
  s.cur = at;
  s.eof = s.bof = false;
  s.changes.clear();
  s.state = TDataSetState::dsInsert;
  if (!disableCount) {
    emit q.dataSetChanged();
    emit q.stateChanged();
    emit q.currentChanged(s.cur);
  }
}

void TQuery::Insert() { startInsert(*this, *st_, false, disableCount_); }
void TQuery::Append() { startInsert(*this, *st_, true, disableCount_); }

void TQuery::Post() {
  QueryState& s = *st_;
  requireActive(s);
  if (s.state != TDataSetState::dsEdit && s.state != TDataSetState::dsInsert) return;
  std::vector<std::pair<int, dbe::Value>> changes(s.changes.begin(), s.changes.end());
  try {
    if (s.state == TDataSetState::dsEdit) {
      if (!changes.empty()) s.table->update(s.rows[size_t(s.cur)], s.expected, changes);
    } else {
      s.rows[size_t(s.cur)] = s.table->insert(changes);
    }
  } catch (const dbe::DbError& e) {
    throw engineError(e);  // still in edit: the user may correct or cancel
  }
  s.changes.clear();
  s.state = TDataSetState::dsBrowse;
  if (!disableCount_) {
    emit recordChanged(s.cur);
    emit stateChanged();
  }
}

void TQuery::Cancel() {
  QueryState& s = *st_;
  if (!s.active) return;
  if (s.state == TDataSetState::dsEdit) {
    s.changes.clear();
    s.state = TDataSetState::dsBrowse;
    if (!disableCount_) {
      emit recordChanged(s.cur);
      emit stateChanged();
    }
  } else if (s.state == TDataSetState::dsInsert) {
    s.rows.erase(s.rows.begin() + s.cur);
    s.changes.clear();
    s.state = TDataSetState::dsBrowse;
    if (s.cur >= int(s.rows.size())) s.cur = int(s.rows.size()) - 1;
    s.eof = s.rows.empty();
    if (!disableCount_) {
      emit dataSetChanged();
      emit stateChanged();
    }
  }
}

void TQuery::Delete() {
  QueryState& s = *st_;
  requireLive(*this, s);
  if (!CanDelete()) throw datasetError(dbe::Msg::QueryCannotDelete, {engineText(s.caps.reason)});
  if (s.state == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (s.state == TDataSetState::dsEdit) Cancel();
  if (s.rows.empty()) throw datasetError(dbe::Msg::QueryEmpty);
  try {
    s.table->remove({s.rows[size_t(s.cur)]});
  } catch (const dbe::DbError& e) {
    throw engineError(e);
  }
  s.rows.erase(s.rows.begin() + s.cur);
  if (s.cur >= int(s.rows.size())) s.cur = int(s.rows.size()) - 1;
  s.eof = s.rows.empty();
  s.bof = s.cur <= 0;
  if (!disableCount_) emit dataSetChanged();
}

void TQuery::Refresh() {
  QueryState& s = *st_;
  browseMode(*this, s);
  dbe::RecNo at = s.cur >= 0 ? s.rows[size_t(s.cur)] : kPending;
  int oldCur = s.cur;
  try {
    s.table->refresh();
    s.readStamp = dbe::FilesStamp::of(s.stmt->tablePath);
    s.readChanges = s.table->changeCount();
    s.rows = dbe::sql::select(*s.stmt);
  } catch (const dbe::DbError& e) {
    throw engineError(e);
  }
  auto it = std::find(s.rows.begin(), s.rows.end(), at);
  if (it != s.rows.end())
    s.cur = int(it - s.rows.begin());
  else
    s.cur = s.rows.empty() ? -1 : std::clamp(oldCur, 0, int(s.rows.size()) - 1);
  s.eof = s.rows.empty();
  s.bof = s.cur <= 0;
  if (!disableCount_) emit dataSetChanged();
}

// ---- notifications ----

void TQuery::DisableControls() { ++disableCount_; }

void TQuery::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ == 0) notifyDataSet();
}

void TQuery::notifyDataSet() {
  pendingNotify_ = false;
  emit dataSetChanged();
}

}  // namespace engine
