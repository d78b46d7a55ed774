/*
 * Turns the engine's message codes and arguments into display text. A code's text comes from the
 * Italian translation or, failing that, the English catalogue, and then its numbered places are
 * filled. Arguments that hold nested messages are translated first, by recursion. The language is
 * one unlocked global read at each call, so changing it affects later texts only.
 */
#include "engine/EngineMessages.h"

#include <QStringList>
#include <QTranslator>

namespace engine {

namespace {

MessageLanguage g_language = MessageLanguage::Italian;

const QTranslator* italian() {
  static QTranslator* t = [] {
    auto* tr = new QTranslator;
    // A failed load is not retried: the empty translator stays, finds no text, and textOf falls
    // back to English.
    if (!tr->load(QStringLiteral(":/i18n/engine_it.qm"))) qWarning("engine messages: no Italian catalogue");
    return tr;
  }();
  return t;
}

QString italianText(dbe::Msg code) {
  const auto& all = dbe::messageCatalogue();
  const size_t i = size_t(code);
  // Codes count from 1 while the catalogue counts from 0: code 1 reads all[0], and a code outside
  // the catalogue gives an empty text.
  if (i < 1 || i > all.size()) return {};
  const dbe::MessageEntry& m = all[i - 1];
  return italian()->translate("DbEngine", m.english, *m.comment ? m.comment : nullptr);
}

QString textOf(dbe::Msg code) {
  if (g_language == MessageLanguage::Italian) {
    const QString it = italianText(code);
    if (!it.isEmpty()) return it;
  }
  return QString::fromUtf8(dbe::messageEnglish(code));
}

// %1..%9 replaced once each, left to right: an argument's own "%2" stays as it is.
QString fill(const QString& text, const QStringList& args) {
  QString out;
  out.reserve(text.size() + 32);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('%') && i + 1 < text.size()) {
      const QChar n = text[i + 1];
      if (n >= QLatin1Char('1') && n <= QLatin1Char('9')) {
        const qsizetype k = n.unicode() - '1';
        if (k < args.size()) out += args[k];
        // The digit is skipped even when no argument matches: "%1 in %3" with the single argument
        // "a" gives "a in ". Only one digit is read, so "%10" is argument 1 followed by "0".
        ++i;
        continue;
      }
      if (n == QLatin1Char('%')) {
        out += QLatin1Char('%');
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace

void setMessageLanguage(MessageLanguage language) { g_language = language; }
MessageLanguage messageLanguage() { return g_language; }

MessageLanguage messageLanguageFor(const QLocale& locale) {
  const QStringList ui = locale.uiLanguages();
  const QString first = ui.isEmpty() ? locale.name() : ui.first();
  return first.startsWith(QLatin1String("it"), Qt::CaseInsensitive) ? MessageLanguage::Italian
                                                                     : MessageLanguage::English;
}

QString engineMessage(dbe::Msg code, const QStringList& args) {
  // Free text is its own first argument and bypasses fill, so a percent sign in it stays as
  // written.
  if (code == dbe::Msg::Text) return args.isEmpty() ? QString() : args.first();
  return fill(textOf(code), args);
}

QString engineMessage(dbe::Msg code, const std::vector<std::string>& args) {
  QStringList a;
  a.reserve(qsizetype(args.size()));
  for (const std::string& s : args) {
    dbe::Msg inner;
    std::vector<std::string> innerArgs;
    a << (dbe::unnest(s, inner, innerArgs) ? engineMessage(inner, innerArgs) : QString::fromUtf8(s));
  }
  return engineMessage(code, a);
}

QString engineMessage(const dbe::DbError& e) {
  if (e.code() == dbe::Msg::Text) return QString::fromUtf8(e.what());
  return engineMessage(e.code(), e.args());
}

QString italianCatalogueText(dbe::Msg code) { return italianText(code); }

QString engineText(const std::string& reason) {
  dbe::Msg code;
  std::vector<std::string> args;
  return dbe::unnest(reason, code, args) ? engineMessage(code, args) : QString::fromUtf8(reason);
}

}  // namespace engine
