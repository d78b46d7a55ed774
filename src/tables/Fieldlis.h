#pragma once
// The field picker: two lists side by side, names moved one at a time from the offered list
// (left) to the chosen list (right) and back; "Applica" copies the chosen list into
// ChosenFields. The dialog knows nothing of tables: its caller fills the left list.
#include <QDialog>
#include <QStringList>

class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;

namespace tables {

// Program-wide, ordered, duplicates allowed. Exists only during one operation that shows the
// picker: that operation creates it empty and destroys it; the picker empties and fills it.
extern QStringList* ChosenFields;

class TFieldListForm : public QDialog {
  Q_OBJECT
 public:
  explicit TFieldListForm(QWidget* owner);
  ~TFieldListForm() override;

  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QListWidget* FieldListBox = nullptr;
  QListWidget* PrintListBox = nullptr;
  QToolButton* SnDsBtn = nullptr;
  QToolButton* DsSnBtn = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QFrame* Bevel1 = nullptr;

  void FormActivate();
  void SnDsBtnClick();
  void DsSnBtnClick();
  void FieldListBoxDblClick();
  void PrintListBoxDblClick();
  void BitBtn1Click();

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void move(QListWidget* from, QListWidget* to);
};

}  // namespace tables
