#pragma once
// A private CUPS scheduler for tests: cupsd in the foreground with its own configuration and
// folders under a temporary folder, listening on a free port of 127.0.0.1 only, with queues
// whose devices are files there. CUPS_SERVER points this process at it. Stopped (and waited
// for) by stop() or the destructor; it also ends with the test process and after ten minutes.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <sys/types.h>

class CupsScheduler {
 public:
  struct Queue {
    const char* name;
    bool driver;    // a text driver that hands text on unchanged; false: a raw queue
    bool stopped;   // disabled
    bool accepting;
  };
  // The first queue is the default one when `withDefault`.
  bool start(std::initializer_list<Queue> queues, bool withDefault = true);
  void stop();
  ~CupsScheduler() { stop(); }

  bool running() const { return pid_ > 0; }
  QString why() const { return why_; }  // why start() failed
  QString deviceFile(const char* queue) const;
  // The bytes that reached the queue's device once they stop growing at `size` or more; what is
  // there at the deadline otherwise.
  QByteArray waitForOutput(const char* queue, qsizetype size, int deadlineMs = 15000) const;
  // The document of the queue's last job as the scheduler keeps it (a raw queue with a file as
  // its device hands nothing on: this is what it would print).
  QByteArray waitForSpooled(const char* queue, qsizetype size, int deadlineMs = 15000) const;
  // The document format of the queue's last job, as the scheduler keeps it.
  QString lastJobFormat(const char* queue) const;

 private:
  QTemporaryDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  QString why_;
};
