#pragma once
// The main frame window: menu, speed bar, status line, and the MDI area in which every opened
// table lives as a table window. It keeps no state beyond its controls.
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QString>

class QAction;
class QFileDialog;
class QFrame;
class QLabel;
class QMdiArea;
class QMenu;
class QMenuBar;
class QToolButton;

namespace balloon {
class TBalloonHint;
}
namespace tables {
class TArcForm;
}

namespace shell {

class TJustOne;

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  // Builds the controls in their designed order; the single-instance guard may end the
  // process while this runs.
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  QMdiArea* MdiArea = nullptr;  // the frame's client area

  QFrame* Panel1 = nullptr;
  QToolButton* SpeedInfo = nullptr;
  QToolButton* SpeedExit = nullptr;
  QToolButton* SpeedClose = nullptr;
  QToolButton* SpeedOpen = nullptr;
  QFrame* Panel3 = nullptr;
  QLabel* StatusLine = nullptr;
  QFrame* Panel2 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;
  QMenuBar* MainMenu1 = nullptr;
  QMenu* Archivi = nullptr;
  QAction* Open1 = nullptr;
  QAction* Close1 = nullptr;
  QAction* Sep1 = nullptr;
  QAction* Exit1 = nullptr;
  QAction* Info = nullptr;
  TJustOne* JustOne1 = nullptr;
  balloon::TBalloonHint* BalloonHint1 = nullptr;

  // Handlers (names as designed).
  void FormCreate();
  void FormDestroy();
  void Open1Click();
  void SpeedOpenClick();
  void Close1Click();
  void SpeedCloseClick();
  void Exit1Click();
  void SpeedExitClick();
  void InfoClick();
  void SpeedInfoClick();
  void UpdateMenuItems();
  void UpdateStatusLine();
  void AboutClosed();

  void OpenTableFile();
  void CloseChild();
  void ShowAbout();

  // The open table windows (closed ones that are still being torn down do not count).
  QList<tables::TArcForm*> tableWindows() const;

  // A chosen path split the way the Open command does: the directory keeps its final "/";
  // a path without "/" has an empty directory part.
  static QString directoryPart(const QString& path);
  static QString fileNamePart(const QString& path);

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  QMetaObject::Connection activeFormChange_;
  QString lastChosen_;
};

}  // namespace shell
