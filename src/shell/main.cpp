// The program's entry: platform, balloon hints, title, the main window, the message loop.
#include <QIcon>

#include "balloon/Balloon.h"
#include "platform/Application.h"
#include "platform/Screen.h"
#include "shell/Unita.h"

int main(int argc, char** argv) {
  platform::GuardedApplication app(argc, argv);
  platform::installItalianTranslations();
  platform::Screen screen;
  platform::Application application;  // switches hints on
  balloon::InitializeBalloonUnit();
  application.setTitle(QStringLiteral("Tabrix"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/tabrix.xpm")));

  auto* MainForm = new shell::TMainForm;
  MainForm->showMaximized();
  app.exec();
  // The table windows and an open About box go with the main window, without their closing steps.
  delete MainForm;
  balloon::FinalizeBalloonUnit();
  return 0;
}
