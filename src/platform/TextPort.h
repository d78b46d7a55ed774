#pragma once
// Printer ports written as text files. A port name is resolved to a path (LPT1-LPT3 to this
// system's parallel printer devices; an empty name to standard output); tests replace the
// resolver. Writes to anything but a regular file are handed on at the end of every write, so a
// device that refuses output fails that very write; a regular file is written in large blocks.
// Devices are opened non-blocking: one that stays not ready (no reader, printer off) fails the
// open or, after PortTarget::stallMs without progress, the write.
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
};

using PortResolver = std::function<PortTarget(const QString& portName)>;

// LPT1..LPT3 -> /dev/lp0../dev/lp2 (never created); "" -> standard output; any other name is a
// file of that name, created afresh.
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

  bool isOpen() const { return fd_ >= 0; }
  bool handsOnEveryWrite() const { return immediate_; }
  QString name() const { return name_; }

 private:
  void flush();
  [[noreturn]] void fail(int err, const char* what);
  QString name_;
  QString path_;
  int fd_ = -1;
  bool ownsFd_ = false;
  bool nonBlocking_ = false;
  int stallMs_ = 5000;
  bool immediate_ = true;
  QByteArray buf_;
};

}  // namespace platform
