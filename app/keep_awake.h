// Keeps the machine from going to sleep on its own while a camera records:
// a systemd-logind "idle" inhibitor, asked for over the system bus without
// waiting for the answer. Without a bus, or when logind says no, nothing
// happens and nothing waits.
#pragma once

#include <QObject>

class KeepAwake : public QObject {
  Q_OBJECT

 public:
  KeepAwake();
  ~KeepAwake() override;

  // true: take the inhibitor (once); false: release it.
  void Set(bool on);
  // Whether logind's lock is held now (for tests).
  bool Held() const { return fd >= 0; }

 private:
  void OnReply(int received);

  bool wanted = false;
  bool asking = false;
  int fd = -1;
};
