#pragma once
// Command tests: every modal dialog and box the code under test shows, answered and recorded.
#include <gtest/gtest.h>

#include <QDialog>
#include <QMessageBox>
#include <deque>
#include <functional>
#include <vector>

#include "platform/Dialogs.h"
#include "search_support.h"

namespace cmdtest {

struct Shown {
  QString title, text;  // text: a message box's text, empty for other dialogs
  QString className;
};

// Installs a standing answerer that records every dialog and runs the next scripted answer, or
// closes an unscripted one (first button of a box, reject otherwise) so no test hangs.
class Dialogs {
 public:
  Dialogs() {
    platform::clearModalAnswers();
    platform::soundLog().clear();
    platform::setModalAnswerer([this](QDialog* d) { answer(d); });
  }
  ~Dialogs() { platform::clearModalAnswers(); }

  // The next dialog is answered by f.
  void then(std::function<void(QDialog*)> f) { script.push_back(std::move(f)); }
  // The next box is answered by clicking the button with this caption.
  void thenClick(const QString& caption) {
    then([caption](QDialog* d) { EXPECT_TRUE(platform::clickButton(d, caption)) << caption; });
  }

  std::vector<Shown> shown;
  std::deque<std::function<void(QDialog*)>> script;
  int unscripted = 0;

 private:
  void answer(QDialog* d) {
    auto* mb = qobject_cast<QMessageBox*>(d);
    shown.push_back({d->windowTitle(), mb ? mb->text() : QString(),
                     QString::fromLatin1(d->metaObject()->className())});
    if (!script.empty()) {
      auto f = std::move(script.front());
      script.pop_front();
      f(d);
      return;
    }
    ++unscripted;
    if (mb && !mb->buttons().isEmpty())
      mb->buttons().value(0)->click();
    else
      d->reject();
  }
};

}  // namespace cmdtest
