#pragma once
// The user's settings file, shared by the program and tabrix-sql: an INI file in the user's
// configuration folder ($XDG_CONFIG_HOME/Tabrix/tabrix.ini, normally ~/.config/Tabrix/tabrix.ini).
//
//   [Tables]
//   CodePage=850     ; the code page of dBASE tables that name none (default 1252)
//   [Ports]
//   LPT1=...         ; see platform/TextPort.h
#include <QString>

namespace engine {

QString settingsFilePath();

// Hands the engine what the settings file says about tables. Returns what was wrong with it
// (empty when nothing): a bad value is reported and left at its default.
QString loadEngineSettings(const QString& file = settingsFilePath());

}  // namespace engine
