#pragma once
// Sort orders of Paradox tables and indexes, as far as a key's place can be known without the
// old programs' collation tables (which were never published).
//
// Byte order is the order of 'ascii' tables, and of every key without alpha fields (their
// encodings sort as bytes). Under the other sort orders two alpha keys are known to sort as
// their bytes do when the first byte where they differ is a digit or a letter on both sides,
// of the same case when both are letters (or the end of the shorter one against a digit or a
// letter) and none of the letter pairs that order's language treats as one letter ("CH" in
// Czech, say) comes before it: every order the old programs shipped keeps ASCII digits, and
// ASCII letters of one case, in ASCII order. An insert or key change is allowed when the new
// key and both its neighbours pass; anything else is refused, naming the sort order.
#include <string>
#include <string_view>
#include <vector>

#include "PxTree.h"

namespace dbe::px {

struct SortOrder {
  std::string id;                 // as tables name it ("ascii", "intl", "ANSII850", ...)
  int codePage = 0;               // the page the order was written for (0: the table's)
  bool byteOrder = false;         // the collation is byte order itself
  std::vector<std::string> oneLetter;  // letter pairs sorted as one letter (upper case)
  std::string sameLetter;         // letters some of its collations sort as one ("VW")
};

// The sort orders the old programs shipped; nullptr for any other name (letter case ignored).
const SortOrder* findSortOrder(std::string_view id);
const std::vector<SortOrder>& knownSortOrders();

// "" when the two alpha values (their bytes as stored, NUL-padded or not) sort under `order`
// as their bytes do; otherwise why that is not known (as nested()).
std::string alphaPairSafe(const SortOrder& order, std::string_view a, std::string_view b);

// Keys made of fields: segment i of `keyOrder` holds a field of native type codes[i].
// "" when the keys a and b sort under sort order `sortId` as keyOrder says; else the refusal.
std::string keyPairSafe(std::string_view sortId, const KeyOrder& keyOrder,
                        const std::vector<uint8_t>& codes, const uint8_t* a, const uint8_t* b);
// Whether inserts into a file with this key need the check at all.
bool keyOrderIsBytes(std::string_view sortId, const std::vector<uint8_t>& codes);

// A KeyedFile guard that refuses (DbError naming the sort order) inserts whose place under
// `sortId` is not known to be the place byte order gives.
KeyedFile::Guard sortOrderGuard(std::string sortId, KeyOrder keyOrder, std::vector<uint8_t> codes);

}  // namespace dbe::px
