// Paradox writes under crashes, failures and other programs: a change cut anywhere (also by a
// power loss) reopens as wholly before or wholly after and stays writable; two programs writing
// at once lose and double nothing; planted links, full disks, read-only folders and files that
// shrink under a reader end in clear errors with nothing changed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include "dbengine/Error.h"
#include "dbengine/io/Commit.h"
#include "dbengine/io/FaultFs.h"
#include "dbengine/io/Replay.h"
#include "px_helpers.h"

using namespace dbe;
using namespace pxt;

namespace {

std::shared_ptr<Table> open(const std::string& p) {
  return px::openParadox(p);
}

std::multiset<int64_t> ids(const Table& t) {
  std::multiset<int64_t> s;
  for (RecNo r : t.naturalOrder()) s.insert(t.value(r, 0).i);
  return s;
}

std::vector<RecNo> withIds(const Table& t, const std::function<bool(int64_t)>& pick) {
  std::vector<RecNo> rs;
  for (RecNo r : t.naturalOrder())
    if (pick(t.value(r, 0).i)) rs.push_back(r);
  return rs;
}

std::string writerTool() {
  return std::string(TABRIX_BINARY_DIR) + "/tests/dbengine/px_writer";
}

// pxlib reads the same records (blobs in the .MB aside: pxlib cannot attach one here).
void expectPxlibSees(const std::string& db, const std::vector<std::string>& mine) {
  PxDump d = pxlibDump(db);
  ASSERT_EQ(d.records, long(mine.size())) << db;
  ASSERT_EQ(d.rows.size(), mine.size());
  for (size_t r = 0; r < mine.size(); ++r) {
    if (d.rows[r] == "unreadable") continue;
    EXPECT_TRUE(sameRow(mine[r], d.rows[r], d.fields))
        << r << "\n ours:  " << mine[r] << "\n pxlib: " << d.rows[r];
  }
}

struct Change {
  const char* what;
  std::function<void(Table&)> run;
  // Runs on a table that keeps its journal from an earlier write of its own.
  bool held = false;
};

// Runs `change` on a copy of keyed16 under the fault layer's write log, then rebuilds every
// state a crash could leave (between writes, inside a write, after a power loss) and checks
// each: it opens (rolling back a hot journal), holds exactly the records before or after,
// pxlib agrees, the .PX matches, and a further change goes through.
void replayEveryCut(const Change& c) {
  SCOPED_TRACE(c.what);
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed16.db"));
  tmp.copy(fixture("keyed16.px"));
  tmp.copy(fixture("keyed16.mb"));
  std::vector<std::string> before;
  io::FolderState initial;
  std::vector<io::LogEntry> log;
  {
    io::FaultFs faults;
    io::ScopedFileSystem use(faults);
    auto t = open(db);
    if (c.held) {
      std::vector<RecNo> last = {t->naturalOrder().back()};
      t->remove(last);
      ASSERT_TRUE(fs::exists(io::journalPathFor(db)));
    }
    before = engineDump(*t);
    initial = io::readFolder(tmp.dir.string());
    faults.clearLog();
    c.run(*t);
    log = faults.log();
  }
  std::vector<std::string> after = engineDump(*open(db));
  ASSERT_NE(before, after);
  TempDir scratch;
  size_t states = 0, sawBefore = 0, sawAfter = 0;
  io::replayCuts(initial, log, tmp.dir.string(), scratch.dir.string(),
                 [&](const std::string& folder, const std::string& label) {
                   SCOPED_TRACE(label);
                   ++states;
                   std::string cdb = folder + "/keyed16.db";
                   std::vector<std::string> now;
                   {
                     auto t = open(cdb);
                     EXPECT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();
                     now = engineDump(*t);
                   }
                   bool isBefore = now == before, isAfter = now == after;
                   EXPECT_TRUE(isBefore || isAfter);
                   sawBefore += isBefore;
                   sawAfter += isAfter;
                   // A journal may stay, kept idle: then it is nobody's change.
                   EXPECT_FALSE(io::journalMayBeHot(cdb));
                   // pxlib on a sample of states (each is a process).
                   if (states % 7 == 1) expectPxlibSees(cdb, now);
                   auto t = open(cdb);
                   std::vector<RecNo> first = {t->naturalOrder().front()};
                   t->remove(first);
                   EXPECT_EQ(open(cdb)->liveCount(), now.size() - 1);
                   EXPECT_EQ(runTool("pxcheck '" + cdb + "' '" + folder + "/keyed16.px'"), 0);
                 });
  EXPECT_GT(states, 10u);
  EXPECT_GT(sawBefore, 0u);
  EXPECT_GT(sawAfter, 0u);
}

TEST(ParadoxCrash, EveryCutStateOpensBeforeOrAfter) {
  std::vector<Change> changes = {
      {"bulk delete across blocks, blobs freed",
       [](Table& t) { t.remove(withIds(t, [](int64_t id) { return id % 70 == 0; })); }},
      {"insert with a blob into a full block",
       [](Table& t) {
         t.insert({{0, Value::integer(15)},
                   {1, Value::string("new")},
                   {2, Value::string(std::string(300, 'b'))}});
       }},
      {"edit of a blob",
       [](Table& t) {
         RecNo r = withIds(t, [](int64_t id) { return id == 5000; })[0];
         t.update(r, t.recordBytes(r), {{2, Value::string(std::string(2500, 'e'))}});
       }},
      {"key change to another block",
       [](Table& t) {
         RecNo r = withIds(t, [](int64_t id) { return id == 50; })[0];
         t.update(r, t.recordBytes(r), {{0, Value::integer(9005)}});
       }},
      // keyed16's blocks 1-3 are full, block 4 is not.
      {"insert into a full block beside one with room: its last record moves over",
       [](Table& t) { t.insert({{0, Value::integer(7635)}, {1, Value::string("spill")}}); }},
      {"insert near the start of a full block between full ones: a new block before it",
       [](Table& t) { t.insert({{0, Value::integer(2555)}, {1, Value::string("lead")}}); }},
      {"insert with a blob into a full block, journal kept from an earlier write",
       [](Table& t) {
         t.insert({{0, Value::integer(15)},
                   {1, Value::string("new")},
                   {2, Value::string(std::string(300, 'b'))}});
       },
       true},
      {"key change to another block, journal kept from an earlier write",
       [](Table& t) {
         RecNo r = withIds(t, [](int64_t id) { return id == 50; })[0];
         t.update(r, t.recordBytes(r), {{0, Value::integer(9005)}});
       },
       true},
  };
  for (const Change& c : changes) replayEveryCut(c);
}

// The object that saw a change fail keeps its records; when the failure cannot be undone it
// refuses every use, and the next open rolls the table back.
TEST(ParadoxCrash, FailuresLeaveTheObjectAsBeforeOrBroken) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed16.db"));
  std::string pxp = tmp.copy(fixture("keyed16.px"));
  tmp.copy(fixture("keyed16.mb"));
  std::string dbBytes = readFile(db), pxBytes = readFile(pxp);
  auto t = open(db);
  std::multiset<int64_t> all = ids(*t);
  auto evens = [](int64_t id) { return id % 100 == 0; };
  {
    // A read-only folder: the journal cannot be made.
    io::FaultFs faults;
    io::ScopedFileSystem use(faults);
    faults.countOnly({io::Op::Create});
    faults.failFrom(1, EROFS);
    EXPECT_THROW(t->remove(withIds(*t, evens)), DbError);
  }
  EXPECT_EQ(ids(*t), all);
  EXPECT_EQ(readFile(db), dbBytes);
  EXPECT_EQ(readFile(pxp), pxBytes);
  // A failed sync is a failed write: each one of the change's syncs in turn (a blob too).
  std::string mbp = tmp.path("keyed16.mb"), mbBytes = readFile(mbp);
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("failing sync " + std::to_string(n));
    bool done = false;
    {
      io::FaultFs faults;
      io::ScopedFileSystem use(faults);
      faults.countOnly({io::Op::Sync});
      faults.failAt(n, EIO);
      try {
        auto copy = open(db);
        copy->insert({{0, Value::integer(5)}, {2, Value::string(std::string(100, 's'))}});
        done = true;
      } catch (const DbError&) {
      }
    }
    if (done) break;
    ASSERT_EQ(readFile(db), dbBytes);
    ASSERT_EQ(readFile(pxp), pxBytes);
    ASSERT_EQ(readFile(mbp), mbBytes);
    EXPECT_FALSE(fs::exists(io::journalPathFor(db)));
  }
  EXPECT_TRUE(t->refresh());
  EXPECT_EQ(t->liveCount(), 1001u);
  t->remove(withIds(*t, [](int64_t id) { return id == 5; }));
  EXPECT_EQ(ids(*t), all);
  dbBytes = readFile(db);
  pxBytes = readFile(pxp);
  // A full disk at any one write of a keyed bulk delete (the journal, the .DB, the .MB, the
  // .PX): the files and the object stay as they were.
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    bool done = false;
    {
      io::FaultFs faults;
      io::ScopedFileSystem use(faults);
      faults.countOnly({io::Op::Write});
      faults.failAt(n, ENOSPC);
      try {
        auto copy = open(db);
        copy->remove(withIds(*copy, evens));
        done = true;
      } catch (const DbError&) {
      }
    }
    if (done) break;
    EXPECT_EQ(ids(*t), all);
    EXPECT_EQ(t->liveCount(), 1000u);
    ASSERT_EQ(readFile(db), dbBytes);
    ASSERT_EQ(readFile(pxp), pxBytes);
    EXPECT_FALSE(fs::exists(io::journalPathFor(db)));
  }
  // The delete went through in another object: the held one takes it in.
  EXPECT_EQ(t->liveCount(), 1000u);
  EXPECT_TRUE(t->refresh());
  EXPECT_EQ(t->liveCount(), 900u);
  all = ids(*t);
  auto odds = [](int64_t id) { return id % 100 == 50; };
  {
    // Writes fail after the journal is down and so does putting the originals back.
    io::FaultFs faults;
    io::ScopedFileSystem use(faults);
    faults.countOnly({io::Op::Write, io::Op::Sync, io::Op::Truncate, io::Op::Remove});
    faults.failFrom(4, EIO);
    EXPECT_THROW(t->remove(withIds(*t, odds)), DbError);
  }
  ASSERT_TRUE(fs::exists(io::journalPathFor(db)));  // the originals could not be put back
  for (const std::function<void()>& use : std::vector<std::function<void()>>{
           [&] { t->runs(); }, [&] { t->value(0, 0); }, [&] { t->remove({0}); },
           [&] {
             t->insert({{0, Value::integer(7)}});
           }}) {
    try {
      use();
      ADD_FAILURE() << "a broken table was used";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("open the table again"), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(t->capabilities().anyWrite());
  t.reset();
  auto again = open(db);
  EXPECT_EQ(ids(*again), all);
  EXPECT_FALSE(fs::exists(io::journalPathFor(db)));
  again->remove(withIds(*again, odds));
  EXPECT_EQ(again->liveCount(), 800u);
  EXPECT_EQ(runTool("pxcheck '" + db + "' '" + pxp + "'"), 0);
}

// An object that has written before (its slots moved) and then fails a change keeps every
// slot where it was, and its next changes land right.
TEST(ParadoxCrash, FailedChangeKeepsTheSlotsOfAnObjectThatWrote) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed16.db"));
  std::string pxp = tmp.copy(fixture("keyed16.px"));
  tmp.copy(fixture("keyed16.mb"));
  auto t = open(db);
  t->remove(withIds(*t, [](int64_t id) { return id % 100 == 0; }));
  t->insert({{0, Value::integer(15)}});
  auto image = [&] {
    std::vector<std::pair<RecNo, std::string>> v;
    for (RecNo r : t->naturalOrder()) v.push_back({r, std::string(t->recordBytes(r))});
    return v;
  };
  std::vector<Change> changes = {
      {"insert splitting a block",
       [](Table& x) {
         x.insert({{0, Value::integer(25)}, {2, Value::string(std::string(300, 'b'))}});
       }},
      {"key change to another block",
       [](Table& x) {
         RecNo r = withIds(x, [](int64_t id) { return id == 30; })[0];
         x.update(r, x.recordBytes(r), {{0, Value::integer(9995)}});
       }},
      {"bulk delete",
       [](Table& x) { x.remove(withIds(x, [](int64_t id) { return id % 70 == 0; })); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    for (uint64_t n = 1;; ++n) {
      auto before = image();
      bool done = false;
      {
        io::FaultFs faults;
        io::ScopedFileSystem use(faults);
        faults.countOnly({io::Op::Write});
        faults.failAt(n, ENOSPC);
        try {
          c.run(*t);
          done = true;
        } catch (const DbError&) {
        }
      }
      if (done) break;
      ASSERT_EQ(image(), before) << "failing write " << n;
    }
  }
  auto again = open(db);
  EXPECT_EQ(engineDump(*again), engineDump(*t));
  EXPECT_EQ(runTool("pxcheck '" + db + "' '" + pxp + "'"), 0);
}

// A held table keeps its journal between commits: the first change of one file costs three
// syncs (journal, folder, table), later ones two. The kept file belongs to the file system it
// was opened on: when that one is gone, the next commit and the close use the one installed.
TEST(ParadoxJournal, KeptBetweenCommitsAndAcrossFileSystems) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed16.db"));
  tmp.copy(fixture("keyed16.px"));
  tmp.copy(fixture("keyed16.mb"));
  const std::string jp = io::journalPathFor(db);
  std::shared_ptr<Table> t;
  RecNo r = 0;
  auto edit = [&](const char* text) { t->update(r, t->recordBytes(r), {{1, Value::string(text)}}); };
  {
    io::FaultFs faults;
    io::ScopedFileSystem use(faults);
    t = open(db);
    r = t->naturalOrder()[10];
    faults.clearLog();
    edit("first");
    EXPECT_EQ(faults.syncCount(), 3u);
    faults.clearLog();
    edit("second");
    EXPECT_EQ(faults.syncCount(), 2u);
    EXPECT_TRUE(fs::exists(jp));
    EXPECT_FALSE(io::journalMayBeHot(db));
    t.reset();
    EXPECT_FALSE(fs::exists(jp));
  }
  t = open(db);
  {
    auto faults = std::make_unique<io::FaultFs>();
    io::ScopedFileSystem use(*faults);
    edit("second, again");
  }
  edit("third");  // its file system is gone: the journal is taken afresh
  EXPECT_TRUE(fs::exists(jp));
  {
    io::FaultFs faults;
    io::ScopedFileSystem use(faults);
    edit("fourth");
  }
  t.reset();  // closes a journal opened on a file system that is gone
  EXPECT_FALSE(fs::exists(jp));
  EXPECT_EQ(open(db)->value(r, 1).text, "fourth");
}

// A planted link where the journal goes: the change fails, the link's target is untouched.
TEST(ParadoxFilesSafety, PlantedJournalLinkIsNotFollowed) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed.db"));
  tmp.copy(fixture("keyed.px"));
  std::string victim = tmp.path("victim.txt");
  writeFile(victim, "precious");
  std::string before = readFile(db);
  {
    // Opened before the link was planted, and after.
    auto t = open(db);
    fs::create_symlink(victim, io::journalPathFor(db));
    EXPECT_THROW(t->remove({t->naturalOrder()[0]}), DbError);
    auto u = open(db);
    EXPECT_EQ(u->liveCount(), 300u);
    EXPECT_FALSE(u->capabilities().anyWrite());
    EXPECT_THROW(u->remove({u->naturalOrder()[0]}), DbError);
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(readFile(db), before);
    EXPECT_EQ(t->liveCount(), 300u);
  }
  fs::remove(io::journalPathFor(db));
  auto t = open(db);
  t->remove({t->naturalOrder()[0]});
  EXPECT_EQ(open(db)->liveCount(), 299u);
}

// A companion planted as a link (to another table's index, say) is never written through.
TEST(ParadoxFilesSafety, LinkedCompanionsAreNotWrittenThrough) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed.db"));
  std::string other = tmp.copy(fixture("keyed.px"), "other.px");
  fs::create_symlink(other, tmp.path("keyed.px"));
  std::string before = readFile(other);
  auto t = open(db);
  EXPECT_EQ(t->liveCount(), 300u);
  EXPECT_FALSE(t->capabilities().anyWrite());
  EXPECT_THROW(t->remove({t->naturalOrder()[0]}), DbError);
  EXPECT_EQ(readFile(other), before);

  TempDir blobs;
  std::string bdb = blobs.copy(fixture("keyed16.db"));
  blobs.copy(fixture("keyed16.px"));
  std::string bother = blobs.copy(fixture("keyed16.mb"), "other.mb");
  fs::create_symlink(bother, blobs.path("keyed16.mb"));
  std::string mbBefore = readFile(bother);
  auto b = open(bdb);
  EXPECT_TRUE(b->capabilities().canDelete);
  EXPECT_FALSE(b->capabilities().canEditField[2]);
  RecNo r = b->naturalOrder()[0];
  EXPECT_THROW(b->update(r, b->recordBytes(r), {{2, Value::string(std::string(500, 'x'))}}),
               DbError);
  b->remove({r});  // its blob stays where it is
  EXPECT_EQ(readFile(bother), mbBefore);
  EXPECT_EQ(open(bdb)->liveCount(), 999u);
}

// Half a change in the files and nobody here allowed to undo it: nothing is shown as whole.
TEST(ParadoxFilesSafety, HotJournalWithoutWriteAccessIsNotShown) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("multi.db"));
  {
    io::FaultFs faults;
    io::ScopedFileSystem use(faults);
    faults.countOnly({io::Op::Write, io::Op::Remove, io::Op::Truncate, io::Op::Sync});
    faults.failFrom(3, EIO);
    auto t = open(db);
    EXPECT_THROW(t->remove({0, 1, 2}), DbError);
  }
  ASSERT_TRUE(fs::exists(io::journalPathFor(db)));
  ::chmod(db.c_str(), 0444);
  EXPECT_THROW(open(db), DbError);
  ::chmod(db.c_str(), 0644);
  auto t = open(db);
  EXPECT_EQ(t->liveCount(), 100u);
  EXPECT_FALSE(fs::exists(io::journalPathFor(db)));
}

TEST(ParadoxFilesSafety, WriteBitsAreHonouredForEveryone) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed.db"));
  std::string pxp = tmp.copy(fixture("keyed.px"));
  ::chmod(pxp.c_str(), 0444);
  auto t = open(db);
  EXPECT_FALSE(t->capabilities().anyWrite());
  EXPECT_NE(t->capabilities().reasonText().find("read-only"), std::string::npos);
  ::chmod(pxp.c_str(), 0644);
  ::chmod(db.c_str(), 0444);
  auto u = open(db);
  EXPECT_FALSE(u->capabilities().anyWrite());
  EXPECT_THROW(u->remove({u->naturalOrder()[0]}), DbError);
  EXPECT_EQ(u->liveCount(), 300u);
  // A folder nobody may write: no journal can go there, so nothing is offered.
  ::chmod(db.c_str(), 0644);
  ::chmod(tmp.dir.c_str(), 0555);
  auto v = open(db);
  EXPECT_FALSE(v->capabilities().anyWrite());
  EXPECT_NE(v->capabilities().reasonText().find("folder"), std::string::npos) << v->capabilities().reasonText();
  EXPECT_THROW(v->remove({v->naturalOrder()[0]}), DbError);
  ::chmod(tmp.dir.c_str(), 0755);
}

// A table another program truncates while it is mapped: an engine error, never a crash.
TEST(ParadoxFilesSafety, TableShrinkingUnderAReader) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("multi.db"));
  auto t = open(db);
  RecNo last = t->naturalOrder().back();
  EXPECT_EQ(t->value(last, 0).i, 99);
  ASSERT_EQ(::truncate(db.c_str(), 4096), 0);
  try {
    t->value(last, 1);
    ADD_FAILURE() << "read past the end";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("changed size while being read"), std::string::npos)
        << e.what();
  }
  // A raw scan over the runs (as the SQL executor makes) is told too.
  t->runs();
  EXPECT_THROW(t->checkReadable(), DbError);
  EXPECT_THROW(t->insert({{0, Value::integer(5)}}), DbError);
}

// The old desktop engine holding its lock file in the folder: reads go on, writes are refused.
TEST(ParadoxFilesSafety, FolderInUseByTheOldEngineRefusesWrites) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("multi.db"));
  writeFile(tmp.path("PDOXUSRS.LCK"), std::string(128, '\0'));
  std::string before = readFile(db);
  {
    auto holder = io::fs().open(tmp.path("PDOXUSRS.LCK"), io::Mode::ReadWrite);
    ASSERT_TRUE(holder->tryLock({0, 1}, io::LockKind::Exclusive));
    auto t = open(db);
    EXPECT_EQ(t->liveCount(), 100u);
    EXPECT_FALSE(t->capabilities().anyWrite());
    EXPECT_NE(t->capabilities().reasonText().find("PDOXUSRS.LCK"), std::string::npos)
        << t->capabilities().reasonText();
    EXPECT_THROW(t->remove({0}), DbError);
    EXPECT_EQ(readFile(db), before);
  }
  // Let go (the program ended, its lock file stays): writable again.
  auto t = open(db);
  EXPECT_TRUE(t->capabilities().canDelete) << t->capabilities().reasonText();
  t->remove({0});
}

// The folder's listing is kept between writes while the folder stays as it was (its time long
// past); once anything comes or goes it is listed again, and the old engine's lock file that
// appeared refuses the next write.
TEST(ParadoxFilesSafety, AFolderListingIsKeptUntilTheFolderChanges) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("multi.db"));
  io::FaultFs counting;
  io::ScopedFileSystem use(counting);
  auto t = open(db);
  t->remove({0});  // the first write makes the journal kept beside the table
  timespec past[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tmp.dir.c_str(), past, 0), 0);
  t->remove({1});  // lists the folder, settled now, and keeps what it found
  counting.countOnly({io::Op::ListDir});
  uint64_t listed = counting.calls();
  t->remove({2});
  EXPECT_EQ(counting.calls(), listed);
  writeFile(tmp.path("PDOXUSRS.LCK"), std::string(128, '\0'));
  auto holder = io::fs().open(tmp.path("PDOXUSRS.LCK"), io::Mode::ReadWrite);
  ASSERT_TRUE(holder->tryLock({0, 1}, io::LockKind::Exclusive));
  EXPECT_THROW(t->remove({3}), DbError);
  EXPECT_GT(counting.calls(), listed);
  EXPECT_EQ(t->liveCount(), 97u);
}

// ---- two programs

int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A table held open (as a window holds it) writes after another program deleted records: it
// takes the deletion in first, so nothing comes back and nothing is doubled.
TEST(ParadoxTwoPrograms, HeldTableWritesAfterAnotherProgramsDelete) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed16.db"));
  std::string pxp = tmp.copy(fixture("keyed16.px"));
  tmp.copy(fixture("keyed16.mb"));
  auto held = open(db);
  std::multiset<int64_t> expect = ids(*held);
  RecNo stale = held->naturalOrder()[10];
  EXPECT_FALSE(held->refresh());
  uint64_t changes = held->changeCount();
  ASSERT_EQ(run(writerTool() + " delete '" + db + "' 0 5000 20 1000 >/dev/null"), 0);
  for (auto it = expect.begin(); it != expect.end();)
    it = (*it < 5000 && *it % 20 == 0) ? expect.erase(it) : std::next(it);
  // What a new search sees of the held table, before any write through it.
  EXPECT_TRUE(held->refresh());
  EXPECT_GT(held->changeCount(), changes);
  EXPECT_EQ(ids(*held), expect);
  EXPECT_FALSE(held->refresh());
  ASSERT_EQ(run(writerTool() + " delete '" + db + "' 5000 5200 20 1000 >/dev/null"), 0);
  for (auto it = expect.begin(); it != expect.end();)
    it = (*it >= 5000 && *it < 5200 && *it % 20 == 0) ? expect.erase(it) : std::next(it);
  held->insert({{0, Value::integer(12345)}, {1, Value::string("after")}});
  expect.insert(12345);
  EXPECT_EQ(ids(*held), expect);
  EXPECT_EQ(ids(*open(db)), expect);
  // A RecNo from before the other program's change names nothing now: a delete by it is refused.
  ASSERT_EQ(run(writerTool() + " delete '" + db + "' 5200 6000 20 1000 >/dev/null"), 0);
  EXPECT_THROW(held->remove({stale}), DbError);
  EXPECT_EQ(open(db)->liveCount(), expect.size() - 40);
  EXPECT_EQ(runTool("pxcheck '" + db + "' '" + pxp + "'"), 0);
}

// Another program writes a new file and renames it over the table: the held table reads the
// new file, and its writes go there.
TEST(ParadoxTwoPrograms, TableReplacedUnderItsName) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("multi.db"));
  std::string other = tmp.copy(fixture("multi.db"), "new.db");
  {
    auto t = open(other);
    t->remove({0, 1, 2});
  }
  auto held = open(db);
  ASSERT_EQ(held->liveCount(), 100u);
  fs::rename(other, db);
  EXPECT_TRUE(held->refresh());
  EXPECT_EQ(held->liveCount(), 97u);
  held->insert({{0, Value::integer(1000)}});
  auto again = open(db);
  EXPECT_EQ(again->liveCount(), 98u);
  EXPECT_EQ(ids(*again).count(0), 0u);
  EXPECT_EQ(ids(*again).count(1000), 1u);
  // Replaced again, and written at once without a look first.
  std::string third = tmp.copy(fixture("multi.db"), "third.db");
  fs::rename(third, db);
  held->insert({{0, Value::integer(2000)}});
  EXPECT_EQ(held->liveCount(), 101u);
  EXPECT_EQ(open(db)->liveCount(), 101u);
}

TEST(ParadoxTwoPrograms, DisjointDeletesAtOnceLoseAndDoubleNothing) {
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed16.db"));
  std::string pxp = tmp.copy(fixture("keyed16.px"));
  tmp.copy(fixture("keyed16.mb"));
  std::multiset<int64_t> expect = ids(*open(db));
  // Two programs, each deleting every 30th record of its own half, 5 records a change.
  std::string w = writerTool() + " delete '" + db + "' ";
  ASSERT_EQ(run("(" + w + "0 5000 30 5 > " + tmp.path("a.out") + " & " + w + "5000 10000 30 5 > " +
                tmp.path("b.out") + " & wait)"),
            0);
  size_t gone = 0;
  for (auto it = expect.begin(); it != expect.end();)
    if (*it % 30 == 0) {
      it = expect.erase(it);
      ++gone;
    } else {
      ++it;
    }
  auto t = open(db);
  EXPECT_EQ(ids(*t), expect);
  EXPECT_EQ(std::stoul(readFile(tmp.path("a.out"))) + std::stoul(readFile(tmp.path("b.out"))),
            gone);
  expectPxlibSees(db, engineDump(*t));
  EXPECT_EQ(runTool("pxcheck '" + db + "' '" + pxp + "'"), 0);
}

}  // namespace
