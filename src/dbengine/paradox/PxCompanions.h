#pragma once
// The files beside a Paradox table that the engine reads or must leave alone, told apart by
// name. Plain functions; no file access.
#include <string>
#include <vector>

namespace dbe::px {

// Why the table may not be written because of a companion among `names` (the folder's
// entries) that the engine does not keep up to date; "" when there is none.
std::string companionRefusal(const std::vector<std::string>& names, const std::string& stem);

// The lock files of the old desktop engine in a folder (PARADOX.LCK, PDOXUSRS.LCK), as found
// among `names`.
std::vector<std::string> engineLockFiles(const std::vector<std::string>& names);

}  // namespace dbe::px
