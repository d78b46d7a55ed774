#pragma once
// Validity files (.VAL) of Paradox tables, level 4 and later: per-field checks (required,
// minimum, maximum, default, picture, lookup table) and referential integrity. Reading, the
// picture language, and the checks a writer runs before any byte of a record is written.
// The .VAL itself is never rewritten, except its first byte, which follows the table's change
// counter (header byte 0x2E): valCounterWrite().
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PxStore.h"
#include "dbengine/CodePage.h"
#include "dbengine/Error.h"
#include "dbengine/Value.h"

namespace dbe::px {

// A field of the table as the checks need it (the table's header order).
struct PxField {
  std::string name;
  uint8_t code = 0;       // native type code (PxCodec kAlpha, ...)
  uint32_t width = 0;     // bytes in the record
  uint32_t decimals = 0;  // BCD only
};

struct ValCheck {
  int field = -1;             // 0-based table field
  std::string name;           // as the .VAL names it (may lag a rename)
  uint8_t code = 0, size = 0; // type and size byte as the .VAL has them
  bool required = false;
  std::optional<std::string> minimum, maximum, defaultValue;  // encoded like a record field
  std::string picture;        // empty: none
  std::string lookupTable;    // empty: none
  bool lookupAllFields = false, lookupHelp = false;
};

// This table is the detail of a link: its fields `detailFields` must match a master record.
struct RiMasterLink {
  std::string name;
  std::string masterTable;          // file name as stored (may carry a DOS path)
  bool cascade = false;             // the update rule: cascade key changes, else prohibit
  std::vector<int> detailFields;    // 0-based fields of this table
  std::vector<int> masterFields;    // 0-based fields of the master
};

// This table is the master of a link; the detail table's own .VAL holds the link's fields.
struct RiDetailLink {
  std::string name;
  std::string detailTable;
  std::string detailFieldName;
};

struct ValFile {
  bool known = false;         // false: a layout the engine cannot read (level 3)
  std::string unknownReason;
  uint8_t counter = 0;        // byte 0: the table's 0x2E when the .VAL was last current
  uint8_t version = 0;
  int keyFields = 0;          // the table's key field count as the .VAL recorded it
  std::vector<ValCheck> checks;
  std::vector<RiMasterLink> masters;   // links where this table is the detail
  std::vector<RiDetailLink> details;   // links where this table is the master
};

// Reads a .VAL. Level 3 files come back with known = false; damaged files throw CorruptFile.
ValFile readVal(const PageStore& file);
// The footer's field list must agree with the table's (types, by position): otherwise the
// checks cannot be tied to fields and the caller must refuse writes. Returns "" when it agrees.
std::string valMismatch(const ValFile& val, const std::vector<PxField>& fields);
// The file name part of a table name stored in a .VAL ("C:\\DATA\\A.DB" -> "A.DB"); the caller
// looks it up case-insensitively beside the table.
std::string valTableFile(const std::string& stored);
// The one write a .VAL ever gets: byte 0 set to the table's new change counter.
Plan valCounterWrite(uint8_t tableCounter);

// ---- the picture language
// # digit; ? letter; & letter, upper-cased; @ any character; ! any character, upper-cased;
// ;c the character c itself; *n item: n times; * item: any number of times; [..] optional;
// {a,b} one of the alternatives (commas also separate alternatives at the top level);
// any other character stands for itself (letters match either case and take the picture's).
// Works on code points. Returns the value as the picture makes it (upper-casing, literal case),
// or nothing when the value does not match. Throws DbError for a malformed picture.
std::optional<std::string> matchPicture(std::string_view picture, std::string_view value);

// ---- the checks
enum class ValRule { Required, Minimum, Maximum, Picture, Lookup, Master };
const char* valRuleName(ValRule r);

class ValidityError : public DbError {
 public:
  ValidityError(int field, ValRule rule, Msg code, std::vector<std::string> args)
      : DbError(code, std::move(args)), field_(field), rule_(rule) {}
  int field() const { return field_; }
  ValRule rule() const { return rule_; }

 private:
  int field_;
  ValRule rule_;
};

enum class ValOp { Insert, Edit };

// Answers "is `key` the value of the first field of some record of `table`".
using LookupFn = std::function<bool(const std::string& table, const Value& key)>;
// Answers "does `table` hold a record whose `fields` have these values".
using KeyExistsFn = std::function<bool(const std::string& table, const std::vector<int>& fields,
                                       const std::vector<Value>& values)>;

// Fills the defaults into the empty fields of a record being inserted.
void fillDefaults(const ValFile& val, const std::vector<PxField>& fields, const CodePage& cp,
                  std::vector<Value>& record);
// The first check the record fails, in field order (required, minimum, maximum, picture,
// lookup), then the detail links (a non-empty key needs its master). On an edit only the fields
// in `changed` are checked (Paradox does not re-validate data it already holds); pass nullptr
// to check every field. Pictures may upper-case letters: `record` receives the value as stored.
std::optional<ValidityError> checkRecord(const ValFile& val, const std::vector<PxField>& fields,
                                         const CodePage& cp, std::vector<Value>& record,
                                         ValOp op, const std::vector<int>* changed,
                                         const LookupFn& lookup, const KeyExistsFn& masterHas);

// ---- referential integrity, master side
// What may happen to a master record that details point at through `link` (from the detail's
// .VAL): delete (newKey empty) or key change.
struct MasterDecision {
  bool allowed = true;
  std::string reason;        // when refused, as nested()
  bool cascade = false;      // allowed by cascading the new key into the details
};
// The values of `fields` in a record: a link's key as the detail or the master holds it.
std::vector<Value> linkKey(const std::vector<int>& fields, const std::vector<Value>& record);
// The field changes a cascading key change makes in each detail record of the link.
std::vector<std::pair<int, Value>> cascadeChanges(const RiMasterLink& link,
                                                  const std::vector<Value>& newKey);
MasterDecision onMasterChange(const RiMasterLink& link, const std::string& detailTable,
                              const std::vector<Value>& oldKey,
                              const std::vector<Value>* newKey, bool detailWritable,
                              const KeyExistsFn& detailHas);

}  // namespace dbe::px
