#pragma once
// The files beside a Paradox table that the engine reads or must leave alone, told apart by
// name. Plain functions; no file access.
#include <string>
#include <vector>

namespace dbe::px {

// Why the table may not be written because of a companion among `names` (the folder's
// entries) that the engine does not keep up to date; "" when there is none.
std::string companionRefusal(const std::vector<std::string>& names, const std::string& stem);

}  // namespace dbe::px
