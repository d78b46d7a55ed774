#pragma once
// The single-instance guard, a non-visual component of the main window.
#include <QObject>

class QWidget;

namespace shell {

class TJustOne : public QObject {
  Q_OBJECT
 public:
  // Runs the check at once, as the main window builds it: when another instance of this user's
  // program is running, asks it to come forward and ends this process with exit code 0.
  explicit TJustOne(QWidget* owner);
  ~TJustOne() override;
};

}  // namespace shell
