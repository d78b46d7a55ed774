// The platform as the program starts it: guarded application, Italian texts, screen, hints on.
#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/Screen.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery) runs without the test environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::GuardedApplication app(argc, argv);
  platform::installItalianTranslations();
  platform::Screen screen;
  platform::Application application;
  application.setTitle(QStringLiteral("Tabrix"));
  return RUN_ALL_TESTS();
}
