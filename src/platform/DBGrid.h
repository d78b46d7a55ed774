#pragma once
// The data-aware grid: a QTableView over a model of the open TQuery, bound through a data source.
//
// Contract:
// - GUI thread only. The grid follows the query's notifications; while the query's controls are
//   disabled it shows nothing new and reads nothing from the query.
// - Virtual: only rows that are painted are read (TQuery::cellText); a small cache keeps the
//   rows last shown so a repaint decodes nothing again. Row heights are fixed; no column is
//   sized from the data (widths come from the field definitions).
// - Windowed: the model holds at most WindowRows rows, records [top, top + rows) of the result,
//   so the view's cost does not grow with the result. The grid's own vertical scroll bar spans
//   every record; the window moves (re-centres) as the cursor or the scroll bar nears its edges.
//   For results of at most WindowRows records, model row == record number.
// - Columns are the visible fields, in field order.
// - The grid's current row is the query's current record. Leaving an edited row posts it;
//   Esc cancels the edit or insert; Insert inserts; Ctrl+Delete asks the confirmation and deletes.
//   All editing needs an editable result (TQuery::CanModify); a read-only result refuses it.
// - Errors raised by the query inside an event (a post the engine refuses, a value that does not
//   parse) reach the application's error report; the row stays in edit.
#include <QAbstractTableModel>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>
#include <unordered_map>
#include <vector>

#include "engine/Query.h"

namespace platform {

// The text asked before a record is deleted from the grid or the navigator.
extern const QString DeleteRecordQuestion;

// Binds one dataset to its grid and navigator.
class TDataSource : public QObject {
  Q_OBJECT
 public:
  explicit TDataSource(engine::TQuery* dataSet = nullptr, QObject* parent = nullptr);
  engine::TQuery* DataSet() const { return dataSet_; }
  void setDataSet(engine::TQuery* q);
 signals:
  void dataSetReplaced();

 private:
  QPointer<engine::TQuery> dataSet_;
};

class TQueryModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int WindowRows = 1000;
  explicit TQueryModel(QObject* parent = nullptr);
  void setDataSet(engine::TQuery* q);
  engine::TQuery* dataSet() const { return query_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  int fieldOfColumn(int column) const;  // -1 when out of range
  int columnOfField(int field) const;   // -1 when hidden or out of range

  // Rows decoded from the query since the last reset of the counter (for tests and benchmarks).
  long long rowsDecoded() const { return rowsDecoded_; }
  void resetRowsDecoded() { rowsDecoded_ = 0; }

  // Re-reads shape and contents from the query (after dataSetChanged and on resuming).
  void reload();
  // The record shown in model row 0, and the move of the window (false when it stays).
  int top() const { return top_; }
  bool setTop(int record);
  int recordOfRow(int row) const { return top_ + row; }
  int rowOfRecord(int record) const;  // -1 outside the window
  void invalidateRow(int row);
  // Re-marks the indicator column after the cursor or the state moved.
  void moveIndicator();

 private:
  bool usable() const;
  int indicatorRow() const;
  const std::vector<QString>& rowTexts(int row) const;
  QString cellOrMark(int row, int field) const;
  QPointer<engine::TQuery> query_;
  int rows_ = 0;
  int top_ = 0;
  int indicator_ = -1;
  std::vector<int> columns_;  // field index of each shown column
  mutable std::unordered_map<int, std::vector<QString>> cache_;
  mutable long long rowsDecoded_ = 0;
};

class TDBGrid : public QTableView {
  Q_OBJECT
 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;
  TDataSource* DataSource() const { return source_; }
  void setDataSource(TDataSource* ds);
  TQueryModel* queryModel() const { return model_; }
  QFont TitleFont() const;
  void setTitleFont(const QFont& f);
  // Hands the text of an open cell editor to the query and closes the editor.
  void closeOpenEditor();
  // The model index showing a record (the window moves to it), or invalid.
  QModelIndex indexOfRecord(int record, int column = 0);
  // The record of the current cell, -1 when none.
  int currentRecord() const;
  QScrollBar* recordScrollBar() const { return bar_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void updateGeometries() override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void bind();
  void onDataSetChanged();
  void onCurrentRecordChanged(int row);
  void onLayoutChanged();
  void onRecordChanged(int row);
  void onStateChanged();
  void sizeColumns();
  void showCurrentRecord();
  engine::TQuery* query() const;
  int pageRows() const;
  bool windowAround(int record);  // moves the window so the record sits well inside it
  void showTopRecord(int record);  // scrolls so the record is the first visible one
  void syncBar();
  void onBarMoved(int value);
  TDataSource* source_ = nullptr;
  TQueryModel* model_ = nullptr;
  QList<QMetaObject::Connection> links_;
  bool syncing_ = false;
  bool syncingBar_ = false;
  bool inGeometries_ = false;
  QScrollBar* bar_ = nullptr;
};

}  // namespace platform
