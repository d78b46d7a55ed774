// Locks other programs see: the dBASE-family lock schemes taken beside our own lock, and the
// Paradox lock files of a live engine. The other program is a child process holding classic
// POSIX locks, as those programs do.
#include <fcntl.h>

#include <gtest/gtest.h>

#include "dbengine/io/LockScheme.h"
#include "io_helpers.h"

using namespace dbe;
using namespace dbe::io;
using iotest::ChildLock;
using iotest::expectIoError;
using iotest::ScratchDir;

TEST(IoLockScheme, Ranges) {
  struct Case {
    LockScheme s;
    bool cdx;
    uint64_t header, fileStart, fileLen;
  };
  for (const Case& c : std::vector<Case>{
           {LockScheme::Clipper, false, 1000000000, 1000000001, 1000000000},
           {LockScheme::Comix, false, 1000000000, 1000000001, 1000000000},
           {LockScheme::Vfp, false, 0x40000000, 0x40000001, 0x3ffffffd},
           {LockScheme::Vfp, true, 0x7ffffffe, 0x77ffffff, 0x07ffffff},
           {LockScheme::Hb32, false, 4000000000, 4000000001, 294967295},
           {LockScheme::Clipper2, false, 4000000000, 4000000001, 294967295},
           {LockScheme::Hb64, false, 0x7F00000000000000, 0x7F00000000000001, 0xfffffffe},
       }) {
    SCOPED_TRACE(int(c.s) * 10 + c.cdx);
    EXPECT_EQ(headerLockRange(c.s, c.cdx).start, c.header);
    EXPECT_EQ(fileLockRange(c.s, c.cdx).start, c.fileStart);
    EXPECT_EQ(fileLockRange(c.s, c.cdx).len, c.fileLen);
    // Our own byte lies apart from every scheme's area.
    ByteRange f = fileLockRange(c.s, c.cdx);
    EXPECT_TRUE(kTableLockRange.start >= f.start + f.len || kTableLockRange.start < c.header);
  }
  EXPECT_EQ(defaultLockScheme(DbfKind::FoxPro), LockScheme::Vfp);
  EXPECT_EQ(defaultLockScheme(DbfKind::ClipperNtx), LockScheme::Clipper);
  EXPECT_EQ(defaultLockScheme(DbfKind::Dbase), LockScheme::Clipper);
  EXPECT_EQ(indexLockRange(LockScheme::Hb64).start, 0x7FFFFFFF00000001ull);
  EXPECT_EQ(indexLockRange(LockScheme::Comix).len, 0x10001ull);
}

TEST(IoLockScheme, ARecordLockedByAnotherProgramStopsOurWrite) {
  ScratchDir d;
  d.write("t.dbf", std::string(100, ' '));
  auto f = posixFs().open(d.file("t.dbf"), Mode::ReadWrite);
  struct Case {
    const char* what;
    LockScheme scheme;
    bool cdx;
    uint64_t theirByte;  // a record lock (record 5) or the append byte of the other program
    bool conflicts;
  };
  for (const Case& c : std::vector<Case>{
           {"Clipper record 5", LockScheme::Clipper, false, 1000000005, true},
           {"Clipper append", LockScheme::Clipper, false, 1000000000, true},
           {"VFP record 5 (at its offset)", LockScheme::Vfp, false, 0x40000000 + 32 + 4 * 10, true},
           {"VFP+CDX record 5", LockScheme::Vfp, true, 0x7ffffffe - 5, true},
           {"Harbour 64-bit record 5", LockScheme::Hb64, false, 0x7F00000000000005, true},
           {"a Clipper lock under the VFP scheme", LockScheme::Vfp, false, 1000000005, false},
       }) {
    SCOPED_TRACE(c.what);
    ChildLock other(d.file("t.dbf"), F_WRLCK, c.theirByte, 1);
    if (c.conflicts) {
      expectIoError(
          [&] {
            TableLock(*f, LockKind::Exclusive, tableWriteRanges(c.scheme, c.cdx),
                      std::chrono::milliseconds(30));
          },
          "another program is changing the table");
      // Nothing stays held after the refusal: the other program's next lock goes through.
      EXPECT_FALSE(f->lockedElsewhere(kTableLockRange, LockKind::Exclusive));
      other.release();
    }
    EXPECT_NO_THROW((TableLock(*f, LockKind::Exclusive, tableWriteRanges(c.scheme, c.cdx),
                               std::chrono::milliseconds(2000))));
  }
  // While we hold the table, the other program cannot lock a record.
  TableLock ours(*f, LockKind::Exclusive, tableWriteRanges(LockScheme::Clipper));
  int fd = ::open(d.file("t.dbf").c_str(), O_RDWR);
  pid_t pid = ::fork();
  if (pid == 0) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1000000007;
    fl.l_len = 1;
    ::_exit(::fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
  }
  int status;
  ::waitpid(pid, &status, 0);
  ::close(fd);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(IoParadoxLocks, OnlyALockHeldByALiveProcessMeansInUse) {
  ScratchDir d;
  std::string which;
  EXPECT_FALSE(paradoxFolderInUse(d.path));
  d.write("PDOXUSRS.LCK", std::string(128, '\0'));  // a leftover of a program long gone
  d.write("paradox.lck", std::string(128, '\0'));
  EXPECT_FALSE(paradoxFolderInUse(d.path));
  {
    ChildLock engine(d.file("paradox.lck"), F_RDLCK, 0, 1);
    EXPECT_TRUE(paradoxFolderInUse(d.path, &which));
    EXPECT_EQ(which, "paradox.lck");
  }
  {
    ChildLock engine(d.file("PDOXUSRS.LCK"), F_WRLCK, 0x40, 1);
    EXPECT_TRUE(paradoxFolderInUse(d.path, &which));
    EXPECT_EQ(which, "PDOXUSRS.LCK");
  }
  EXPECT_FALSE(paradoxFolderInUse(d.path));
}
