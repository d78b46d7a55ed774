/*
 * Turns message codes and arguments into English text, and packs a whole message into a single
 * string so it can travel as an argument of another. nested() writes that form, unnest() reads it
 * back, and formatMessage() unpacks such arguments recursively while it fills in the placeholders.
 * Strings without the leading kNested byte pass through as plain text.
 */
#include "dbengine/Error.h"

namespace dbe {

const std::vector<MessageEntry>& messageCatalogue() {
// Each text macro expands to two initializers, filling both english and comment of a MessageEntry.
#define DBE_TEXT(context, text) text, ""
#define DBE_TEXT3(context, text, comment) text, comment
#define DBE_MESSAGE(code, text) {Msg::code, #code, text},
  static const std::vector<MessageEntry> all = {
#include "dbengine/MessageList.h"
  };
#undef DBE_MESSAGE
#undef DBE_TEXT3
#undef DBE_TEXT
  return all;
}

const char* messageEnglish(Msg code) {
  const auto& all = messageCatalogue();
  const size_t i = size_t(code);
  // Code 0 is Msg::Text and has no entry, so code 1 sits at index 0.
  return i >= 1 && i <= all.size() ? all[i - 1].english : "";
}

namespace {
constexpr char kNested = '\x1F';

// Reads at most 12 digits, which bounds n, and succeeds only if a ':' follows, which it consumes.
bool readNumber(std::string_view s, size_t& i, size_t& n) {
  const size_t start = i;
  n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 12) n = n * 10 + size_t(s[i++] - '0');
  return i > start && i < s.size() && s[i++] == ':';
}
}  // namespace

// kNested, the code, ':', then each argument as its length, ':' and its bytes.
std::string nested(Msg code, const std::vector<std::string>& args) {
  std::string out(1, kNested);
  out += std::to_string(unsigned(code)) + ':';
  // The length prefix lets an argument hold any bytes, even ':' or another nested message: "ab"
  // becomes "2:ab".
  for (const std::string& a : args) out += std::to_string(a.size()) + ':' + a;
  return out;
}

std::string nested(const DbError& e) {
  return e.code() == Msg::Text ? std::string(e.what()) : nested(e.code(), e.args());
}

bool unnest(std::string_view arg, Msg& code, std::vector<std::string>& args) {
  if (arg.empty() || arg[0] != kNested) return false;
  size_t i = 1, n = 0;
  if (!readNumber(arg, i, n) || n == 0 || n > messageCatalogue().size()) return false;
  std::vector<std::string> out;
  while (i < arg.size()) {
    size_t len = 0;
    // Comparing with the bytes left, rather than adding len to i, cannot overflow.
    if (!readNumber(arg, i, len) || len > arg.size() - i) return false;
    out.emplace_back(arg.substr(i, len));
    i += len;
  }
  // The outputs are set only once the whole string has parsed; on failure the caller's variables
  // are untouched.
  code = Msg(n);
  args = std::move(out);
  return true;
}

std::string englishText(std::string_view reason) {
  Msg code;
  std::vector<std::string> args;
  if (unnest(reason, code, args)) return formatMessage(messageEnglish(code), args);
  return std::string(reason);
}

DbError errorFrom(std::string_view reason) {
  Msg code;
  std::vector<std::string> args;
  if (unnest(reason, code, args)) return DbError(code, std::move(args));
  return DbError(std::string(reason));
}

std::string joinedReasons(const std::vector<std::string>& reasons) {
  if (reasons.empty()) return {};
  std::string out = reasons.back();
  // Folds from the back: a, b, c becomes a joined with (b joined with c). A single reason is
  // returned as it is.
  for (size_t k = reasons.size() - 1; k-- > 0;) out = nested(Msg::ReasonsJoined, {reasons[k], out});
  return out;
}

std::string formatMessage(std::string_view text, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(text.size() + 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 1 < text.size()) {
      const char n = text[i + 1];
      if (n >= '1' && n <= '9') {
        const size_t k = size_t(n - '1');
        // An argument's text goes straight to out and is not scanned again, so a "%1" inside plain
        // text stays literal.
        if (k < args.size()) {
          Msg inner;
          std::vector<std::string> innerArgs;
          if (unnest(args[k], inner, innerArgs))
            out += formatMessage(messageEnglish(inner), innerArgs);
          else
            out += args[k];
        }
        ++i;
        continue;
      }
      if (n == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace dbe
