// The commit journal: what a commit writes and syncs, that a failure at any call leaves the files
// as before (or says the table must be reopened, and the next recovery mends it), hot journals,
// and every crash state of a change over two files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbengine/io/Commit.h"
#include "dbengine/io/FaultFs.h"
#include "dbengine/io/MemFs.h"
#include "dbengine/io/Path.h"
#include "dbengine/io/Replay.h"
#include "io_helpers.h"

using namespace dbe;
using namespace dbe::io;
using iotest::expectIoError;
using iotest::ScratchDir;

namespace {

const size_t kPage = 4096;

std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(seed + i % 23);
  return s;
}

// A toy table: a main file and a companion, with a change that overwrites a multi-page range
// and a few bytes of the main file, grows the companion and cuts the main file's tail.
struct Toy {
  std::string table = pattern(5 * kPage + 100, 'a');
  std::string memo = pattern(700, 'K');
  std::string newTable, newMemo;

  Toy() {
    newTable = table;
    newTable.replace(10, 3, "XYZ");
    newTable.replace(kPage - 50, 2 * kPage + 80, pattern(2 * kPage + 80, '0'));
    newTable.resize(4 * kPage + 7);
    newMemo = memo + pattern(kPage + 9, 'q');
    newMemo.replace(0, 4, "HEAD");
  }
  void put(const ScratchDir& d) const {
    d.write("t.dbf", table);
    d.write("t.dbt", memo);
  }
  // Runs the change through fs().
  void change(const std::string& dir, Journal* kept = nullptr) const {
    auto t = fs().open(join(dir, "t.dbf"), Mode::ReadWrite);
    auto m = fs().open(join(dir, "t.dbt"), Mode::ReadWrite);
    TableLock lock(*t, LockKind::Exclusive);
    Commit c(join(dir, "t.dbf"), kept);
    c.write(*t, 10, "XYZ", 3);
    std::string big = pattern(2 * kPage + 80, '0');
    c.write(*t, kPage - 50, big.data(), 1000);
    c.write(*t, kPage - 50 + 1000, big.data() + 1000, big.size() - 1000);  // touches: merged
    c.truncate(*t, 4 * kPage + 7);
    c.write(*m, 700, pattern(kPage + 9, 'q').data(), kPage + 9);
    c.write(*m, 0, "HEAD", 4);
    c.commit();
  }
};

}  // namespace

TEST(IoCommit, ReadsSeeQueuedWritesAndCommitAppliesThem) {
  ScratchDir d;
  d.write("t.dbf", "0123456789");
  auto f = fs().open(d.file("t.dbf"), Mode::ReadWrite);
  Commit c(d.file("t.dbf"));
  c.write(*f, 2, "ab", 2);
  c.write(*f, 3, "XYZ", 3);  // overlaps the first: later bytes win
  c.write(*f, 14, "!", 1);   // past the end: a gap of zeros
  char buf[15];
  c.read(*f, 0, buf, 15);
  EXPECT_EQ(std::string(buf, 15), std::string("01aXYZ6789\0\0\0\0!", 15));
  EXPECT_EQ(c.size(*f), 15u);
  EXPECT_EQ(d.read("t.dbf"), "0123456789");  // nothing written yet

  c.truncate(*f, 4);
  c.write(*f, 6, "e", 1);  // after a cut, the bytes between read as zeros, not as before
  c.read(*f, 0, buf, 7);
  EXPECT_EQ(std::string(buf, 7), std::string("01aX\0\0e", 7));
  expectIoError([&] { c.read(*f, 5, buf, 3); }, "changed size while being read");
  c.commit();
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(d.read("t.dbf"), std::string("01aX\0\0e", 7));
  EXPECT_FALSE(d.exists("t.dbf-journal"));
}

TEST(IoCommit, OneFileChangeTakesThreeSyncsAndASmallJournal) {
  ScratchDir d;
  d.write("t.dbf", std::string(100000, 'r'));
  FaultFs ffs;
  ScopedFileSystem scope(ffs);
  auto f = fs().open(d.file("t.dbf"), Mode::ReadWrite);
  Commit c(d.file("t.dbf"));
  c.write(*f, 5000, "edited", 6);
  c.write(*f, 4, "\x01\x02", 2);
  EXPECT_LT(c.journalSize(), 8u + 100u + 2 * 16u);
  ffs.clearLog();
  c.commit();
  EXPECT_EQ(ffs.syncCount(), 3u);
  std::vector<std::string> ops;
  for (const LogEntry& e : ffs.log())
    ops.push_back(std::string(opName(e.op)) + " " + baseName(e.path));
  EXPECT_EQ(ops, (std::vector<std::string>{"create t.dbf-journal", "write t.dbf-journal",
                                           "sync t.dbf-journal", "syncdir " + baseName(d.path),
                                           "write t.dbf", "sync t.dbf",
                                           "remove t.dbf-journal"}));
}

TEST(IoCommit, AFailureAtAnyCallLeavesTheFilesAsBefore) {
  Toy toy;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    ScratchDir d;
    toy.put(d);
    FaultFs ffs;
    ScopedFileSystem scope(ffs);
    ffs.failAt(n);
    bool failed = false;
    try {
      toy.change(d.path);
    } catch (const CommitBroken&) {
      ADD_FAILURE() << "a single failure must be taken back in process";
    } catch (const DbError&) {
      failed = true;
    }
    if (!ffs.injected()) break;  // every call of the change has been failed once
    if (failed) {
      EXPECT_EQ(d.read("t.dbf"), toy.table);
      EXPECT_EQ(d.read("t.dbt"), toy.memo);
    } else {  // only the journal's removal failed: it was emptied instead
      EXPECT_EQ(d.read("t.dbf"), toy.newTable);
      EXPECT_EQ(d.read("t.dbt"), toy.newMemo);
    }
    // Whatever is left beside the table, the next writer's recovery leaves the files as they are.
    ScopedFileSystem plain(posixFs());
    recoverIfHot(d.file("t.dbf"));
    EXPECT_FALSE(d.exists("t.dbf-journal"));
    EXPECT_EQ(d.read("t.dbf"), failed ? toy.table : toy.newTable);
  }
}

TEST(IoCommit, WhenTheRollbackFailsTooTheJournalStaysAndRecoveryMends) {
  Toy toy;
  size_t broken = 0;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("failing from call " + std::to_string(n));
    ScratchDir d;
    toy.put(d);
    FaultFs ffs;
    ScopedFileSystem scope(ffs);
    ffs.countOnly({Op::Write, Op::Truncate, Op::Sync, Op::SyncDir, Op::Remove, Op::Create});
    ffs.failFrom(n);
    bool isBroken = false;
    try {
      toy.change(d.path);
    } catch (const CommitBroken& e) {
      isBroken = true;
      ++broken;
      EXPECT_NE(std::string(e.what()).find("must be reopened"), std::string::npos);
    } catch (const DbError&) {
    }
    if (!ffs.injected()) break;
    ScopedFileSystem plain(posixFs());
    if (isBroken) {
      // Half written (or even whole, when only the journal's removal failed): the journal
      // stays; recovery rolls a half change back and lets a whole one stand.
      EXPECT_TRUE(d.exists("t.dbf-journal"));
      bool whole = d.read("t.dbf") == toy.newTable && d.read("t.dbt") == toy.newMemo;
      EXPECT_EQ(recoverIfHot(d.file("t.dbf"), false),
                whole ? JournalState::None : JournalState::HotReadOnly);
      EXPECT_EQ(recoverIfHot(d.file("t.dbf")),
                whole ? JournalState::Finished : JournalState::RolledBack);
    } else {
      recoverIfHot(d.file("t.dbf"));
    }
    std::string t = d.read("t.dbf");
    EXPECT_TRUE(t == toy.table || t == toy.newTable);
    EXPECT_EQ(d.read("t.dbt"), t == toy.table ? toy.memo : toy.newMemo);
    EXPECT_FALSE(d.exists("t.dbf-journal"));
  }
  EXPECT_GT(broken, 0u);
}

TEST(IoCommit, EveryCrashStateRecoversToBeforeOrAfter) {
  Toy toy;
  ScratchDir run;
  toy.put(run);
  FaultFs ffs;
  {
    ScopedFileSystem scope(ffs);
    toy.change(run.path);
  }
  ScratchDir scratch;
  ReplayOptions every;
  every.dedupe = false;  // the labels below are looked at: keep every cut, repeated or not
  size_t before = 0, after = 0, torn = 0, durable = 0;
  size_t states = replayCuts(
      {{"t.dbf", toy.table}, {"t.dbt", toy.memo}}, ffs.log(), run.path, scratch.path,
      [&](const std::string& dir, const std::string& label) {
        SCOPED_TRACE(label);
        torn += label.find("inside") == 0;
        // A first opener with write access recovers; a read-only one must
        // not see a torn table as whole.
        std::string t0 = iotest::readFile(join(dir, "t.dbf"));
        JournalState ro = recoverIfHot(join(dir, "t.dbf"), false);
        if (ro == JournalState::None && t0 != toy.table) {
          EXPECT_EQ(t0, toy.newTable);
        }
        recoverIfHot(join(dir, "t.dbf"));
        std::string t = iotest::readFile(join(dir, "t.dbf"));
        std::string m = iotest::readFile(join(dir, "t.dbt"));
        if (t == toy.table) {
          EXPECT_EQ(m, toy.memo);
          ++before;
        } else {
          EXPECT_EQ(t, toy.newTable);
          EXPECT_EQ(m, toy.newMemo);
          ++after;
        }
        EXPECT_NE(::access(join(dir, "t.dbf-journal").c_str(), F_OK), 0);
        // Once the files were synced, no crash takes the change back:
        // not even a power loss that brings the removed journal back.
        if (label.find("sync t.dbt") != std::string::npos ||
            label.find("remove t.dbf-journal") != std::string::npos) {
          EXPECT_EQ(t, toy.newTable);
          ++durable;
        }
      },
      every);
  EXPECT_GE(durable, 2u);
  EXPECT_EQ(states, before + after);
  EXPECT_GT(before, 3u);
  EXPECT_GT(after, 0u);
  EXPECT_GT(torn, 3u);  // inside the journal write and inside the multi-page table write
}

// Names of the calls a commit made, in order.
std::vector<std::string> opsOf(const FaultFs& ffs) {
  std::vector<std::string> ops;
  for (const LogEntry& e : ffs.log()) ops.push_back(std::string(opName(e.op)) + " " + baseName(e.path));
  return ops;
}

// Rewrites bytes the file already holds: a change that leaves the content as it is.
void rewrite(const std::string& table, size_t n, Journal& kept) {
  auto t = fs().open(table, Mode::ReadWrite);
  TableLock lock(*t, LockKind::Exclusive);
  std::string same(n, '\0');
  t->readAt(0, same.data(), n);
  Commit c(table, &kept);
  c.write(*t, 0, same);
  c.commit();
}

TEST(IoCommit, AKeptJournalIsMadeOnceAndMarkedIdleAfterEachCommit) {
  ScratchDir d;
  d.write("t.dbf", std::string(100000, 'r'));
  const std::string table = d.file("t.dbf"), jp = journalPathFor(table);
  FaultFs ffs;
  ScopedFileSystem scope(ffs);
  auto f = fs().open(table, Mode::ReadWrite);
  Journal kept(table);
  auto edit = [&](uint64_t off, const char* what) {
    TableLock lock(*f, LockKind::Exclusive);
    ffs.clearLog();
    Commit c(table, &kept);
    c.write(*f, off, what, std::strlen(what));
    c.write(*f, 4, "\x01\x02", 2);
    c.commit();
  };
  edit(5000, "first");
  EXPECT_EQ(opsOf(ffs), (std::vector<std::string>{"create t.dbf-journal", "syncdir " + baseName(d.path),
                                                  "write t.dbf-journal", "sync t.dbf-journal",
                                                  "write t.dbf", "sync t.dbf", "write t.dbf-journal"}));
  edit(9000, "second");
  EXPECT_EQ(opsOf(ffs), (std::vector<std::string>{"write t.dbf-journal", "sync t.dbf-journal",
                                                  "write t.dbf", "write t.dbf", "sync t.dbf",
                                                  "write t.dbf-journal"}));
  EXPECT_EQ(ffs.syncCount(), 2u);
  EXPECT_EQ(d.read("t.dbf").substr(9000, 6), "second");
  // Idle: nobody's change, for a reader and a writer alike; it stays for its holder.
  EXPECT_FALSE(journalMayBeHot(table));
  EXPECT_EQ(recoverIfHot(table, false), JournalState::None);
  EXPECT_EQ(recoverIfHot(table, true), JournalState::None);
  EXPECT_TRUE(d.exists("t.dbf-journal"));

  // Removed by another process, or replaced by its own idle journal: made anew, then used.
  ::unlink(jp.c_str());
  edit(100, "after removal");
  EXPECT_EQ(opsOf(ffs).front(), "create t.dbf-journal");
  {
    Journal other(table);
    edit(200, "x");
    rewrite(table, 10, other);  // other's commit takes the path over
    EXPECT_TRUE(d.exists("t.dbf-journal"));
    edit(300, "back");
    EXPECT_EQ(opsOf(ffs)[0], "remove t.dbf-journal");  // other's, idle
    EXPECT_EQ(opsOf(ffs)[1], "create t.dbf-journal");
    other.close();  // not other's any more: left alone
    EXPECT_TRUE(d.exists("t.dbf-journal"));
  }
  edit(400, "again");
  EXPECT_NE(opsOf(ffs).front(), "create t.dbf-journal");
  // A commit without a kept journal finds it idle in the way: removes it and goes on.
  {
    TableLock lock(*f, LockKind::Exclusive);
    Commit c(table);
    c.write(*f, 500, "plain", 5);
    c.commit();
  }
  EXPECT_FALSE(d.exists("t.dbf-journal"));
  edit(600, "kept again");
  EXPECT_TRUE(d.exists("t.dbf-journal"));
  // A holder lets its journal go only when it can take the table at once.
  {
    Journal briefly(table);
    rewrite(table, 10, briefly);  // takes the path over from `kept`
    auto g = fs().open(table, Mode::ReadWrite);
    TableLock busy(*g, LockKind::Exclusive);
    briefly.close();
    EXPECT_TRUE(d.exists("t.dbf-journal"));
    EXPECT_FALSE(journalMayBeHot(table));
  }
  kept.close();  // not kept's any more: left for the next writer
  EXPECT_TRUE(d.exists("t.dbf-journal"));
  kept.close();
  std::string bytes = d.read("t.dbf");
  EXPECT_EQ(bytes.substr(500, 5), "plain");
  EXPECT_EQ(bytes.substr(600, 10), "kept again");
}

// A journal that is not idle (an interrupted change) is never taken over: the commit is refused.
TEST(IoCommit, AKeptJournalNeverReplacesAHotOne) {
  ScratchDir d;
  d.write("t.dbf", std::string(1000, 'r'));
  d.write("t.dbf-journal", "TBXJRNL1 torn or whole, nothing of ours");
  auto f = fs().open(d.file("t.dbf"), Mode::ReadWrite);
  Journal kept(d.file("t.dbf"));
  Commit c(d.file("t.dbf"), &kept);
  c.write(*f, 0, "x", 1);
  expectIoError([&] { c.commit(); }, "already there");
  EXPECT_EQ(d.read("t.dbf"), std::string(1000, 'r'));
  EXPECT_EQ(d.read("t.dbf-journal"), "TBXJRNL1 torn or whole, nothing of ours");
}

// The second commit through a kept journal (rewritten over a longer idle one) and the holder's
// removal of it: every cut, torn write and power loss reopens before or after.
TEST(IoCommit, EveryCrashStateOfAKeptJournalsCommitRecovers) {
  Toy toy;
  ScratchDir run;
  toy.put(run);
  const std::string table = join(run.path, "t.dbf");
  FaultFs ffs;
  FolderState initial;
  {
    ScopedFileSystem scope(ffs);
    Journal kept(table);
    rewrite(table, 5 * kPage, kept);  // a longer journal than the change's
    initial = readFolder(run.path);
    ASSERT_EQ(initial.at("t.dbf-journal").substr(0, 8), "TBXJIDLE");
    ffs.clearLog();
    toy.change(run.path, &kept);
  }
  EXPECT_FALSE(run.exists("t.dbf-journal"));
  ScratchDir scratch;
  size_t before = 0, after = 0, durable = 0;
  size_t states = replayCuts(
      initial, ffs.log(), run.path, scratch.path,
      [&](const std::string& dir, const std::string& label) {
        SCOPED_TRACE(label);
        std::string p = join(dir, "t.dbf");
        if (recoverIfHot(p, false) == JournalState::None && !journalMayBeHot(p)) {
          std::string t0 = iotest::readFile(p);
          EXPECT_TRUE(t0 == toy.table || t0 == toy.newTable);
        }
        recoverIfHot(p);
        EXPECT_FALSE(journalMayBeHot(p));
        std::string t = iotest::readFile(p), m = iotest::readFile(join(dir, "t.dbt"));
        if (t == toy.table) {
          EXPECT_EQ(m, toy.memo);
          ++before;
        } else {
          EXPECT_EQ(t, toy.newTable);
          EXPECT_EQ(m, toy.newMemo);
          ++after;
        }
        if (label.find("sync t.dbt") != std::string::npos ||
            label.find("remove t.dbf-journal") != std::string::npos) {
          EXPECT_EQ(t, toy.newTable);
          ++durable;
        }
      });
  EXPECT_GE(durable, 1u);
  EXPECT_EQ(states, before + after);
  EXPECT_GT(before, 3u);
  EXPECT_GT(after, 2u);
}

// A bulk change of every tenth 100-byte record: the journal is little over the changed bytes.
TEST(IoCommit, AScatteredChangesJournalIsItsBytesAndLittleMore) {
  ScratchDir d;
  d.write("t.dbf", std::string(100 * 20000 + 300, ' '));
  auto f = fs().open(d.file("t.dbf"), Mode::ReadWrite);
  Commit c(d.file("t.dbf"));
  c.write(*f, 1, "abc", 3);
  for (uint64_t r = 0; r < 20000; r += 10) c.write(*f, 300 + r * 100, "*", 1);
  c.write(*f, 300 + 5 * 100, "**", 2);  // breaks the run once
  uint64_t changed = 3 + 2000 + 2;
  EXPECT_LT(c.journalSize(), changed + 200);
  c.commit();
  std::string t = d.read("t.dbf");
  EXPECT_EQ(t.substr(0, 4), " abc");
  EXPECT_EQ(std::count(t.begin(), t.end(), '*'), 2002);
  EXPECT_EQ(t.substr(300 + 19990 * 100, 1), "*");
}

// The same journal as the earlier format wrote it: version 2, FNV-1a checksum.
std::string asVersion2(std::string j) {
  j.resize(j.size() - 8);
  j[8] = 2;
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : j) h = (h ^ c) * 0x100000001b3ull;
  for (int i = 0; i < 8; ++i) j.push_back(char(h >> (8 * i)));
  return j;
}

TEST(IoCommit, HotJournals) {
  Toy toy;
  ScratchDir run;
  toy.put(run);
  // A state a crash leaves halfway through the table writes, rebuilt from the change's log.
  FaultFs ffs;
  {
    ScopedFileSystem scope(ffs);
    toy.change(run.path);
  }
  FolderState hot;
  for (auto& [label, st] :
       cutStates({{"t.dbf", toy.table}, {"t.dbt", toy.memo}}, ffs.log(), run.path, {false, false}))
    if (st.count("t.dbf-journal") && st["t.dbf"] != toy.table && hot.empty()) hot = st;
  ASSERT_FALSE(hot.empty());
  ASSERT_NE(hot["t.dbf"], toy.newTable);

  struct Case {
    const char* what;
    std::function<void(FolderState&)> edit;
    JournalState expect;
    bool rolledBack;
  };
  std::vector<Case> cases = {
      {"whole", [](FolderState&) {}, JournalState::RolledBack, true},
      {"cut short",
       [](FolderState& s) { s["t.dbf-journal"].resize(s["t.dbf-journal"].size() - 1); },
       JournalState::Discarded, false},
      {"one byte changed", [](FolderState& s) { s["t.dbf-journal"][40] ^= 1; },
       JournalState::Discarded, false},
      {"empty", [](FolderState& s) { s["t.dbf-journal"].clear(); }, JournalState::Discarded, false},
      // A kept journal is rewritten over a longer one without being cut to size.
      {"followed by the rest of a longer one",
       [](FolderState& s) { s["t.dbf-journal"] += std::string(5000, 'j'); }, JournalState::RolledBack, true},
      // Journals of the earlier format (FNV-1a over the bytes, nothing after them) still count.
      {"in the earlier format", [](FolderState& s) { s["t.dbf-journal"] = asVersion2(s["t.dbf-journal"]); },
       JournalState::RolledBack, true},
      {"in the earlier format, with more bytes after it",
       [](FolderState& s) { s["t.dbf-journal"] = asVersion2(s["t.dbf-journal"]) + "more"; },
       JournalState::Discarded, false},
      {"beside the whole change",
       [&](FolderState& s) {
         s["t.dbf"] = toy.newTable;
         s["t.dbt"] = toy.newMemo;
       },
       JournalState::Finished, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    FolderState s = hot;
    c.edit(s);
    for (auto& [n, b] : s) d.write(n, b);
    EXPECT_EQ(recoverIfHot(d.file("t.dbf")), c.expect);
    EXPECT_FALSE(d.exists("t.dbf-journal"));
    EXPECT_EQ(d.read("t.dbf"), c.rolledBack ? toy.table : s["t.dbf"]);
  }

  // A reader reports a hot journal and leaves it; a writer's lock makes it another's change.
  ScratchDir d;
  for (auto& [n, b] : hot) d.write(n, b);
  EXPECT_EQ(recoverIfHot(d.file("t.dbf"), false), JournalState::HotReadOnly);
  {
    auto other = posixFs().open(d.file("t.dbf"), Mode::ReadWrite);
    TableLock held(*other, LockKind::Exclusive);
    EXPECT_EQ(recoverIfHot(d.file("t.dbf"), false), JournalState::Busy);
  }
  EXPECT_TRUE(d.exists("t.dbf-journal"));
  EXPECT_EQ(recoverIfHot(d.file("t.dbf"), true), JournalState::RolledBack);
  EXPECT_EQ(recoverIfHot(d.file("t.dbf"), true), JournalState::None);
}

TEST(IoCommit, AJournalNeverLeadsOutOfTheFolderNorThroughALink) {
  ScratchDir d;
  d.write("t.dbf", "table");
  d.write("t.dbt", "memo-memo");
  auto t = posixFs().open(d.file("t.dbf"), Mode::ReadWrite);
  auto m = posixFs().open(d.file("t.dbt"), Mode::ReadWrite);
  FaultFs ffs;
  {
    ScopedFileSystem scope(ffs);
    Commit c(d.file("t.dbf"));
    c.write(*t, 0, "TABLE", 5);
    c.write(*m, 0, "MEMO", 4);
    c.commit();
  }
  std::string journal;
  for (const LogEntry& e : ffs.log())
    if (e.op == Op::Write && baseName(e.path) == "t.dbf-journal") journal = e.bytes;
  ASSERT_FALSE(journal.empty());

  // The companion's name in a planted journal points through a link to a file elsewhere.
  ScratchDir victim;
  victim.write("precious", "precious!");
  d.write("t.dbf-journal", journal);
  ::unlink(d.file("t.dbt").c_str());
  ASSERT_EQ(::symlink(victim.file("precious").c_str(), d.file("t.dbt").c_str()), 0);
  expectIoError([&] { recoverIfHot(d.file("t.dbf")); }, "t.dbt: is a symbolic link");
  EXPECT_EQ(victim.read("precious"), "precious!");
  EXPECT_EQ(d.read("t.dbf"), "TABLE");  // nothing played back in part

  // A name with a slash makes the journal unusable: it is discarded, nothing written.
  std::string bad = journal;
  size_t at = bad.find("t.dbt");
  ASSERT_NE(at, std::string::npos);
  bad.replace(at, 5, "../xx");
  d.write("t.dbf-journal", bad);
  EXPECT_EQ(recoverIfHot(d.file("t.dbf")), JournalState::Discarded);
  EXPECT_EQ(d.read("t.dbf"), "TABLE");

  // A file of another folder cannot share the table's journal; nothing is written.
  Commit c(d.file("t.dbf"));
  auto v = posixFs().open(victim.file("precious"), Mode::ReadWrite);
  c.write(*v, 0, "x", 1);
  EXPECT_THROW(c.commit(), IoError);
  EXPECT_EQ(victim.read("precious"), "precious!");
  // Something else by the journal's name: a reader goes on, a writer is told what is in the way.
  ::unlink(d.file("t.dbf-journal").c_str());
  ASSERT_EQ(::mkfifo(d.file("t.dbf-journal").c_str(), 0644), 0);
  EXPECT_EQ(recoverIfHot(d.file("t.dbf"), false), JournalState::None);
  expectIoError([&] { recoverIfHot(d.file("t.dbf")); }, "is in the way of the table's journal");
  ::unlink(d.file("t.dbf-journal").c_str());
  // A journal already there (an unrecovered crash) stops a commit before anything changes.
  d.write("t.dbf-journal", "junk");
  c.write(*t, 0, "x", 1);
  expectIoError([&] { c.commit(); }, "a journal is already there");
  EXPECT_EQ(d.read("t.dbf"), "TABLE");
}

TEST(IoMemFs, CommitsLocksAndTornViews) {
  MemFs mem;
  mem.put("/db/t.db", std::string(3000, 'a'));
  ScopedFileSystem scope(mem);
  auto f = fs().open("/db/t.db", Mode::ReadWrite);
  auto view = f->map();
  ASSERT_EQ(view->size(), 3000u);
  {
    Commit c("/db/t.db");
    c.write(*f, 100, "zz", 2);
    c.commit();
  }
  EXPECT_EQ(view->data()[100], 'z');  // writes inside the size show through
  EXPECT_EQ(fs().listDir("/db"), std::vector<std::string>{"t.db"});
  EXPECT_TRUE(fs().writable("/db"));  // a folder takes the journal
  EXPECT_FALSE(fs().writable("/nowhere"));
  f->truncate(1000);
  EXPECT_TRUE(view->torn());
  EXPECT_EQ(view->data()[2000], 0);
  EXPECT_FALSE(f->map()->torn());

  auto g = fs().open("/db/t.db", Mode::ReadWrite);
  TableLock held(*f, LockKind::Exclusive);
  EXPECT_FALSE(g->tryLock(kTableLockRange, LockKind::Shared));
  EXPECT_TRUE(g->tryLock({0, 10}, LockKind::Exclusive));
  EXPECT_THROW(fs().create("/db/t.db"), IoError);
  mem.setReadOnly("/db/t.db", true);
  EXPECT_FALSE(fs().writable("/db/t.db"));
  EXPECT_THROW(fs().open("/db/t.db", Mode::ReadWrite), IoError);
  expectIoError([&] { fs().open("/db", Mode::ReadOnly); }, "is a folder");
}

TEST(IoMemFs, PowerLossForgetsWhatWasNotSynced) {
  MemFs mem;
  mem.put("/d/t.db", "before");
  {
    auto f = mem.open("/d/t.db", Mode::ReadWrite);
    f->writeAt(0, "BE", 2);
    f->sync();
    f->writeAt(2, "FO", 2);  // not synced
    auto n = mem.create("/d/new");
    n->writeAt(0, "x", 1);
    n->sync();              // its data is durable, its name is not
    mem.remove("/d/t.db");  // not durable either
  }
  mem.losePower();
  EXPECT_EQ(mem.get("/d/t.db"), "BEfore");
  EXPECT_FALSE(mem.get("/d/new"));

  // A commit interrupted by the power loss at any point is rolled back or whole afterwards.
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    MemFs m;
    m.put("/d/t.db", std::string(5000, 'o'));
    FaultFs ffs(m);
    {
      ScopedFileSystem scope(ffs);
      ffs.countOnly({Op::Write, Op::Sync, Op::SyncDir, Op::Remove, Op::Create, Op::Truncate});
      ffs.failFrom(n);
      try {
        auto f = fs().open("/d/t.db", Mode::ReadWrite);
        Commit c("/d/t.db");
        c.write(*f, 4000, std::string(3000, 'N').data(), 3000);
        c.write(*f, 0, "NN", 2);
        c.commit();
      } catch (const DbError&) {
      }
    }
    bool done = !ffs.injected();
    m.losePower();
    {
      ScopedFileSystem scope(m);
      recoverIfHot("/d/t.db");
    }
    std::string t = *m.get("/d/t.db");
    std::string after = "NN" + std::string(3998, 'o') + std::string(3000, 'N');
    if (t != std::string(5000, 'o') || done) {
      EXPECT_EQ(t, after);  // a commit that returned survives the power loss
    }
    if (done) break;
  }
}

TEST(IoFaultFs, FailsCutsAndLogs) {
  ScratchDir d;
  d.write("t", "0123456789");
  FaultFs ffs;
  auto f = ffs.open(d.file("t"), Mode::ReadWrite);
  ffs.countOnly({Op::Write});
  ffs.cutAt(2, 3);
  f->writeAt(0, "ab", 2);
  expectIoError([&] { f->writeAt(4, "WXYZ", 4); }, "(injected)");
  EXPECT_EQ(d.read("t"), "ab23WXY789");
  f->writeAt(9, "!", 1);  // a single failure: the next call passes
  ASSERT_EQ(ffs.log().size(), 3u);
  EXPECT_EQ(ffs.log()[1].bytes, "WXY");
  EXPECT_EQ(ffs.log()[1].offset, 4u);

  ffs.countOnly({});
  ffs.failFrom(2, ENOSPC);
  f->sync();
  try {
    f->truncate(1);
    ADD_FAILURE();
  } catch (const IoError& e) {
    EXPECT_EQ(e.errorNumber(), ENOSPC);
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos);
  }
  EXPECT_THROW(ffs.syncDir(d.path), IoError);
  EXPECT_THROW(f->map(), IoError);
  ffs.clearFaults();
  EXPECT_NO_THROW(f->map());
}

TEST(IoReplay, CutStatesOfASmallLog) {
  // b is created and written durably, a is changed without a sync, c is renamed without a
  // folder sync.
  std::vector<LogEntry> log = {
      {Op::Create, "/d/b", {}, 0, {}},         {Op::Write, "/d/b", {}, 0, std::string(9000, 'b')},
      {Op::Sync, "/d/b", {}, 0, {}},           {Op::SyncDir, "/d", {}, 0, {}},
      {Op::Write, "/d/a", {}, 1, "YY"},        {Op::Rename, "/d/c", "/d/e", 0, {}},
      {Op::Write, "/elsewhere/a", {}, 0, "z"},
  };
  ReplayOptions all;
  all.dedupe = false;
  auto states = cutStates({{"a", "xxxx"}, {"c", "c"}}, log, "/d", all);
  std::map<std::string, FolderState> byLabel(states.begin(), states.end());
  auto has = [&](const std::string& label, const FolderState& s) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(byLabel.count(label));
    EXPECT_EQ(byLabel[label], s);
  };
  const std::string b(9000, 'b');
  has("after 0", {{"a", "xxxx"}, {"c", "c"}});
  has("inside 2 (write b) at byte 1", {{"a", "xxxx"}, {"b", "b"}, {"c", "c"}});
  has("inside 2 (write b) at byte 8192", {{"a", "xxxx"}, {"b", b.substr(0, 8192)}, {"c", "c"}});
  has("after 2 (write b)", {{"a", "xxxx"}, {"b", b}, {"c", "c"}});
  // Before the folder sync, b's name is not durable; after it, b's synced bytes are.
  has("power loss after 2 (write b)", {{"a", "xxxx"}, {"c", "c"}});
  has("power loss after 4 (syncdir d)", {{"a", "xxxx"}, {"b", b}, {"c", "c"}});
  has("after 5 (write a)", {{"a", "xYYx"}, {"b", b}, {"c", "c"}});
  has("after 6 (rename c)", {{"a", "xYYx"}, {"b", b}, {"e", "c"}});
  // The last cut, power lost: a's write and the rename are gone. The write elsewhere is not ours.
  EXPECT_EQ(states.back().first, "power loss after 6 (rename c)");
  EXPECT_EQ(states.back().second, (FolderState{{"a", "xxxx"}, {"b", b}, {"c", "c"}}));
  for (auto& [label, s] : states) EXPECT_EQ(label.find("7 ("), std::string::npos) << label;
}

// A change across two tables: every cut state comes back whole before or whole after, whichever
// table is opened first, and no journal of it is left behind.
TEST(IoCommit, AChangeAcrossTablesIsAllOrNothingWhicheverTableOpensFirst) {
  const std::string a0 = pattern(3 * kPage, 'a'), b0 = pattern(2 * kPage + 10, 'b'),
                    x0 = pattern(900, 'x');
  std::string a1 = a0, b1 = b0, x1 = x0 + "grown";
  a1.replace(5, 4, "MAST");
  b1.replace(kPage - 3, 2 * kPage, pattern(2 * kPage, '0'));
  ScratchDir run;
  run.write("a.db", a0);
  run.write("b.db", b0);
  run.write("b.x02", x0);
  FaultFs ffs;
  {
    ScopedFileSystem scope(ffs);
    auto a = fs().open(join(run.path, "a.db"), Mode::ReadWrite);
    auto b = fs().open(join(run.path, "b.db"), Mode::ReadWrite);
    auto x = fs().open(join(run.path, "b.x02"), Mode::ReadWrite);
    TableLock la(*a, LockKind::Exclusive), lb(*b, LockKind::Exclusive);
    Commit c(join(run.path, "a.db"));
    c.alsoCovers(join(run.path, "b.db"));
    c.write(*a, 5, "MAST", 4);
    c.write(*b, kPage - 3, pattern(2 * kPage, '0'));
    c.write(*x, 900, "grown", 5);
    c.commit();
  }
  EXPECT_EQ(iotest::readFile(join(run.path, "a.db")), a1);
  EXPECT_EQ(iotest::readFile(join(run.path, "b.db")), b1);
  EXPECT_NE(::access(join(run.path, "b.db-journal").c_str(), F_OK), 0);
  ScratchDir scratch;
  for (const char* first : {"a.db", "b.db"}) {
    SCOPED_TRACE(first);
    size_t before = 0, after = 0, linked = 0;
    replayCuts({{"a.db", a0}, {"b.db", b0}, {"b.x02", x0}}, ffs.log(), run.path, scratch.path,
               [&](const std::string& dir, const std::string& label) {
                 SCOPED_TRACE(label);
                 linked += ::access(join(dir, "b.db-journal").c_str(), F_OK) == 0 &&
                           ::access(join(dir, "a.db-journal").c_str(), F_OK) == 0;
                 // A reader that may not roll back never takes a half change for whole.
                 std::string b = iotest::readFile(join(dir, "b.db"));
                 if (recoverIfHot(join(dir, "b.db"), false) == JournalState::None && b != b0)
                   EXPECT_EQ(b, b1);
                 std::string other = std::string(first) == "a.db" ? "b.db" : "a.db";
                 // The first opener alone puts both tables right: the other may be written
                 // next, and nothing may undo that later.
                 recoverIfHot(join(dir, first));
                 bool whole = (iotest::readFile(join(dir, "a.db")) == a0 &&
                               iotest::readFile(join(dir, "b.db")) == b0) ||
                              (iotest::readFile(join(dir, "a.db")) == a1 &&
                               iotest::readFile(join(dir, "b.db")) == b1);
                 EXPECT_TRUE(whole);
                 recoverIfHot(join(dir, other));
                 std::string a = iotest::readFile(join(dir, "a.db"));
                 b = iotest::readFile(join(dir, "b.db"));
                 std::string x = iotest::readFile(join(dir, "b.x02"));
                 if (a == a0) {
                   EXPECT_EQ(b, b0);
                   EXPECT_EQ(x, x0);
                   ++before;
                 } else {
                   EXPECT_EQ(a, a1);
                   EXPECT_EQ(b, b1);
                   EXPECT_EQ(x, x1);
                   ++after;
                 }
                 for (const char* j : {"a.db-journal", "b.db-journal"})
                   EXPECT_NE(::access(join(dir, j).c_str(), F_OK), 0) << j;
               });
    EXPECT_GT(before, 3u);
    EXPECT_GT(after, 1u);
    EXPECT_GT(linked, 0u);  // states where the link alone decides, when b opens first
  }
}

// Led by a link to another table's journal, recovery takes that table's lock first: while
// somebody holds it, nothing is put back.
TEST(IoCommit, ALinkedRecoveryWaitsForTheOtherTablesLock) {
  ScratchDir d;
  d.write("a.db", pattern(100, 'a'));
  d.write("b.db", pattern(100, 'b'));
  FaultFs ffs;
  {
    ScopedFileSystem scope(ffs);
    auto a = fs().open(join(d.path, "a.db"), Mode::ReadWrite);
    auto b = fs().open(join(d.path, "b.db"), Mode::ReadWrite);
    TableLock la(*a, LockKind::Exclusive), lb(*b, LockKind::Exclusive);
    Commit c(join(d.path, "a.db"));
    c.alsoCovers(join(d.path, "b.db"));
    c.write(*a, 0, "AAAA", 4);
    c.write(*b, 0, "BBBB", 4);
    c.commit();
  }
  // The state of a crash in the middle of the writes: journals whole, a.db changed, b.db not.
  std::map<std::string, std::string> journals;
  for (const LogEntry& e : ffs.log())
    if (e.op == Op::Write && baseName(e.path).find("-journal") != std::string::npos)
      journals[baseName(e.path)] += e.bytes;
  ASSERT_EQ(journals.size(), 2u);
  for (const auto& [n, bytes] : journals) d.write(n, bytes);
  std::string a0 = pattern(100, 'a'), half = a0;
  half.replace(0, 4, "AAAA");
  d.write("a.db", half);
  d.write("b.db", pattern(100, 'b'));
  auto other = fs().open(join(d.path, "a.db"), Mode::ReadWrite);
  auto lockTime = lockTimeout();
  setLockTimeout(std::chrono::milliseconds(50));
  {
    TableLock held(*other, LockKind::Exclusive);
    EXPECT_THROW(recoverIfHot(join(d.path, "b.db")), DbError);
    // A reader of b is not told the change is somebody's under way: its writer is gone.
    EXPECT_EQ(recoverIfHot(join(d.path, "b.db"), false), JournalState::HotReadOnly);
    EXPECT_EQ(iotest::readFile(join(d.path, "a.db")), half) << "nothing put back without the lock";
  }
  setLockTimeout(lockTime);
  EXPECT_EQ(recoverIfHot(join(d.path, "b.db")), JournalState::RolledBack);
  EXPECT_EQ(iotest::readFile(join(d.path, "a.db")), a0);
  EXPECT_EQ(iotest::readFile(join(d.path, "b.db")), pattern(100, 'b'));
  for (const char* j : {"a.db-journal", "b.db-journal"})
    EXPECT_NE(::access(join(d.path, j).c_str(), F_OK), 0) << j;
}

// A link left behind by a finished change (killed before it was removed) undoes nothing: the
// other table's later changes stand.
TEST(IoCommit, ALinkLeftByAFinishedChangeIsStale) {
  ScratchDir d;
  d.write("a.db", pattern(100, 'a'));
  d.write("b.db", pattern(100, 'b'));
  auto change = [&](bool both, const char* bytes) {
    auto a = fs().open(join(d.path, "a.db"), Mode::ReadWrite);
    auto b = fs().open(join(d.path, "b.db"), Mode::ReadWrite);
    TableLock la(*a, LockKind::Exclusive), lb(*b, LockKind::Exclusive);
    Commit c(join(d.path, both ? "a.db" : "b.db"));
    if (both) {
      c.alsoCovers(join(d.path, "b.db"));
      c.write(*a, 0, bytes, 4);
    }
    c.write(*b, 0, bytes, 4);
    c.commit();
  };
  FaultFs ffs;
  {
    ScopedFileSystem scope(ffs);
    change(true, "ONE.");
  }
  // The link of that change put back as a kill before its removal would have left it.
  std::string link;
  for (const LogEntry& e : ffs.log())
    if (e.op == Op::Write && baseName(e.path) == "b.db-journal") link = e.bytes;
  ASSERT_FALSE(link.empty());
  d.write("b.db-journal", link);
  EXPECT_EQ(recoverIfHot(join(d.path, "b.db")), JournalState::Discarded);
  change(false, "TWO.");
  EXPECT_EQ(iotest::readFile(join(d.path, "b.db")).substr(0, 4), "TWO.");
  // And with the main journal of another change by the same name: still not its link.
  d.write("b.db-journal", link);
  d.write("a.db-journal", "TBXJRNL1 something else entirely, no journal of that link");
  EXPECT_EQ(recoverIfHot(join(d.path, "b.db")), JournalState::Discarded);
  EXPECT_EQ(iotest::readFile(join(d.path, "b.db")).substr(0, 4), "TWO.");
}
