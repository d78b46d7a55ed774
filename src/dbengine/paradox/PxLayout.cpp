/*
 * Turns the leading bytes of a table file into a Layout, throwing when they contradict each other,
 * and converts counts to and from their stored form. The order inside readLayout matters: sizes
 * are checked before the reads they guard, and the field names are walked to reach the sort-order
 * name behind them, which may decide the code page. Only then can the names be decoded. putCounts
 * stores counts where readLayout looks for them.
 */
#include "PxLayout.h"

#include <array>
#include <cctype>
#include <map>
#include <memory>

#include "PxCodec.h"
#include "dbengine/Error.h"

namespace dbe::px {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

// Looks the lower-cased name up in the table; an unlisted name, or one whose page the engine
// cannot supply, falls through to the version's default.
const CodePage& codePageForSortId(const std::string& id, int version) {
  static const std::map<std::string, int> kIds = {
      {"intl", 437},      {"intl850", 850},   {"nordan", 865},    {"nordan40", 865},
      {"swedfin", 437},   {"spanish", 437},   {"iceland", 861},   {"turk", 857},
      {"cyrr", 866},      {"czech", 852},     {"polish", 852},    {"slovene", 852},
      {"hun852dc", 852},  {"grcp437", 737},   {"hebrew", 862},    {"thai", 874},
      {"ansiintl", 1252}, {"ansii850", 1252}, {"ansispan", 1252}, {"ansiswfn", 1252},
      {"anthai", 1252},   {"ancyrr", 1251},   {"anczech", 1250},  {"anhundc", 1250},
      {"anpolish", 1250}, {"ansislov", 1250}, {"angreek1", 1253}, {"anturk", 1254},
      {"anhebrew", 1255}};
  auto it = kIds.find(lower(id));
  if (it != kIds.end())
    if (const CodePage* cp = codePageByNumber(it->second)) return *cp;
  // Level 3 tables came from DOS; later levels default to the Windows page.
  if (version < 5)
    if (const CodePage* cp = codePageByNumber(437)) return *cp;
  return defaultCodePage();
}

// A page the engine has no table for (e.g. the double-byte 936): ASCII reads and writes as
// such, every other byte reads as U+FFFD and no other character can be written.
const CodePage& asciiOnlyPage(int number) {
  // Pages are built once per number and stay in this static map, so the pointer a Layout keeps to
  // one remains valid after readLayout returns.
  static std::map<int, std::unique_ptr<CodePage>> pages;
  auto& p = pages[number];
  if (!p) {
    std::array<uint16_t, 256> t;
    for (int b = 0; b < 256; ++b) t[b] = b < 0x80 ? uint16_t(b) : uint16_t(0xFFFD);
    p = std::make_unique<CodePage>(number, "unsupported", t);
  }
  return *p;
}

}  // namespace

// The field holds (count - 1) * recSize as a signed number, so an empty block reads as -recSize.
// With recSize 100 and capacity 20, 200 gives 3 records, 0 gives 1, 0xFF9C (-100) gives 0, and 250
// or 2000 gives -1.
int64_t blockRecordCount(uint16_t raw, uint32_t recSize, uint32_t capacity) {
  int16_t ads = int16_t(raw);
  if (ads == -int32_t(recSize)) return 0;
  if (ads < 0 || ads % int32_t(recSize) != 0 || uint32_t(ads) / recSize + 1 > capacity) return -1;
  return uint32_t(ads) / recSize + 1;
}

// The head must hold at least 0x4F bytes. The block count goes to three places, of which
// readLayout reads back only the one at 0x0C.
void putCounts(std::vector<uint8_t>& head, uint32_t numRecords, uint32_t fileBlocks,
               uint32_t firstBlock, uint32_t lastBlock, uint32_t firstFree) {
  uint8_t* h = head.data();
  put32(h + 0x06, numRecords);
  put16(h + 0x0A, uint16_t(fileBlocks));
  put16(h + 0x0C, uint16_t(fileBlocks));
  put16(h + 0x0E, uint16_t(firstBlock));
  put16(h + 0x10, uint16_t(lastBlock));
  put16(h + 0x3A, uint16_t(fileBlocks));
  put16(h + 0x4D, uint16_t(firstFree));
}

Layout readLayout(const uint8_t* b, size_t n, const std::string& file) {
  // Does not return, so the code after each call may rely on the check having passed.
  auto corrupt = [&](Msg m, std::vector<std::string> more = {}) { throw CorruptFile(m, file, std::move(more)); };
  Layout L;
  if (n == 0) corrupt(Msg::PxEmptyFile);
  if (n < kHeadBytes)
    corrupt(Msg::PxTableHeaderTooShort, {std::to_string(n)});
  L.recSize = le16(b + 0x00);
  L.headerSize = le16(b + 0x02);
  L.fileType = b[0x04];
  uint8_t code = b[0x05];
  L.version = b[0x39];
  if (L.fileType > 8 || L.version < 3 || L.version > 15 || code == 0 || code > 32 ||
      L.recSize == 0 || L.headerSize < kHeadBytes)
    corrupt(Msg::PxNotParadoxTable);
  // With headerSize no larger than n, the later bounds checks can compare against headerSize
  // alone.
  if (L.headerSize > n)
    corrupt(Msg::PxHeaderTruncated, {std::to_string(L.headerSize), std::to_string(n)});
  if (L.fileType != 0 && L.fileType != 2)
    corrupt(Msg::PxIndexNotTable, {std::to_string(L.fileType)});
  L.blockSize = uint32_t(code) * 1024;
  L.numRecords = le32(b + 0x06);
  L.fileBlocks = le16(b + 0x0C);
  L.firstBlock = le16(b + 0x0E);
  L.lastBlock = le16(b + 0x10);
  L.firstFree = le16(b + 0x4D);
  L.keyFields = le16(b + 0x23);
  int nf = le16(b + 0x21);
  L.head.assign(b, b + kHeadBytes);

  uint32_t enc1 = le32(b + 0x25);
  bool dataHeader = L.version >= 5;
  // The values at 0x5C and 0x6A, read further down, lie beyond the 0x58 bytes checked so far.
  if (dataHeader && L.headerSize < 0x78) corrupt(Msg::PxHeaderShortForVersion);
  // 0xFF00FF00 means "see encryption2" at levels 4+; level 3 files have no encryption2, and
  // writers put the same marker there for an unencrypted table.
  bool encrypted;
  if (!dataHeader)
    encrypted = enc1 != 0 && enc1 != 0xFF00FF00u;
  else if (enc1 == 0xFF00FF00u)
    encrypted = le32(b + 0x5C) != 0;
  else
    encrypted = enc1 != 0;
  if (encrypted)
    throw DbError(Msg::TableEncrypted, {file});

  if (nf == 0 || nf > 255) corrupt(Msg::ValFieldCount, {std::to_string(nf)});
  if (L.keyFields > nf) corrupt(Msg::PxMoreKeyFields);
  uint32_t F = dataHeader ? 0x78 : 0x58;
  uint32_t T = L.version >= 12 ? 261 : 79;
  // The names start after 6 bytes per field (2 of them the descriptor), 4 more and T bytes: 3
  // fields at version 7 give 120 + 18 + 4 + 79 = 221.
  uint64_t namesAt = uint64_t(F) + 6 * nf + 4 + T;
  if (F + 2 * uint64_t(nf) > L.headerSize) corrupt(Msg::PxDescriptorsPastHeader);
  uint32_t off = 0;
  for (int i = 0; i < nf; ++i) {
    uint8_t c = b[F + 2 * i], size = b[F + 2 * i + 1];
    FieldDef fd;
    fd.nativeType = letterOf(c);
    uint32_t w = widthOf(c, size);
    if (!fd.nativeType)
      corrupt(Msg::PxUnknownTypeCode, {std::to_string(i + 1), std::to_string(c)});
    if (w == 0)
      corrupt(Msg::PxImpossibleFieldSize, {std::to_string(i + 1), std::to_string(size)});
    fd.type = fieldTypeOf(c);
    fd.length = w;
    fd.decimals = c == kBcd ? size : 0;
    fd.offset = off;
    fd.nullable = true;
    fd.isKey = i < L.keyFields;
    if (c == kAlpha) fd.raw = FieldDef::Raw::NulPadded;  // cleared below for unknown pages
    off += w;
    L.fields.push_back(fd);
    L.codes.push_back(c);
  }
  if (off != L.recSize)
    corrupt(Msg::PxFieldsTakeBytes, {std::to_string(off), std::to_string(L.recSize)});
  // A block starts with 6 header bytes, so 2048 bytes and 100-byte records give 2042 / 100 = 20.
  L.capacity = (L.blockSize - 6) / L.recSize;
  if (L.capacity == 0) corrupt(Msg::PxRecordLargerThanDataBlock);

  // Field names follow the table name; then the field numbers and the sort-order name.
  uint64_t p = namesAt;
  for (int i = 0; i < nf; ++i) {
    uint64_t e = p;
    while (e < L.headerSize && b[e]) ++e;
    if (e >= L.headerSize) corrupt(Msg::PxNamesPastHeader);
    // Kept as raw bytes for now, because the code page may depend on the sort-order name that
    // follows.
    L.fields[i].name = std::string(reinterpret_cast<const char*>(b + p), size_t(e - p));
    p = e + 1;
  }
  p += 2 * uint64_t(nf);
  if (p < L.headerSize) {
    uint64_t e = p;
    while (e < L.headerSize && b[e] >= 0x20 && b[e] < 0x7F && e - p < 32) ++e;
    // Taken only if a NUL ends it after at most 32 printable characters; otherwise sortId stays
    // empty and the byte at 0x29 decides binaryOrder.
    if (e < L.headerSize && b[e] == 0) L.sortId.assign(reinterpret_cast<const char*>(b + p), e - p);
  }
  int cpNum = dataHeader ? le16(b + 0x6A) : 0;
  const CodePage* cp = cpNum ? codePageByNumber(cpNum) : nullptr;
  // A known number gives its page, an unknown one the ASCII-only page, and 0 leaves the choice to
  // the sort order and version.
  L.cp = cp ? cp : cpNum ? &asciiOnlyPage(cpNum) : &codePageForSortId(L.sortId, L.version);
  for (FieldDef& fd : L.fields) {
    std::string raw = fd.name;
    fd.name = L.cp->decode(raw);
    if (L.cp != cp && cpNum) fd.raw = FieldDef::Raw::None;  // bytes are not in a page we know
  }
  L.asciiSame = true;
  for (int c = 0; c < 0x80; ++c) L.asciiSame &= L.cp->toUnicode(uint8_t(c)) == uint32_t(c);
  // Byte order is the collation only for the 'ascii' sort order (sort-order byte 0).
  L.binaryOrder = L.sortId.empty() ? b[0x29] == 0 : lower(L.sortId) == "ascii";
  for (int i = 0; i < L.keyFields; ++i) {
    L.keyLen += L.fields[i].length;
    if (L.codes[i] == kAlpha) L.keyHasAlpha = true;
    if (isBlobCode(L.codes[i])) corrupt(Msg::PxBlobInKey);
  }
  if (L.fileType == 0 && L.keyFields == 0) corrupt(Msg::PxKeyedWithoutKey);
  return L;
}

}  // namespace dbe::px
