#pragma once
// The user's settings file, shared by the program and tabrix-sql: an INI file in the user's
// configuration folder ($XDG_CONFIG_HOME/Tabrix/tabrix.ini, normally ~/.config/Tabrix/tabrix.ini).
#include <QString>

namespace engine {

QString settingsFilePath();

}  // namespace engine
