// dBASE tables shared with other programs: writers side by side, a held table taking in what
// another program changed, a file shrinking under a reader, a writer that keeps the lock.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <set>

#include "dbengine/dbase/DbfFormat.h"
#include "dbengine/dbase/DbfTable.h"
#include "dbengine/io/Commit.h"
#include "dbengine/io/FaultFs.h"
#include "dbengine/io/File.h"
#include "dbengine/io/LockScheme.h"
#include "dbengine/io/Replay.h"
#include "dbf_helpers.h"

extern char** environ;

using namespace dbftest;
using dbe::DbError;
using dbe::Value;

namespace {

// A dBASE III table of `n` records NAME = "r<i>", N = i (and an empty memo field with .dbt).
std::string makeTable(const TempDir& dir, uint32_t n, bool memo = false) {
  struct F {
    const char* name;
    char type;
    int len;
  };
  std::vector<F> fs = {{"NAME", 'C', 10}, {"N", 'N', 8}};
  if (memo) fs.push_back({"NOTE", 'M', 10});
  uint32_t rec = 1;
  for (auto& f : fs) rec += uint32_t(f.len);
  const uint32_t hl = 32 + 32 * uint32_t(fs.size()) + 1;
  std::string t(32, '\0');
  t[0] = memo ? char(0x83) : 0x03;
  t[1] = 124;
  t[2] = 1;
  t[3] = 1;
  dbe::dbf::wr32le(reinterpret_cast<uint8_t*>(&t[4]), n);
  t[8] = char(hl & 0xFF);
  t[9] = char(hl >> 8);
  t[10] = char(rec & 0xFF);
  t[11] = char(rec >> 8);
  t[29] = 0x03;
  for (auto& f : fs) {
    std::string d(32, '\0');
    std::memcpy(&d[0], f.name, std::strlen(f.name));
    d[11] = f.type;
    d[16] = char(f.len);
    t += d;
  }
  t += '\r';
  char buf[64];
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, " %-10s%8u", ("r" + std::to_string(i)).c_str(), i);
    t += buf;
    if (memo) t += std::string(10, ' ');
  }
  t += '\x1A';
  std::string p = dir / "t.dbf";
  writeFile(p, t);
  if (memo) {
    std::string dbt(512, '\0');
    dbt[0] = 1;
    dbt[16] = 0x03;
    writeFile(dir / "t.dbt", dbt);
  }
  return p;
}

pid_t spawn(const std::vector<std::string>& args, int* out = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int fds[2] = {-1, -1};
  if (out) {
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
  }
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  if (out) {
    ::close(fds[1]);
    *out = fds[0];
  }
  return pid;
}
std::string readAll(int fd) {
  std::string s;
  char b[256];
  ssize_t n;
  while ((n = ::read(fd, b, sizeof b)) > 0) s.append(b, size_t(n));
  ::close(fd);
  return s;
}
int waitFor(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void python(const std::string& code) {
  std::string cmd = "/usr/bin/python3 -c \"" + code + "\" 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << code;
}

// Two programs deleting disjoint groups at the same moment: the second waits for the first,
// takes in its deletions and adds its own.
TEST(DbfShared, TwoProcessesDeleteDisjointGroups) {
  if (!havePython()) GTEST_SKIP() << "no /usr/bin/python3 with dbfread";
  TempDir dir;
  const uint32_t n = 30000;
  std::string p = makeTable(dir, n);
  int outA, outB;
  pid_t a = spawn({DBF_WRITER_BIN, "delete", p, "3", "0"}, &outA);
  pid_t b = spawn({DBF_WRITER_BIN, "delete", p, "3", "1"}, &outB);
  EXPECT_EQ(readAll(outA), "10000\n");
  EXPECT_EQ(readAll(outB), "10000\n");
  EXPECT_EQ(waitFor(a), 0);
  EXPECT_EQ(waitFor(b), 0);
  Dump d = runDump(p, "cp1252", true);
  ASSERT_EQ(d.slots, n);
  std::vector<uint32_t> want;
  for (uint32_t r = 0; r < n; ++r)
    if (r % 3 != 2) want.push_back(r);
  EXPECT_EQ(d.deleted, want);
  EXPECT_EQ(d.pydbfDeleted, int(want.size()));
  auto t = dbe::dbf::openDbf(p);
  expectMatches(*t, d);
}

// Two programs appending at the same time: every record of both lands, none over another.
TEST(DbfShared, TwoProcessesInsertAtOnce) {
  if (!havePython()) GTEST_SKIP() << "no /usr/bin/python3 with dbfread";
  TempDir dir;
  std::string p = makeTable(dir, 10);
  int outA, outB;
  pid_t a = spawn({DBF_WRITER_BIN, "insert", p, "150", "a"}, &outA);
  pid_t b = spawn({DBF_WRITER_BIN, "insert", p, "150", "b"}, &outB);
  EXPECT_EQ(readAll(outA), "150\n");
  EXPECT_EQ(readAll(outB), "150\n");
  EXPECT_EQ(waitFor(a), 0);
  EXPECT_EQ(waitFor(b), 0);
  // Each took the journal over from the other in turn; what stays is idle at most.
  EXPECT_FALSE(dbe::io::journalMayBeHot(p));
  Dump d = runDump(p, "cp1252", true);
  ASSERT_EQ(d.slots, 310u);
  EXPECT_EQ(d.pydbfRecords, 310);
  std::set<std::string> names;
  for (uint32_t r = 10; r < 310; ++r) names.insert(fromHex(d.values[{r, 0}].second));
  EXPECT_EQ(names.size(), 300u);
  for (int i = 0; i < 150; ++i) {
    EXPECT_EQ(names.count("a" + std::to_string(i)), 1u) << i;
    EXPECT_EQ(names.count("b" + std::to_string(i)), 1u) << i;
  }
  expectMatches(*dbe::dbf::openDbf(p), d);
}

// A table held open (as a window holds it) while python3-dbf appends a record and deletes
// another: the holder's next insert goes after python's record, and nothing is lost.
TEST(DbfShared, HolderTakesInWhatAnotherProgramChanged) {
  if (!havePython()) GTEST_SKIP() << "no /usr/bin/python3 with dbfread";
  TempDir dir;
  std::string p = makeTable(dir, 5);
  auto t = dbe::dbf::openDbf(p);
  ASSERT_EQ(t->slotCount(), 5u);
  EXPECT_FALSE(t->refresh());
  python("import dbf; t = dbf.Table('" + p +
         "'); t.open(dbf.READ_WRITE); t.append(('py', 77)); dbf.delete(t[1]); t.close()");
  uint64_t c = t->changeCount();
  dbe::RecNo r = t->insert({{0, Value::string("ours")}, {1, Value::integer(88)}});
  EXPECT_EQ(r, 6u);
  EXPECT_GT(t->changeCount(), c);
  EXPECT_EQ(t->slotCount(), 7u);
  EXPECT_EQ(t->value(5, 0).text, "py");
  EXPECT_FALSE(t->isLive(1));
  Dump d = runDump(p, "cp1252", true);
  EXPECT_EQ(d.slots, 7u);
  EXPECT_EQ(d.pydbfRecords, 7);
  EXPECT_EQ(fromHex(d.values[{5, 0}].second), "py");
  EXPECT_EQ(fromHex(d.values[{6, 0}].second), "ours");
  EXPECT_EQ(d.deleted, std::vector<uint32_t>{1});

  // refresh() alone takes in an append as well; a second call finds nothing new.
  python("import dbf; t = dbf.Table('" + p +
         "'); t.open(dbf.READ_WRITE); [t.append(('x%d' % i, i)) for i in range(5)]; t.close()");
  c = t->changeCount();
  EXPECT_TRUE(t->refresh());
  EXPECT_GT(t->changeCount(), c);
  EXPECT_EQ(t->slotCount(), 12u);
  EXPECT_EQ(t->value(11, 0).text, "x4");
  EXPECT_FALSE(t->refresh());

  // Write bits taken away by another program: taken in, no writes offered.
  python("import os; os.chmod('" + p + "', 0o444); t = open('" + p +
         "', 'r+b'); t.seek(1); t.write(b'x'); t.close()");
  EXPECT_TRUE(t->refresh());
  EXPECT_FALSE(t->capabilities().anyWrite());
  EXPECT_THROW(t->remove({0}), DbError);
}

// Another program truncates the table while it is mapped: reads say so, nothing crashes.
TEST(DbfShared, TableShrinkingUnderAReaderIsAnError) {
  TempDir dir;
  std::string p = makeTable(dir, 2000);
  auto t = dbe::dbf::openDbf(p);
  EXPECT_EQ(t->value(1999, 0).text, "r1999");
  ASSERT_EQ(::truncate(p.c_str(), 32 + 64 + 1 + 19 * 2), 0);
  for (const auto& read :
       std::vector<std::function<void()>>{[&] { t->value(1999, 0); }, [&] { t->recordBytes(1500); },
                                          [&] { t->liveCount(); }, [&] { t->naturalOrder(); },
                                          [&] { t->runs(); t->checkReadable(); }}) {
    try {
      read();
      ADD_FAILURE() << "read past the new end";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find(p + ": it changed size while being read"),
                std::string::npos)
          << e.what();
    }
  }
  // Taken in: two records are left, and writes are refused (the header counts 2000).
  EXPECT_TRUE(t->refresh());
  EXPECT_EQ(t->slotCount(), 2u);
  EXPECT_EQ(t->value(1, 0).text, "r1");
  EXPECT_FALSE(t->capabilities().anyWrite());
}

// While another writer holds the table (this engine, or a Clipper-style program with its FILE or
// append lock), a write waits a short, bounded time and then refuses.
TEST(DbfShared, AWriteWaitsBoundedlyForAnotherWriter) {
  TempDir dir;
  std::string p = makeTable(dir, 3);
  auto t = dbe::dbf::openDbf(p);
  std::string before = readFile(p);
  auto saved = dbe::io::lockTimeout();
  dbe::io::setLockTimeout(std::chrono::milliseconds(200));
  using dbe::io::LockScheme;
  const std::pair<const char*, dbe::io::ByteRange> holders[] = {
      {"the engine's own lock", dbe::io::kTableLockRange},
      {"a Clipper FILE lock", dbe::io::fileLockRange(LockScheme::Clipper)},
      {"a Clipper append lock", dbe::io::headerLockRange(LockScheme::Clipper)},
      {"a Clipper record lock", {dbe::io::fileLockRange(LockScheme::Clipper).start + 2, 1}},
  };
  for (const auto& [who, range] : holders) {
    SCOPED_TRACE(who);
    auto other = dbe::io::fs().open(p, dbe::io::Mode::ReadWrite);
    ASSERT_TRUE(other->tryLock(range, dbe::io::LockKind::Exclusive));
    auto t0 = std::chrono::steady_clock::now();
    try {
      t->remove({0});
      ADD_FAILURE() << "deleted under another writer's lock";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("another program is changing the table"),
                std::string::npos)
          << e.what();
    }
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_EQ(readFile(p), before);
    EXPECT_TRUE(t->isLive(0));
  }
  dbe::io::setLockTimeout(saved);
  t->remove({0});
  EXPECT_FALSE(dbe::dbf::openDbf(p)->isLive(0));
}

// Another program replaced the table with one of other fields: the held object stops, clearly.
TEST(DbfShared, TableReplacedByAnotherStructureStopsTheHolder) {
  TempDir dir;
  std::string p = makeTable(dir, 3);
  auto t = dbe::openTable(p);  // through the registry, as a window holds it
  TempDir other;
  std::string q = makeTable(other, 4, true);
  fs::copy_file(q, dir / "new.dbf");
  fs::rename(dir / "new.dbf", p);
  fs::copy_file(other / "t.dbt", dir / "t.dbt");
  EXPECT_THROW(t->insert({{0, Value::string("x")}}), DbError);
  for (const auto& use : std::vector<std::function<void()>>{
           [&] { t->value(0, 0); }, [&] { t->remove({0}); }, [&] { t->refresh(); }}) {
    try {
      use();
      ADD_FAILURE() << "used after the structure changed";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("open it again"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(t->slotCount(), 0u);
  EXPECT_EQ(dbe::dbf::openDbf(p)->slotCount(), 4u);
  // The next opener gets the table as the files hold it, not the broken object.
  EXPECT_TRUE(t->broken());
  auto again = dbe::openTable(p);
  EXPECT_NE(again, t);
  EXPECT_EQ(again->slotCount(), 4u);
}

// The lock file a holder keeps between its writes is of the file it opened; once another
// program has put a new file at the table's name, the next write locks that one.
TEST(DbfShared, HolderLocksTheFileNowAtTheTablesName) {
  TempDir dir;
  std::string p = makeTable(dir, 3);
  auto t = dbe::dbf::openDbf(p);
  t->update(0, t->recordBytes(0), {{0, Value::string("first")}});
  fs::copy_file(p, dir / "new.dbf");
  fs::rename(dir / "new.dbf", p);
  auto other = dbe::io::fs().open(p, dbe::io::Mode::ReadWrite);
  ASSERT_TRUE(other->tryLock(dbe::io::kTableLockRange, dbe::io::LockKind::Exclusive));
  auto saved = dbe::io::lockTimeout();
  dbe::io::setLockTimeout(std::chrono::milliseconds(100));
  EXPECT_THROW(t->update(1, t->recordBytes(1), {{0, Value::string("second")}}), DbError);
  other->unlock(dbe::io::kTableLockRange);
  t->update(1, t->recordBytes(1), {{0, Value::string("second")}});
  dbe::io::setLockTimeout(saved);
  auto fresh = dbe::dbf::openDbf(p);
  EXPECT_EQ(fresh->value(0, 0).text, "first");
  EXPECT_EQ(fresh->value(1, 0).text, "second");
}

// The header's date of last update: a table last changed on another day gets today's from an
// edit or a delete (the writes of the same day leave those bytes as they are).
TEST(DbfWrite, EditsAndDeletesStampTodaysDate) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    TempDir dir;
    std::string p = makeTable(dir, 5);  // last changed on 2024-01-01
    auto t = dbe::dbf::openDbf(p);
    if (kind == 0) t->update(1, t->recordBytes(1), {{0, Value::string("x")}});
    if (kind == 1) t->remove({1, 3});
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    std::string h = readFile(p).substr(1, 3);
    EXPECT_EQ(uint8_t(h[0]), tm.tm_year);
    EXPECT_EQ(uint8_t(h[1]), tm.tm_mon + 1);
    EXPECT_EQ(uint8_t(h[2]), tm.tm_mday);
  }
}

// ---- crashes ----

struct Recorded {
  dbe::io::FolderState before, after;
  std::vector<dbe::io::LogEntry> log;
};

// Runs `change` on a fresh table of 60 records (memo field included, a few memos set) and
// records every write and sync it made, up to the table's release. `held`: the table object
// wrote once before (its journal is kept, idle, and taken up again).
Recorded record(const TempDir& dir, const std::function<void(dbe::Table&)>& change,
                bool held) {
  std::string p = makeTable(dir, 60, true);
  {
    auto t = dbe::dbf::openDbf(p);
    for (dbe::RecNo r : {2u, 3u, 7u})
      t->update(r, t->recordBytes(r), {{2, Value::string(std::string(600 + r, 'a'))}});
  }
  Recorded rec;
  rec.before = dbe::io::readFolder(dir.path);
  dbe::io::FaultFs faults;
  {
    dbe::io::ScopedFileSystem use(faults);
    auto t = dbe::dbf::openDbf(p);
    if (held) {
      t->update(10, t->recordBytes(10), {{2, Value::string(std::string(3000, 'w'))}});
      rec.before = dbe::io::readFolder(dir.path);
      faults.clearLog();
    }
    change(*t);
  }
  rec.after = dbe::io::readFolder(dir.path);
  rec.log = faults.log();
  return rec;
}

// Every state a crash or a power loss can leave during the change reopens as the table wholly
// before or wholly after it, which dbfread reads the same way, and takes a write again.
void expectEveryCutWhole(const std::string& what, const std::function<void(dbe::Table&)>& change,
                         bool held = false) {
  SCOPED_TRACE(what);
  TempDir dir;
  Recorded rec = record(dir, change, held);
  if (held) ASSERT_EQ(rec.before.count("t.dbf-journal"), 1u);
  ASSERT_NE(rec.before.at("t.dbf"), rec.after.at("t.dbf"));
  size_t before = 0, after = 0, syncs = 0;
  for (const auto& e : rec.log) syncs += e.op == dbe::io::Op::Sync;
  EXPECT_LE(syncs, 4u);
  TempDir scratch;
  bool dumped[2] = {false, false};
  size_t states =
      dbe::io::replayCuts(rec.before, rec.log, dir.path.string(), scratch.path.string(),
                          [&](const std::string& folder, const std::string& label) {
                            SCOPED_TRACE(label);
                            std::string p = folder + "/t.dbf";
                            auto t = dbe::dbf::openDbf(p);  // rolls back what the cut left
                            auto now = dbe::io::readFolder(folder);
                            bool isBefore = now.at("t.dbf") == rec.before.at("t.dbf") &&
                                            now.at("t.dbt") == rec.before.at("t.dbt");
                            bool isAfter = now.at("t.dbf") == rec.after.at("t.dbf") &&
                                           now.at("t.dbt") == rec.after.at("t.dbt");
                            EXPECT_TRUE(isBefore || isAfter);
                            // A journal may stay, kept idle: then it is nobody's change.
                            EXPECT_FALSE(dbe::io::journalMayBeHot(p));
                            before += isBefore;
                            after += isAfter;
                            if ((isBefore || isAfter) && !dumped[isAfter] && havePython()) {
                              dumped[isAfter] = true;
                              expectMatches(*t, runDump(p, "cp1252"));
                            }
                            ASSERT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();
                            t->remove({0});
                          });
  EXPECT_EQ(states, before + after);
  EXPECT_GT(before, 0u);
  EXPECT_GT(after, 0u);
  std::printf("%s: %zu states (%zu before, %zu after), %zu log entries, %zu syncs\n", what.c_str(),
              states, before, after, rec.log.size(), syncs);
}

TEST(DbfCrash, EveryCutOfADeleteAnInsertAndAnEditWithAMemo) {
  expectEveryCutWhole("delete", [](dbe::Table& t) { t.remove({1, 5, 9, 20, 40, 59}); });
  expectEveryCutWhole("insert", [](dbe::Table& t) {
    t.insert({{0, Value::string("new")},
              {1, Value::integer(61)},
              {2, Value::string(std::string(1300, 'n'))}});
  });
  expectEveryCutWhole("edit", [](dbe::Table& t) {
    t.update(3, t.recordBytes(3),
             {{0, Value::string("edited")}, {2, Value::string(std::string(5000, 'e'))}});
  });
  // The same on a table that keeps its journal from an earlier write.
  expectEveryCutWhole(
      "delete, held", [](dbe::Table& t) { t.remove({1, 5, 9, 20, 40, 59}); }, true);
  expectEveryCutWhole(
      "edit, held",
      [](dbe::Table& t) {
        t.update(3, t.recordBytes(3),
                 {{0, Value::string("edited")}, {2, Value::string(std::string(5000, 'e'))}});
      },
      true);
}

// Two holders of one table taking turns (as two programs do): each takes in the other's change
// and takes the journal over from it; whoever holds it last removes it when it lets go.
TEST(DbfShared, TwoHoldersTakeTurnsWithTheirJournals) {
  TempDir dir;
  std::string p = makeTable(dir, 20, true);
  const std::string jp = p + "-journal";
  {
    auto a = dbe::dbf::openDbf(p), b = dbe::dbf::openDbf(p);
    for (int i = 0; i < 6; ++i) {
      dbe::Table& t = i % 2 ? *b : *a;
      t.update(dbe::RecNo(i), t.recordBytes(dbe::RecNo(i)),
               {{0, Value::string("turn" + std::to_string(i))},
                {2, Value::string(std::string(size_t(700 + i), 'm'))}});
      EXPECT_TRUE(fs::exists(jp));
      EXPECT_FALSE(dbe::io::journalMayBeHot(p));
    }
    b.reset();  // it held the journal last
    EXPECT_FALSE(fs::exists(jp));
    a->remove({7});
    EXPECT_TRUE(fs::exists(jp));
    EXPECT_EQ(a->value(5, 0).text, "turn5");
  }
  EXPECT_FALSE(fs::exists(jp));
  auto t = dbe::dbf::openDbf(p);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(t->value(dbe::RecNo(i), 0).text, "turn" + std::to_string(i));
    EXPECT_EQ(t->value(dbe::RecNo(i), 2).text, std::string(size_t(700 + i), 'm'));
  }
  EXPECT_FALSE(t->isLive(7));
  if (havePython()) expectMatches(*t, runDump(p, "cp1252"));
}

// A change that fails and cannot even be taken back (the disk stops taking writes) leaves the
// object broken, every use a clear error; reopened, the table is as before the change.
TEST(DbfCrash, AChangeThatCannotBeUndoneBreaksTheObjectNotTheTable) {
  TempDir dir;
  std::string p = makeTable(dir, 20, true);
  std::string before = readFile(p), memoBefore = readFile(dir / "t.dbt");
  {
    dbe::io::FaultFs faults;
    dbe::io::ScopedFileSystem use(faults);
    auto t = dbe::dbf::openDbf(p);
    faults.countOnly({dbe::io::Op::Write});
    faults.failFrom(2);  // the journal is written, then no write works any more
    EXPECT_THROW(t->update(3, t->recordBytes(3), {{2, Value::string(std::string(900, 'q'))}}),
                 DbError);
    faults.clearFaults();
    EXPECT_TRUE(fs::exists(p + "-journal"));
    EXPECT_EQ(t->slotCount(), 0u);
    EXPECT_FALSE(t->capabilities().anyWrite());
    for (const auto& use : std::vector<std::function<void()>>{
             [&] { t->value(0, 0); }, [&] { t->recordBytes(0); }, [&] { t->liveCount(); },
             [&] { t->insert({}); }, [&] { t->refresh(); }}) {
      try {
        use();
        ADD_FAILURE() << "a broken table answered";
      } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("open the table again"), std::string::npos)
            << e.what();
      }
    }
  }
  // Without write access the half-done change cannot be rolled back: the table is not shown.
  ::chmod(p.c_str(), 0444);
  try {
    dbe::dbf::openDbf(p);
    ADD_FAILURE() << "opened with a change half done";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("interrupted"), std::string::npos) << e.what();
  }
  ::chmod(p.c_str(), 0644);
  auto t = dbe::dbf::openDbf(p);
  EXPECT_EQ(readFile(p), before);
  EXPECT_EQ(readFile(dir / "t.dbt"), memoBefore);
  EXPECT_FALSE(fs::exists(p + "-journal"));
  EXPECT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();
  t->update(3, t->recordBytes(3), {{2, Value::string("again")}});
  EXPECT_EQ(dbe::dbf::openDbf(p)->value(3, 2).text, "again");
}

// A writer killed at random moments, again and again, on the same table: after each kill the
// table opens with its header agreeing with its records, every record whole, and the next writer
// carries on. Rounds: TABRIX_STRESS_ROUNDS (a few by default).
TEST(DbfCrash, WritersKilledAtRandomMoments) {
  int rounds = 6;
  if (const char* e = std::getenv("TABRIX_STRESS_ROUNDS")) rounds = std::max(1, std::atoi(e));
  TempDir dir;
  std::string p = makeTable(dir, 200, true);
  std::mt19937 rng(20261224);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int out;
    pid_t pid = spawn({DBF_WRITER_BIN, "churn", p, std::to_string(round)}, &out);
    char b[8];
    ASSERT_GT(::read(out, b, sizeof b), 0);  // it has written once
    ::usleep(useconds_t(1000 + rng() % 30000));
    ::kill(pid, SIGKILL);
    ::close(out);
    EXPECT_EQ(waitFor(pid), 128 + SIGKILL);
    auto t = dbe::dbf::openDbf(p);
    ASSERT_TRUE(t->capabilities().canInsert) << t->capabilities().reasonText();  // header agrees
    EXPECT_FALSE(dbe::io::journalMayBeHot(p));
    for (dbe::RecNo r : t->naturalOrder()) {
      Value n = t->value(r, 1), name = t->value(r, 0), memo = t->value(r, 2);
      ASSERT_EQ(n.kind, Value::Kind::Int) << r;
      EXPECT_EQ(name.text, "r" + std::to_string(n.i)) << r;
      if (!memo.isNull()) EXPECT_EQ(memo.text, std::string(size_t(n.i), 'm')) << r;
    }
    if (round + 1 == rounds && havePython()) expectMatches(*t, runDump(p, "cp1252", true));
  }
}

}  // namespace
