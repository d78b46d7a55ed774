/*
 * Turns a port name into a target (standard output, a device, a file or a print queue) and writes
 * Windows-1252 text to it. The constructor resolves the name, opens the target and sets the flags
 * that steer later calls. Writes gather in buf_: flush() sends them through the descriptor, at
 * once for devices and pipes or by the block for regular files, while a queue keeps them until
 * close() submits one job. A failing write or close empties buf_ before it raises, so the
 * destructor does not send the same bytes again.
 */
#include "platform/TextPort.h"

#include <QFileInfo>
#include <QSettings>

#include "engine/Settings.h"
#include "platform/PrintQueue.h"

#include <cerrno>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
PortResolver& resolver() {
  static PortResolver r;
  return r;
}
constexpr qsizetype kBlock = 1 << 16;
}  // namespace

namespace {
// 0..2 for LPT1..LPT3 in any letter case, else -1.
int lptIndex(const QString& portName) {
  const QString up = portName.toUpper();
  if (up.size() == 4 && up.startsWith(QLatin1String("LPT")) && up[3] >= QLatin1Char('1') &&
      up[3] <= QLatin1Char('3'))
    return up[3].unicode() - '1';
  return -1;
}
}  // namespace

PortTarget parsePortEntry(const QString& entry) {
  PortTarget t;
  // Prefixes match in lower case only. The queue name is trimmed, the path after "file:" is not:
  // "queue: laser" gives "laser", "file: a" gives " a".
  if (entry.startsWith(QLatin1String("queue:"))) {
    t.isQueue = true;
    t.queue = entry.mid(6).trimmed();
  } else if (entry.startsWith(QLatin1String("file:"))) {
    t.path = entry.mid(5);
    t.create = true;
    t.noFollow = true;
    if (t.path.isEmpty()) t.fault = QStringLiteral("the setting \"file:\" names no file");
  } else {
    t.path = entry;
  }
  return t;
}

PortSystem realPortSystem() {
  return {[](const QString& path) { return QFileInfo::exists(path); }, [] { return defaultPrintQueue(); }};
}

PortTarget portTargetFor(const QString& portName, const QString& entry, const PortSystem& sys) {
  if (portName.isEmpty()) return {};
  const int lpt = lptIndex(portName);
  // "LPT4" gets -1 from lptIndex() and is therefore a plain file name, created or emptied when
  // opened.
  if (lpt < 0) return {portName, true};
  // An entry of blanks counts as no entry.
  if (!entry.trimmed().isEmpty()) return parsePortEntry(entry.trimmed());
  PortTarget dev{QStringLiteral("/dev/lp%1").arg(lpt), false};
  // Few machines still have a parallel port: the first one falls back to the default queue.
  if (lpt == 0 && !sys.deviceExists(dev.path) && !sys.defaultQueue().isEmpty()) {
    PortTarget q;
    q.isQueue = true;  // resolved again when opened, in case the default changes meanwhile
    return q;
  }
  return dev;
}

PortTarget defaultPortTarget(const QString& portName) {
  QString entry;
  // Only LPT names consult the settings; the key is upper-cased, so "lpt1" reads Ports/LPT1.
  if (lptIndex(portName) >= 0) {
    QSettings s(engine::settingsFilePath(), QSettings::IniFormat);
    entry = s.value(QStringLiteral("Ports/") + portName.toUpper()).toString();
  }
  return portTargetFor(portName, entry, realPortSystem());
}

PortTarget resolvePort(const QString& portName) {
  return resolver() ? resolver()(portName) : defaultPortTarget(portName);
}

void setPortResolver(PortResolver r) { resolver() = std::move(r); }

void appendWindows1252(QByteArray& out, QStringView text) {
  // 0x80-0x9F of Windows-1252; zero where the page has no character.
  static const char16_t high[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  const qsizetype at = out.size();
  out.resize(at + text.size());
  char* p = out.data() + at;
  for (QChar qc : text) {
    const char16_t c = qc.unicode();
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      *p++ = char(c);
      continue;
    }
    char b = '?';
    // The euro sign, 0x20AC, is at index 0 and becomes 0x80. The table's zeros cannot match: a
    // zero unit was already copied by the test above.
    for (int i = 0; i < 32; ++i)
      if (high[i] == c) {
        b = char(0x80 + i);
        break;
      }
    *p++ = b;
  }
}

QByteArray toWindows1252(QStringView text) {
  QByteArray out;
  appendWindows1252(out, text);
  return out;
}

TextPort::TextPort(const QString& portName) : name_(portName) {
  const PortTarget t = resolvePort(portName);
  path_ = t.path;
  stallMs_ = t.stallMs;
  if (!t.fault.isEmpty())
    throw EInOutError(QStringLiteral("I/O error (open) on %1: %2").arg(portName, t.fault));
  if (t.isQueue) {
    queue_ = true;
    queueOpen_ = true;
    immediate_ = false;
    // A queue that is not ready does not fail the constructor; the reason is kept for write() to
    // raise. close() submits under the name obtained here.
    const QueueState st = printQueueState(t.queue);
    queueName_ = st.name;
    queueRaw_ = st.raw;
    if (!st.ready) queueFault_ = st.reason;
    return;
  }
  if (t.path.isEmpty()) {
    fd_ = STDOUT_FILENO;  // shared with the process: left as it is
  } else {
    const QByteArray p = t.path.toLocal8Bit();
    // O_NONBLOCK makes opening a pipe without a reader fail instead of waiting for one; O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (t.create ? O_CREAT | O_TRUNC : 0) |
                      (t.noFollow ? O_NOFOLLOW : 0);
    int fd;
    do fd = ::open(p.constData(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(errno, "open");
    fd_ = fd;
    ownsFd_ = true;
  }
  struct stat st;
  // If fstat() fails, the target is treated like a device and its writes are handed on at once.
  immediate_ = !(::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode));
  // Standard output keeps the flags it was given; a regular file never blocks anyway.
  nonBlocking_ = ownsFd_ && immediate_;
  if (ownsFd_ && !immediate_) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

TextPort::~TextPort() {
  if (queue_) return;  // a report not closed is not printed in part
  if (fd_ >= 0) {
    // An exception leaving a destructor would end the program, so a failed last flush is dropped
    // here; call close() to learn of it.
    try {
      flush();
    } catch (const EInOutError&) {
    }
  }
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

QString TextPort::portLabel() const {
  const QString target = queue_ ? QStringLiteral("print queue ") +
                                      (queueName_.isEmpty() ? QStringLiteral("(default)") : queueName_)
                        : path_.isEmpty() ? QStringLiteral("standard output")
                                          : path_;
  return name_.isEmpty() ? target : QStringLiteral("%1 (%2)").arg(name_, target);
}

// Takes the error number as an argument because building the message may change errno. The texts
// go in with one arg() call, so a percent sign in a path is not taken for a place marker.
void TextPort::fail(int err, const char* what) {
  buf_.clear();
  throw EInOutError(QStringLiteral("I/O error %1 (%2) on %3: %4")
                        .arg(err)
                        .arg(QLatin1String(what), portLabel(), QString::fromLocal8Bit(std::strerror(err))));
}

void TextPort::failQueue(const char* what, const QString& why) {
  buf_.clear();
  throw EInOutError(QStringLiteral("I/O error (%1) on %2: %3").arg(QLatin1String(what), portLabel(), why));
}

namespace {
// A pipe whose reader has gone must fail the write, not end the program: SIGPIPE is held back
// around the write and a pending one is taken off again.
class NoBrokenPipeSignal {
 public:
  NoBrokenPipeSignal() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoBrokenPipeSignal() {
    // The signal is taken off only if this write raised it; one already pending before the guard
    // belongs to someone else and stays.
    if (broken && !wasPending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    // Must come after the removal above: unblocking first would deliver the signal.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  bool broken = false;

 private:
  sigset_t pipe_, old_;
  bool wasPending_ = false;
};
}  // namespace

void TextPort::flush() {
  const char* p = buf_.constData();
  qsizetype left = buf_.size();
  timespec since{};
  bool stalled = false;
  while (left > 0) {
    ssize_t n;
    int err = 0;
    {
      // The inner block ends the guard before any waiting or raising below. errno is saved inside
      // it, since the guard's destructor makes calls that may change it.
      NoBrokenPipeSignal guard;
      n = ::write(fd_, p, size_t(left));
      if (n < 0) err = errno;
      guard.broken = err == EPIPE;
    }
    if (n < 0) {
      if (err == EINTR) continue;
      // Standard output has nonBlocking_ false, so there a "not ready" answer fails at once
      // through fail() below.
      if (nonBlocking_ && (err == EAGAIN || err == EWOULDBLOCK)) {
        // Not ready: wait for room, for at most stallMs without any progress. Devices that
        // cannot be polled report ready at once, so the wait also sleeps a little.
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!stalled) {
          since = now;
          stalled = true;
        }
        // The nanosecond part may be negative and still adds up: from 10.9 s to 12.1 s gives 2000
        // - 800 = 1200 ms.
        const long waited = (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
        if (waited >= stallMs_) fail(err, "write");
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, 20);
        ::poll(nullptr, 0, 2);
        continue;
      }
      fail(err, "write");
    }
    // Bytes were asked for and none taken; without this the loop could spin for good.
    if (n == 0) fail(EIO, "write");
    // Any progress, even one byte, restarts the stall time.
    stalled = false;
    p += n;
    left -= n;
  }
  buf_.clear();
}

void TextPort::write(QByteArrayView bytes) {
  if (queue_) {
    if (!queueOpen_) fail(EBADF, "write");
    if (!queueFault_.isEmpty()) failQueue("write", queueFault_);
    buf_.append(bytes);
    return;
  }
  if (fd_ < 0) fail(EBADF, "write");
  buf_.append(bytes);
  // For a regular file the whole buffer goes out once it reaches 65536 bytes: 65530 held plus 10
  // new flushes all 65540.
  if (immediate_ || buf_.size() >= kBlock) flush();
}

void TextPort::writeLine(const QString& text) {
  if (text.isEmpty()) {
    write(QByteArrayView("\r\n", 2));
    return;
  }
  // Text and line end go in one write(), so a device gets them in the same flush.
  QByteArray b = toWindows1252(text);
  b.append("\r\n", 2);
  write(QByteArrayView(b));
}

void TextPort::close() {
  if (queue_) {
    if (!queueOpen_) return;
    // Cleared before submitting, so a second close() cannot send the job again even when this one
    // fails.
    queueOpen_ = false;
    if (!queueFault_.isEmpty() || buf_.isEmpty()) return;  // nothing to print
    const QString why = submitPrintJob({queueName_, true, {}, queueRaw_}, buf_,
                                       QStringLiteral("Tabrix ") + name_);
    buf_.clear();
    if (!why.isEmpty()) failQueue("print job", why);
    return;
  }
  if (fd_ < 0) return;
  try {
    flush();
  } catch (...) {
    // The descriptor is released even when the flush fails; fd_ = -1 then keeps the destructor
    // from closing it twice.
    if (ownsFd_) ::close(fd_);
    fd_ = -1;
    throw;
  }
  const int fd = fd_;
  // Reset before ::close(), whose failure must not lead to a second attempt on a number that may
  // already be reused.
  fd_ = -1;
  if (ownsFd_ && ::close(fd) != 0 && errno != EINTR) fail(errno, "close");
}

}  // namespace platform
