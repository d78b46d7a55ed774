#pragma once
// The table window: one opened table, its grid and navigator, search panel and commands.
//
// TArcForm is the MDI child window itself (a QMdiSubWindow). Constructed with the main window as
// owner, it finds the owner's QMdiArea, adds itself to it and shows itself, so the caller only
// does `new tables::TArcForm(mainForm)`; a later QMdiArea::addSubWindow(form) is harmless (Qt
// warns that it is already added). Caption, icon, geometry, normal/maximized state and close()
// are the window's own. Closing always runs FormClose (closes Query1) and deletes the window.
//
// Handlers of the search, filter, printing and bulk-delete commands live in ArcCommands.cpp.
#include <QGroupBox>
#include <QMdiSubWindow>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

#include "engine/Query.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace platform {
class TDBGrid;
class TDBNavigator;
class TDataSource;
}  // namespace platform

namespace tables {

// A panel with the platform's two bevels and a border between them.
class TPanel : public QWidget {
  Q_OBJECT
 public:
  enum TBevelCut { bvNone, bvLowered, bvRaised };
  explicit TPanel(QWidget* parent = nullptr);
  TBevelCut BevelOuter = bvRaised;
  TBevelCut BevelInner = bvNone;
  int BevelWidth = 1;
  int BorderWidth = 0;
  // Inside of both bevels and the border: where an aligned child goes.
  QRect clientRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A lowered frame drawn around other controls; it takes no input.
class TBevel : public QWidget {
  Q_OBJECT
 public:
  explicit TBevel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A captioned group of radio buttons with one chosen item (ItemIndex, -1 for none).
class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  explicit TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);
  int ItemIndex() const;
  void setItemIndex(int i);
  int count() const { return int(buttons_.size()); }
  QRadioButton* button(int i) const { return buttons_.at(size_t(i)); }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  std::vector<QRadioButton*> buttons_;
};

class TArcForm : public QMdiSubWindow {
  Q_OBJECT
 public:
  explicit TArcForm(QWidget* owner);
  ~TArcForm() override;

  // Non-visual.
  engine::TQuery* Query1 = nullptr;
  platform::TDataSource* DataSource1 = nullptr;
  QString SqlText;
  QString TableName;

  // The client area (the window's widget) holding the panels.
  QWidget* Client = nullptr;

  // Top bar.
  TPanel* Panel1 = nullptr;
  platform::TDBNavigator* DBNavigator = nullptr;
  QPushButton* InfoBtn = nullptr;
  QPushButton* StampaBtn = nullptr;
  QPushButton* BtnZap = nullptr;

  // Search panel.
  TPanel* Panel2 = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* KeyComboBox = nullptr;
  QLabel* Label4 = nullptr;
  QComboBox* OrdComboBox = nullptr;
  TBevel* Bevel1 = nullptr;
  QPushButton* Button1 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit1 = nullptr;
  TRadioGroup* SearchKind = nullptr;

  // Grid area.
  TPanel* Panel4 = nullptr;
  platform::TDBGrid* DBGrid1 = nullptr;

  // Bottom bar.
  TPanel* Panel3 = nullptr;
  TBevel* Bevel3 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* FoundedRecsLabel = nullptr;
  QPushButton* MaskBtn = nullptr;
  QPushButton* FiltroOffBtn = nullptr;
  QPushButton* ChiudiBtn = nullptr;

  // Called once by the main window after DatabaseName, TableName and the caption are set.
  // An engine error from the open propagates; the window then stays empty.
  void InitTable();

  // Handlers (names as designed).
  void InfoBtnClick();
  void Button1Click();
  // Runs RunSearch on Enter (either Return or keypad Enter), whatever the shift keys.
  void Edit1KeyDown(int& Key, Qt::KeyboardModifiers Shift);
  void FormClose();

  // In ArcCommands.cpp.
  void RunSearch();
  void StampaBtnClick();
  void BtnZapClick();
  void MaskBtnClick();
  void FiltroOffBtnClick();
  static QString ConvertDateKey(const QString& key);

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void createControls();
};

}  // namespace tables
