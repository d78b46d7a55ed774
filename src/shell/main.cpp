// The program's entry: platform, balloon hints, title, the main window, the message loop.
#include <QIcon>

#include "balloon/Balloon.h"
#include "dbengine/Table.h"
#include "engine/Settings.h"
#include "platform/Application.h"
#include "platform/Screen.h"
#include "shell/Unita.h"

namespace {

QtMessageHandler defaultHandler = nullptr;

// Qt notes a missing runtime directory on every start; the guard has its own fallback, and a
// second start must print nothing.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
  if (defaultHandler) defaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  defaultHandler = qInstallMessageHandler(messageHandler);
  platform::GuardedApplication app(argc, argv);
  platform::installItalianTranslations();
  if (const QString bad = engine::loadEngineSettings(); !bad.isEmpty()) qWarning("%s", qPrintable(bad));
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
  dbe::trimKeptTables(true);  // their kept journals go with them
  balloon::FinalizeBalloonUnit();
  return 0;
}
