// SIGTERM and SIGINT (logout, systemd, Ctrl+C) turned into a Qt signal on the
// GUI thread, so they run the same orderly shutdown as the tray's Exit.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

class ExitSignals : public QObject {
  Q_OBJECT

 public:
  ExitSignals();
  ~ExitSignals() override;

 signals:
  void exitRequested(int signalNumber);

 private:
  void OnReadable();
  std::unique_ptr<QSocketNotifier> notifier;
};
