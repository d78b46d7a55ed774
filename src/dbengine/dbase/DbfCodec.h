#pragma once
// Field values of dBASE-family records: decoding from and encoding into a record image. Plain
// functions over byte spans; memo contents are the memo file's business (DbfMemo.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DbfHeader.h"
#include "dbengine/CodePage.h"
#include "dbengine/Value.h"

namespace dbe::dbf {

// The table's text: a single-byte code page, or UTF-8.
struct TextCodec {
  const CodePage* cp = &defaultCodePage();
  bool utf8 = false;
  std::string decode(const uint8_t* p, size_t n) const;
  // Text in the table's code page, or DbError naming the file, the field and the character it
  // cannot hold.
  std::string encode(std::string_view text, const std::string& file, const std::string& field) const;
};

// What a record's bytes mean beyond the column list.
struct RecordFormat {
  Flavour flavour = Flavour::Db3;
  MemoKind memo = MemoKind::None;
  int nullFlags = -1;  // offset of _NullFlags in the record, -1: none
  TextCodec text;
};

bool nullBitSet(const RecordFormat& f, const uint8_t* rec, int bit);
void setNullBit(const RecordFormat& f, uint8_t* rec, int bit, bool on);

// Value of a field that is not kept in the memo file. Throws CorruptFile(file, "record N,
// field X: ...") for bytes that cannot be the field's type; `r` is the 0-based slot.
Value decodeField(const RecordFormat& f, const Column& c, const uint8_t* rec,
                  const std::string& file, uint32_t r);

// The memo block number a memo field holds (0: none). Throws CorruptFile like decodeField.
uint32_t memoPointer(const Column& c, const uint8_t* fieldBytes, const std::string& file,
                     uint32_t r);
// Stores a block number into a memo field of `len` bytes; false when it does not fit.
bool putMemoPointer(Flavour f, uint8_t* fieldBytes, uint32_t len, uint32_t block);

// A memo text the record is to point at once its blocks are placed.
struct PendingMemo {
  uint32_t fieldOff = 0, fieldLen = 0;
  std::string data;
  bool binary = false;
};

// The field's empty value (blank text, null bit set where the field is nullable).
void blankField(const RecordFormat& f, uint8_t* rec, const Column& c);
// Encodes v into the record image; a memo text is added to `memos` for the memo file. Throws
// DbError (prefixed with `who`) for a value the field cannot hold; rec may be half changed then.
void encodeField(const RecordFormat& f, uint8_t* rec, const Column& c, const Value& v,
                 const std::string& who, std::vector<PendingMemo>& memos);

}  // namespace dbe::dbf
