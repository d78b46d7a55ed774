/*
 * Holds the rules that depend on type letter and flavour, the code-page lookups, and the
 * conversion of numeric field text in both directions. The functions keep no state, and the header
 * reader calls them while it works out a layout. Unknown input is reported through the return
 * value (nullopt, false, 0, Unknown or Bad), so the caller decides whether it is an error.
 */
#include "DbfFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace dbe::dbf {

// Many version bytes fold into one flavour, since the bits that tell of a memo file do not change
// the layout: 0x03 and 0x83 are both Db3. A new value belongs here only if its header and field
// encodings match the flavour returned.
std::optional<Flavour> flavourOf(uint8_t v) {
  switch (v) {
    case 0x02:  // FoxBASE; python-dbf writes it for memo-less FoxPro tables
    case 0xF5:
    case 0xFB:
      return Flavour::Fox2;
    case 0x03:
    case 0x07:
    case 0x83:
    case 0x87:
      return Flavour::Db3;
    case 0x43:
    case 0x63:
    case 0x8B:
    case 0xCB:
    case 0xEB:
      return Flavour::Db4;
    case 0x04:
    case 0x8C:
      return Flavour::Db7;
    case 0x30:
    case 0x31:
    case 0x32:
      return Flavour::Vfp;
    default:
      return std::nullopt;
  }
}

bool typeKnown(char t, Flavour f) {
  switch (t) {
    case 'C':
    case 'N':
    case 'F':
    case 'L':
    case 'D':
    case 'M':
    case 'G':
    case 'B':
      return true;
    case 'P':
    case 'T':
    case 'Y':
    case 'I':
    case 'O':
    case '@':
      return true;
    case 'V':
    case 'Q':
    case 'W':
    // The null-flags field, which buildColumns hides and reads its bits against.
    case '0':
      return f == Flavour::Vfp;
    case '+':
      return f == Flavour::Db7;
    default:
      return false;
  }
}

bool isMemoType(char t, Flavour f) {
  switch (t) {
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      return true;
    // In Visual FoxPro B is an eight-byte double kept in the record; elsewhere it points into the
    // memo file. fixedLength, logicalType and editableType make the same split and must stay in
    // step.
    case 'B':
      return f != Flavour::Vfp;
    default:
      return false;
  }
}

uint32_t fixedLength(char t, Flavour f) {
  switch (t) {
    case 'D':
      return 8;
    case 'L':
      return 1;
    case 'I':
    case '+':
      return 4;
    case 'Y':
    case 'T':
    case '@':
    case 'O':
      return 8;
    case 'B':
      return f == Flavour::Vfp ? 8 : 10;
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      // Ten is the length of a pointer written as digits. buildColumns accepts 4 for memo types as
      // well, so this is not the only valid length.
      return 10;  // or 4 (VFP pointers)
    default:
      return 0;
  }
}

FieldType logicalType(char t, Flavour f, bool binary, bool autoInc) {
  switch (t) {
    case 'C':
      return binary ? FieldType::Bytes : FieldType::String;
    case 'V':
      return binary ? FieldType::VarBytes : FieldType::String;
    case 'Q':
      return FieldType::VarBytes;
    case 'N':
    case 'F':
    case 'O':
      return FieldType::Float;
    case 'B':
      return f == Flavour::Vfp ? FieldType::Float : FieldType::Blob;
    case 'L':
      return FieldType::Boolean;
    case 'D':
      return FieldType::Date;
    case 'M':
      return binary ? FieldType::Blob : FieldType::Memo;
    case 'G':
      return FieldType::Graphic;
    case 'P':
    case 'W':
      return FieldType::Blob;
    case 'Y':
      return FieldType::Currency;
    case 'T':
    case '@':
      return FieldType::DateTime;
    case 'I':
      return autoInc ? FieldType::AutoInc : FieldType::Integer;
    case '+':
      return FieldType::AutoInc;
    default:
      return FieldType::Unknown;
  }
}

bool editableType(char t, Flavour f, bool binary) {
  switch (t) {
    case 'C':
    case 'V':
    case 'M':
      return !binary;
    case 'N':
    case 'F':
    case 'L':
    case 'D':
    case 'I':
    case 'Y':
    case 'T':
      return true;
    case 'B':
      return f == Flavour::Vfp;
    case 'O':
      return true;
    case '@':
      return f == Flavour::Db7;
    default:
      return false;
  }
}

// Several marks share a page, so the page number cannot be turned back into the mark the file had.
int codePageForLdid(uint8_t id) {
  switch (id) {
    case 0x01:
    case 0x09:
    case 0x0B:
    case 0x0D:
    case 0x0F:
    case 0x11:
    case 0x15:
    case 0x18:
    case 0x19:
    case 0x1B:
      return 437;
    case 0x02:
    case 0x0A:
    case 0x0E:
    case 0x10:
    case 0x12:
    case 0x14:
    case 0x16:
    case 0x1A:
    case 0x1D:
    case 0x25:
    case 0x37:
      return 850;
    case 0x03:
    case 0x57:
    case 0x58:
    case 0x59:
      return 1252;
    case 0x04:
      return 10000;
    case 0x08:
    case 0x17:
    case 0x66:
      return 865;
    case 0x13:
    case 0x7B:
      return 932;
    case 0x1C:
    case 0x6C:
      return 863;
    case 0x1F:
    case 0x22:
    case 0x23:
    case 0x40:
    case 0x64:
    case 0x87:
      return 852;
    case 0x24:
      return 860;
    case 0x26:
    case 0x65:
      return 866;
    case 0x4D:
    case 0x7A:
      return 936;
    case 0x4E:
    case 0x79:
      return 949;
    case 0x4F:
    case 0x78:
      return 950;
    case 0x50:
    case 0x7C:
      return 874;
    case 0x67:
      return 861;
    case 0x68:
      return 895;
    case 0x69:
      return 620;
    case 0x6A:
    case 0x86:
      return 737;
    case 0x6B:
    case 0x88:
      return 857;
    case 0x7D:
      return 1255;
    case 0x7E:
      return 1256;
    case 0x96:
      return 10007;
    case 0x97:
      return 10029;
    case 0x98:
      return 10006;
    case 0xC8:
      return 1250;
    case 0xC9:
      return 1251;
    case 0xCA:
      return 1254;
    case 0xCB:
      return 1253;
    case 0xCC:
      return 1257;
    case 0xF0:
      return kUtf8;
    default:
      return 0;
  }
}

// The cast to uint8_t matters: toupper is undefined for negative values, which bytes above 0x7F
// become where char is signed.
static std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

int codePageForDriverName(const std::string& name) {
  std::string u = upper(name);
  // Tested before the digit rule, because names starting with DBWIN carry no page number in the
  // place that rule reads.
  if (u.rfind("DBWIN", 0) == 0) return 1252;
  if (u == "DBHEBREW") return 862;
  if (u.size() >= 5 && u[0] == 'D' && u[1] == 'B' && std::isdigit(uint8_t(u[2])) &&
      std::isdigit(uint8_t(u[3])) && std::isdigit(uint8_t(u[4]))) {
    // Exactly three digits were checked above, so stoi can neither throw nor overflow: "DB850US0"
    // gives 850.
    int n = std::stoi(u.substr(2, 3));
    if (n == 867) return 895;  // Kamenický under its other number
    return n;
  }
  return 0;
}

int codePageForCpgText(const std::string& text) {
  std::string u = upper(text);
  while (!u.empty() &&
         (u.back() == ' ' || u.back() == '\r' || u.back() == '\n' || u.back() == '\t'))
    u.pop_back();
  size_t b = u.find_first_not_of(" \t\r\n");
  u = b == std::string::npos ? std::string() : u.substr(b);
  if (u == "UTF-8" || u == "UTF8") return kUtf8;
  // Must come before the digit scan, or a bare "88591" would be taken for code page 88591.
  if (u.find("8859") != std::string::npos) return 0;
  size_t d = u.find_first_of("0123456789");
  if (d == std::string::npos) return 0;
  std::string prefix = u.substr(0, d);
  if (!(prefix.empty() || prefix == "ANSI " || prefix == "OEM " || prefix == "CP" ||
        prefix == "WINDOWS-" || prefix == "IBM"))
    return 0;
  // The digits must run to the end of the text. "cp1252" with a line break is trimmed and
  // upper-cased to "CP1252", the prefix "CP" is accepted and 1252 returned; "1252 Latin" gives 0.
  size_t e = u.find_first_not_of("0123456789", d);
  if (e != std::string::npos) return 0;
  int n = std::atoi(u.c_str() + d);
  return n;
}

NumParse parseNumber(const uint8_t* p, uint32_t len, uint32_t decimals) {
  NumParse r;
  std::string s;
  s.reserve(len);
  // NULs are dropped wherever they stand, so padding with them reads like a shorter text. Blanks
  // are trimmed only at the ends; one between digits makes the value Bad.
  for (uint32_t k = 0; k < len; ++k)
    if (p[k] != 0) s.push_back(char(p[k]));
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return r;  // blank: Null
  size_t e = s.find_last_not_of(' ');
  s = s.substr(b, e - b + 1);
  // Asterisks mean the writer had no room for the number, so the value is lost and reads as Null,
  // not as Bad. After this the separators are settled: "1,234.50" becomes "1234.50" and "1234,5"
  // becomes "1234.5", while "1,234,567" becomes "1.234.567" and ends as Bad.
  if (s.find('*') != std::string::npos) return r;  // overflow marker
  if (s == "." || s == "-" || s == "+") return r;
  // A comma is the decimal point unless a point is there too (then it groups thousands).
  if (s.find('.') != std::string::npos)
    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  else
    for (char& c : s)
      if (c == ',') c = '.';
  // from_chars does not accept a leading plus.
  if (s[0] == '+') s.erase(0, 1);
  bool intText = !s.empty();
  for (size_t k = 0; k < s.size(); ++k)
    if (!(std::isdigit(uint8_t(s[k])) || (k == 0 && s[k] == '-'))) intText = false;
  // Only a field without decimals yields Int; "12" in a field with two decimals is the Double 12.
  if (intText && s != "-" && decimals == 0) {
    int64_t v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    // Whole numbers too big for int64 fail here and fall through to the double parse, which keeps
    // their size but not every digit.
    if (res.ec == std::errc() && res.ptr == s.data() + s.size()) {
      r.kind = NumParse::Int;
      r.i = v;
      return r;
    }
  }
  double d = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole text must be used up, so "12x" is Bad. from_chars also reads "inf" and "nan", which
  // isfinite turns away.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(d)) {
    r.kind = NumParse::Bad;
    return r;
  }
  r.kind = NumParse::Double;
  r.d = d;
  return r;
}

bool formatNumber(double d, int64_t i, bool isInt, uint32_t len, uint32_t decimals,
                  std::string& out) {
  std::string s;
  if (isInt) {
    s = std::to_string(i);
    if (decimals > 0) s += "." + std::string(decimals, '0');
  } else {
    // The limit keeps the text within the buffer: at most 301 digits before the point, plus sign,
    // point, decimals and closing NUL.
    if (!std::isfinite(d) || std::fabs(d) > 1e300) return false;
    std::vector<char> buf(400 + decimals);
    std::snprintf(buf.data(), buf.size(), "%.*f", int(decimals), d);
    s = buf.data();
    // A small negative can round to zero: -0.001 with two decimals prints "-0.00", and the sign is
    // removed. It would also take up a character the field may not have.
    if (s[0] == '-' && s.find_first_of("123456789") == std::string::npos) s.erase(0, 1);
  }
  // Checked before padding, since len - s.size() is unsigned and would wrap. On failure out is
  // left untouched; 12.5 with length 8 and two decimals gives three blanks and "12.50".
  if (s.size() > len) return false;
  out.assign(len - s.size(), ' ');
  out += s;
  return true;
}

// Bytes outside a to z pass unchanged whatever the locale, so UTF-8 sequences survive.
std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool containsWord(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  auto idChar = [](char c) { return std::isalnum(uint8_t(c)) || c == '_'; };
  size_t at = 0;
  while ((at = text.find(word, at)) != std::string_view::npos) {
    // A neighbour matters only when both it and the word's edge are identifier characters. "NAME"
    // is found in "UPPER(NAME)" but not in "LASTNAME", where T stands before it.
    bool before = at > 0 && idChar(text[at - 1]) && idChar(word.front());
    size_t end = at + word.size();
    bool after = end < text.size() && idChar(text[end]) && idChar(word.back());
    if (!before && !after) return true;
    // Moves on by one character, not by the word's length, so an overlapping occurrence is still
    // tried.
    ++at;
  }
  return false;
}

}  // namespace dbe::dbf
