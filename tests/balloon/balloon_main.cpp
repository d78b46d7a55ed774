// The program's start-up order: platform application (hints on), then the balloon unit.
#include <gtest/gtest.h>

#include <QApplication>

#include "balloon/Balloon.h"
#include "platform/Application.h"
#include "platform/Screen.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // CTest lists the cases without the test environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  platform::Application app;
  platform::Screen screen;
  balloon::InitializeBalloonUnit();
  const int rc = RUN_ALL_TESTS();
  balloon::FinalizeBalloonUnit();
  return rc;
}
