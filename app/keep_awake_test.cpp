// Keeping the machine awake against a real message bus: a private
// dbus-daemon on a socket in a temporary folder stands in for the system bus
// (DBUS_SYSTEM_BUS_ADDRESS is set before QtDBus first connects), and
// logind_service.py serves the login manager's Inhibit call on it. The
// service hands out one end of a pipe and sees when our copy is closed.
#include "app/keep_awake.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "foundation/message_texts.h"
#include "tests/support/event_wait.h"
#include "tests/support/process.h"

// libdbus keeps some allocations until exit on purpose.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1\n";
}

namespace {

constexpr const char* kChildFlag = "TOLLVANE_KEEP_AWAKE_CHILD";

QCoreApplication& App() {
  static int argc = 1;
  static char arg0[] = "keep_awake_test";
  static char* argv[] = {arg0, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

using testutil::PumpUntil;

// How long the service on the bus may take (generous: it is a script).
constexpr int kPatience = 20000;

std::string Script(const std::string& name) {
  return std::string(TOLLVANE_SOURCE_DIR) + "/tests/integration/" + name;
}

// What the service saw, read back over the bus. The question travels on the
// same connection as our Inhibit calls and after them, so every call made
// before it has been counted.
struct ServiceState {
  bool ok = false;
  unsigned calls = 0;
  unsigned granted = 0;
  unsigned closed = 0;
  QStringList last;
};

ServiceState ReadState() {
  QDBusMessage ask = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("test.Probe"), QStringLiteral("State"));
  const QDBusMessage reply = QDBusConnection::systemBus().call(ask, QDBus::Block, 10000);
  ServiceState s;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 4) return s;
  s.ok = true;
  s.calls = reply.arguments()[0].toUInt();
  s.granted = reply.arguments()[1].toUInt();
  s.closed = reply.arguments()[2].toUInt();
  s.last = reply.arguments()[3].toStringList();
  return s;
}

// One private bus for the whole program: QtDBus connects to the system bus
// once per process and keeps that connection.
class PrivateSystemBus {
 public:
  static PrivateSystemBus& Get() {
    static PrivateSystemBus bus;
    return bus;
  }
  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }
  std::string Log() const { return daemon_.Log(); }

 private:
  PrivateSystemBus() {
    const std::string socket = dir_.File("system_bus_socket");
    const std::string config = dir_.File("bus.conf");
    // A bus of the system type that lets this user own and call anything;
    // nothing else listens on it.
    testutil::WriteFile(config,
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig>\n"
                        "  <type>system</type>\n"
                        "  <listen>unix:path=" + socket + "</listen>\n"
                        "  <auth>EXTERNAL</auth>\n"
                        "  <policy context=\"default\">\n"
                        "    <allow user=\"*\"/>\n"
                        "    <allow own=\"*\"/>\n"
                        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                        "    <allow receive_sender=\"*\"/>\n"
                        "  </policy>\n"
                        "</busconfig>\n");
    ok_ = daemon_.Start({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                         "--print-address=1"},
                        dir_.File("daemon.log")) &&
          daemon_.WaitForLog("unix:path=", 20000);
    address_ = "unix:path=" + socket;
    if (ok_) setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }

  testutil::TempDir dir_;
  testutil::Peer daemon_;
  bool ok_ = false;
  std::string address_;
};

// What to show when a wait fails: our connection and both peers' output.
std::string Diagnosis(const testutil::Peer& service) {
  const QDBusConnection bus = QDBusConnection::systemBus();
  return "connected: " + std::to_string(bus.isConnected()) + " " + bus.lastError().message().toStdString() +
         "\nservice:\n" + service.Log() + "bus:\n" + PrivateSystemBus::Get().Log();
}

class KeepAwakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplyUiLanguage(rtsp::kLangEnglish);
    ASSERT_TRUE(PrivateSystemBus::Get().ok()) << PrivateSystemBus::Get().Log();
    App();
  }

  // The stand-in login manager in a mode of logind_service.py, ready to answer.
  // Each start has a log of its own: a reused one could show the last
  // start's "ready".
  void StartService(const std::string& mode) {
    ++starts;
    ASSERT_TRUE(service.Start({testutil::SystemPython(), Script("logind_service.py"), "--address",
                               PrivateSystemBus::Get().address(), "--mode", mode},
                              dir.File("service" + std::to_string(starts) + ".log")));
    ASSERT_TRUE(service.WaitForLog("ready", 20000)) << Diagnosis(service);
  }

  testutil::TempDir dir;
  testutil::Peer service;
  int starts = 0;
};

TEST_F(KeepAwakeTest, HoldsOneIdleInhibitorWhileWantedAndLetsGoOfIt) {
  StartService("grant");
  KeepAwake awake;
  awake.Set(true);
  ASSERT_TRUE(PumpUntil("the lock to be held", [&] { return awake.Held(); }, kPatience, [&] { return Diagnosis(service); }));
  ServiceState s = ReadState();
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.calls, 1u);
  EXPECT_EQ(s.last, (QStringList{"idle", "Tollvane", "Recording cameras", "block"}));

  // Wanted again while held: no second call, the one lock stays.
  awake.Set(true);
  s = ReadState();
  EXPECT_EQ(s.calls, 1u);
  EXPECT_EQ(s.closed, 0u) << "our copy is the one that keeps the lock";
  EXPECT_TRUE(awake.Held());

  // Let go: the service sees its pipe's other end closed (no copy is left
  // anywhere in our process).
  awake.Set(false);
  EXPECT_FALSE(awake.Held());
  EXPECT_TRUE(PumpUntil("the service to see the lock closed", [] { return ReadState().closed == 1; }, kPatience,
                        [&] { return Diagnosis(service); }));

  // Wanted once more: a fresh lock.
  awake.Set(true);
  ASSERT_TRUE(PumpUntil("the fresh lock to be held", [&] { return awake.Held(); }, kPatience,
                        [&] { return Diagnosis(service); }));
  EXPECT_EQ(ReadState().calls, 2u);
}

TEST_F(KeepAwakeTest, LockThatArrivesAfterTheLastRecordingStoppedIsReleasedAtOnce) {
  StartService("grant");
  KeepAwake awake;
  // The answer can only be taken in by the event loop, so it arrives after
  // the stop.
  awake.Set(true);
  awake.Set(false);
  EXPECT_TRUE(PumpUntil(
      "the late lock to be granted and closed",
      [] {
        const ServiceState s = ReadState();
        return s.granted == 1 && s.closed == 1;
      },
      kPatience, [&] { return Diagnosis(service); }));
  EXPECT_FALSE(awake.Held());

  // Stopped and started again while the question is out: one call, and the
  // answer is kept.
  awake.Set(true);
  awake.Set(false);
  awake.Set(true);
  ASSERT_TRUE(PumpUntil("the kept answer to hold the lock", [&] { return awake.Held(); }, kPatience,
                        [&] { return Diagnosis(service); }));
  const ServiceState s = ReadState();
  EXPECT_EQ(s.calls, 2u);
  EXPECT_EQ(s.closed, 1u);
}

// Every answer to the calls made so far has come in and been taken in by the
// event loop: the bus answers in order on our connection, and a missing
// service is answered by the bus itself.
void Settle(bool serviceUp) {
  if (serviceUp) {
    ReadState();
  } else {
    QDBusConnection::systemBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
        QDBus::Block, 10000);
  }
  QCoreApplication::processEvents();
}

TEST_F(KeepAwakeTest, AnErrorLeavesNothingHeldAndALaterWishAsksAgain) {
  struct Case {
    const char* what;
    const char* mode;  // of the service that answers first; null: none on the bus
  };
  const Case cases[] = {
      {"no login manager on the bus", nullptr},
      {"the login manager refuses", "refuse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mode) StartService(c.mode);
    KeepAwake awake;
    awake.Set(true);
    Settle(c.mode != nullptr);
    EXPECT_FALSE(awake.Held());
    if (c.mode) {
      EXPECT_EQ(ReadState().calls, 1u);
    }

    // A granting service now: the next wish asks again. Wishes made while
    // the first question was still out make no call of their own.
    service.Stop();
    StartService("grant");
    ASSERT_TRUE(PumpUntil(
        "a later wish to hold the lock",
        [&] {
          awake.Set(true);
          return awake.Held();
        },
        kPatience, [&] { return Diagnosis(service); }));
    EXPECT_EQ(ReadState().calls, 1u);
    awake.Set(false);
    EXPECT_TRUE(PumpUntil("the service to see the lock closed", [] { return ReadState().closed == 1; }, kPatience,
                          [&] { return Diagnosis(service); }));
    service.Stop();
  }
}

// Without a bus to talk to, Set returns at once and holds nothing. QtDBus
// keeps its first system-bus connection for the life of the process, so this
// runs in a child process of its own with the address pointing nowhere.
TEST(KeepAwakeNoBus, SetReturnsAndHoldsNothing) {
  if (getenv(kChildFlag)) {
    ApplyUiLanguage(rtsp::kLangEnglish);
    App();
    KeepAwake awake;
    awake.Set(true);
    EXPECT_FALSE(awake.Held());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_FALSE(awake.Held());
    awake.Set(false);
    awake.Set(true);
    EXPECT_FALSE(awake.Held());
    EXPECT_FALSE(QDBusConnection::systemBus().isConnected());
    return;
  }
  testutil::TempDir dir;
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  struct Case {
    const char* what;
    std::string address;
  };
  // A socket file nobody listens on refuses the connection; a missing one is
  // not found.
  const std::string refusing = dir.File("refusing_socket");
  ASSERT_EQ(testutil::RunCommand({testutil::SystemPython(), "-c",
                                  "import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])",
                                  refusing})
                .exitCode,
            0);
  const Case cases[] = {
      {"missing socket", "unix:path=" + dir.File("no_such_socket")},
      {"socket without a listener", "unix:path=" + refusing},
  };
  for (const Case& c : cases) {
    // The time limit only catches a hang; the child is done in well under it.
    const testutil::CommandResult r = testutil::RunCommand(
        {"env", std::string(kChildFlag) + "=1", "DBUS_SYSTEM_BUS_ADDRESS=" + c.address, self,
         "--gtest_filter=KeepAwakeNoBus.SetReturnsAndHoldsNothing"},
        60);
    EXPECT_EQ(r.exitCode, 0) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << c.what << "\n" << r.output;
  }
}

}  // namespace
