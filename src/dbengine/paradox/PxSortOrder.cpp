/*
 * Decides whether byte order can stand in for a table's sort order when a key is placed, and
 * refuses the key when it can't tell. The guard runs each new key against its neighbours through
 * the key comparison, which finds the first differing field and, for an alpha field, hands the two
 * values to the alpha check along with the table entry for the sort order. In the checks that
 * return text, an empty string means the order is known and anything else is the reason it isn't;
 * only the guard turns a reason into an exception.
 */
#include "PxSortOrder.h"

#include <cctype>
#include <cstdio>

#include "PxCodec.h"
#include "dbengine/Error.h"

namespace dbe::px {

const std::vector<SortOrder>& knownSortOrders() {
  // Names and code pages: the sort orders of the DOS and Windows products and the language
  // drivers their engine used as sort orders. Letter pairs: the languages' own alphabets.
  static const std::vector<std::string> czech = {"CH"};
  // Pairs are written in upper case because the alpha check upper-cases the key's bytes but not
  // these.
  static const std::vector<std::string> spanish = {"CH", "LL"};
  static const std::vector<std::string> hungarian = {"CS", "DZ", "GY", "LY", "NY", "SZ", "TY", "ZS"};
  static const std::vector<std::string> danish = {"AA"};
  static const std::vector<SortOrder> all = {
      {"ascii", 0, true, {}, ""},
      {"intl", 437, false, {}, ""},
      {"intl850", 850, false, {}, ""},
      {"nordan", 865, false, danish, ""},
      {"nordan40", 865, false, danish, ""},
      {"swedfin", 437, false, {}, "VW"},
      {"SPANISH", 437, false, spanish, ""},
      {"iceland", 861, false, {}, ""},
      {"turk", 857, false, {}, ""},
      {"cyrr", 866, false, {}, ""},
      {"czech", 852, false, czech, ""},
      {"polish", 852, false, {}, ""},
      {"slovene", 852, false, {}, ""},
      {"hun852dc", 852, false, hungarian, ""},
      {"cskamen", 867, false, czech, ""},
      {"grcp437", 737, false, {}, ""},
      {"hebrew", 862, false, {}, ""},
      {"thai", 874, false, {}, ""},
      {"ANSIINTL", 1252, false, {}, ""},
      {"ANSII850", 1252, false, {}, ""},
      {"ANSISPAN", 1252, false, spanish, ""},
      {"ANSISWFN", 1252, false, {}, "VW"},
      {"ANSINOR4", 1252, false, danish, ""},
      {"anthai", 874, false, {}, ""},
      {"ancyrr", 1251, false, {}, ""},
      {"anczech", 1250, false, czech, ""},
      {"anhundc", 1250, false, hungarian, ""},
      {"anpolish", 1250, false, {}, ""},
      {"ansislov", 1250, false, {}, ""},
      {"angreek1", 1253, false, {}, ""},
      {"ANTURK", 1254, false, {}, ""},
      {"ANHEBREW", 1255, false, {}, ""},
      {"DBWINUS0", 1252, false, {}, ""},
      {"DBWINWE0", 1252, false, {}, ""},
      {"BLROM800", 0, false, {}, ""},
      {"china", 936, false, {}, ""},
  };
  return all;
}

// The pointer leads into the static table, so it stays valid after the call and callers needn't
// copy the entry.
const SortOrder* findSortOrder(std::string_view id) {
  for (const SortOrder& s : knownSortOrders()) {
    if (s.id.size() != id.size()) continue;
    bool same = true;
    // The uint8_t casts keep bytes above 0x7F from reaching tolower as negative values, which is
    // undefined.
    for (size_t i = 0; i < id.size() && same; ++i)
      same = std::tolower(uint8_t(s.id[i])) == std::tolower(uint8_t(id[i]));
    if (same) return &s;
  }
  return nullptr;
}

namespace {

// Space, punctuation and bytes above 0x7F all fall in Other, which the alpha check refuses at the
// deciding position.
enum Class { End, Digit, Upper, Lower, Other };
Class classOf(uint8_t c) {
  if (c == 0) return End;
  if (c >= '0' && c <= '9') return Digit;
  if (c >= 'A' && c <= 'Z') return Upper;
  if (c >= 'a' && c <= 'z') return Lower;
  return Other;
}
// Reading past the end gives 0, so a short value and its NUL-padded form compare alike.
uint8_t at(std::string_view s, size_t i) { return i < s.size() ? uint8_t(s[i]) : 0; }
std::string shown(std::string_view s) {
  size_t n = s.find('\0');
  std::string out = "\"";
  for (char c : s.substr(0, n)) {
    if (uint8_t(c) >= 0x20 && uint8_t(c) < 0x7F) {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", uint8_t(c));
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

std::string alphaPairSafe(const SortOrder& order, std::string_view a, std::string_view b) {
  if (order.byteOrder) return {};
  size_t n = std::max(a.size(), b.size()), i = 0;
  while (i < n && at(a, i) == at(b, i) && at(a, i) != 0) ++i;
  // Values equal up to their end, by length or by NUL, have no deciding byte and so pass.
  if (i == n || (at(a, i) == 0 && at(b, i) == 0)) return {};
  uint8_t x = at(a, i), y = at(b, i);
  Class cx = classOf(x), cy = classOf(y);
  std::string why;
  if (cx == Other || cy == Other) {
    why = nested(Msg::PxWhyCharacter, {shown(std::string_view(reinterpret_cast<const char*>(cx == Other ? &x : &y), 1))});
  } else if ((cx == Upper && cy == Lower) || (cx == Lower && cy == Upper)) {
    why = nested(Msg::PxWhyCase);
  } else if (cx == End && cy == End) {
    return {};
  } else if (!order.sameLetter.empty() && cx != End && cy != End &&
             order.sameLetter.find(char(std::toupper(x))) != std::string::npos &&
             order.sameLetter.find(char(std::toupper(y))) != std::string::npos &&
             std::toupper(x) != std::toupper(y)) {
    why = nested(Msg::PxWhySameLetter);
  } else {
    // The scan includes k == i because a pair may start at the deciding byte or straddle it. In
    // Czech, "CHA" against "CZA" first differs at i = 1, and k = 0 finds "CH" in the first value,
    // so the pair is refused; "CA" against "CZ" passes.
    for (const std::string& pair : order.oneLetter)
      for (std::string_view s : {a, b})
        for (size_t k = 0; k <= i && k < s.size() && why.empty(); ++k)
          if (std::toupper(at(s, k)) == uint8_t(pair[0]) && std::toupper(at(s, k + 1)) == uint8_t(pair[1]))
            why = nested(Msg::PxWhyLetterPair, {pair});
    if (why.empty()) return {};
  }
  return nested(Msg::PxWhyOrderUnknown, {shown(a), shown(b), order.id, why});
}

bool keyOrderIsBytes(std::string_view sortId, const std::vector<uint8_t>& codes) {
  const SortOrder* s = findSortOrder(sortId);
  if (s && s->byteOrder) return true;
  // Without an alpha field even an unknown sort order passes.
  for (uint8_t c : codes)
    if (c == kAlpha) return false;
  return true;
}

std::string keyPairSafe(std::string_view sortId, const KeyOrder& keyOrder,
                        const std::vector<uint8_t>& codes, const uint8_t* a, const uint8_t* b) {
  if (keyOrderIsBytes(sortId, codes)) return {};
  const SortOrder* s = findSortOrder(sortId);
  for (size_t i = 0; i < keyOrder.segs.size(); ++i) {
    const KeyOrder::Seg& g = keyOrder.segs[i];
    std::string_view x(reinterpret_cast<const char*>(a) + g.offset, g.length);
    std::string_view y(reinterpret_cast<const char*>(b) + g.offset, g.length);
    // Equal fields decide nothing, so the next one is tried; the first that differs settles the
    // answer and later ones aren't looked at.
    if (x == y) continue;
    bool alpha = i < codes.size() && codes[i] == kAlpha;
    if (!alpha) return {};  // decided by a field whose bytes are its order
    if (!s)
      return nested(Msg::PxWhyKeyOrderUnknown, {std::string(sortId)});
    return alphaPairSafe(*s, x, y);
  }
  return {};
}

KeyedFile::Guard sortOrderGuard(std::string sortId, KeyOrder keyOrder, std::vector<uint8_t> codes) {
  // An empty guard means no check is needed.
  if (keyOrderIsBytes(sortId, codes)) return {};
  // The captures are copies, so the guard can outlive this call's arguments.
  return [sortId, keyOrder, codes](const uint8_t* prev, const uint8_t* rec, const uint8_t* next) {
    for (const uint8_t* n : {prev, next}) {
      // A null neighbour has nothing to be compared with and is skipped.
      if (!n) continue;
      std::string why = keyPairSafe(sortId, keyOrder, codes, n, rec);
      if (!why.empty()) throw DbError(Msg::PxKeyCannotBePlaced, {why});
    }
  };
}

}  // namespace dbe::px
