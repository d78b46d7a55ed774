// One application object for all table-window tests, as the program has it.
#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/Screen.h"

int main(int argc, char** argv) {
  platform::GuardedApplication app(argc, argv);
  platform::Application application;
  application.setTitle(QStringLiteral("Tabrix"));
  platform::Screen screen;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
