#include "shell/Justone.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace {

QString& nameSetting() {
  static QString name = QStringLiteral("tabrix");
  return name;
}

QString& directorySetting() {
  static QString dir;
  return dir;
}

// A directory we may trust with the lock and the socket: a real directory (no symbolic link
// someone could swap), owned by us, closed to group and others.
bool isPrivateDirectory(const QByteArray& path) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0;
}

constexpr int kConnectTries = 5;        // the running instance may still be setting up
constexpr int kConnectWaitMs = 100;
constexpr int kWriteWaitMs = 500;
constexpr int kRequestTimeoutMs = 1000;  // a connection that says nothing useful is dropped
constexpr int kMaxConnections = 4;

}  // namespace

QByteArray TJustOne::requestToken() { return QByteArrayLiteral("TABRIX/1 COME-FORWARD\n"); }

void TJustOne::setInstanceName(const QString& name) {
  nameSetting() = name.isEmpty() ? QStringLiteral("tabrix") : name;
}

void TJustOne::setInstanceDirectory(const QString& dir) { directorySetting() = dir; }

QString TJustOne::instanceDirectory() {
  if (!directorySetting().isEmpty()) {
    const QString dir = QDir::cleanPath(QDir(directorySetting()).absolutePath());
    return isPrivateDirectory(QFile::encodeName(dir)) ? dir : QString();
  }
  const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
  if (!xdg.isEmpty() && xdg.startsWith('/') && isPrivateDirectory(xdg))
    return QDir::cleanPath(QFile::decodeName(xdg));
  // No runtime directory of our own: a private one under the temporary directory.
  const QString dir =
      QDir::cleanPath(QDir::tempPath() + QStringLiteral("/tabrix-%1").arg(::geteuid()));
  const QByteArray native = QFile::encodeName(dir);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return QString();
  return isPrivateDirectory(native) ? dir : QString();
}

QString TJustOne::lockPath() {
  const QString dir = instanceDirectory();
  return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + nameSetting() + QStringLiteral(".lock");
}

QString TJustOne::socketPath() {
  const QString dir = instanceDirectory();
  return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + nameSetting() + QStringLiteral(".socket");
}

TJustOne::TJustOne(QWidget* owner) : QObject(owner), owner_(owner) {
  const QString lockFile = lockPath();
  // Without a private place there is no safe way to meet another instance: start normally.
  if (lockFile.isEmpty()) return;
  lock_ = new QLockFile(lockFile);
  // Held for the whole run, so age says nothing; a crashed holder is found by its process id.
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    const bool heldByOther = lock_->error() == QLockFile::LockFailedError;
    delete lock_;
    lock_ = nullptr;
    if (!heldByOther) return;
    CallPrevInstance(socketPath());
    // Nothing of this start outlives it (no lock taken, no file made, no window shown), and the
    // application object is still being built around us: end here, quietly.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  const QString path = socketPath();
  QLocalServer::removeServer(path);  // a socket left by a crashed instance
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  server_->setMaxPendingConnections(kMaxConnections);
  if (!server_->listen(path)) {
    delete server_;
    server_ = nullptr;
    return;  // still the one instance (we hold the lock); a second start just ends
  }
  connect(server_, &QLocalServer::newConnection, this, &TJustOne::acceptConnections);
}

TJustOne::~TJustOne() {
  if (server_) server_->close();  // removes the socket file
  delete lock_;                   // releases and removes the lock file
}

bool TJustOne::isListening() const { return server_ && server_->isListening(); }

bool TJustOne::CallPrevInstance(const QString& socketPath) {
  if (socketPath.isEmpty()) return false;
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    QLocalSocket s;
    s.connectToServer(socketPath, QIODevice::WriteOnly);
    if (s.waitForConnected(kConnectWaitMs)) {
      const QByteArray token = requestToken();
      if (s.write(token) != token.size()) return false;
      bool ok = s.waitForBytesWritten(kWriteWaitMs) || s.bytesToWrite() == 0;
      s.disconnectFromServer();
      if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(kWriteWaitMs);
      return ok;
    }
    const auto err = s.error();
    if (err != QLocalSocket::ServerNotFoundError && err != QLocalSocket::ConnectionRefusedError)
      return false;
    QThread::msleep(kConnectWaitMs);
  }
  return false;
}

void TJustOne::acceptConnections() {
  while (server_->hasPendingConnections()) {
    QLocalSocket* s = server_->nextPendingConnection();
    if (!s) break;
    if (openConnections_ >= kMaxConnections) {
      s->abort();
      s->deleteLater();
      continue;
    }
    ++openConnections_;
    s->setReadBufferSize(requestToken().size());
    s->setProperty("request", QByteArray());
    connect(s, &QLocalSocket::readyRead, this, [this, s] { readRequest(s); });
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    connect(s, &QObject::destroyed, this, [this] { --openConnections_; });
    QTimer::singleShot(kRequestTimeoutMs, s, [s] {
      s->abort();
      s->deleteLater();
    });
    if (s->bytesAvailable() > 0) readRequest(s);
  }
}

void TJustOne::readRequest(QLocalSocket* s) {
  const QByteArray token = requestToken();
  QByteArray got = s->property("request").toByteArray();
  got += s->read(token.size() - got.size());
  if (!token.startsWith(got)) {
    s->abort();
    s->deleteLater();
    return;
  }
  if (got.size() < token.size()) {
    s->setProperty("request", got);
    return;
  }
  // One request per connection; whatever follows it is not read.
  s->abort();
  s->deleteLater();
  BringPrevInstance();
  emit requestAnswered();
}

bool TJustOne::EnumPrevInstance(QWidget* w, QWidget** result) const {
  // The window that stands for the whole program is the main window holding this guard; its
  // table windows, dialogs and the About box are passed over.
  if (!owner_ || w != owner_->window()) return true;
  *result = w;
  return false;
}

void TJustOne::BringPrevInstance() {
  QWidget* found = nullptr;
  const auto windows = QApplication::topLevelWidgets();
  for (QWidget* w : windows)
    if (!EnumPrevInstance(w, &found)) break;
  if (!found) return;
  if (found->windowState() & Qt::WindowMinimized) {
    found->setWindowState(found->windowState() & ~Qt::WindowMinimized);
  }
  found->raise();
  found->activateWindow();
}

}  // namespace shell
