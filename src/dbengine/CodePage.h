#pragma once
// Code pages: the single-byte ones, and UTF-8 (65001), where a character takes one to four
// bytes. Every table decodes its text through the code page its header names and encodes text
// going in through the same one; a character the page cannot hold is refused.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace dbe {

class CodePage {
 public:
  // number: the Windows/DOS code page number (437, 850, 1252, ...).
  int number() const { return number_; }
  const char* name() const { return name_; }

  // Appends the UTF-8 form of `bytes` to `out`. Bytes the page leaves undefined map to U+FFFD.
  void decode(std::string_view bytes, std::string& out) const;
  std::string decode(std::string_view bytes) const {
    std::string s;
    decode(bytes, s);
    return s;
  }
  // Appends the page's bytes for UTF-8 `text` to `out`. Returns false (and leaves `out` with an
  // unspecified tail) when a character has no byte in this page or `text` is not valid UTF-8;
  // `badChar` then receives the offending code point (or 0xFFFFFFFF for invalid UTF-8).
  bool encode(std::string_view text, std::string& out, uint32_t* badChar = nullptr) const;

  // Unicode code point of byte b (0xFFFD where undefined; in UTF-8, for every byte above 0x7F).
  uint32_t toUnicode(uint8_t b) const { return table_[b]; }

  // UTF-8: bytes are not characters; text compares as bytes all the same (UTF-8 byte order is
  // code point order), but patterns and lengths count characters.
  bool isUtf8() const { return utf8_; }

  CodePage(int number, const char* name, const std::array<uint16_t, 256>& table);
  struct Utf8Tag {};
  explicit CodePage(Utf8Tag);

 private:
  int number_;
  bool utf8_ = false;
  const char* name_;
  std::array<uint16_t, 256> table_;
  // Code points of the upper half sorted, with their bytes: encode is a binary search.
  std::array<std::pair<uint16_t, uint8_t>, 256> reverse_;
  int reverseCount_ = 0;
};

// The page with that number, or nullptr when the engine does not know it.
const CodePage* codePageByNumber(int number);
// Windows-1252: the default where a table names none.
const CodePage& defaultCodePage();

// Appends the UTF-8 form of code point cp.
void appendUtf8(std::string& out, uint32_t cp);
// Reads one code point at s[i], advancing i; returns 0xFFFFFFFF on malformed input.
uint32_t readUtf8(std::string_view s, size_t& i);

}  // namespace dbe
