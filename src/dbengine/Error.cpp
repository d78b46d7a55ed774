#include "dbengine/Error.h"

namespace dbe {

const std::vector<MessageEntry>& messageCatalogue() {
#define DBE_TEXT(context, text) text
#define DBE_MESSAGE(code, text) {Msg::code, #code, text},
  static const std::vector<MessageEntry> all = {
#include "dbengine/MessageList.h"
  };
#undef DBE_MESSAGE
#undef DBE_TEXT
  return all;
}

const char* messageEnglish(Msg code) {
  const auto& all = messageCatalogue();
  const size_t i = size_t(code);
  return i >= 1 && i <= all.size() ? all[i - 1].english : "";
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
        if (k < args.size()) out += args[k];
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
