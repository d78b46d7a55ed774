#pragma once
// The single-instance guard, a non-visual component of the main window.
//
// There is no previous-instance handle on this system. The running instance holds a lock file
// and listens on a local socket, both in a directory only this user can reach. A second start
// that finds the lock taken sends one fixed request over the socket and ends; the running
// instance answers the request by bringing its application window forward.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QWidget;

namespace shell {

class TJustOne : public QObject {
  Q_OBJECT
 public:
  // Runs the check at once, as the main window builds it: when another instance of this user's
  // program is running, asks it to come forward and ends this process with exit code 0.
  explicit TJustOne(QWidget* owner);
  ~TJustOne() override;

  // Finds this instance's application window (EnumPrevInstance over the top-level windows) and
  // brings it forward: restored when minimized, raised and activated otherwise. The running
  // instance does this when a second start asks it to.
  void BringPrevInstance();
  // One step of the enumeration: stores w in *result and returns false (stop) when w is the
  // application window; returns true (go on) for any other window.
  bool EnumPrevInstance(QWidget* w, QWidget** result) const;

  // Second start: delivers the request to the running instance, within bounded waits. False
  // when it could not be delivered (the start ends quietly all the same).
  static bool CallPrevInstance(const QString& socketPath);

  // Where lock and socket live. Tests choose their own so they never meet a real instance;
  // an empty directory means the user's runtime directory.
  static void setInstanceName(const QString& name);
  static void setInstanceDirectory(const QString& dir);
  // The directory in use, or empty when none is safe (owned by someone else, open to others).
  static QString instanceDirectory();
  static QString lockPath();
  static QString socketPath();
  static QByteArray requestToken();

  // True when this object is the running instance (it holds the lock and listens).
  bool isListening() const;

 signals:
  // After a request was accepted and BringPrevInstance has run.
  void requestAnswered();

 private:
  void acceptConnections();
  void readRequest(QLocalSocket* s);
  QPointer<QWidget> owner_;
  QLockFile* lock_ = nullptr;
  QLocalServer* server_ = nullptr;
  int openConnections_ = 0;
};

}  // namespace shell
