#include "engine/Settings.h"

#include <QSettings>

namespace engine {

QString settingsFilePath() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tabrix"),
                   QStringLiteral("tabrix"))
      .fileName();
}

}  // namespace engine
