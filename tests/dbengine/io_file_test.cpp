// The POSIX file layer: what it refuses to open or create, how reads of a file that shrank end,
// mappings that outlive their file's length, locks between open files, path helpers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "dbengine/io/File.h"
#include "dbengine/io/Path.h"
#include "io_helpers.h"

using namespace dbe;
using namespace dbe::io;
using iotest::expectIoError;
using iotest::ScratchDir;

TEST(IoPath, Helpers) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
    const char* ext;
    const char* stem;
  };
  // An extension starts at the last dot of the name, so t.tar.gz splits into t.tar and .gz. A dot
  // in the folder part, as in dir.v2/noext, does not count, and neither does the leading dot of
  // .hidden.
  for (const Case& c : std::vector<Case>{
           {"a/b.dbf", "a", "b.dbf", ".dbf", "b"},
           {"b.dbf", ".", "b.dbf", ".dbf", "b"},
           {"/t.dbf", "/", "t.dbf", ".dbf", "t"},
           {"/x/y//t.DB", "/x/y", "t.DB", ".DB", "t"},
           {"dir.v2/noext", "dir.v2", "noext", "", "noext"},
           {"a/.hidden", "a", ".hidden", "", ".hidden"},
           {"a/t.tar.gz", "a", "t.tar.gz", ".gz", "t.tar"},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dirName(c.path), c.dir);
    EXPECT_EQ(baseName(c.path), c.base);
    EXPECT_EQ(extension(c.path), c.ext);
    EXPECT_EQ(stem(c.path), c.stem);
  }
  // The dot in d.x must survive: a search for the last dot in the whole path would cut the second
  // case down to d.px. A name without an extension gets the new one appended.
  EXPECT_EQ(replaceExtension("d.x/t.dbf", ".dbt"), "d.x/t.dbt");
  EXPECT_EQ(replaceExtension("d.x/t", ".px"), "d.x/t.px");
  EXPECT_EQ(join("/", "t.db"), "/t.db");
  EXPECT_EQ(join("a", "t.db"), "a/t.db");
  // An empty folder adds no slash, since "/t.db" would turn a relative name into one under the
  // root.
  EXPECT_EQ(join("", "t.db"), "t.db");
}

TEST(IoPath, FindFileNoCasePrefersTheExactName) {
  ScratchDir d;
  // Two names that differ only in case need a case-sensitive file system under the scratch folder.
  d.write("PEOPLE.DBT", "x");
  d.write("people.dbt", "y");
  d.write("Other.Px", "z");
  EXPECT_EQ(findFileNoCase(d.path, "people.dbt"), d.file("people.dbt"));
  EXPECT_EQ(findFileNoCase(d.path, "OTHER.PX"), d.file("Other.Px"));
  // No match and an unreadable folder both give an empty string, not an exception.
  EXPECT_EQ(findFileNoCase(d.path, "missing.mb"), "");
  EXPECT_EQ(findFileNoCase(d.file("no-such-dir"), "x"), "");
}

TEST(IoFile, OpenRefusesWhatIsNotARegularFileWithoutBlocking) {
  ScratchDir d;
  // A plain read-only open of a FIFO waits until some writer appears, so a layer that opened it
  // that way would hang here instead of failing.
  ASSERT_EQ(::mkfifo(d.file("t.px").c_str(), 0644), 0);
  ::mkdir(d.file("t.mb").c_str(), 0755);
  for (Mode m : {Mode::ReadOnly, Mode::ReadWrite}) {
    expectIoError([&] { posixFs().open(d.file("t.px"), m); }, "t.px: is not a regular file");
    expectIoError([&] { posixFs().open(d.file("t.mb"), m); }, "t.mb: is a folder");
    // The system opens /dev/null happily in both modes, so the refusal has to come from a check of
    // the file type.
    expectIoError([&] { posixFs().open("/dev/null", m); }, "/dev/null: is not a regular file");
  }
  d.write("real.db", "x");
  ASSERT_EQ(::symlink(d.file("real.db").c_str(), d.file("link.db").c_str()), 0);
  EXPECT_NO_THROW(posixFs().open(d.file("link.db"), Mode::ReadOnly));
  // The third argument decides whether a link may be followed; left out, as in the call above, it
  // is followed.
  expectIoError([&] { posixFs().open(d.file("link.db"), Mode::ReadOnly, false); },
                "link.db: is a symbolic link");
  expectIoError([&] { posixFs().open(d.file("none.db"), Mode::ReadOnly); },
                "none.db: cannot open it: No such file or directory");
}

TEST(IoFile, NoWriteBitMeansReadOnlyAlsoForRoot) {
  ScratchDir d;
  d.write("t.dbf", "abc");
  ASSERT_EQ(::chmod(d.file("t.dbf").c_str(), 0444), 0);
  // The system lets root write to a 0444 file, so under root this holds only if the mode bits
  // themselves are looked at.
  EXPECT_FALSE(posixFs().writable(d.file("t.dbf")));
  EXPECT_THROW(posixFs().open(d.file("t.dbf"), Mode::ReadWrite), IoError);
  EXPECT_NO_THROW(posixFs().open(d.file("t.dbf"), Mode::ReadOnly));
  ASSERT_EQ(::chmod(d.file("t.dbf").c_str(), 0644), 0);
  EXPECT_TRUE(posixFs().writable(d.file("t.dbf")));
  // A missing file counts as not writable; the question itself does not throw.
  EXPECT_FALSE(posixFs().writable(d.file("missing")));
  // A folder without write bits takes no journal: also for root.
  ::mkdir(d.file("ro").c_str(), 0555);
  EXPECT_FALSE(posixFs().writable(d.file("ro")));
  EXPECT_TRUE(posixFs().writable(d.path));
}

TEST(IoFile, CreateRefusesAnExistingNameAndAPlantedLink) {
  ScratchDir d;
  d.write("victim", "precious");
  // The link sits on the very name about to be created. Following it would open the victim
  // instead, which is why its content is compared at the end.
  ASSERT_EQ(::symlink(d.file("victim").c_str(), d.file("t.px.tmp").c_str()), 0);
  expectIoError([&] { posixFs().create(d.file("t.px.tmp")); }, "cannot create it: File exists");
  expectIoError([&] { posixFs().create(d.file("victim")); }, "cannot create it: File exists");
  // A dangling link is refused too: O_CREAT would otherwise create its target.
  ASSERT_EQ(::symlink(d.file("elsewhere").c_str(), d.file("j").c_str()), 0);
  EXPECT_THROW(posixFs().create(d.file("j")), IoError);
  EXPECT_FALSE(posixFs().tryStat(d.file("elsewhere")));
  EXPECT_EQ(d.read("victim"), "precious");

  ::umask(022);
  auto f = posixFs().create(d.file("new"));
  // The umask set just before makes the result independent of the environment the tests start in.
  EXPECT_EQ(f->identity().mode & 0777, 0644u);
}

TEST(IoFile, ReadWriteTruncateAndShortReads) {
  ScratchDir d;
  d.write("t", "0123456789");
  auto f = posixFs().open(d.file("t"), Mode::ReadWrite);
  f->writeAt(12, "XY", 2);  // past the end: the gap reads as zeros
  EXPECT_EQ(f->size(), 14u);
  char buf[14];
  f->readAt(0, buf, 14);
  // The length 14 is needed on the expected side too: built from the bare literal, the string
  // would end at its first zero byte, after ten characters.
  EXPECT_EQ(std::string(buf, 14), std::string("0123456789\0\0XY", 14));
  f->sync();
  f->truncate(4);
  // Four bytes are left, so from offset 2 only two can be read. readUpTo reports that count, while
  // readAt treats the same shortfall as an error because it promises the full length.
  EXPECT_EQ(f->readUpTo(2, buf, 10), 2u);
  expectIoError([&] { f->readAt(2, buf, 10); }, "t: it changed size while being read");

  auto ro = posixFs().open(d.file("t"), Mode::ReadOnly);
  EXPECT_THROW(ro->writeAt(0, "x", 1), IoError);
  // Identity belongs to the file on disk, so two separate opens in different modes compare equal.
  EXPECT_TRUE(ro->identity().sameFile(f->identity()));
}

TEST(IoFile, MappingOfAFileThatShrinksReadsZerosAndSaysTorn) {
  ScratchDir d;
  // Access past the end of a file faults by whole pages, so the sizes are built from the real page
  // size and not from a fixed 4096.
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  d.write("t.db", std::string(3 * page, 'a'));
  auto f = posixFs().open(d.file("t.db"), Mode::ReadOnly);
  auto m = f->map();
  ASSERT_EQ(m->size(), 3 * page);
  EXPECT_FALSE(m->torn());
  // Another program cuts the file to one page and a half.
  ASSERT_EQ(::truncate(d.file("t.db").c_str(), off_t(page + page / 2)), 0);
  size_t as = 0, zeros = 0;
  // Touching each byte is what provokes the fault: the third page now lies wholly behind the end
  // of the file. The read must carry on with substitute bytes, and the mapping keeps its original
  // size. Anything other than 'a' lands in the second counter.
  for (size_t i = 0; i < m->size(); ++i) (m->data()[i] == 'a' ? as : zeros) += 1;
  EXPECT_TRUE(m->torn());
  EXPECT_EQ(as + zeros, 3 * page);
  // With 4096-byte pages, 6144 bytes are still in the file and must read as 'a'; the mapping spans
  // 12288.
  EXPECT_GE(as, page + page / 2);
  expectIoError([&] { m->checkTorn(); }, "t.db: it changed size while being read");

  // A second mapping of the same file is its own: not torn until it is read past the end.
  auto m2 = f->map();
  EXPECT_FALSE(m2->torn());
  EXPECT_EQ(m2->size(), page + page / 2);
  // The system's mmap rejects a length of zero, so an empty file needs a path of its own that
  // yields an empty mapping.
  auto empty = posixFs().create(d.file("empty"))->map();
  EXPECT_EQ(empty->size(), 0u);
}

TEST(IoFile, FaultsOutsideOurMappingsStillEndTheProcess) {
  // The handler must not swallow a SIGBUS that is not ours.
  ScratchDir d;
  d.write("t", std::string(8192, 'a'));
  { auto keep = posixFs().open(d.file("t"), Mode::ReadOnly)->map(); }  // installs the handler
  // A forked child inherits the signal handlers, so the one installed above is active there, and
  // the deadly fault stays out of the test process.
  pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit none {};  // no core file for the fault we provoke
    ::setrlimit(RLIMIT_CORE, &none);
    int fd = ::open(d.file("t").c_str(), O_RDONLY);
    auto* p = static_cast<volatile char*>(::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
    // The cut goes through a second descriptor because fd is read-only and cannot truncate. Exit
    // code 3 means this step failed.
    if (::ftruncate(::open(d.file("t").c_str(), O_RDWR), 0) != 0) ::_exit(3);
    // p is volatile so that the read really happens. Getting past it means the fault was
    // swallowed: code 1 if a zero came back, 2 for another byte.
    char c = p[5000];
    ::_exit(c == 0 ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGBUS);
}

TEST(IoFile, LocksConflictBetweenOpenFilesAndWaitBoundedly) {
  ScratchDir d;
  d.write("t.dbf", "x");
  // All three are opened in one process on purpose. Classic POSIX record locks belong to the
  // process and would not conflict here, so the locks must belong to the open file.
  auto a = posixFs().open(d.file("t.dbf"), Mode::ReadWrite);
  auto b = posixFs().open(d.file("t.dbf"), Mode::ReadWrite);
  auto r = posixFs().open(d.file("t.dbf"), Mode::ReadOnly);
  {
    TableLock held(*a, LockKind::Exclusive);
    EXPECT_TRUE(b->lockedElsewhere(kTableLockRange, LockKind::Shared));
    // A file's own lock does not count as held elsewhere.
    EXPECT_FALSE(a->lockedElsewhere(kTableLockRange, LockKind::Exclusive));
    auto t0 = std::chrono::steady_clock::now();
    expectIoError([&] { TableLock(*b, LockKind::Exclusive, {}, std::chrono::milliseconds(60)); },
                  "t.dbf: another program is changing the table");
    // The refusal may come only after the whole 60 ms have been waited out; just the lower bound
    // is checked, as a loaded machine can take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
    EXPECT_FALSE(r->tryLock(kTableLockRange, LockKind::Shared));
  }
  // Shared locks share; an exclusive one waits for them.
  EXPECT_TRUE(r->tryLock(kTableLockRange, LockKind::Shared));
  EXPECT_TRUE(b->tryLock(kTableLockRange, LockKind::Shared));
  EXPECT_FALSE(a->tryLock(kTableLockRange, LockKind::Exclusive));
  r->unlock(kTableLockRange);
  b->unlock(kTableLockRange);
  // The last argument names a further range to lock besides the table's own. The temporary
  // releases everything at the end of the statement.
  EXPECT_NO_THROW((TableLock(*b, LockKind::Exclusive, {{100, 10}})));
  // A write lock needs a file opened for writing.
  EXPECT_THROW(r->tryLock(kTableLockRange, LockKind::Exclusive), IoError);
}

// A writer that lets go and at once takes the table again (a loop of inserts) leaves the table
// free for microseconds only; a writer waiting beside it must still get its turn in time.
TEST(IoFile, AWaitingWriterIsNotOvertakenByOneThatRelocksAtOnce) {
  ScratchDir d;
  d.write("t.dbf", "x");
  auto a = posixFs().open(d.file("t.dbf"), Mode::ReadWrite);
  auto b = posixFs().open(d.file("t.dbf"), Mode::ReadWrite);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread busy([&] {
    while (!stop) {
      // The long limit keeps this thread from giving up while the other writer has its turn; an
      // exception leaving a thread would end the process.
      TableLock held(*a, LockKind::Exclusive, {}, std::chrono::seconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ++rounds;
    }
  });
  while (rounds < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The busy loop holds the lock for about 2 ms a round, so hundreds of rounds fit into this
  // limit. A waiter that merely looked now and then could miss every gap.
  EXPECT_NO_THROW((TableLock(*b, LockKind::Exclusive, {}, std::chrono::milliseconds(1500))));
  const int before = rounds;
  // And the first one goes on after it.
  while (rounds < before + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  busy.join();
}

TEST(IoFile, LockFailingOnALaterRangeReleasesTheEarlierOnes) {
  ScratchDir d;
  d.write("t.dbf", "x");
  auto a = posixFs().open(d.file("t.dbf"), Mode::ReadWrite);
  auto b = posixFs().open(d.file("t.dbf"), Mode::ReadWrite);
  // Only the extra range is taken, so b can get the table range first and then fails on this one.
  ASSERT_TRUE(a->tryLock({1000, 1}, LockKind::Exclusive));
  EXPECT_THROW((TableLock(*b, LockKind::Exclusive, {{1000, 1}}, std::chrono::milliseconds(20))),
               IoError);
  // Asked through a, whose own lock does not count, so only a leftover of b could show. b is still
  // open here, so closing it cannot have hidden such a leftover.
  EXPECT_FALSE(a->lockedElsewhere(kTableLockRange, LockKind::Exclusive));
}

TEST(IoFile, LockHeldByAnotherProcess) {
  ScratchDir d;
  d.write("t.dbf", "x");
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  // Each side opens the table after the fork, so the two do not share an open file and its locks.
  pid_t pid = ::fork();
  if (pid == 0) {
    auto f = posixFs().open(d.file("t.dbf"), Mode::ReadWrite);
    TableLock l(*f, LockKind::Exclusive);
    char c = 1;
    // This byte tells the parent that the lock is held; without it the parent could try before the
    // child has locked anything.
    if (::write(toParent[1], &c, 1) != 1) ::_exit(2);
    // Blocks with the lock held until the parent has seen its refusal.
    if (::read(toChild[0], &c, 1) != 1) ::_exit(2);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  auto f = posixFs().open(d.file("t.dbf"), Mode::ReadWrite);
  EXPECT_THROW(TableLock(*f, LockKind::Exclusive, {}, std::chrono::milliseconds(30)), LockRefused);
  ASSERT_EQ(::write(toChild[1], &c, 1), 1);
  // The child lets go by exiting; the wait sees it go.
  EXPECT_NO_THROW(TableLock(*f, LockKind::Exclusive, {}, std::chrono::milliseconds(5000)));
  int status;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(IoFileSystem, RenameRemoveListAndStat) {
  ScratchDir d;
  d.write("t.px.tmp", "new");
  d.write("t.px", "old");
  d.write("B", "");
  posixFs().rename(d.file("t.px.tmp"), d.file("t.px"));
  EXPECT_EQ(d.read("t.px"), "new");
  // The system lists a folder in no fixed order, so the exact comparison relies on listDir
  // sorting, with capitals before small letters. The temporary name is gone after the rename.
  EXPECT_EQ(posixFs().listDir(d.path), (std::vector<std::string>{"B", "t.px"}));
  posixFs().remove(d.file("B"));
  EXPECT_FALSE(posixFs().tryStat(d.file("B")));
  EXPECT_EQ(posixFs().stat(d.file("t.px")).size, 3u);
  // stat throws where tryStat just comes back empty.
  expectIoError([&] { posixFs().stat(d.file("B")); }, "B: cannot read its status");
  expectIoError([&] { posixFs().remove(d.file("B")); }, "B: cannot remove it");
  expectIoError([&] { posixFs().listDir(d.file("nothing")); }, "cannot list the folder");
  EXPECT_NO_THROW(posixFs().syncDir(d.path));
}
