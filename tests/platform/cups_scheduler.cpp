/*
 * Runs a throwaway cupsd as a child process and lets a test read back what was printed. start()
 * builds the folder tree and configuration, forks the scheduler, then polls its port until a
 * connection succeeds, and only then points libcups at it. The job queries go through libcups's
 * default connection, so they need a start() that returned true. pid_ is the shared state: above
 * zero it is a child still to be reaped, and stop() does nothing otherwise. The reading methods
 * poll files or the job list until enough bytes are there or the deadline passes.
 */
#include "cups_scheduler.h"

#include <QDir>
#include <algorithm>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <arpa/inet.h>
#include <cups/cups.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The socket is
// closed again so that cupsd can bind the number itself. 0 means failure, and start() treats it
// so.
int freeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// A completed connect is enough to show that something is listening; nothing is sent.
bool answers(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// A short write counts as failure too, not just a file that won't open.
bool writeFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// A driver whose only filter passes text through unchanged.
const char kTextPpd[] = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TEXT.PPD"
*Manufacturer: "Test"
*Product: "(Text)"
*ModelName: "Text printer"
*ShortNickName: "Text printer"
*NickName: "Text printer"
*PSVersion: "(3010.000) 0"
*cupsFilter: "text/plain 0 gziptoany"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: ""
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
)PPD";

}  // namespace

bool CupsScheduler::start(std::initializer_list<Queue> queues, bool withDefault) {
  if (!QFileInfo::exists("/usr/sbin/cupsd") || !QFileInfo::exists("/usr/bin/timeout")) {
    why_ = "cupsd is not installed";
    return false;
  }
  if (!dir_.isValid() || (port_ = freeLoopbackPort()) == 0) {
    why_ = "no folder or no free port";
    return false;
  }
  const QString root = dir_.path();
  // The scheduler's filters run as lp when we are root: the tree must be open to it.
  ::chmod(QFile::encodeName(root).constData(), 0755);
  for (const char* sub : {"conf", "conf/ppd", "spool", "spool/tmp", "cache", "state", "log", "out"})
    QDir(root).mkpath(sub);
  // These two stay writable for every user, since jobs may be handled under another account than
  // the test's; the sticky bit keeps users from removing each other's files.
  for (const char* sub : {"spool/tmp", "out"})
    ::chmod(QFile::encodeName(root + "/" + sub).constData(), 01777);
  // PreserveJobFiles keeps the documents in the spool after printing, which waitForSpooled()
  // relies on.
  QByteArray conf = "Listen 127.0.0.1:" + QByteArray::number(port_) +
                    "\nBrowsing Off\nDefaultAuthType None\nLogLevel info\nWebInterface No\n"
                    "PreserveJobFiles Yes\n"
                    "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n";
  // FileDevice Yes is what lets the queues use file: URIs as their devices.
  QByteArray files = "ServerRoot " + root.toUtf8() + "/conf\nRequestRoot " + root.toUtf8() +
                     "/spool\nTempDir " + root.toUtf8() + "/spool/tmp\nCacheDir " + root.toUtf8() +
                     "/cache\nStateDir " + root.toUtf8() +
                     "/state\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nAccessLog " +
                     root.toUtf8() + "/log/access_log\nErrorLog " + root.toUtf8() +
                     "/log/error_log\nPageLog " + root.toUtf8() + "/log/page_log\nFileDevice Yes\n";
  if (::geteuid() == 0) files += "User lp\nGroup lp\nSystemGroup root\n";
  QByteArray printers;
  bool first = true;
  for (const Queue& q : queues) {
    // With queues a and b and withDefault set, a is written as <DefaultPrinter a> and b as
    // <Printer b>.
    const QByteArray tag = first && withDefault ? "DefaultPrinter" : "Printer";
    first = false;
    printers += "<" + tag + " " + q.name + ">\nDeviceURI file:" + deviceFile(q.name).toUtf8() +
                "\nState " + (q.stopped ? "Stopped" : "Idle") + "\nAccepting " +
                (q.accepting ? "Yes" : "No") + "\nShared No\n</" + tag + ">\n";
    if (q.driver && !writeFile(root + "/conf/ppd/" + q.name + ".ppd", kTextPpd)) return false;
  }
  if (!writeFile(root + "/conf/cupsd.conf", conf) || !writeFile(root + "/conf/cups-files.conf", files) ||
      !writeFile(root + "/conf/printers.conf", printers)) {
    why_ = "cannot write the configuration";
    return false;
  }
  // Built before the fork, so the child only has to pass on ready pointers.
  const QByteArray confPath = (root + "/conf/cupsd.conf").toUtf8();
  const QByteArray filesPath = (root + "/conf/cups-files.conf").toUtf8();
  const QByteArray logPath = (root + "/log/stdout").toUtf8();
  pid_ = ::fork();
  if (pid_ == 0) {
    FILE* out = std::freopen(logPath.constData(), "w", stdout);
    (void)out;
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    // Never outlives the test: it goes with the test process, and after ten minutes in any case
    // (timeout hands its own SIGTERM on to cupsd).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would ever come; being a child
    // of process 1 already shows that.
    if (::getppid() == 1) ::_exit(126);
    ::execl("/usr/bin/timeout", "timeout", "-k", "5", "600", "/usr/sbin/cupsd", "-f", "-c",
            confPath.constData(), "-s", filesPath.constData(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) {
    why_ = "fork failed";
    return false;
  }
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 15000) {
    // Checked before the port, so an early exit is reported at once with the end of the error log.
    // The child is reaped here, so pid_ is reset to keep stop() from signalling a number that may
    // be reused.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      QFile log(root + "/log/error_log");
      why_ = "cupsd ended at start-up: " +
             (log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(600)) : QString());
      return false;
    }
    if (answers(port_)) {
      ::setenv("CUPS_SERVER", ("127.0.0.1:" + QByteArray::number(port_)).constData(), 1);
      // Null drops the server name libcups may already hold, so the next call takes it from
      // CUPS_SERVER.
      cupsSetServer(nullptr);
      return true;
    }
    ::poll(nullptr, 0, 20);
  }
  why_ = "cupsd did not answer in time";
  stop();
  return false;
}

// The signal goes to timeout, which passes it to cupsd and kills it after 5 seconds if it is still
// there. The 10 seconds allowed here leave room for that before timeout itself is killed.
void CupsScheduler::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  QElapsedTimer t;
  t.start();
  while (::waitpid(pid_, nullptr, WNOHANG) != pid_) {
    if (t.elapsed() > 10000) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    ::poll(nullptr, 0, 10);
  }
  pid_ = -1;
}

QString CupsScheduler::deviceFile(const char* queue) const {
  return dir_.path() + "/out/" + queue;
}

// Reads the whole file afresh each turn, and at least once even with a deadline of 0. It returns
// at the first read holding `size` bytes, so a size below the full output may give a partial one.
QByteArray CupsScheduler::waitForOutput(const char* queue, qsizetype size, int deadlineMs) const {
  QElapsedTimer t;
  t.start();
  QByteArray got;
  do {
    QFile f(deviceFile(queue));
    if (f.open(QIODevice::ReadOnly)) got = f.readAll();
    if (got.size() >= size) break;
    ::poll(nullptr, 0, 20);
  } while (t.elapsed() < deadlineMs);
  return got;
}

QByteArray CupsScheduler::waitForSpooled(const char* queue, qsizetype size, int deadlineMs) const {
  QElapsedTimer t;
  t.start();
  QByteArray got;
  do {
    cups_job_t* jobs = nullptr;
    // 0 asks for every user's jobs, and finished ones are included, as a job may be done before
    // the first look.
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    int last = 0;
    for (int i = 0; i < n; ++i) last = std::max(last, jobs[i].id);
    cupsFreeJobs(n, jobs);
    if (last > 0) {
      // The spool names a document by job and document number: job 7 gives d00007-001, its first
      // document.
      QFile f(dir_.path() + QString::asprintf("/spool/d%05d-001", last));
      if (f.open(QIODevice::ReadOnly)) got = f.readAll();
      if (got.size() >= size) break;
    }
    ::poll(nullptr, 0, 20);
  } while (t.elapsed() < deadlineMs);
  return got;
}

// The highest id marks the newest job, whatever order the list comes in. With no jobs, or a failed
// query, the loop doesn't run and the result is a null string. The format is copied into a QString
// before the list is freed.
QString CupsScheduler::lastJobFormat(const char* queue) const {
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
  QString format;
  int best = -1;
  for (int i = 0; i < n; ++i)
    if (jobs[i].id > best) {
      best = jobs[i].id;
      format = QString::fromUtf8(jobs[i].format);
    }
  cupsFreeJobs(n, jobs);
  return format;
}
