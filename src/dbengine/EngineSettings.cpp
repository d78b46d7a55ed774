/*
 * Holds the process-wide settings in atomics and picks a table's code page from them: an override
 * wins, then the page the table's files name, then the unmarked default. The setters check a page
 * number before storing it.
 */
#include "dbengine/EngineSettings.h"

#include <atomic>

#include "dbengine/CodePage.h"
#include "dbengine/Error.h"

namespace dbe {

namespace {
constexpr int kUtf8Page = 65001;
std::atomic<int> unmarked{1252};
std::atomic<int> forced{0};
}  // namespace

bool isKnownCodePage(int number) { return number == kUtf8Page || codePageByNumber(number) != nullptr; }

bool setUnmarkedCodePage(int number) {
  if (!isKnownCodePage(number)) return false;
  unmarked = number;
  return true;
}

int unmarkedCodePage() { return unmarked; }

bool setCodePageOverride(int number) {
  if (number != 0 && !isKnownCodePage(number)) return false;
  forced = number;
  return true;
}

int codePageOverride() { return forced; }

int tableCodePage(int marked, std::string& refusal) {
  // Read once, so the tests and the result agree even if the override changes meanwhile.
  const int f = forced;
  if (f == 0) return marked != 0 ? marked : int(unmarked);
  // Marked 437 with override 850 returns 850 and sets refusal; an unmarked table gets 850 without
  // one.
  if (marked != 0 && marked != f)
    refusal = nested(Msg::WhyPageOverridden, {std::to_string(marked), std::to_string(f)});
  return f;
}

namespace {
std::atomic<int64_t> g_settleNs{2'500'000'000};
}

int64_t fileSettleTimeNs() { return g_settleNs.load(); }
void setFileSettleTimeNs(int64_t ns) { g_settleNs.store(ns); }

}  // namespace dbe
