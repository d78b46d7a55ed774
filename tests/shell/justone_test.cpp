// The single-instance guard: the running instance's side in this process, and two real
// processes of a stand-in program for the second start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMainWindow>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/Justone.h"

using shell::TJustOne;

namespace {

// Permission bits of the path itself: lstat does not follow a symbolic link, and the mask drops
// the file type. A missing path gives -1, which callers must rule out before they test single
// bits.
int modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return int(st.st_mode & 0777);
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The guard accepts a private directory and refuses an open one, so a looser mode here would
    // make the tests below fail for the wrong reason.
    ASSERT_EQ(modeOf(dir.path()), 0700);
    TJustOne::setInstanceDirectory(dir.path());
    TJustOne::setInstanceName(QStringLiteral("guardtest"));
  }
  // Both settings are static and outlive the fixture. Left in place, they would hide the
  // environment variables that the runtime directory test depends on.
  void TearDown() override {
    TJustOne::setInstanceDirectory(QString());
    TJustOne::setInstanceName(QString());
  }
  // Sends bytes on a connection of its own and waits until the guard has dropped it.
  bool sendAndWaitDropped(const QByteArray& bytes) {
    QLocalSocket s;
    QSignalSpy gone(&s, &QLocalSocket::disconnected);
    s.connectToServer(TJustOne::socketPath());
    // A local connection may be established at once, so the state is looked at before waiting for
    // it.
    if (s.state() != QLocalSocket::ConnectedState && !s.waitForConnected(1000)) return false;
    s.write(bytes);
    s.flush();
    // Waiting runs the event loop, which the guard needs as well: it lives in this same process
    // and could not read or drop the connection otherwise.
    return gone.wait(5000);
  }
  QTemporaryDir dir;
};

TEST_F(GuardTest, FirstStartHoldsLockAndListensPrivately) {
  // Held by pointer so that the owner can be destroyed in mid-test, before the checks on the files
  // left behind.
  auto owner = std::make_unique<QWidget>();
  auto* guard = new TJustOne(owner.get());
  ASSERT_TRUE(guard->isListening());
  EXPECT_EQ(TJustOne::socketPath(), dir.path() + "/guardtest.socket");
  EXPECT_TRUE(QFileInfo::exists(TJustOne::lockPath()));
  const int socketMode = modeOf(TJustOne::socketPath());
  // Separates a missing socket from one with the wrong mode, as -1 would otherwise be read as a
  // set of permission bits.
  ASSERT_GE(socketMode, 0);
  // 077 picks the bits of group and others: 0700 & 077 gives 0, while 0755 & 077 gives 055 and
  // fails.
  EXPECT_EQ(socketMode & 077, 0) << std::oct << socketMode;
  owner.reset();  // the guard goes with the main window and takes its files along
  EXPECT_FALSE(QFileInfo::exists(TJustOne::socketPath()));
  EXPECT_FALSE(QFileInfo::exists(TJustOne::lockPath()));
}

TEST_F(GuardTest, RequestBringsTheMainWindowForwardAndPassesOverOthers) {
  for (bool minimized : {true, false}) {
    SCOPED_TRACE(minimized ? "minimized" : "behind another window");
    // Owner and guard are made anew in each round; the previous guard went with its owner and
    // released the lock, so this one can take it.
    QMainWindow owner;
    auto* guard = new TJustOne(&owner);
    ASSERT_TRUE(guard->isListening());
    // Maximized before the request, so that a restore that falls back to the normal size shows up
    // below.
    owner.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    QWidget other(nullptr, Qt::Window);  // a dialog or the About box of the running instance
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Adds the flag to the existing state. Setting Qt::WindowMinimized alone would drop the
    // maximized flag that the test wants back.
    if (minimized) owner.setWindowState(owner.windowState() | Qt::WindowMinimized);

    // Created before the request is sent. The request itself is served once wait() lets the event
    // loop run, as both ends are in this process.
    QSignalSpy answered(guard, &TJustOne::requestAnswered);
    ASSERT_TRUE(TJustOne::CallPrevInstance(TJustOne::socketPath()));
    ASSERT_TRUE(answered.wait(5000));
    EXPECT_FALSE(owner.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(owner.windowState() & Qt::WindowMaximized);  // restored to where it was
    EXPECT_TRUE(QTest::qWaitForWindowActive(&owner));
    EXPECT_FALSE(other.isActiveWindow());
  }
}

TEST_F(GuardTest, AnythingButTheRequestIsIgnored) {
  QMainWindow owner;
  auto* guard = new TJustOne(&owner);
  ASSERT_TRUE(guard->isListening());
  owner.show();
  owner.setWindowState(Qt::WindowMinimized);
  QSignalSpy answered(guard, &TJustOne::requestAnswered);
  const QByteArray token = TJustOne::requestToken();
  QByteArray flipped = token;
  // Changes one bit of the fourth byte and keeps the length, so a check by length or by the first
  // bytes alone would let it through.
  flipped[3] = flipped[3] ^ 0x20;
  // The list goes from unrelated text through near misses to a flood of 256 KiB. The token after a
  // line break is whole but not at the start, and the one without its last byte must be dropped by
  // time.
  const QList<QByteArray> garbage = {
      QByteArrayLiteral("hello\n"),
      flipped,
      token.toLower(),
      "\n" + token,
      token.left(token.size() - 1),  // never completed: dropped after a while
      QByteArray(256 * 1024, 'x'),
  };
  for (const QByteArray& bytes : garbage) {
    SCOPED_TRACE(bytes.left(40).toStdString());
    // An expectation rather than an assertion, so the remaining inputs are still tried after one
    // has failed.
    EXPECT_TRUE(sendAndWaitDropped(bytes));
  }
  // The spy has been listening through all the inputs, so a single late answer to one of them is
  // counted here.
  EXPECT_EQ(answered.count(), 0);
  EXPECT_TRUE(owner.windowState() & Qt::WindowMinimized);
  // Still serving: the real request works afterwards.
  ASSERT_TRUE(TJustOne::CallPrevInstance(TJustOne::socketPath()));
  ASSERT_TRUE(answered.wait(5000));
  EXPECT_FALSE(owner.windowState() & Qt::WindowMinimized);
}

TEST_F(GuardTest, LeftoversOfACrashedInstanceDoNotStopTheStart) {
  // A lock file written for a process that has ended, and a dead socket file.
  QProcess gone;
  gone.start(QStringLiteral("/bin/true"));
  ASSERT_TRUE(gone.waitForFinished(5000));
  // QProcess can report 0 once the process has ended; 999999 is then written in its place.
  const qint64 deadPid = gone.processId() ? gone.processId() : 999999;
  {
    QFile lock(TJustOne::lockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // Process id, program name and host name, one to a line. The host is this machine, so that the
    // id can be looked up among the local processes and found dead.
    lock.write(QByteArray::number(deadPid) + "\njustone_test\n" +
               QSysInfo::machineHostName().toUtf8() + "\n");
  }
  {
    // A plain empty file under the socket's name: it occupies the path with nobody listening
    // behind it.
    QFile sock(TJustOne::socketPath());
    ASSERT_TRUE(sock.open(QIODevice::WriteOnly));
  }
  QWidget owner;
  auto* guard = new TJustOne(&owner);
  EXPECT_TRUE(guard->isListening());
  QSignalSpy answered(guard, &TJustOne::requestAnswered);
  // Listening alone could still mean a wrong path; a served request shows that the new socket has
  // taken the place of the old file.
  ASSERT_TRUE(TJustOne::CallPrevInstance(TJustOne::socketPath()));
  EXPECT_TRUE(answered.wait(5000));
}

TEST_F(GuardTest, UnsafeDirectoriesAreNotUsed) {
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const QString open = base.path() + "/open", group = base.path() + "/group",
                link = base.path() + "/link";
  ASSERT_TRUE(QDir().mkdir(open));
  ASSERT_TRUE(QDir().mkdir(group));
  ::chmod(QFile::encodeName(open).constData(), 0777);
  ::chmod(QFile::encodeName(group).constData(), 0750);
  // The target is a directory with mode 0700 that would be accepted by its own path, so the link
  // is the reason for the refusal.
  ASSERT_TRUE(QFile::link(dir.path(), link));
  QStringList unsafe = {open, group, link};
  // Giving a directory to another user needs root, so this case is added only then.
  if (::geteuid() == 0) {
    const QString foreign = base.path() + "/foreign";
    ASSERT_TRUE(QDir().mkdir(foreign));
    ::chmod(QFile::encodeName(foreign).constData(), 0700);
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    unsafe << foreign;
  }
  for (const QString& d : unsafe) {
    SCOPED_TRACE(d.toStdString());
    TJustOne::setInstanceDirectory(d);
    // An empty path is how a refusal is reported; no other directory is put in its place.
    EXPECT_TRUE(TJustOne::instanceDirectory().isEmpty());
    QWidget owner;
    auto* guard = new TJustOne(&owner);  // returns: the program starts without a guard
    EXPECT_FALSE(guard->isListening());
    // Nothing may have been written before the refusal. QDir::System is needed for the listing to
    // include sockets.
    EXPECT_TRUE(QDir(d).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
  }
}

TEST(GuardDirectory, RuntimeDirectoryOnlyWhenPrivate) {
  const QByteArray oldXdg = qgetenv("XDG_RUNTIME_DIR"), oldTmp = qgetenv("TMPDIR");
  QTemporaryDir tmp, xdg;
  ASSERT_TRUE(tmp.isValid() && xdg.isValid());
  // Moves the fallback into a directory of this test, so that a real one of the same user is
  // neither used nor removed.
  qputenv("TMPDIR", QFile::encodeName(tmp.path()));
  // The fallback carries the effective user id: for user 1000 it is "tabrix-1000" below the
  // temporary directory.
  const QString fallback = tmp.path() + QStringLiteral("/tabrix-%1").arg(::geteuid());

  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(xdg.path()));
  EXPECT_EQ(TJustOne::instanceDirectory(), xdg.path());
  ::chmod(QFile::encodeName(xdg.path()).constData(), 0755);
  // With 0755 others can read the directory, so it is passed over and the fallback is created
  // instead, with mode 0700.
  EXPECT_EQ(TJustOne::instanceDirectory(), fallback);
  EXPECT_EQ(modeOf(fallback), 0700);
  qunsetenv("XDG_RUNTIME_DIR");
  // The fallback exists from the step before and is accepted again, since its mode is still
  // private.
  EXPECT_EQ(TJustOne::instanceDirectory(), fallback);
  // Someone else's directory under that name is refused, not taken over.
  ASSERT_TRUE(QDir(fallback).removeRecursively());
  ASSERT_TRUE(QDir().mkdir(fallback));
  ::chmod(QFile::encodeName(fallback).constData(), 0777);
  EXPECT_TRUE(TJustOne::instanceDirectory().isEmpty());

  // A variable that was unset comes back as a null array, unlike one set to an empty text. It is
  // unset again, so later tests in this process find the environment unchanged.
  auto restore = [](const char* name, const QByteArray& value) {
    if (value.isNull()) qunsetenv(name);
    else qputenv(name, value);
  };
  restore("XDG_RUNTIME_DIR", oldXdg);
  restore("TMPDIR", oldTmp);
}

// ---- two processes ----

class Helper {
 public:
  Helper(const QString& dir, const QStringList& extra = {}) {
    // A desktop session has its runtime directory; without one Qt itself warns at start.
    static QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    p.setProcessEnvironment(env);
    p.setProgram(QStringLiteral(JUSTONE_HELPER));
    // The instance directory and name are passed as arguments, so starts with the same directory
    // compete for the same twoproc.lock and twoproc.socket.
    p.setArguments(QStringList{dir, QStringLiteral("twoproc")} + extra);
    p.start();
  }
  // A stopped process could not notice that its input has closed, so it is continued first.
  // Closing the input asks the helper to end; after 5 seconds it is killed.
  ~Helper() {
    if (p.state() == QProcess::NotRunning) return;
    ::kill(pid_t(p.processId()), SIGCONT);
    p.closeWriteChannel();
    if (!p.waitForFinished(5000)) {
      p.kill();
      p.waitForFinished(5000);
    }
  }
  // Waits for a line on its standard output; lines already seen are not matched again.
  bool waitForLine(const QByteArray& line, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      // Sampled before the output is read. The other way round, a process that printed its line
      // and ended between the two steps would be given up with the line unread.
      const bool running = p.state() != QProcess::NotRunning;
      out += p.readAllStandardOutput();
      const qsizetype at = out.indexOf(line + "\n", seen);
      if (at >= 0) {
        // Moves past the line and its line break: after "ready listening=1" at the start, seen is
        // 18. A half-received line stays in out and is completed by later reads.
        seen = at + line.size() + 1;
        return true;
      }
      if (!running || t.elapsed() > ms) return false;
      p.waitForReadyRead(100);
    }
  }
  QProcess p;
  QByteArray out;
  qsizetype seen = 0;
};

// A second start: ends on its own with code 0, silent, having shown no window.
void expectQuietEnd(Helper& second, const QString& showLog) {
  ASSERT_TRUE(second.p.waitForFinished(15000)) << "the second start kept running";
  EXPECT_EQ(second.p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.p.exitCode(), 0);
  // Meaningful as long as waitForLine has not been called on this helper, because that call moves
  // the output into out.
  EXPECT_EQ(second.p.readAllStandardOutput(), QByteArray());
  EXPECT_EQ(second.p.readAllStandardError(), QByteArray());
  // The helper creates the log when its first window is shown, so a missing file means that none
  // was.
  EXPECT_FALSE(QFileInfo::exists(showLog)) << "a window was shown";
}

class TwoProcesses : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString showLog() const { return dir.filePath(QStringLiteral("shown.log")); }
  QTemporaryDir dir;
};

TEST_F(TwoProcesses, SecondStartBringsTheFirstForwardAndEnds) {
  const QString other = QStringLiteral("--other-window"), minimized = QStringLiteral("--minimized");
  for (const QStringList& how : {QStringList{other, minimized}, QStringList{other}}) {
    SCOPED_TRACE(how.join(' ').toStdString());
    Helper first(dir.path(), how);
    ASSERT_TRUE(first.waitForLine("ready listening=1")) << first.p.readAllStandardError().data();
    Helper second(dir.path(), {QStringLiteral("--show-log"), showLog()});
    expectQuietEnd(second, showLog());
    // Both rounds expect 0: the helper reports the state after serving the request, so a window
    // that started minimized must have been restored by then.
    ASSERT_TRUE(first.waitForLine("answered minimized=0"));
    // The search continues behind the answer, so activations printed while the first instance was
    // starting do not count.
    EXPECT_TRUE(first.waitForLine("activated"));
  }
}

TEST_F(TwoProcesses, CrashedInstanceLeavesNothingThatBlocks) {
  {
    Helper crashed(dir.path(), {QStringLiteral("--crash-after-ready")});
    ASSERT_TRUE(crashed.waitForLine("ready listening=1"));
    ASSERT_TRUE(crashed.p.waitForFinished(10000));
    // The helper kills itself with SIGKILL, so no destructor has run and nothing has been tidied
    // up.
    EXPECT_EQ(crashed.p.exitStatus(), QProcess::CrashExit);
  }
  // Makes sure the leftovers are really there; without them the next start would prove nothing.
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("twoproc.lock")));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("twoproc.socket")));
  Helper next(dir.path(), {QStringLiteral("--minimized")});
  ASSERT_TRUE(next.waitForLine("ready listening=1")) << next.p.readAllStandardError().data();
  Helper second(dir.path(), {QStringLiteral("--show-log"), showLog()});
  expectQuietEnd(second, showLog());
  EXPECT_TRUE(next.waitForLine("answered minimized=0"));
}

TEST_F(TwoProcesses, FirstInstanceThatDoesNotAnswerStillEndsTheSecond) {
  Helper first(dir.path());
  ASSERT_TRUE(first.waitForLine("ready listening=1"));
  // Stopped, the process still exists and keeps its lock, but it can no longer read or answer a
  // request.
  ASSERT_EQ(::kill(pid_t(first.p.processId()), SIGSTOP), 0);
  Helper second(dir.path(), {QStringLiteral("--show-log"), showLog()});
  expectQuietEnd(second, showLog());
  ::kill(pid_t(first.p.processId()), SIGCONT);
}

TEST_F(TwoProcesses, SimultaneousStartsLeaveExactlyOneInstance) {
  std::vector<std::unique_ptr<Helper>> starts;
  // Started one after another without waiting for any of them, so that they compete for the lock.
  for (int i = 0; i < 4; ++i) starts.push_back(std::make_unique<Helper>(dir.path()));
  int running = 0;
  for (auto& h : starts) {
    // A start that has ended returns false as soon as its output is read, so the full 15 seconds
    // pass only for one that hangs. The winner stays alive in the vector while the others are
    // checked.
    if (h->waitForLine("ready listening=1", 15000)) {
      ++running;
    } else {
      EXPECT_EQ(h->p.exitCode(), 0);
      EXPECT_EQ(h->p.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(h->out, QByteArray());
    }
  }
  EXPECT_EQ(running, 1);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // CTest lists the cases without the test environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
