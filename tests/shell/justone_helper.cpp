// A stand-in for the program around the single-instance guard: a main window that builds a menu,
// then the guard, then shows itself. The two-process tests start it twice.
//
//   justone_helper DIR NAME [--minimized] [--other-window] [--show-log FILE] [--crash-after-ready]
//
// Prints "ready" once its windows are up, "answered minimized=N" after each request it served and
// "activated" whenever its main window becomes active. Ends when its standard input closes.
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "shell/Justone.h"

namespace {

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class ShowLog : public QObject {
 public:
  explicit ShowLog(QString path) : path_(std::move(path)) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow()) {
      QFile f(path_);
      if (f.open(QIODevice::Append)) f.write(o->metaObject()->className() + QByteArray("\n"));
    }
    return false;
  }

 private:
  QString path_;
};

class MainWindow : public QMainWindow {
 public:
  MainWindow() {
    menuBar()->addMenu(QStringLiteral("&Archivi"));
    JustOne1 = new shell::TJustOne(this);
  }
  shell::TJustOne* JustOne1;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::WindowActivate) say("activated");
    return QMainWindow::event(e);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) return 2;
  shell::TJustOne::setInstanceDirectory(args.at(1));
  shell::TJustOne::setInstanceName(args.at(2));
  const int log = args.indexOf(QStringLiteral("--show-log"));
  ShowLog showLog(log > 0 && log + 1 < args.size() ? args.at(log + 1) : QString());
  if (log > 0) app.installEventFilter(&showLog);

  auto* w = new MainWindow;
  QObject::connect(w->JustOne1, &shell::TJustOne::requestAnswered, [w] {
    const bool minimized = w->windowState() & Qt::WindowMinimized;
    say(minimized ? "answered minimized=1" : "answered minimized=0");
  });
  w->showMaximized();
  if (!QTest::qWaitForWindowExposed(w)) return 3;
  QWidget* other = nullptr;
  if (args.contains(QStringLiteral("--other-window"))) {
    other = new QWidget(nullptr, Qt::Window);
    other->show();
    other->activateWindow();
    if (!QTest::qWaitForWindowActive(other)) return 4;
  }
  if (args.contains(QStringLiteral("--minimized"))) {
    w->setWindowState(w->windowState() | Qt::WindowMinimized);
    QTest::qWait(0);
  }
  say(w->JustOne1->isListening() ? "ready listening=1" : "ready listening=0");
  if (args.contains(QStringLiteral("--crash-after-ready"))) ::kill(::getpid(), SIGKILL);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[64];
    if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) app.quit();
  });
  const int rc = app.exec();
  delete other;
  delete w;
  return rc;
}
