#include "platform/DBGrid.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "platform/Application.h"
#include "platform/Dialogs.h"

namespace platform {

const QString DeleteRecordQuestion = QStringLiteral("Vuoi cancellare il  record?");

namespace {
using engine::TDataSetState;
constexpr size_t kCacheRows = 1024;  // a few screens of rows
}  // namespace

// ---------------------------------------------------------------------------------------------

TDataSource::TDataSource(engine::TQuery* dataSet, QObject* parent)
    : QObject(parent), dataSet_(dataSet) {}

void TDataSource::setDataSet(engine::TQuery* q) {
  if (dataSet_ == q) return;
  dataSet_ = q;
  emit dataSetReplaced();
}

// ---------------------------------------------------------------------------------------------

TQueryModel::TQueryModel(QObject* parent) : QAbstractTableModel(parent) {}

void TQueryModel::setDataSet(engine::TQuery* q) {
  query_ = q;
  reload();
}

bool TQueryModel::usable() const {
  return query_ && query_->Active() && !query_->ControlsDisabled();
}

void TQueryModel::reload() {
  beginResetModel();
  cache_.clear();
  columns_.clear();
  rows_ = 0;
  if (usable()) {
    rows_ = query_->RecordCount();  // an inserted record is already one of them
    for (int f = 0; f < query_->FieldCount(); ++f)
      if (query_->Fields(f)->Visible()) columns_.push_back(f);
  }
  endResetModel();
  indicator_ = indicatorRow();
}

void TQueryModel::invalidateRow(int row) {
  cache_.erase(row);
  if (row >= 0 && row < rows_ && !columns_.empty())
    emit dataChanged(index(row, 0), index(row, int(columns_.size()) - 1));
  moveIndicator();
}

int TQueryModel::indicatorRow() const {
  if (!usable()) return -1;
  return query_->RecNo();
}

void TQueryModel::moveIndicator() {
  // Only the rows whose mark changes are told: a range over all rows costs per row.
  const int now = indicatorRow();
  for (int r : {indicator_, now})
    if (r >= 0 && r < rows_) emit headerDataChanged(Qt::Vertical, r, r);
  indicator_ = now;
}

int TQueryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TQueryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(columns_.size());
}

int TQueryModel::fieldOfColumn(int column) const {
  return column >= 0 && column < int(columns_.size()) ? columns_[size_t(column)] : -1;
}

int TQueryModel::columnOfField(int field) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i] == field) return int(i);
  return -1;
}

const std::vector<QString>& TQueryModel::rowTexts(int row) const {
  auto it = cache_.find(row);
  if (it != cache_.end()) return it->second;
  if (cache_.size() >= kCacheRows) cache_.clear();
  std::vector<QString> texts;
  texts.reserve(columns_.size());
  for (int f : columns_) texts.push_back(query_->cellText(row, f));
  ++rowsDecoded_;
  return cache_.emplace(row, std::move(texts)).first->second;
}

QVariant TQueryModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  if (!usable() || !index.isValid() || index.row() >= rows_) return {};
  const int field = fieldOfColumn(index.column());
  if (field < 0) return {};
  if (index.row() >= query_->RecordCount()) return {};
  const TDataSetState st = query_->State();
  // The record in edit shows its buffer, and is never cached.
  if ((st == TDataSetState::dsInsert || st == TDataSetState::dsEdit) &&
      index.row() == query_->RecNo()) {
    QString s;
    if (Application::guard([&] { s = query_->Fields(field)->AsString(); })) return s;
    return {};
  }
  QString s;
  Application::guard([&] { s = rowTexts(index.row())[size_t(index.column())]; });
  return s;
}

QVariant TQueryModel::headerData(int section, Qt::Orientation o, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (o == Qt::Horizontal) {
    const int field = fieldOfColumn(section);
    if (field < 0 || !usable()) return {};
    return query_->Fields(field)->FieldName();
  }
  // The indicator column: the current record, marked by what is being done to it.
  if (!usable()) return {};
  if (section != query_->RecNo()) return QString();
  switch (query_->State()) {
    case TDataSetState::dsInsert: return QStringLiteral("*");
    case TDataSetState::dsEdit: return QStringLiteral("I");
    default: return QStringLiteral("\u25B8");
  }
}

Qt::ItemFlags TQueryModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (!usable() || !index.isValid()) return f;
  const int field = fieldOfColumn(index.column());
  if (field >= 0 && query_->CanModify() && query_->CanEditField(field)) f |= Qt::ItemIsEditable;
  return f;
}

bool TQueryModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  const int field = fieldOfColumn(index.column());
  const bool ok = Application::guard([&] {
    const TDataSetState st = query_->State();
    if (st == TDataSetState::dsBrowse) {
      if (query_->RecNo() != index.row()) query_->setRecNo(index.row());
      query_->Edit();
    }
    engine::TField* fld = query_->Fields(field);
    if (fld->AsString() != value.toString()) fld->setAsString(value.toString());
  });
  cache_.erase(index.row());
  emit dataChanged(index, index);
  return ok;
}

// ---------------------------------------------------------------------------------------------

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), model_(new TQueryModel(this)) {
  setModel(model_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  // Fixed heights: the view never measures rows, whatever their number.
  QHeaderView* v = verticalHeader();
  v->setSectionResizeMode(QHeaderView::Fixed);
  v->setDefaultSectionSize(fontMetrics().height() + 4);
  v->setFixedWidth(12);
  v->setDefaultAlignment(Qt::AlignCenter);
  QHeaderView* h = horizontalHeader();
  h->setSectionResizeMode(QHeaderView::Interactive);
  h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  h->setHighlightSections(false);
  h->setStretchLastSection(false);
}

TDBGrid::~TDBGrid() = default;

QFont TDBGrid::TitleFont() const { return horizontalHeader()->font(); }

void TDBGrid::setTitleFont(const QFont& f) { horizontalHeader()->setFont(f); }

engine::TQuery* TDBGrid::query() const { return source_ ? source_->DataSet() : nullptr; }

void TDBGrid::setDataSource(TDataSource* ds) {
  if (source_) disconnect(source_, nullptr, this, nullptr);
  source_ = ds;
  if (source_) connect(source_, &TDataSource::dataSetReplaced, this, &TDBGrid::bind);
  bind();
}

void TDBGrid::bind() {
  for (auto& c : links_) disconnect(c);
  links_.clear();
  engine::TQuery* q = query();
  if (q) {
    links_ << connect(q, &engine::TQuery::dataSetChanged, this, &TDBGrid::onDataSetChanged)
           << connect(q, &engine::TQuery::currentChanged, this, &TDBGrid::onCurrentRecordChanged)
           << connect(q, &engine::TQuery::layoutChanged, this, &TDBGrid::onLayoutChanged)
           << connect(q, &engine::TQuery::recordChanged, this, &TDBGrid::onRecordChanged)
           << connect(q, &engine::TQuery::stateChanged, this, &TDBGrid::onStateChanged);
  }
  model_->setDataSet(q);
  sizeColumns();
  showCurrentRecord();
}

void TDBGrid::onDataSetChanged() {
  model_->reload();
  sizeColumns();
  showCurrentRecord();
}

void TDBGrid::onLayoutChanged() {
  const int field = model_->fieldOfColumn(currentIndex().column());
  model_->reload();
  sizeColumns();
  showCurrentRecord();
  const int col = model_->columnOfField(field);
  if (col >= 0) {
    syncing_ = true;
    setCurrentIndex(model_->index(currentIndex().row(), col));
    syncing_ = false;
  }
}

void TDBGrid::onRecordChanged(int row) { model_->invalidateRow(row); }

void TDBGrid::onStateChanged() {
  engine::TQuery* q = query();
  const int expected = q && q->Active() ? q->RecordCount() : 0;
  if (expected != model_->rowCount()) {
    // An insert row came or went: the shape changed.
    onDataSetChanged();
    return;
  }
  if (q && q->Active()) model_->invalidateRow(q->RecNo());
  showCurrentRecord();
}

void TDBGrid::onCurrentRecordChanged(int) {
  model_->moveIndicator();
  showCurrentRecord();
}

void TDBGrid::showCurrentRecord() {
  engine::TQuery* q = query();
  if (!q || !q->Active() || q->ControlsDisabled() || model_->rowCount() == 0) return;
  const int row = q->RecNo();
  if (row < 0 || row >= model_->rowCount()) return;
  int col = std::max(0, currentIndex().column());
  if (col >= model_->columnCount()) col = 0;
  if (model_->columnCount() == 0) return;
  const QModelIndex idx = model_->index(row, col);
  if (currentIndex() == idx) return;
  syncing_ = true;
  selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
  syncing_ = false;
  scrollTo(idx);
}

void TDBGrid::sizeColumns() {
  engine::TQuery* q = query();
  if (!q || !q->Active()) return;
  const QFontMetrics fm(font());
  const QFontMetrics tm(TitleFont());
  const int avg = fm.averageCharWidth();
  for (int c = 0; c < model_->columnCount(); ++c) {
    const int field = model_->fieldOfColumn(c);
    const engine::TFieldDefs& defs = q->FieldDefs();
    int chars = 10;
    if (field < defs.Count()) {
      const engine::TFieldDef& d = defs[field];
      switch (d.DataType) {
        case engine::TFieldType::ftDate: chars = 10; break;
        case engine::TFieldType::ftDateTime: chars = 19; break;
        case engine::TFieldType::ftBoolean: chars = 3; break;
        case engine::TFieldType::ftMemo:
        case engine::TFieldType::ftBlob:
        case engine::TFieldType::ftGraphic:
        case engine::TFieldType::ftFmtMemo: chars = 8; break;
        default: chars = d.Size > 0 ? std::min(d.Size, 40) : 10;
      }
    }
    const int title = tm.horizontalAdvance(q->Fields(field)->FieldName()) + 8;
    setColumnWidth(c, std::max(title, chars * avg + 8));
  }
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (!index.isValid() || !(model_->flags(index) & Qt::ItemIsEditable))
    return QTableView::edit(index, trigger, event);
  engine::TQuery* q = query();
  if (trigger == QAbstractItemView::AllEditTriggers || (editTriggers() & trigger)) {
    // The record goes into edit as the editor opens, so the editor shows the buffer.
    bool ok = true;
    if (q->State() == TDataSetState::dsBrowse) {
      ok = Application::guard([&] {
        if (q->RecNo() != index.row()) q->setRecNo(index.row());
        q->Edit();
      });
    }
    if (!ok) return false;
  }
  return QTableView::edit(index, trigger, event);
}

void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  QTableView::closeEditor(editor, hint);
  engine::TQuery* q = query();
  if (hint == QAbstractItemDelegate::RevertModelCache && q && q->Active() &&
      q->State() != TDataSetState::dsBrowse)
    Application::guard([&] { q->Cancel(); });
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);  // commits an open editor first
  if (syncing_) return;
  engine::TQuery* q = query();
  if (!q || !q->Active() || q->ControlsDisabled() || !current.isValid()) return;
  if (previous.isValid() && current.row() == previous.row()) return;
  const TDataSetState st = q->State();
  if (st == TDataSetState::dsEdit || st == TDataSetState::dsInsert) {
    // Leaving the edited row posts it; when the engine refuses, the row stays in edit.
    if (!Application::guard([&] { q->Post(); })) {
      showCurrentRecord();
      return;
    }
  }
  if (current.row() < q->RecordCount() && current.row() != q->RecNo())
    Application::guard([&] { q->setRecNo(current.row()); });
  showCurrentRecord();
}

void TDBGrid::keyPressEvent(QKeyEvent* e) {
  engine::TQuery* q = query();
  const bool live = q && q->Active() && !q->ControlsDisabled();
  const auto mods = e->modifiers() & ~Qt::KeypadModifier;
  if (e->key() == Qt::Key_Delete && mods == Qt::ControlModifier) {
    if (live && q->CanDelete() && !q->IsEmpty() && state() != EditingState) {
      if (ConfirmOkCancel(DeleteRecordQuestion)) Application::guard([&] { q->Delete(); });
    }
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
    if (live && q->CanInsert()) Application::guard([&] { q->Insert(); });
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_Escape && live && q->State() != TDataSetState::dsBrowse) {
    Application::guard([&] { q->Cancel(); });
    e->accept();
    return;
  }
  QTableView::keyPressEvent(e);
}

}  // namespace platform
