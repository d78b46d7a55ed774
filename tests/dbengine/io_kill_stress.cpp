// Kill-and-check loop over the commit journal with real processes: a child commits change after
// change to a table of two files (every byte of both tells the change's number); the parent kills
// it with SIGKILL at a random moment, recovers as the next opener would, and checks that both
// files hold one and the same change, whole. Exits non-zero at the first inconsistent state.
// Rounds take turns: a writer making a journal per change, one keeping its journal between
// changes, and two such writers at once taking it over from each other.
//   io_kill_stress [KILLS] [SEED]
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "dbengine/io/Commit.h"
#include "dbengine/io/Path.h"

using namespace dbe;
using namespace dbe::io;

namespace {

constexpr size_t kTable = 5 * 4096 + 300, kMemo = 3 * 4096 + 11;

// Generation g of a file: its first 4 bytes hold g, the rest a pattern of g; the memo's length
// changes with g so growth and truncation are covered too.
std::string image(uint32_t g, size_t base, char salt) {
  std::string s(base + (g % 3) * 1000, '\0');
  std::memcpy(s.data(), &g, 4);
  for (size_t i = 4; i < s.size(); ++i) s[i] = char(salt + g * 7 + i % 251);
  return s;
}

std::string readAll(const std::string& path) {
  auto f = posixFs().open(path, Mode::ReadOnly);
  std::string s(f->size(), '\0');
  f->readAt(0, s.data(), s.size());
  return s;
}

[[noreturn]] void writer(const std::string& dir, bool keep) {
  const std::string t = join(dir, "t.dbf"), m = join(dir, "t.dbt");
  Journal kept(t);
  for (;;) {
    auto tf = posixFs().open(t, Mode::ReadWrite);
    auto mf = posixFs().open(m, Mode::ReadWrite);
    TableLock lock(*tf, LockKind::Exclusive);
    recoverIfHot(t);
    uint32_t g;
    tf->readAt(0, &g, 4);
    std::string nt = image(g + 1, kTable, 'a'), nm = image(g + 1, kMemo, 'm');
    Commit c(t, keep ? &kept : nullptr);
    c.truncate(*tf, 4);  // keeps the generation bytes, cuts the rest: the size changes too
    c.write(*tf, 0, nt.data(), nt.size());
    c.truncate(*mf, 0);
    c.write(*mf, 0, nm.data(), nm.size());
    c.commit();
  }
}

}  // namespace

int main(int argc, char** argv) {
  int kills = argc > 1 ? std::atoi(argv[1]) : 40;
  unsigned seed = argc > 2 ? unsigned(std::atoi(argv[2])) : unsigned(::getpid());
  std::mt19937 rnd(seed);
  char tmpl[] = "/tmp/tabrix-kill-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  const std::string t = join(dir, "t.dbf"), m = join(dir, "t.dbt");
  for (auto [p, s] : {std::pair{t, image(0, kTable, 'a')}, std::pair{m, image(0, kMemo, 'm')}})
    posixFs().create(p)->writeAt(0, s.data(), s.size());

  int bad = 0;
  uint32_t last = 0;
  size_t rolledBack = 0;
  for (int k = 0; k < kills && !bad; ++k) {
    const int mode = k % 3;
    pid_t pid = ::fork();
    if (pid == 0) writer(dir, mode > 0);
    pid_t second = mode == 2 ? ::fork() : 0;
    if (mode == 2 && second == 0) writer(dir, true);
    ::usleep(useconds_t(500 + rnd() % 4000));
    ::kill(pid, SIGKILL);
    if (second > 0) ::kill(second, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (second > 0) ::waitpid(second, nullptr, 0);
    try {
      {
        auto tf = posixFs().open(t, Mode::ReadWrite);
        TableLock lock(*tf, LockKind::Exclusive);
        rolledBack += recoverIfHot(t) == JournalState::RolledBack;
      }
      std::string ts = readAll(t), ms = readAll(m);
      uint32_t g;
      std::memcpy(&g, ts.data(), 4);
      if (ts != image(g, kTable, 'a') || ms != image(g, kMemo, 'm') || g < last) {
        std::fprintf(stderr,
                     "kill %d: inconsistent files at generation %u (seed %u): table %s "
                     "(%zu bytes), memo %s (%zu bytes)\n",
                     k, g, seed, ts == image(g, kTable, 'a') ? "whole" : "torn", ts.size(),
                     ms == image(g, kMemo, 'm') ? "whole" : "torn", ms.size());
        bad = 1;
      }
      last = g;
    } catch (const DbError& e) {
      std::fprintf(stderr, "kill %d: %s (seed %u)\n", k, e.what(), seed);
      bad = 1;
    }
  }
  std::printf("%d kills, %u changes committed, %zu interrupted changes rolled back%s\n", kills,
              last, rolledBack, bad ? ", FAILED" : "");
  if (!bad) {
    ::unlink(t.c_str());
    ::unlink(m.c_str());
    ::unlink(journalPathFor(t).c_str());
    ::rmdir(dir.c_str());
  }
  return bad;
}
