#pragma once
// Queues of the system's printing service (CUPS), as far as a text port needs them: is a queue
// ready, which is the default one, and one job submitted with everything a report wrote.
// Every call opens its own connection to the server named by the environment (CUPS_SERVER,
// client.conf), so a change of server between calls is seen.
#include <QByteArray>
#include <QString>

namespace platform {

struct QueueState {
  QString name;    // the queue's name; for the default queue, the one the service named
  bool ready = false;
  QString reason;  // why not ready
  bool raw = false;  // no driver: the bytes reach the printer as they are
};

// The default queue of the printing service; empty when there is none or the service does not
// answer.
QString defaultPrintQueue();

// Ready: the service answers, the queue exists, is not stopped and accepts jobs. An empty name
// asks for the default queue.
QueueState printQueueState(const QString& name);

// Submits `data` (the report, in Windows-1252) as one job to the queue: the bytes as they are to
// a raw queue, otherwise as UTF-8 text for the queue's driver. Returns an empty string on
// success, else the service's reason.
QString submitPrintJob(const QueueState& queue, const QByteArray& data, const QString& title);

// The report's Windows-1252 bytes as UTF-8 (line ends and form feeds kept).
QByteArray windows1252ToUtf8(const QByteArray& bytes);

}  // namespace platform
