#pragma once
// The engine's messages in the user's language: the catalogue of dbengine (codes with English
// texts) translated through Qt's translation files (translations/engine_*.ts, built into the
// program). The program speaks Italian; tabrix-sql follows the user's locale.
#include <QLocale>
#include <QString>
#include <string>
#include <vector>

#include "dbengine/Error.h"

namespace engine {

enum class MessageLanguage { English, Italian };

// Italian unless set. GUI thread (or the one thread of a tool) only.
void setMessageLanguage(MessageLanguage language);
MessageLanguage messageLanguage();
// Italian for a locale whose first user-interface language is Italian, English otherwise.
MessageLanguage messageLanguageFor(const QLocale& locale);

// The text of an engine error in the chosen language; an error of free text as it is.
QString engineMessage(const dbe::DbError& e);
QString engineMessage(dbe::Msg code, const std::vector<std::string>& args);
QString engineMessage(dbe::Msg code, const QStringList& args);
// A reason made by dbe::nested() (Capabilities::reason) in the chosen language; plain text as it is.
QString engineText(const std::string& reason);

// The Italian text of a code as the translation file has it; empty when it has none.
QString italianCatalogueText(dbe::Msg code);

}  // namespace engine
