#pragma once
// The information dialog about editing: a fixed text and an Ok button. Created for one use.
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace tables {

class TPanel;

class TInfoForm : public QDialog {
  Q_OBJECT
 public:
  explicit TInfoForm(QWidget* owner);
  QPlainTextEdit* InfoPanel = nullptr;
  TPanel* Panel1 = nullptr;
  QPushButton* BitBtn1 = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
};

}  // namespace tables
