/*
 * Finds the user's INI file and hands its code page for unmarked tables to the engine.
 */
#include "engine/Settings.h"

#include <QSettings>

#include "dbengine/EngineSettings.h"

namespace engine {

QString settingsFilePath() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tabrix"),
                   QStringLiteral("tabrix"))
      .fileName();
}

QString loadEngineSettings(const QString& file) {
  QSettings s(file, QSettings::IniFormat);
  const QString key = QStringLiteral("Tables/CodePage");
  if (!s.contains(key)) return {};
  bool ok = false;
  const int page = s.value(key).toString().trimmed().toInt(&ok);
  // Text that is not a number leaves ok false and never reaches the engine; a page the engine
  // refuses gives the same message.
  if (ok && dbe::setUnmarkedCodePage(page)) return {};
  return QStringLiteral("%1: [Tables] CodePage=%2 is not a code page this program knows; 1252 is used")
      .arg(file, s.value(key).toString());
}

}  // namespace engine
