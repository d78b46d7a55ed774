/*
 * Compares each folder entry, ignoring case, with the table's stem and returns the reason for the
 * first companion that forbids writing.
 */
#include "PxCompanions.h"

#include <cctype>

#include "dbengine/Error.h"

namespace dbe::px {
namespace {
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}
}  // namespace

std::string companionRefusal(const std::vector<std::string>& names, const std::string& stem) {
  std::string ls = lower(stem);
  for (const std::string& name : names) {
    std::string n = lower(name);
    // The name needs the stem, a dot and at least one more character.
    if (n.size() < ls.size() + 2 || n.compare(0, ls.size(), ls) != 0 || n[ls.size()] != '.')
      continue;
    std::string ext = n.substr(ls.size() + 1);
    if (ext == "val") return nested(Msg::PxWhyValNotKept);
    // Extensions such as x0f or yg0 match; px has only two characters and passes.
    if (ext.size() == 3 && (ext[0] == 'x' || ext[0] == 'y') &&
        (std::isdigit(uint8_t(ext[1])) || ext[1] == 'g') && std::isxdigit(uint8_t(ext[2])))
      return nested(Msg::PxWhySecondaryNotKept, {name});
  }
  return {};
}

}  // namespace dbe::px
