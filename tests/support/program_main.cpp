// The program's start-up, minus the main window: each test builds its own (shell and
// acceptance tests).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "balloon/Balloon.h"
#include "platform/Application.h"
#include "platform/Screen.h"
#include "shell/Justone.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery) runs without the test environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::GuardedApplication app(argc, argv);
  platform::installItalianTranslations();
  platform::Screen screen;
  platform::Application application;
  balloon::InitializeBalloonUnit();
  application.setTitle(QStringLiteral("Tabrix"));
  // Our own instance directory, so no test ever meets a running program or another test.
  QTemporaryDir instances;
  shell::TJustOne::setInstanceDirectory(instances.path());
  const int rc = RUN_ALL_TESTS();
  balloon::FinalizeBalloonUnit();
  return rc;
}
