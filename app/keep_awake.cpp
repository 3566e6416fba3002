#include "app/keep_awake.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include "app/res_string.h"

KeepAwake::KeepAwake() = default;

KeepAwake::~KeepAwake() {
  if (fd >= 0) close(fd);
}

void KeepAwake::Set(bool on) {
  wanted = on;
  if (!on) {
    if (fd >= 0) close(fd);
    fd = -1;
    return;
  }
  if (fd >= 0 || asking) return;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << QStringLiteral("idle") << QStringLiteral("Tollvane")
       << LoadResString(20205) << QStringLiteral("block");
  asking = true;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
            int received = -1;
            if (!reply.isError() && reply.value().isValid()) received = dup(reply.value().fileDescriptor());
            w->deleteLater();
            OnReply(received);
          });
}

void KeepAwake::OnReply(int received) {
  asking = false;
  if (received < 0) return;
  // Recording stopped while the answer was on its way: let go at once.
  if (!wanted || fd >= 0) {
    close(received);
    return;
  }
  fd = received;
}
