/*
 * Converts text between its stored bytes and UTF-8. A single-byte page decodes by indexing table_
 * and encodes by binary search in reverse_, which its constructor derives from that same table;
 * the UTF-8 page uses neither and copies what readUtf8 accepts. Pages are built once, on demand,
 * and the lookup by number hands out pointers to those shared objects.
 */
#include "CodePage.h"

#include <algorithm>
#include <vector>

#include "CodePageTables.inc"

namespace dbe {

CodePage::CodePage(int number, const char* name, const std::array<uint16_t, 256>& table)
    : number_(number), name_(name), table_(table) {
  for (int b = 0; b < 256; ++b) {
    if (table_[b] == 0xFFFD) continue;
    if (b < 0x80 && table_[b] == b) continue;  // identity ASCII needs no lookup
    reverse_[reverseCount_++] = {table_[b], uint8_t(b)};
  }
  // Pairs order by code point, then byte, so where two bytes share a code point encode picks the
  // lower one.
  std::sort(reverse_.begin(), reverse_.begin() + reverseCount_);
}

CodePage::CodePage(Utf8Tag) : number_(65001), utf8_(true), name_("UTF-8") {
  for (int b = 0; b < 256; ++b) table_[b] = b < 0x80 ? uint16_t(b) : uint16_t(0xFFFD);
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

uint32_t readUtf8(std::string_view s, size_t& i) {
  auto c = uint8_t(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // n is the number of continuation bytes the lead byte calls for, -1 for a byte that cannot start
  // a character. A bad or cut-off sequence advances i by one byte only, so a caller that goes on
  // resumes at the very next byte.
  int n = c >= 0xF8 ? -1 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (n < 0 || i + size_t(n) >= s.size()) {
    ++i;
    return 0xFFFFFFFF;
  }
  // The mask keeps the lead byte's payload bits. For E2 82 AC, n is 2 and 0xE2 & 0x0F gives 2; the
  // next bytes make it 0x82, then 0x20AC.
  uint32_t cp = c & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    auto cc = uint8_t(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += n + 1;
  return cp;
}

void CodePage::decode(std::string_view bytes, std::string& out) const {
  out.reserve(out.size() + bytes.size());
  if (utf8_) {
    size_t i = 0;
    while (i < bytes.size()) {
      const size_t start = i;
      uint32_t c = readUtf8(bytes, i);
      if (c == 0xFFFFFFFF)
        appendUtf8(out, 0xFFFD);
      else
        out.append(bytes.substr(start, i - start));
    }
    return;
  }
  for (char ch : bytes) {
    auto b = uint8_t(ch);
    if (b < 0x80 && table_[b] == b)
      out.push_back(ch);
    else
      appendUtf8(out, table_[b]);
  }
}

bool CodePage::encode(std::string_view text, std::string& out, uint32_t* badChar) const {
  out.reserve(out.size() + text.size());
  if (utf8_) {
    // The whole text is checked before the append, so a refusal here adds nothing to out.
    size_t i = 0;
    while (i < text.size()) {
      if (readUtf8(text, i) == 0xFFFFFFFF) {
        if (badChar) *badChar = 0xFFFFFFFF;
        return false;
      }
    }
    out.append(text);
    return true;
  }
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = readUtf8(text, i);
    if (cp < 0x80 && table_[cp] == cp) {
      out.push_back(char(cp));
      continue;
    }
    // reverse_ has 16-bit keys: without the range test the cast would turn 0x1F600 into 0xF600.
    // Malformed input, 0xFFFFFFFF, fails the test too and is reported below.
    if (cp <= 0xFFFF && cp != 0xFFFD) {
      auto end = reverse_.begin() + reverseCount_;
      auto it = std::lower_bound(reverse_.begin(), end, std::pair<uint16_t, uint8_t>(uint16_t(cp), 0));
      if (it != end && it->first == cp) {
        out.push_back(char(it->second));
        continue;
      }
    }
    if (badChar) *badChar = cp;
    return false;
  }
  return true;
}

const CodePage* codePageByNumber(int number) {
  static const CodePage utf8{CodePage::Utf8Tag{}};
  if (number == 65001) return &utf8;
  static const auto* pages = [] {
    auto* v = new std::vector<CodePage>();
    // Room for every page up front, so no element moves while the vector fills.
    v->reserve(cptables::kPageCount);
    for (int k = 0; k < cptables::kPageCount; ++k)
      v->emplace_back(cptables::kPages[k].number, cptables::kPages[k].name, cptables::kPages[k].t);
    return v;
  }();
  for (const auto& p : *pages)
    if (p.number() == number) return &p;
  return nullptr;
}

const CodePage& defaultCodePage() { return *codePageByNumber(1252); }

}  // namespace dbe
