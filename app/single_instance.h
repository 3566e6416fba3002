// One running program per user: a lock file and a local socket in the
// user's private runtime folder. A second start finds the lock taken, sends
// the one request the socket accepts ("show") and ends.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // folder: where the lock and the socket live (the user's runtime folder).
  explicit SingleInstance(const QString& folder);
  ~SingleInstance() override;

  // True when this process is now the one instance: the lock is held and the
  // socket listens. False when another process holds the lock (or the folder
  // cannot be used; error says why).
  bool Acquire(QString& error);
  // Lets go of the lock and the socket (before a restart starts the new
  // process, so that it becomes the instance).
  void Release();
  // Asks the running instance to show its window; false when no instance
  // answered within timeoutMs.
  static bool SendShow(const QString& folder, int timeoutMs);

  static QString LockPath(const QString& folder);
  static QString SocketPath(const QString& folder);
  // The user's private runtime folder ($XDG_RUNTIME_DIR, or Qt's fallback
  // that it creates with mode 0700).
  static QString DefaultFolder();

 signals:
  void showRequested();

 private:
  void OnConnection();

  QString folder;
  QLockFile lock;
  std::unique_ptr<QLocalServer> server;
};
