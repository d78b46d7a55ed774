#pragma once
// The byte-range locks the old table programs take, so that ours exclude theirs when both run
// over one folder (under a compatibility layer, or through a file server that maps locks).
//
// dBASE-family programs lock far past the end of the table: a FILE lock is one large range, a
// record lock one byte inside it (so a FILE lock cannot be had while any record is locked), and
// an append takes the "header" byte just before the range. The schemes differ in where that
// range lies:
//   scheme     header byte    FILE lock range               used by
//   Clipper    1000000000     1000000001, 1000000000 bytes  Clipper NTX, Harbour's default
//   Comix      1000000000     1000000001, 1000000000 bytes  COMIX, Clipper 5.3 DBFCDX
//   Vfp        0x40000000     0x40000001, 0x3ffffffd bytes  FoxPro / VFP, table without CDX
//   (Vfp with a structural CDX)
//              0x7ffffffe     0x77ffffff, 0x07ffffff bytes  (locks grow down from the top)
//   Hb32       4000000000     4000000001, 294967295 bytes   Harbour 32-bit hyper locking
//   Hb64       0x7F00..00     0x7F00..01, 0xfffffffe bytes  Harbour 64-bit hyper locking
//   Clipper2   4000000000     4000000001, 294967295 bytes   Clipper NTXLOCK2
// Defaults per table kind (what the programs that make such tables use unless told otherwise):
// a FoxPro or Visual FoxPro table (FPT memo, CDX index, or a FoxPro table type) -> Vfp; every
// other dBASE-family table (dBASE III/IV/5/7, Clipper NTX) -> Clipper.
//
// Paradox programs instead hold lock files in the table's folder (PARADOX.LCK, PDOXUSRS.LCK)
// locked while their engine runs.
#include <string>
#include <vector>

#include "File.h"

namespace dbe::io {

enum class LockScheme { Clipper = 1, Comix = 2, Vfp = 3, Hb32 = 4, Hb64 = 5, Clipper2 = 6 };

enum class DbfKind { Dbase, ClipperNtx, FoxPro };

LockScheme defaultLockScheme(DbfKind kind);

// The range a FILE lock takes in the table file. `structuralIndex`: the table's header says it
// has a structural (production) CDX; only the Vfp scheme depends on it.
ByteRange fileLockRange(LockScheme s, bool structuralIndex = false);
// The byte an append (header) lock takes in the table file.
ByteRange headerLockRange(LockScheme s, bool structuralIndex = false);
// The range a writer of an index file (NTX, CDX) locks exclusively in that index file.
ByteRange indexLockRange(LockScheme s);

// What a writer of the table takes beside the engine's own lock: the FILE lock range and the
// header byte (nothing another program does to the table can then run at the same time).
std::vector<ByteRange> tableWriteRanges(LockScheme s, bool structuralIndex = false);

// Whether a Paradox engine of another program is live in `dir`: PARADOX.LCK or PDOXUSRS.LCK
// (any letter case) is there and some process holds a lock on it. A lock file nobody holds is a
// leftover, not a user. `which` receives the held file's name.
bool paradoxFolderInUse(const std::string& dir, std::string* which = nullptr);

}  // namespace dbe::io
