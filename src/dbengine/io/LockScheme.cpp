#include "LockScheme.h"

#include "Path.h"

namespace dbe::io {

namespace {

// Where a scheme's lock area starts, how large its FILE lock is, and whether the area grows
// down from its start (FoxPro with a structural CDX) rather than up.
struct Area {
  uint64_t pos, fileLockSize;
  bool down;
};

Area areaOf(LockScheme s, bool structuralIndex) {
  switch (s) {
    case LockScheme::Clipper:
    case LockScheme::Comix:
      return {1000000000ull, 1000000000ull, false};
    case LockScheme::Vfp:
      return structuralIndex ? Area{0x7ffffffeull, 0x07ffffffull, true}
                             : Area{0x40000000ull, 0x3ffffffdull, false};
    case LockScheme::Hb32:
    case LockScheme::Clipper2:
      return {4000000000ull, 294967295ull, false};
    case LockScheme::Hb64:
      return {0x7F00000000000000ull, 0xfffffffeull, false};
  }
  return {1000000000ull, 1000000000ull, false};
}

}  // namespace

LockScheme defaultLockScheme(DbfKind kind) {
  return kind == DbfKind::FoxPro ? LockScheme::Vfp : LockScheme::Clipper;
}

ByteRange fileLockRange(LockScheme s, bool structuralIndex) {
  Area a = areaOf(s, structuralIndex);
  return a.down ? ByteRange{a.pos - a.fileLockSize, a.fileLockSize}
                : ByteRange{a.pos + 1, a.fileLockSize};
}

ByteRange headerLockRange(LockScheme s, bool structuralIndex) {
  return {areaOf(s, structuralIndex).pos, 1};
}

ByteRange indexLockRange(LockScheme s) {
  switch (s) {
    case LockScheme::Clipper:
    case LockScheme::Clipper2:
      return {1000000000ull, 1};
    case LockScheme::Vfp:
      return {0x7ffffffeull, 1};
    // Hyper-locking schemes: readers take one byte of a pool, a writer the whole pool.
    case LockScheme::Comix:
    case LockScheme::Hb32:
      return {0xfffeffffull, 0x00010000ull + 1};
    case LockScheme::Hb64:
      return {0x7FFFFFFF00000001ull, 0x00010000ull + 1};
  }
  return {1000000000ull, 1};
}

std::vector<ByteRange> tableWriteRanges(LockScheme s, bool structuralIndex) {
  return {fileLockRange(s, structuralIndex), headerLockRange(s, structuralIndex)};
}

bool paradoxFolderInUse(const std::string& dir, std::string* which) {
  FileSystem& sys = fs();
  for (const char* name : {"PDOXUSRS.LCK", "PARADOX.LCK"}) {
    std::string p = findFileNoCase(dir, name);
    if (p.empty()) continue;
    std::unique_ptr<File> f;
    try {
      f = sys.open(p, Mode::ReadOnly);
    } catch (const IoError&) {
      continue;  // not a readable regular file: nothing an engine could hold
    }
    // A write-lock probe conflicts with any lock, shared or exclusive, anywhere in the file.
    if (f->lockedElsewhere({0, 0}, LockKind::Exclusive)) {
      if (which) *which = baseName(p);
      return true;
    }
  }
  return false;
}

}  // namespace dbe::io
