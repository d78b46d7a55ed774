/*
 * Shows the records of an open query in a table view while the model holds a window of at most
 * 1000 of them. Query signals arrive through the links made in bind() and refresh the model, the
 * current cell or the scroll bar. Edits and moves to another record go the other way, to the query
 * inside Application::guard. Two numberings meet here: a record counts over the whole result, a
 * model row is that record minus top. The flags syncing_, syncingBar_ and inGeometries_ keep an
 * update made in one direction from echoing back in the other.
 */
#include "platform/DBGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QWheelEvent>
#include <QKeyEvent>

#include "platform/Application.h"
#include "platform/Dialogs.h"

namespace platform {

// The extern declaration in the header gives this const external linkage, so the navigator can ask
// the same question.
const QString DeleteRecordQuestion = QStringLiteral("Vuoi cancellare il  record?");

namespace {
using engine::TDataSetState;
// The limit lies above the window of 1000 rows, so one full window fits without the cache being
// emptied.
constexpr size_t kCacheRows = 1024;  // a few screens of rows
}  // namespace

// ---------------------------------------------------------------------------------------------

TDataSource::TDataSource(engine::TQuery* dataSet, QObject* parent)
    : QObject(parent), dataSet_(dataSet) {}

// Setting the same query again is silent. The pointer is stored before the signal goes out,
// because the bind() slots read the new query back through DataSet().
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

// False for no query, a closed one or one whose controls are disabled. The model then answers with
// empty values instead of reading the query.
bool TQueryModel::usable() const {
  return query_ && query_->Active() && !query_->ControlsDisabled();
}

// Rebuilds window, columns and cache inside a model reset, so views drop every index they held. An
// unusable query leaves zero rows and columns. The window keeps its place where it can: with top
// 4500 and a result shrunk to 5000 records, 1000 rows are kept and top becomes 4000.
void TQueryModel::reload() {
  beginResetModel();
  cache_.clear();
  columns_.clear();
  rows_ = 0;
  if (usable()) {
    // An inserted record is already one of the query's records.
    const int count = query_->RecordCount();
    rows_ = std::min(count, WindowRows);
    top_ = std::clamp(top_, 0, count - rows_);
    for (int f = 0; f < query_->FieldCount(); ++f)
      if (query_->Fields(f)->Visible()) columns_.push_back(f);
  }
  if (rows_ == 0) top_ = 0;
  endResetModel();
  // Set without a signal, since the reset already makes the view redraw its headers.
  indicator_ = indicatorRow();
}

// Moves the window without changing its row count, so a change notice is enough and no reset is
// needed. The last allowed top is count - rows_, which keeps every row backed by a record. The
// cache survives the move because it is keyed by record, not by row.
bool TQueryModel::setTop(int record) {
  const int count = usable() ? query_->RecordCount() : 0;
  record = std::clamp(record, 0, std::max(0, count - rows_));
  if (record == top_) return false;
  top_ = record;
  // Same shape, other records: every row changes, at a cost of the window, not the result.
  if (rows_ > 0 && !columns_.empty())
    emit dataChanged(index(0, 0), index(rows_ - 1, int(columns_.size()) - 1));
  if (rows_ > 0) emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
  indicator_ = indicatorRow();
  return true;
}

// With top 400 and 1000 rows, record 1399 gives row 999 and record 1400 gives -1.
int TQueryModel::rowOfRecord(int record) const {
  const int row = record - top_;
  return row >= 0 && row < rows_ ? row : -1;
}

// Takes a record number. The cached texts go even when the record is outside the window, because
// they may remain from an earlier position and would be shown again when the window returns.
void TQueryModel::invalidateRow(int record) {
  cache_.erase(record);
  const int row = rowOfRecord(record);
  if (row >= 0 && !columns_.empty())
    emit dataChanged(index(row, 0), index(row, int(columns_.size()) - 1));
  moveIndicator();
}

int TQueryModel::indicatorRow() const {
  if (!usable()) return -1;
  return rowOfRecord(query_->RecNo());
}

void TQueryModel::moveIndicator() {
  // Only the rows whose mark changes are told: a range over all rows costs per row.
  const int now = indicatorRow();
  // When both are the same row it is still told, since the mark also changes with the state, as
  // when browsing turns into editing.
  for (int r : {indicator_, now})
    if (r >= 0 && r < rows_) emit headerDataChanged(Qt::Vertical, r, r);
  indicator_ = now;
}

int TQueryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TQueryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(columns_.size());
}

// Columns skip hidden fields: with fields 0, 2 and 3 visible, column 1 is field 2.
int TQueryModel::fieldOfColumn(int column) const {
  return column >= 0 && column < int(columns_.size()) ? columns_[size_t(column)] : -1;
}

int TQueryModel::columnOfField(int field) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i] == field) return int(i);
  return -1;
}

// A value that cannot be read is marked in its cell: painting never raises a message box, and
// one bad value does not hide the rest of the row.
QString TQueryModel::cellOrMark(int row, int field) const {
  try {
    return query_->cellText(row, field);
  } catch (const std::exception&) {
    return QStringLiteral("(errore)");
  }
}

// Decodes a whole row on the first request for one of its cells, so the other columns cost no
// further reads. A full cache is emptied at once, and before the insert, so the returned reference
// stays valid until the cache next changes.
const std::vector<QString>& TQueryModel::rowTexts(int row) const {
  auto it = cache_.find(row);
  if (it != cache_.end()) return it->second;
  if (cache_.size() >= kCacheRows) cache_.clear();
  std::vector<QString> texts;
  texts.reserve(columns_.size());
  for (int f : columns_) texts.push_back(cellOrMark(row, f));
  ++rowsDecoded_;
  return cache_.emplace(row, std::move(texts)).first->second;
}

QVariant TQueryModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  if (!usable() || !index.isValid() || index.row() >= rows_) return {};
  const int field = fieldOfColumn(index.column());
  if (field < 0) return {};
  const int record = recordOfRow(index.row());
  // rows_ dates from the last reload, and the query may have lost records since then.
  if (record >= query_->RecordCount()) return {};
  const TDataSetState st = query_->State();
  // The record in edit shows its buffer, and is never cached.
  if ((st == TDataSetState::dsInsert || st == TDataSetState::dsEdit) &&
      record == query_->RecNo()) {
    return cellOrMark(record, field);
  }
  return rowTexts(record)[size_t(index.column())];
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
  if (recordOfRow(section) != query_->RecNo()) return QString();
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
  // Editability is decided here for both paths: setData() and TDBGrid::edit() test this flag.
  if (field >= 0 && query_->CanModify() && query_->CanEditField(field)) f |= Qt::ItemIsEditable;
  return f;
}

// Writes a cell's text into the query's record buffer and does not post it. Errors are caught by
// the guard, whose result becomes the return value.
bool TQueryModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  const int field = fieldOfColumn(index.column());
  const bool ok = Application::guard([&] {
    const TDataSetState st = query_->State();
    const int record = recordOfRow(index.row());
    // Edit() works on the current record, so the query must stand on this row's record first. When
    // it is already in edit or insert, the text goes straight into the open buffer.
    if (st == TDataSetState::dsBrowse) {
      if (query_->RecNo() != record) query_->setRecNo(record);
      query_->Edit();
    }
    engine::TField* fld = query_->Fields(field);
    // Unchanged text is not written back, so closing an editor without typing does not set the
    // field.
    if (fld->AsString() != value.toString()) fld->setAsString(value.toString());
  });
  // Done after a failed write too, so that the cell is painted again from what the query holds.
  cache_.erase(recordOfRow(index.row()));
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
  // Typing on a cell opens its editor as well as a double click or the edit key. Each way passes
  // through edit(), which puts the record into edit.
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  // Scrolling per item makes the view's scroll value a row number, which the sums with top() in
  // windowAround() and syncBar() rely on.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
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
  // The view's own bar only spans the window; ours spans the records.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  bar_ = new QScrollBar(Qt::Vertical, this);
  bar_->setObjectName(QStringLiteral("RecordScrollBar"));
  bar_->hide();
  connect(bar_, &QScrollBar::valueChanged, this, &TDBGrid::onBarMoved);
  // The hidden bar still moves when the view scrolls itself, for instance in scrollTo(), and the
  // record bar has to follow.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { syncBar(); });
}

TDBGrid::~TDBGrid() = default;

QFont TDBGrid::TitleFont() const { return horizontalHeader()->font(); }

void TDBGrid::setTitleFont(const QFont& f) { horizontalHeader()->setFont(f); }

engine::TQuery* TDBGrid::query() const { return source_ ? source_->DataSet() : nullptr; }

// The source is not owned. The old one is disconnected first, so that replacing its query no
// longer rebinds this grid. Null is allowed and empties the grid.
void TDBGrid::setDataSource(TDataSource* ds) {
  if (source_) disconnect(source_, nullptr, this, nullptr);
  source_ = ds;
  if (source_) connect(source_, &TDataSource::dataSetReplaced, this, &TDBGrid::bind);
  bind();
}

// Also runs when the source gets another query. Old links are cut first, or the former query would
// go on driving this grid. The model must be loaded before the column widths, current cell and bar
// are worked out from it.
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
  syncBar();
}

// Counts whole rows only: a viewport 410 pixels high with rows of 20 gives 20. The result is at
// least 1, so paging moves even in a tiny view.
int TDBGrid::pageRows() const {
  return std::max(1, viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()));
}

// The window moves before the row is computed, because the move changes which row shows the
// record.
QModelIndex TDBGrid::indexOfRecord(int record, int column) {
  engine::TQuery* q = query();
  if (!q || !q->Active() || record < 0 || record >= q->RecordCount()) return {};
  windowAround(record);
  return model_->index(model_->rowOfRecord(record), column);
}

int TDBGrid::currentRecord() const {
  const QModelIndex c = currentIndex();
  return c.isValid() ? model_->recordOfRow(c.row()) : -1;
}

void TDBGrid::closeOpenEditor() {
  // An editor belongs to a model row; the row is about to show another record.
  if (state() != EditingState) return;
  // The focus may sit in an inner part of a compound editor, so the walk goes up to the direct
  // child of the viewport, which is the editor itself. The NoHint close keeps closeEditor() from
  // cancelling the record.
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
    if (w->parentWidget() == viewport()) {
      commitData(w);
      closeEditor(w, QAbstractItemDelegate::NoHint);
      return;
    }
  }
}

// Re-centres the window when the record lies outside it or within the margin of an edge. With 20
// rows a page the margin is max(40, 125) = 125. At top 0, record 890 is past 875, so top becomes
// 390 and the record lands on row 500. At either end of the result setTop() clamps, and nothing
// moves if top is already there.
bool TDBGrid::windowAround(int record) {
  const int rows = model_->rowCount();
  if (rows < TQueryModel::WindowRows) return false;  // the whole result is in the model
  const int margin = std::max(pageRows() * 2, TQueryModel::WindowRows / 8);
  const int row = record - model_->top();
  if (row >= margin && row < rows - margin) return false;
  // The visible top record stays where it is on screen.
  const int visibleTop = model_->top() + verticalScrollBar()->value();
  // Must come before setTop(): afterwards the editor's row stands for another record, and its text
  // would be written there.
  closeOpenEditor();
  // Putting the current cell back on the query's record is no move by the user, so
  // currentChanged() must not post or change record here.
  syncing_ = true;
  const bool moved = model_->setTop(record - rows / 2);
  if (moved) {
    const int cur = model_->rowOfRecord(query()->RecNo());
    if (cur >= 0)
      selectionModel()->setCurrentIndex(model_->index(cur, std::max(0, currentIndex().column())),
                                        QItemSelectionModel::ClearAndSelect);
    else
      selectionModel()->clear();
    // If record 880 was first on screen and top went from 0 to 390, the view scrolls to row 490,
    // which is record 880 again.
    verticalScrollBar()->setValue(std::max(0, visibleTop - model_->top()));
  }
  syncing_ = false;
  return moved;
}

void TDBGrid::showTopRecord(int record) {
  windowAround(record);
  verticalScrollBar()->setValue(std::max(0, record - model_->top()));
}

// Sets the record bar from the query's count and the view's position. With 5000 records and 20 a
// page the range is 0 to 4980, so the last value shows the last full page. syncingBar_ keeps these
// settings from coming back through onBarMoved().
void TDBGrid::syncBar() {
  if (syncingBar_ || !bar_) return;  // the view lays itself out before the bar exists
  engine::TQuery* q = query();
  const int count = q && q->Active() && !q->ControlsDisabled() ? q->RecordCount() : 0;
  const int page = pageRows();
  syncingBar_ = true;
  bar_->setRange(0, std::max(0, count - page));
  bar_->setPageStep(page);
  bar_->setSingleStep(1);
  bar_->setValue(model_->top() + verticalScrollBar()->value());
  syncingBar_ = false;
  const bool show = count > page;
  // isHidden() tells the bar's own setting, while isVisible() would be false as long as the grid
  // itself is not shown. Only a change lays the view out again.
  if (show != !bar_->isHidden()) {
    bar_->setVisible(show);
    updateGeometries();
  }
}

void TDBGrid::onBarMoved(int value) {
  if (syncingBar_) return;
  // Scrolling the view calls syncBar() through its own bar. The flag stops that from resetting the
  // bar under the user's hand.
  syncingBar_ = true;
  showTopRecord(value);
  syncingBar_ = false;
}

void TDBGrid::updateGeometries() {
  QTableView::updateGeometries();
  if (!inGeometries_) {
    // A resize changes how many records make a page.
    inGeometries_ = true;
    syncBar();
    inGeometries_ = false;
  }
  // Room for the record bar right of the cells; the view sets the other margins itself.
  const QMargins m = viewportMargins();
  const int w = bar_ && !bar_->isHidden() ? bar_->sizeHint().width() : 0;
  if (m.right() != w) setViewportMargins(m.left(), m.top(), w, m.bottom());
  if (bar_ && w > 0) {
    const QRect r = contentsRect();
    const int hb = horizontalScrollBar()->isVisible() ? horizontalScrollBar()->height() : 0;
    bar_->setGeometry(r.right() - w + 1, r.top(), w, r.height() - hb);
  }
}

void TDBGrid::wheelEvent(QWheelEvent* e) {
  // One notch is 120 units: a delta of 240 gives 2 notches and moves 6 records up. Smaller deltas
  // divide to 0 and are left to the view.
  const int notches = e->angleDelta().y() / 120;
  if (notches == 0 || bar_->isHidden()) {
    QTableView::wheelEvent(e);
    return;
  }
  bar_->setValue(bar_->value() - notches * 3);
  e->accept();
}

void TDBGrid::onDataSetChanged() {
  model_->reload();
  sizeColumns();
  showCurrentRecord();
  syncBar();
}

void TDBGrid::onLayoutChanged() {
  // Remembered as a field, since the reload resets the current cell and column numbers shift when
  // a field is shown or hidden. If the field is now hidden, the column picked by
  // showCurrentRecord() stays.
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
  // The row count a reload would give for an active query, capped at the window size.
  const int expected =
      q && q->Active() ? std::min(q->RecordCount(), int(TQueryModel::WindowRows)) : 0;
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
  syncBar();
}

// Brings the current cell to the query's record, keeping the column where it still exists. It does
// nothing while controls are disabled or there is no valid record. syncing_ marks the move as
// coming from the query.
void TDBGrid::showCurrentRecord() {
  engine::TQuery* q = query();
  if (!q || !q->Active() || q->ControlsDisabled() || model_->rowCount() == 0) return;
  const int record = q->RecNo();
  if (record < 0 || record >= q->RecordCount()) return;
  windowAround(record);
  const int row = model_->rowOfRecord(record);
  if (row < 0 || model_->columnCount() == 0) return;
  int col = std::max(0, currentIndex().column());
  if (col >= model_->columnCount()) col = 0;
  const QModelIndex idx = model_->index(row, col);
  if (currentIndex() != idx) {
    syncing_ = true;
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
    syncing_ = false;
  }
  scrollTo(idx);
}

// Widths come from field types and titles, so no record is read. A text field of size 100 is
// capped at 40 characters; at 7 pixels each that gives 288, unless the title needs more.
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
  // The view also offers triggers that are not enabled, and those must not put the record into
  // edit. AllEditTriggers is what a call to edit(index) from code passes.
  if (trigger == QAbstractItemView::AllEditTriggers || (editTriggers() & trigger)) {
    // The record goes into edit as the editor opens, so the editor shows the buffer.
    bool ok = true;
    if (q->State() == TDataSetState::dsBrowse) {
      ok = Application::guard([&] {
        const int record = model_->recordOfRow(index.row());
        if (q->RecNo() != record) q->setRecNo(record);
        q->Edit();
      });
    }
    // Without a record in edit no editor opens, as its text would have no buffer to go to.
    if (!ok) return false;
  }
  return QTableView::edit(index, trigger, event);
}

// An editor left with its changes reverted, as by Esc, cancels the edit or insert of the whole
// record, not just of this cell.
void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  QTableView::closeEditor(editor, hint);
  engine::TQuery* q = query();
  if (hint == QAbstractItemDelegate::RevertModelCache && q && q->Active() &&
      q->State() != TDataSetState::dsBrowse)
    Application::guard([&] { q->Cancel(); });
}

// Turns a move to another row into a move of the query. Moves made by the grid itself and moves
// within a row stop early.
void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);  // commits an open editor first
  if (syncing_) return;
  engine::TQuery* q = query();
  if (!q || !q->Active() || q->ControlsDisabled() || !current.isValid()) return;
  if (previous.isValid() && current.row() == previous.row()) return;
  // Taken as a record number before Post(), whose signals may shift the window and give the row
  // another meaning.
  const int record = model_->recordOfRow(current.row());
  if (record == q->RecNo()) return;
  const TDataSetState st = q->State();
  if (st == TDataSetState::dsEdit || st == TDataSetState::dsInsert) {
    // Leaving the edited row posts it; when the engine refuses, the row stays in edit.
    if (!Application::guard([&] { q->Post(); })) {
      showCurrentRecord();
      return;
    }
  }
  // The count is read after the post, which may have changed it. The final call puts the cell back
  // on the query's record if the move failed.
  if (record < q->RecordCount()) Application::guard([&] { q->setRecNo(record); });
  showCurrentRecord();
}

void TDBGrid::keyPressEvent(QKeyEvent* e) {
  engine::TQuery* q = query();
  const bool live = q && q->Active() && !q->ControlsDisabled();
  // Keys on the numeric pad carry an extra modifier, which is removed so they match the same
  // shortcuts.
  const auto mods = e->modifiers() & ~Qt::KeypadModifier;
  if (e->key() == Qt::Key_Delete && mods == Qt::ControlModifier) {
    // Not offered while a cell editor is open. The key is accepted even when nothing is deleted,
    // so the view does not act on it.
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
  // Moves by record go through the query, so they reach past the model's window.
  if (live && !q->IsEmpty()) {
    int by = 0;
    bool first = false, last = false;
    switch (e->key()) {
      case Qt::Key_Up: by = -1; break;
      case Qt::Key_Down: by = 1; break;
      case Qt::Key_PageUp: by = -pageRows(); break;
      case Qt::Key_PageDown: by = pageRows(); break;
      // Home and End without Ctrl leave everything unset and fall through to the view, which
      // handles them within the row.
      case Qt::Key_Home: first = mods == Qt::ControlModifier; break;
      case Qt::Key_End: last = mods == Qt::ControlModifier; break;
      default: break;
    }
    if (by != 0 || first || last) {
      closeOpenEditor();  // its text reaches the record before the record is posted
      Application::guard([&] {
        if (first) q->First();
        else if (last) q->Last();
        else q->MoveBy(by);
      });
      showCurrentRecord();
      e->accept();
      return;
    }
  }
  QTableView::keyPressEvent(e);
}

}  // namespace platform
