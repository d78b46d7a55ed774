/*
 * Turns the header bytes of a table into a Layout in steps that must run in order. readLayout
 * checks the lengths and places the columns; pageFromHeader, or pageFromCpg when the header names
 * no page, then picks the code page; buildColumns decodes the names with it and settles flags and
 * record count. What makes the file unreadable is thrown as CorruptFile, while doubts that only
 * forbid writing are gathered in refusals. stampDate stands apart and writes the update date into
 * a header buffer.
 */
#include "DbfHeader.h"

#include <algorithm>
#include <optional>

#include "dbengine/Error.h"

namespace dbe::dbf {
namespace {

std::string hex2(unsigned v) {
  static const char* d = "0123456789ABCDEF";
  std::string s = "0x";
  s.push_back(d[(v >> 4) & 15]);
  s.push_back(d[v & 15]);
  return s;
}

}  // namespace

Layout readLayout(const std::string& file, const uint8_t* p, size_t size) {
  // Throws and does not return, so the code after each call may rely on the check having passed.
  auto corrupt = [&](Msg m, std::vector<std::string> a = {}) { throw CorruptFile(m, file, std::move(a)); };
  if (size == 0) corrupt(Msg::DbfEmptyFile);
  if (size < 32)
    corrupt(Msg::DbfHeaderTooShort, {std::to_string(size)});
  Layout L;
  L.version = p[0];
  std::optional<Flavour> fl = flavourOf(L.version);
  if (!fl) {
    if ((L.version & 0x0F) == 0x06)
      corrupt(Msg::DbfEncryptedVersion, {hex2(L.version)});
    if (L.version == 0xE5) corrupt(Msg::DbfHiPerSix);
    corrupt(Msg::DbfUnknownVersion, {hex2(L.version)});
  }
  L.flavour = *fl;
  const bool db7 = L.flavour == Flavour::Db7;
  // dBASE 7 has a longer fixed part, with the driver name in it, and longer descriptors for
  // 32-byte names.
  const uint32_t hdrBase = db7 ? 68 : 32, descSize = db7 ? 48 : 32;
  L.headerCount = rd32le(p + 4);
  L.headerLen = rd16le(p + 8);
  L.recLen = rd16le(p + 10);
  L.tableFlags = p[28];
  L.ldid = p[29];
  // Version 0x02 is accepted as FoxBASE but dBASE II uses it too, with another header layout. When
  // such a header does not add up, the error says dBASE II instead of naming a puzzling detail.
  auto dbase2 = [&](Msg m, std::vector<std::string> a = {}) {
    if (L.version == 0x02) corrupt(Msg::DbfDbase2);
    corrupt(m, std::move(a));
  };
  // The check for 32 bytes is not enough for dBASE 7, whose driver name is read from bytes 32 to
  // 63.
  if (size < hdrBase)
    corrupt(Msg::DbfHeader7TooShort, {std::to_string(size)});
  if (L.headerLen < hdrBase + 1)
    dbase2(Msg::DbfHeaderLenSmall, {std::to_string(L.headerLen)});
  // From here on headerLen lies within the file, which is what keeps the descriptor loop inside
  // the buffer and the subtraction in buildColumns from wrapping.
  if (L.headerLen > size)
    dbase2(Msg::DbfHeaderLenPastEnd, {std::to_string(L.headerLen), std::to_string(size)});
  if (L.recLen == 0) dbase2(Msg::DbfRecordLenZero);
  if (p[15] == 1) corrupt(Msg::DbfEncrypted);
  if (db7) {
    std::string drv(reinterpret_cast<const char*>(p + 32), 32);
    L.driverName = drv.substr(0, drv.find('\0'));
  }

  // Descriptors: stop at the terminator (0x0D), or where the header ends when it is missing.
  uint32_t pos = hdrBase;
  while (pos + descSize <= L.headerLen && p[pos] != 0x0D && p[pos] != 0x00) {
    const uint8_t* d = p + pos;
    Column c;
    // A name that fills its whole slot has no closing NUL, so the scan is bounded by the slot.
    size_t nameMax = db7 ? 32 : 11;
    size_t n = 0;
    while (n < nameMax && d[n] != 0) ++n;
    c.rawName.assign(reinterpret_cast<const char*>(d), n);
    while (!c.rawName.empty() && c.rawName.back() == ' ') c.rawName.pop_back();
    if (db7) {
      c.type = char(d[32]);
      c.len = d[33];
      c.dec = d[34];
    } else {
      c.type = char(d[11]);
      c.len = d[16];
      c.dec = d[17];
      c.flags = L.flavour == Flavour::Vfp ? d[18] : 0;
    }
    c.descPos = pos;
    L.cols.push_back(std::move(c));
    pos += descSize;
  }
  L.descEnd = pos;
  // A terminator right at the start is a table without fields, which is let through and refused
  // for writing later. Room for a descriptor with a zero byte there instead is an error.
  if (L.cols.empty() && pos == hdrBase && L.headerLen >= hdrBase + descSize && p[pos] != 0x0D)
    dbase2(Msg::DbfNoFields);

  // Long C fields keep the high length byte in the decimal count; believe it only when the
  // record length then adds up.
  uint64_t sumPlain = 1, sumLong = 1;
  // The sums start at 1 for the deletion mark that opens each record. A single C field with length
  // 44 and decimal byte 1 may be 300 long: with recLen 301 the plain sum is 45 and the long one
  // 301, so the long reading wins.
  for (auto& c : L.cols) {
    sumPlain += c.len;
    sumLong += (c.type == 'C' ? c.len + 256 * c.dec : c.len);
  }
  bool longC = sumPlain != L.recLen && sumLong == L.recLen;
  uint64_t sum = longC ? sumLong : sumPlain;
  // A sum below recLen is tolerated, the spare bytes belonging to no column.
  if (sum > L.recLen)
    dbase2(Msg::DbfFieldsPastRecord, {std::to_string(sum), std::to_string(L.recLen)});
  uint32_t off = 1;
  for (auto& c : L.cols) {
    if (longC && c.type == 'C') c.len += 256 * c.dec;
    // For text the byte is either part of the length, already added above, or has no meaning.
    if (c.type == 'C') c.dec = 0;
    c.off = off;
    off += c.len;
  }
  return L;
}

// Needs an L filled by readLayout from the same bytes, and should run once on it: refusals are
// appended, and a second pass over a table with null flags would find nullFlags set and throw.
void buildColumns(Layout& L, const std::string& file, const uint8_t* p, size_t size,
                  const std::function<std::string(std::string_view)>& decodeName) {
  auto corrupt = [&](Msg m, std::vector<std::string> a = {}) { throw CorruptFile(m, file, std::move(a)); };
  auto dbase2 = [&](Msg m, std::vector<std::string> a = {}) {
    if (L.version == 0x02) corrupt(Msg::DbfDbase2);
    corrupt(m, std::move(a));
  };
  const Flavour fl = L.flavour;
  int bits = 0;
  for (Column& c : L.cols) {
    c.name = decodeName(c.rawName);
    if (c.len == 0) dbase2(Msg::DbfFieldLenZero, {c.name});
    if (!typeKnown(c.type, fl))
      dbase2(Msg::DbfFieldUnknownType, {c.name, std::string(1, c.type >= 32 && c.type < 127 ? c.type : '?'),
                                        hex2(uint8_t(c.type))});
    uint32_t need = fixedLength(c.type, fl);
    if (need && c.len != need && !(isMemoType(c.type, fl) && c.len == 4))
      corrupt(isMemoType(c.type, fl) ? Msg::DbfMemoFieldLen : Msg::DbfFieldLen,
              {c.name, std::string(1, c.type), std::to_string(c.len), std::to_string(need)});
    if (fl == Flavour::Vfp) {
      c.hidden = (c.flags & 0x01) != 0 || c.type == '0';
      // 0x04 on C, V or M is NOCPTRANS: bytes kept as typed, still text in the table's code
      // page. Only Varbinary is binary.
      c.binary = c.type == 'Q';
      c.autoInc = c.type == 'I' && (c.flags & 0x08) != 0;
      // Bits are dealt out in column order, the variable-length bit before the null bit. A
      // nullable V field in first place gets varBit 0 and nullBit 1, and a nullable C after it
      // gets nullBit 2. Changing this order would make every later column read the wrong bit.
      if (c.type == 'V' || c.type == 'Q') c.varBit = bits++;
      if ((c.flags & 0x02) && !c.hidden) c.nullBit = bits++;
      if (c.type == '0') {
        if (L.nullFlags >= 0) corrupt(Msg::DbfTwoNullFlags);
        L.nullFlags = int(c.off);
      }
    } else if (c.type == '0') {
      c.hidden = true;
    }
    if (c.type == '+') c.autoInc = true;
    if (isMemoType(c.type, fl)) L.hasMemoFields = true;
  }
  if (bits > 0 && L.nullFlags < 0) {
    // Some writers set the nullable flag without a _NullFlags field: nothing can be null then.
    for (auto& c : L.cols) c.nullBit = c.varBit = -1;
    bits = 0;
  }
  // Bits remain only if a null-flags column was found, so nf is set by the loop. Nine bits need a
  // column of two bytes.
  if (bits > 0) {
    const Column* nf = nullptr;
    for (auto& c : L.cols)
      if (c.type == '0') nf = &c;
    if (uint32_t(bits) > nf->len * 8) corrupt(Msg::DbfNullFlagsShort);
  }

  // Record count: never past the end of the file.
  uint64_t avail = size - L.headerLen;
  // With one-byte records the end-of-file mark 0x1A would count as a record. In longer ones the
  // division drops it: 31 bytes after the header with recLen 10 give 3 records.
  if (L.recLen == 1 && avail > 0 && p[size - 1] == 0x1A) --avail;
  uint64_t physical = avail / L.recLen;
  // The smaller count wins, so records past the header's count stay unseen and none is read past
  // the end. Either mismatch also blocks writing.
  L.count = uint32_t(std::min<uint64_t>(L.headerCount, physical));
  if (L.headerCount > physical)
    L.refusals.push_back(nested(Msg::WhyCountTruncated, {std::to_string(L.headerCount), std::to_string(physical)}));
  else if (L.headerCount < physical)
    L.refusals.push_back(nested(Msg::WhyCountDiffers, {std::to_string(L.headerCount), std::to_string(physical)}));
  if (p[14] == 1) L.refusals.push_back(nested(Msg::WhyUnfinishedTransaction));
  if (L.cols.empty()) L.refusals.push_back(nested(Msg::WhyNoFields));
  // One byte past the descriptors is the terminator; anything more is taken as field properties.
  if (L.flavour == Flavour::Db7 && L.headerLen > L.descEnd + 1)
    L.refusals.push_back(nested(Msg::WhyFieldProperties));
}

PageChoice pageFromHeader(const Layout& L) {
  PageChoice pc;
  // The mark byte goes before the driver name, even when the mark is unknown: the driver is not
  // tried as a second source then.
  if (L.ldid != 0) {
    pc.source = nested(Msg::DbfPageFromMark, {hex2(L.ldid)});
    pc.number = codePageForLdid(L.ldid);
  } else if (!L.driverName.empty()) {
    pc.source = nested(Msg::DbfPageFromDriver, {L.driverName});
    pc.number = codePageForDriverName(L.driverName);
  } else {
    pc.askCpg = true;  // GIS writers leave the mark at 0 and name the page in a .CPG file
    return pc;
  }
  // A page was named but not recognised, which refuses writing; a header that names none returned
  // earlier without a refusal.
  if (pc.number == 0)
    pc.refusal = L.ldid != 0 ? nested(Msg::WhyUnknownPageMark, {hex2(L.ldid)})
                             : nested(Msg::WhyUnknownDriver, {L.driverName});
  return pc;
}

PageChoice pageFromCpg(const std::string& cpgName, const std::string& text) {
  PageChoice pc;
  pc.source = cpgName;
  pc.number = codePageForCpgText(text);
  if (pc.number == 0)
    pc.refusal = nested(Msg::WhyUnknownCpg, {cpgName});
  return pc;
}

void stampDate(uint8_t* hdr, std::time_t now) {
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // tm_year already counts from 1900, so 2024 is stored as 124; the clamp keeps it from wrapping
  // in one byte. tm_mon starts at 0, hence the added 1.
  hdr[1] = uint8_t(std::clamp(tm.tm_year, 0, 255));  // years since 1900
  hdr[2] = uint8_t(tm.tm_mon + 1);
  hdr[3] = uint8_t(tm.tm_mday);
}

}  // namespace dbe::dbf
