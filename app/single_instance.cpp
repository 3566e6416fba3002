#include "app/single_instance.h"

#include "app/res_string.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");

}  // namespace

QString SingleInstance::LockPath(const QString& folder) {
  return folder + QStringLiteral("/Tollvane.SingleInstance.lock");
}

QString SingleInstance::SocketPath(const QString& folder) {
  return folder + QStringLiteral("/Tollvane.ShowWindow");
}

QString SingleInstance::DefaultFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::SingleInstance(const QString& folder) : folder(folder), lock(LockPath(folder)) {
  // Only a lock whose process is gone is stale; a long-running instance's
  // lock never ages out.
  lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() { Release(); }

bool SingleInstance::Acquire(QString& error) {
  if (folder.isEmpty() || !QDir(folder).exists()) {
    error = LoadResString(20259);
    return false;
  }
  if (!lock.tryLock(0)) {
    error = lock.error() == QLockFile::LockFailedError ? QString() : LoadResString(20260);
    return false;
  }
  server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket left by a process that died; the lock says it is ours now.
  QLocalServer::removeServer(SocketPath(folder));
  if (!server->listen(SocketPath(folder))) {
    error = server->errorString();
    server.reset();
    lock.unlock();
    return false;
  }
  connect(server.get(), &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
  return true;
}

void SingleInstance::Release() {
  if (server) {
    server->close();
    server.reset();
  }
  if (lock.isLocked()) lock.unlock();
}

void SingleInstance::OnConnection() {
  while (QLocalSocket* socket = server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // Only the exact request counts; anything else closes the connection.
      const QByteArray data = socket->read(kShowRequest.size() + 1);
      if (data == kShowRequest) emit showRequested();
      socket->disconnectFromServer();
    });
  }
}

bool SingleInstance::SendShow(const QString& folder, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  // The first instance may be between taking its lock and listening.
  while (clock.elapsed() < timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(SocketPath(folder));
    if (socket.waitForConnected(200)) {
      socket.write(kShowRequest);
      const bool sent = socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
      if (sent) return true;
    }
    QThread::msleep(100);
  }
  return false;
}
