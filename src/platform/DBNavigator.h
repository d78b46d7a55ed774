#pragma once
// The record navigator: ten buttons that move through, edit and refresh the dataset of a data
// source. Enablement follows the dataset:
//
//   button         enabled when
//   first, prior   open and not at the first record (BOF)
//   next, last     open and not past the last record (EOF)
//   insert         the result is editable
//   delete         the result is editable, not empty, and not in edit
//   edit           the result is editable, not empty, and not in edit
//   post, cancel   the result is editable and in edit or insert
//   refresh        open and not in edit
//
// Delete asks DeleteRecordQuestion through the confirmation box first. Errors of the dataset
// reach the application's error report.
#include <QList>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <array>

namespace engine {
class TQuery;
}

namespace platform {

class TDataSource;

class TDBNavigator : public QWidget {
  Q_OBJECT
 public:
  enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost,
                      nbCancel, nbRefresh };
  static constexpr int ButtonCount = 10;

  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;
  TDataSource* DataSource() const { return source_; }
  void setDataSource(TDataSource* ds);
  // Hints of the ten buttons, in button order (short|long as any hint).
  void setHints(const QStringList& hints);
  QToolButton* button(TNavigateBtn b) const { return buttons_[size_t(b)]; }
  // Does what a click on the button does (when it is enabled).
  void BtnClick(TNavigateBtn b);
  // Buttons' enablement from the dataset's state now.
  void updateButtons();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void bind();
  engine::TQuery* query() const;
  TDataSource* source_ = nullptr;
  std::array<QToolButton*, ButtonCount> buttons_{};
  QList<QMetaObject::Connection> links_;
};

}  // namespace platform
