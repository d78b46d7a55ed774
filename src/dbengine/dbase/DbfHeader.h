#pragma once
// The header of a dBASE-family table: version, lengths, record count, field descriptors and
// the record layout they give. Plain functions over the file's bytes; no file access.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "DbfFormat.h"

namespace dbe::dbf {

struct Column {
  std::string name;     // UTF-8
  std::string rawName;  // as stored, in the table's code page
  char type = 0;
  uint32_t off = 0, len = 0, dec = 0;
  uint8_t flags = 0;
  int nullBit = -1, varBit = -1;  // bits in _NullFlags, -1: none
  bool binary = false, autoInc = false, hidden = false;
  uint32_t descPos = 0;  // descriptor offset in the header
};

struct Layout {
  uint8_t version = 0;
  Flavour flavour = Flavour::Db3;
  uint32_t headerLen = 0, recLen = 0;
  uint32_t headerCount = 0;  // as the header says
  uint32_t count = 0;        // records the file holds whole, never more than headerCount
  uint32_t descEnd = 0;      // offset just past the last descriptor
  uint8_t tableFlags = 0;    // byte 28
  uint8_t ldid = 0;          // byte 29
  std::string driverName;    // dBASE 7 language driver, empty when none
  std::vector<Column> cols;
  int nullFlags = -1;  // offset of _NullFlags inside the record
  bool hasMemoFields = false;
  // Why writes must be refused (nested()), in the order found (a header that disagrees with the file...).
  std::vector<std::string> refusals;

  uint64_t recordOffset(uint32_t r) const { return headerLen + uint64_t(r) * recLen; }
};

// First step: the fixed header, descriptors and record length, from the first `size` bytes of
// the file (all of it). Throws CorruptFile(file, ...) for what cannot be a table.
Layout readLayout(const std::string& file, const uint8_t* p, size_t size);

// Second step, once the code page is known: columns with their names decoded, per-field checks,
// the null-flag bits, the record count the file can hold. `decodeName` turns stored name bytes
// into UTF-8.
void buildColumns(Layout& L, const std::string& file, const uint8_t* p, size_t size,
                  const std::function<std::string(std::string_view)>& decodeName);

// The code page the table's text is in. number 0: none named (read as Windows-1252); a refusal
// says why writes must wait (an unknown mark: text read as Windows-1252 meanwhile).
struct PageChoice {
  int number = 0;
  std::string source;  // what named it, for messages (nested())
  std::string refusal;
  bool askCpg = false;  // the header names none: a .CPG file beside the table may
};
PageChoice pageFromHeader(const Layout& L);
PageChoice pageFromCpg(const std::string& cpgName, const std::string& text);

// Last-update date in bytes 1..3 (years since 1900, month, day), local time.
void stampDate(uint8_t* hdr, std::time_t now);

}  // namespace dbe::dbf
