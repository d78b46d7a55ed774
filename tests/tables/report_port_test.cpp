// The text port: name resolution, Windows-1252 bytes, a device that refuses output.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TextPort.h"
#include "search_support.h"

using namespace platform;

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

struct ResolverReset {
  ~ResolverReset() { setPortResolver({}); }
};

// On a machine without parallel ports or print queues, and nothing in the settings.
TEST(ReportPort, DefaultResolution) {
  const PortSystem bare{[](const QString&) { return false; }, [] { return QString(); }};
  EXPECT_EQ(portTargetFor("LPT1", {}, bare).path, "/dev/lp0");
  EXPECT_EQ(portTargetFor("LPT3", {}, bare).path, "/dev/lp2");
  EXPECT_FALSE(portTargetFor("LPT2", {}, bare).create);
  EXPECT_TRUE(defaultPortTarget("").path.isEmpty());
  EXPECT_TRUE(defaultPortTarget("report.txt").create);
  EXPECT_EQ(defaultPortTarget("LPT4").path, "LPT4");
}

TEST(ReportPort, MissingPrinterDeviceFailsToOpenAndCreatesNothing) {
  for (const char* port : {"LPT1", "LPT2", "LPT3"}) {
    const PortTarget t = defaultPortTarget(port);
    const QString dev = t.path;
    // A real printer port, a print queue or a setting of this machine's user.
    if (t.isQueue || !dev.startsWith("/dev/lp") || QFileInfo::exists(dev)) continue;
    EXPECT_THROW(TextPort p(port), EInOutError) << port;
    EXPECT_FALSE(QFileInfo::exists(dev)) << dev << " was created";
  }
}

TEST(ReportPort, RegularFileGetsExactBytes) {
  QTemporaryDir dir;
  const QString path = dir.filePath("out.txt");
  ResolverReset reset;
  setPortResolver([&](const QString& name) { return PortTarget{path, true}; });
  QFile old(path);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("previous content that must go");
  old.close();
  {
    TextPort p("LPT1");
    EXPECT_FALSE(p.handsOnEveryWrite());
    p.writeLine();
    p.write(QString::fromUtf8("città € ‰ Ž ĉ"));
    p.writeLine(QString::fromUtf8("ü"));
    p.close();
  }
  EXPECT_EQ(readAll(path), QByteArray("\r\ncitt\xE0 \x80 \x89 \x8E ?\xFC\r\n"));
}

TEST(ReportPort, DestructorClosesAndKeepsWhatWasWritten) {
  QTemporaryDir dir;
  const QString path = dir.filePath("out.txt");
  ResolverReset reset;
  setPortResolver([&](const QString&) { return PortTarget{path, true}; });
  {
    TextPort p("LPT2");
    p.writeLine("x");
  }
  EXPECT_EQ(readAll(path), QByteArray("x\r\n"));
}

TEST(ReportPort, RefusingDeviceFailsTheFirstWrite) {
  if (!QFileInfo::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ResolverReset reset;
  setPortResolver([](const QString&) { return PortTarget{"/dev/full", false}; });
  TextPort p("LPT2");
  EXPECT_TRUE(p.handsOnEveryWrite());
  try {
    p.writeLine();
    FAIL() << "write to a full device succeeded";
  } catch (const EInOutError& e) {
    EXPECT_TRUE(e.message().contains("LPT2")) << e.message().toStdString();
  }
  EXPECT_NO_THROW(p.close());  // nothing held back after the failure
}

TEST(ReportPort, LargeFileOutputIsWhole) {
  QTemporaryDir dir;
  const QString path = dir.filePath("big.txt");
  ResolverReset reset;
  setPortResolver([&](const QString&) { return PortTarget{path, true}; });
  QByteArray expected;
  {
    TextPort p("LPT1");
    for (int i = 0; i < 20000; ++i) {
      const QString line = QString::number(i) + QString(i % 37, QLatin1Char('x'));
      p.writeLine(line);
      expected += line.toLatin1() + "\r\n";
    }
    p.close();
  }
  EXPECT_EQ(readAll(path), expected);
}

}  // namespace

namespace {

// The reading end of a FIFO, opened before the port so the port's non-blocking open finds it.
int openReader(const QString& fifo) {
  const int fd = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// A reader that takes the first bytes and goes away: the next write must fail, not kill us.
TEST(ReportPort, PipeWhoseReaderLeftFailsTheWrite) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("port");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  ResolverReset reset;
  setPortResolver([&](const QString&) { return PortTarget{fifo, false}; });
  const int rd = openReader(fifo);
  ASSERT_GE(rd, 0);
  TextPort p("LPT1");
  EXPECT_TRUE(p.handsOnEveryWrite());
  p.writeLine();
  char b[3] = {};
  EXPECT_EQ(::read(rd, b, 2), 2);
  EXPECT_STREQ(b, "\r\n");
  ::close(rd);
  EXPECT_THROW(p.writeLine("after"), EInOutError);
}

// A device that stays not ready fails instead of holding the program: no reader at all fails
// the open; a reader that never reads fails the write once the stall limit has passed.
TEST(ReportPort, DeviceThatNeverTakesOutputFails) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("port");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  ResolverReset reset;
  setPortResolver([&](const QString&) { return PortTarget{fifo, false, 200}; });
  EXPECT_THROW(TextPort p("LPT1"), EInOutError);

  const int rd = openReader(fifo);
  ASSERT_GE(rd, 0);
  TextPort p("LPT1");
  p.writeLine();  // fits in the pipe
  EXPECT_THROW(p.writeLine(QString(1 << 20, QLatin1Char('x'))), EInOutError);
  ::close(rd);
}

}  // namespace
