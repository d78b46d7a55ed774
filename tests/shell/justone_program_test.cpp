// The program itself started twice: the second start ends silently with code 0 and the first
// keeps running. Each run gets a runtime directory of its own, as a desktop session gives.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>


namespace {

QProcessEnvironment sessionWith(const QString& runtimeDir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return env;
}

TEST(ProgramStartedTwice, SecondStartEndsQuietlyAndTheFirstRuns) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  QProcess first;
  first.setProcessEnvironment(sessionWith(runtime.path()));
  first.start(QStringLiteral(TABRIX_PROGRAM));
  ASSERT_TRUE(first.waitForStarted(5000));
  const QString socket = runtime.filePath(QStringLiteral("tabrix.socket"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 15000))
      << first.readAllStandardError().data();

  QProcess second;
  second.setProcessEnvironment(sessionWith(runtime.path()));
  second.start(QStringLiteral(TABRIX_PROGRAM));
  ASSERT_TRUE(second.waitForFinished(15000)) << "the second start kept running";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(second.readAllStandardOutput(), QByteArray());
  EXPECT_EQ(second.readAllStandardError(), QByteArray());
  EXPECT_EQ(first.state(), QProcess::Running);

  first.kill();
  first.waitForFinished(5000);
  // Killed, it leaves its lock and socket behind; the next start is not stopped by them.
  QProcess next;
  next.setProcessEnvironment(sessionWith(runtime.path()));
  next.start(QStringLiteral(TABRIX_PROGRAM));
  ASSERT_TRUE(next.waitForStarted(5000));
  const QLockFile lock(runtime.filePath(QStringLiteral("tabrix.lock")));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        qint64 pid = 0;
        QString host, app;
        return lock.getLockInfo(&pid, &host, &app) && pid == next.processId();
      },
      15000))
      << "a stale lock stopped the start";
  EXPECT_EQ(next.state(), QProcess::Running);
  next.kill();
  next.waitForFinished(5000);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
