#pragma once
// The memo file of a dBASE-family table: .DBT (dBASE III: text ended by 0x1A; dBASE IV/7:
// blocks with a length header) or .FPT (FoxPro: big-endian type and length). Plain functions
// over the file's bytes; no file access.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DbfCodec.h"
#include "DbfFormat.h"

namespace dbe::dbf {

struct MemoFormat {
  MemoKind kind = MemoKind::None;
  uint32_t blockSize = 512;
  std::vector<std::string> refusals;  // why the file must not be written (nested())
};

// Reads the memo header (n bytes at h). `fptFile`: the file found is named .FPT for this
// flavour (a FoxPro .DBT may still turn out to be FPT-structured). `fileName` names it in
// refusals.
MemoFormat memoFormatOf(Flavour f, const uint8_t* h, size_t n, bool fptFile,
                        const std::string& fileName);

struct MemoValue {
  std::string data;
  bool text = false;  // text in the table's code page (else bytes)
};
// The contents of the memo starting at `block`. `textual`: the field holds text unless the
// block says otherwise. Throws CorruptFile(memoFile, "block B (`where`): ...").
MemoValue readMemo(const MemoFormat& fmt, Flavour f, const uint8_t* m, size_t size, uint32_t block,
                   bool textual, const std::string& memoFile, const std::string& where);

// Byte ranges to write into the memo file: the new blocks after every used one, then the
// header's next-free block number. Old blocks stay where they are, as dBASE itself does.
struct ByteRange {
  uint64_t offset = 0;
  std::string bytes;
};
// Places `memos` and points the record image at them. Throws DbError when the file is full.
std::vector<ByteRange> planMemos(const MemoFormat& fmt, Flavour f, const uint8_t* m, size_t size,
                                 const std::vector<PendingMemo>& memos, uint8_t* rec,
                                 const std::string& memoFile);

}  // namespace dbe::dbf
