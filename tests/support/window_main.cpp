// One application object for the table-window and command tests, as the program has it.
#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/Screen.h"

int main(int argc, char** argv) {
  // Test discovery runs this binary without the test environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::GuardedApplication app(argc, argv);
  platform::Application application;
  application.setTitle(QStringLiteral("Tabrix"));
  platform::Screen screen;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
