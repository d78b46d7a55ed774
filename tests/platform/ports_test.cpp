// Printer ports: what the settings and the system make of LPT1-LPT3, and printing through a
// real, private CUPS scheduler.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cups_scheduler.h"
#include "engine/Settings.h"
#include "platform/PrintQueue.h"
#include "platform/TextPort.h"

using namespace platform;

namespace {

struct Case {
  const char* port;
  const char* entry;
  bool hasLp0;
  const char* defaultQueue;
  // expected
  bool queue;
  const char* queueOrPath;
  bool create;
  bool noFollow;
};

TEST(PortResolver, SettingsFormsAndDefaults) {
  const Case cases[] = {
      // entries in the settings
      {"LPT1", "/dev/usb/lp0", false, "", false, "/dev/usb/lp0", false, false},
      {"LPT2", "queue:Office", false, "", true, "Office", false, false},
      {"LPT3", "queue:", true, "Office", true, "", false, false},
      {"LPT1", "file:/tmp/report.txt", true, "", false, "/tmp/report.txt", true, true},
      {"lpt2", "  /dev/lp7  ", false, "", false, "/dev/lp7", false, false},
      {"LPT1", "   ", true, "", false, "/dev/lp0", false, false},  // blank: not set
      // defaults
      {"LPT1", "", true, "Office", false, "/dev/lp0", false, false},
      {"LPT1", "", false, "Office", true, "", false, false},
      {"LPT1", "", false, "", false, "/dev/lp0", false, false},
      {"LPT2", "", false, "Office", false, "/dev/lp1", false, false},
      {"LPT3", "", false, "Office", false, "/dev/lp2", false, false},
      // not a printer port: a file by that name, or standard output
      {"report.txt", "queue:Office", false, "Office", false, "report.txt", true, false},
      {"", "", false, "Office", false, "", false, false},
  };
  for (const Case& c : cases) {
    int asked = 0;
    PortSystem sys{[&](const QString& p) { return c.hasLp0 && p == "/dev/lp0"; },
                   [&] {
                     ++asked;
                     return QString::fromLatin1(c.defaultQueue);
                   }};
    const PortTarget t = portTargetFor(c.port, c.entry, sys);
    SCOPED_TRACE(std::string(c.port) + " = '" + c.entry + "'");
    EXPECT_EQ(t.isQueue, c.queue);
    EXPECT_EQ(c.queue ? t.queue : t.path, QString::fromLatin1(c.queueOrPath));
    EXPECT_EQ(t.create, c.create);
    EXPECT_EQ(t.noFollow, c.noFollow);
    // The service is asked only when the first port has neither an entry nor a device.
    if (QByteArray(c.port) != "LPT1" || !QByteArray(c.entry).trimmed().isEmpty() || c.hasLp0) {
      EXPECT_EQ(asked, 0);
    }
  }
}

TEST(PortResolver, FileEntryRefusesAPlantedLinkAndKeepsNewFileSemantics) {
  QTemporaryDir dir;
  const QString target = dir.filePath("victim"), link = dir.filePath("report.txt");
  QFile v(target);
  ASSERT_TRUE(v.open(QIODevice::WriteOnly));
  v.write("keep me");
  v.close();
  ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
  setPortResolver([&](const QString&) { return parsePortEntry("file:" + link); });
  EXPECT_THROW(TextPort p("LPT1"), EInOutError);
  QFile check(target);
  ASSERT_TRUE(check.open(QIODevice::ReadOnly));
  EXPECT_EQ(check.readAll(), "keep me");

  // A plain file there is written afresh, as every report file is.
  const QString plain = dir.filePath("plain.txt");
  QFile old(plain);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("an older, longer report");
  old.close();
  setPortResolver([&](const QString&) { return parsePortEntry("file:" + plain); });
  {
    TextPort p("LPT1");
    p.writeLine("new");
    p.close();
  }
  QFile now(plain);
  ASSERT_TRUE(now.open(QIODevice::ReadOnly));
  EXPECT_EQ(now.readAll(), "new\r\n");
  // "file:" alone names nothing: the port cannot be opened (it is not standard output).
  setPortResolver([](const QString&) { return parsePortEntry("file:"); });
  EXPECT_THROW(TextPort p("LPT1"), EInOutError);
  setPortResolver({});
}

// Runs first in its process (CTest starts one per case): Qt reads XDG_CONFIG_HOME once.
TEST(PortResolver, SettingsFileIsRead) {
  QTemporaryDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit().constData(), 1);
  ASSERT_EQ(engine::settingsFilePath(), dir.filePath("Tabrix/tabrix.ini"));
  QDir().mkpath(dir.filePath("Tabrix"));
  QFile ini(dir.filePath("Tabrix/tabrix.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[Ports]\nLPT2=file:" + dir.filePath("out.txt").toUtf8() + "\nLPT3=queue:Office\n");
  ini.close();
  const PortTarget two = defaultPortTarget("LPT2");
  EXPECT_EQ(two.path, dir.filePath("out.txt"));
  EXPECT_TRUE(two.noFollow);
  EXPECT_EQ(defaultPortTarget("lpt3").queue, "Office");
  EXPECT_EQ(defaultPortTarget("LPT2").path, dir.filePath("out.txt"));
}

// --- the printing service -------------------------------------------------------------------

class PrintQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cups.start({{"raw", false, false, true},
                     {"text", true, false, true},
                     {"off", false, true, true},
                     {"rejecting", false, false, false}}))
      GTEST_SKIP() << "no private CUPS scheduler: " << cups.why().toStdString();
  }
  void TearDown() override { setPortResolver({}); }
  static void route(const QString& entry) {
    setPortResolver([entry](const QString&) { return parsePortEntry(entry); });
  }
  CupsScheduler cups;
};

// What a report looks like: the probe line, accented letters in Windows-1252, the form feed.
const QByteArray kReport("\r\nCITTA      : Forl\xEC\r\n***\r\n\f\r\n");
const QByteArray kReportUtf8("\r\nCITTA      : Forl\xC3\xAC\r\n***\r\n\f\r\n");

void print(const char* port, const QByteArray& report) {
  TextPort p(port);
  EXPECT_FALSE(p.handsOnEveryWrite());
  p.write(QByteArrayView(report).first(2));  // the probe
  p.write(QByteArrayView(report).sliced(2));
  p.close();
}

TEST_F(PrintQueueTest, RawQueueGetsTheReportsBytesAsOneJob) {
  route("queue:raw");
  print("LPT1", kReport);
  EXPECT_EQ(cups.waitForSpooled("raw", kReport.size()), kReport);
  EXPECT_EQ(cups.lastJobFormat("raw"), "application/vnd.cups-raw");
}

// A driver's text filters read UTF-8 only: the accented letters reach them in that form.
TEST_F(PrintQueueTest, DriverQueueGetsTheTextInUtf8) {
  route("queue:text");
  print("LPT2", kReport);
  EXPECT_EQ(cups.waitForOutput("text", kReportUtf8.size()), kReportUtf8);
  EXPECT_TRUE(cups.lastJobFormat("text").startsWith("text/plain")) << cups.lastJobFormat("text").toStdString();
  EXPECT_EQ(windows1252ToUtf8("\x80\x81\x9F\xA0\xFF\x0C"),
            QByteArray("\xE2\x82\xAC?\xC5\xB8\xC2\xA0\xC3\xBF\x0C"));
}

TEST_F(PrintQueueTest, DefaultQueueIsTheServicesDefault) {
  route("queue:");
  print("LPT1", kReport);
  EXPECT_EQ(cups.waitForSpooled("raw", kReport.size()), kReport);

  // Nothing set and no parallel port: the first port prints on the default queue.
  if (QFileInfo::exists("/dev/lp0")) GTEST_SKIP() << "this machine has /dev/lp0";
  const PortTarget t = portTargetFor("LPT1", QString(), realPortSystem());
  EXPECT_TRUE(t.isQueue);
  EXPECT_TRUE(t.queue.isEmpty());
  EXPECT_FALSE(portTargetFor("LPT2", QString(), realPortSystem()).isQueue);
}

TEST_F(PrintQueueTest, QueueNotReadyFailsTheProbeAndPrintsNothing) {
  for (const char* q : {"off", "rejecting", "missing"}) {
    SCOPED_TRACE(q);
    route(QStringLiteral("queue:") + q);
    TextPort p("LPT3");  // opening is not the probe
    try {
      p.writeLine();
      ADD_FAILURE() << "the probe succeeded";
    } catch (const EInOutError& e) {
      EXPECT_TRUE(e.message().contains("LPT3")) << e.message().toStdString();
      EXPECT_TRUE(e.message().contains(q)) << e.message().toStdString();
    }
    EXPECT_NO_THROW(p.close());
  }
  EXPECT_FALSE(QFileInfo::exists(cups.deviceFile("off")));
  EXPECT_FALSE(QFileInfo::exists(cups.deviceFile("rejecting")));

  cups.stop();
  route("queue:raw");
  TextPort p("LPT1");
  EXPECT_THROW(p.writeLine(), EInOutError);
}

TEST_F(PrintQueueTest, RefusedSubmissionFailsTheClose) {
  route("queue:raw");
  TextPort p("LPT1");
  p.writeLine();
  p.write(QByteArrayView(kReport));
  cups.stop();  // the service goes away before the report is handed in
  try {
    p.close();
    FAIL() << "the job was taken";
  } catch (const EInOutError& e) {
    EXPECT_TRUE(e.message().contains("LPT1")) << e.message().toStdString();
  }
}

TEST_F(PrintQueueTest, ReportDroppedUnclosedIsNotPrinted) {
  route("queue:raw");
  {
    TextPort p("LPT1");
    p.writeLine();
    p.writeLine("half a report");
  }
  // A job, had one been sent, would be there by the time a closed one is.
  route("queue:text");
  print("LPT1", kReport);
  EXPECT_EQ(cups.waitForOutput("text", kReportUtf8.size()), kReportUtf8);
  EXPECT_EQ(cups.lastJobFormat("raw"), "");
}

// A service that takes the connection and never answers: not ready within a bounded time.
TEST(PrintQueueSilentService, IsNotReadyInBoundedTime) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 4), 0);  // connections complete, nobody reads them
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::setenv("CUPS_SERVER", ("127.0.0.1:" + QByteArray::number(ntohs(a.sin_port))).constData(), 1);
  QElapsedTimer t;
  t.start();
  const QueueState st = printQueueState("office");
  EXPECT_FALSE(st.ready);
  EXPECT_LT(t.elapsed(), 20000);
  ::close(s);
}

}  // namespace
