// kill -9 during Paradox writes: a second program inserts and deletes records without pause and
// is killed at a random moment, again and again. After every kill the table opens (an
// interrupted change rolled back), its header agrees with its blocks, no record is doubled or
// lost, pxlib accepts its primary index, and it takes writes again. The number of kills is
// small by default (CI); PX_STRESS_KILLS sets it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "dbengine/Error.h"
#include "px_helpers.h"

using namespace dbe;
using namespace pxt;

namespace {

pid_t spawn(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

TEST(ParadoxStress, KilledWritersLeaveConsistentTables) {
  int kills = 12;
  if (const char* e = std::getenv("PX_STRESS_KILLS")) kills = std::max(1, std::atoi(e));
  TempDir tmp;
  std::string db = tmp.copy(fixture("keyed16.db"));
  std::string pxp = tmp.copy(fixture("keyed16.px"));
  tmp.copy(fixture("keyed16.mb"));
  std::string writer = std::string(TABRIX_BINARY_DIR) + "/tests/dbengine/px_writer";
  std::set<int64_t> original;
  {
    auto t = px::openParadox(db);
    for (RecNo r : t->naturalOrder()) original.insert(t->value(r, 0).i);
  }
  std::mt19937 rng(20261224);
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k + 1));
    // Two writers on disjoint key ranges; one is killed, then the other.
    pid_t a = spawn({writer, "churn", db, std::to_string(100001 + k * 100000)});
    pid_t b = spawn({writer, "churn", db, std::to_string(150001 + k * 100000)});
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 130));
    ::kill(a, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
    ::kill(b, SIGKILL);
    int st;
    ::waitpid(a, &st, 0);
    ::waitpid(b, &st, 0);
    auto t = px::openParadox(db);
    Capabilities c = t->capabilities();
    ASSERT_TRUE(c.canInsert && c.canDelete) << c.reasonText();
    std::multiset<int64_t> seen;
    for (RecNo r : t->naturalOrder()) seen.insert(t->value(r, 0).i);
    std::set<int64_t> unique(seen.begin(), seen.end());
    ASSERT_EQ(unique.size(), seen.size()) << "a record is doubled";
    for (int64_t id : original) ASSERT_EQ(seen.count(id), 1u) << "record " << id << " is lost";
    ASSERT_EQ(runTool("pxcheck '" + db + "' '" + pxp + "'"), 0);
    PxDump d = pxlibDump(db);
    ASSERT_EQ(d.records, long(t->liveCount()));
  }
  auto t = px::openParadox(db);
  t->insert({{0, Value::integer(7)}});
  EXPECT_EQ(px::openParadox(db)->liveCount(), t->liveCount());
}

}  // namespace
