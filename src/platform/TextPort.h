#pragma once
// Printer ports written as text files. A port name is resolved to a target: LPT1-LPT3 to what
// the user's settings name (a device, a queue of the printing service, a file) or to this
// system's defaults; an empty name to standard output; tests replace the resolver. Writes to anything but a regular file are handed on at the end of every write, so a
// device that refuses output fails that very write; a regular file is written in large blocks.
// Devices are opened non-blocking: one that stays not ready (no reader, printer off) fails the
// open or, after PortTarget::stallMs without progress, the write.
//
// A print queue takes the whole report as one job when the port is closed; a queue that is not
// ready fails the first write, a job the service refuses fails the close. A port dropped
// without close() submits nothing.
//
// Contract: GUI thread only. Every failure raises EInOutError with the system's reason.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <stdexcept>

namespace platform {

// The input-output error of a port (cannot be opened, refuses a write).
class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(const QString& msg) : std::runtime_error(msg.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

struct PortTarget {
  QString path;         // empty: the process's standard output
  bool create = false;  // false: a device, opened as it is and never created
  // A device or pipe that takes no byte for this long fails the write (a printer switched off
  // would otherwise hold the program in that write for good).
  int stallMs = 5000;
  bool isQueue = false;   // a queue of the printing service; `path` is unused
  QString queue = {};     // its name; empty: the service's default queue
  bool noFollow = false;  // a symbolic link found at `path` is refused, not followed
  QString fault = {};     // set: the entry names nothing; opening the port fails with this
};

using PortResolver = std::function<PortTarget(const QString& portName)>;

// What a port's entry in the settings says: "queue:NAME", "queue:" (the default queue),
// "file:/path" (created afresh, a symbolic link there refused), anything else a device path
// (never created).
PortTarget parsePortEntry(const QString& entry);

// What the system offers when a port has no entry.
struct PortSystem {
  std::function<bool(const QString& path)> deviceExists;
  std::function<QString()> defaultQueue;  // empty: none
};
PortSystem realPortSystem();

// LPT1..LPT3: the entry when there is one (`entry`, from the [Ports] group of the settings);
// else LPT1 -> /dev/lp0 when it exists, else the default queue when there is one, else
// /dev/lp0; LPT2, LPT3 -> /dev/lp1, /dev/lp2. "" -> standard output; any other name is a file
// of that name, created afresh.
PortTarget portTargetFor(const QString& portName, const QString& entry, const PortSystem& sys);

// portTargetFor with the user's settings file and this system.
PortTarget defaultPortTarget(const QString& portName);
PortTarget resolvePort(const QString& portName);
void setPortResolver(PortResolver r);  // empty function: the default

// The program's text in Windows-1252; a character that page lacks becomes '?'.
QByteArray toWindows1252(QStringView text);
void appendWindows1252(QByteArray& out, QStringView text);

class TextPort {
 public:
  // Opens the port for writing as a new file. Raises EInOutError when it cannot be opened.
  explicit TextPort(const QString& portName);
  ~TextPort();  // hands on what it holds and closes, never raises
  TextPort(const TextPort&) = delete;
  TextPort& operator=(const TextPort&) = delete;

  void write(QByteArrayView bytes);
  void write(const QString& text) { write(QByteArrayView(toWindows1252(text))); }
  void writeLine(const QString& text = {});  // the text, then CR LF
  // Writes what is held and closes; raises EInOutError when that fails. Idempotent.
  void close();

  bool isOpen() const { return fd_ >= 0 || queueOpen_; }
  bool handsOnEveryWrite() const { return immediate_; }
  QString name() const { return name_; }

 private:
  void flush();
  [[noreturn]] void fail(int err, const char* what);
  [[noreturn]] void failQueue(const char* what, const QString& why);
  QString portLabel() const;
  QString name_;
  QString path_;
  int fd_ = -1;
  bool ownsFd_ = false;
  bool nonBlocking_ = false;
  int stallMs_ = 5000;
  bool immediate_ = true;
  QByteArray buf_;
  // Print queue: what was written waits in buf_ for close().
  bool queue_ = false;
  bool queueOpen_ = false;
  bool queueRaw_ = false;
  QString queueName_;
  QString queueFault_;  // not ready: every write fails with it
};

}  // namespace platform
