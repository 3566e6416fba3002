// The single-instance socket: the exact request "show\n" shows the window,
// any other bytes are dropped with the connection, and no client (a silent
// one, one that never stops writing) keeps the instance from serving the
// next.
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/event_wait.h"
#include "tests/support/process.h"

namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char arg0[] = "single_instance_test";
  static char* argv[] = {arg0, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// A client on the instance's socket, written with plain system calls so that
// exactly the given bytes are sent (and as many of them as the socket takes).
class RawClient {
 public:
  explicit RawClient(const QString& path) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    memcpy(address.sun_path, name.constData(), std::min<size_t>(name.size(), sizeof(address.sun_path) - 1));
    connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawClient() {
    if (fd >= 0) close(fd);
  }

  // Queues bytes; Push sends what the socket takes now.
  void Send(const std::string& bytes) { pending += bytes; }
  void EndWriting() { endWriting = true; }

  // One step of the client: sends more of what is queued (then half-closes
  // when asked to) and reports whether the server has closed the connection.
  bool PushAndCheckClosed() {
    while (!pending.empty()) {
      const ssize_t sent = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        pending.erase(0, static_cast<size_t>(sent));
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return true;  // EPIPE, ECONNRESET: the server is gone
    }
    if (pending.empty() && endWriting && !halfClosed) halfClosed = shutdown(fd, SHUT_WR) == 0;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  int fd = -1;
  bool connected = false;
  std::string pending;
  bool endWriting = false;
  bool halfClosed = false;
};

using testutil::PumpUntil;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    folder = QString::fromStdString(dir.path());
    chmod(dir.path().c_str(), 0700);
    QString error;
    ASSERT_TRUE(instance.Acquire(error)) << error.toStdString();
    QObject::connect(&instance, &SingleInstance::showRequested, [this] { ++shows; });
  }

  // A proper request from a fresh client; success once it was shown.
  ::testing::AssertionResult ShowAnswered() {
    const int before = shows;
    RawClient client(SingleInstance::SocketPath(folder));
    if (!client.connected) return ::testing::AssertionFailure() << "no connection: " << strerror(errno);
    client.Send("show\n");
    return PumpUntil(
        "a fresh client's request to be shown",
        [&] {
          client.PushAndCheckClosed();
          return shows > before;
        },
        10000);
  }

  testutil::TempDir dir;
  QString folder;
  SingleInstance instance{QString::fromStdString(dir.path())};
  int shows = 0;
};

TEST_F(SingleInstanceTest, OnlyTheExactRequestShowsAndTheServerStaysUsable) {
  const std::string huge(4 << 20, 'A');
  const struct {
    const char* name;
    std::string bytes;
    bool endWriting;  // half-close after the bytes, as a client that ends
    int shows;
  } cases[] = {
      {"the request", "show\n", false, 1},
      {"the request, then the end", "show\n", true, 1},
      {"without the line end, then the end", "show", true, 0},
      {"a longer line", "shows\n", false, 0},
      {"the request with more after it", "show\nshow\n", false, 0},
      {"a line end first", "\nshow\n", false, 0},
      {"upper case", "SHOW\n", false, 0},
      {"a carriage return", "show\r\n", false, 0},
      {"binary garbage", std::string("\x00\xff\x01show\n", 9), false, 0},
      {"nothing, then the end", "", true, 0},
      {"a huge write", huge, false, 0},
      {"the request then a huge write", "show\n" + huge, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shows = 0;
    RawClient client(SingleInstance::SocketPath(folder));
    ASSERT_TRUE(client.connected) << strerror(errno);
    client.Send(c.bytes);
    if (c.endWriting) client.EndWriting();
    // The server answers every client by closing the connection (a writer
    // that never stops included), and only after that counts are final.
    EXPECT_TRUE(PumpUntil("the server to close the connection", [&] { return client.PushAndCheckClosed(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(shows, c.shows);
    shows = 0;
    EXPECT_TRUE(ShowAnswered()) << "the server no longer serves after this client";
    EXPECT_EQ(shows, 1);
  }
}

TEST_F(SingleInstanceTest, SilentClientDoesNotHoldUpTheNext) {
  RawClient silent(SingleInstance::SocketPath(folder));
  ASSERT_TRUE(silent.connected);
  EXPECT_TRUE(ShowAnswered());
  // Once it speaks, it is answered like any other.
  silent.Send("sho");
  EXPECT_TRUE(PumpUntil("the server to close the once silent client's connection",
                        [&] { return silent.PushAndCheckClosed(); }, 20000));
  EXPECT_EQ(shows, 1);
}

TEST_F(SingleInstanceTest, SecondStartsRequestIsShown) {
  // SendShow waits for its bytes only: the server reads them afterwards.
  ASSERT_TRUE(SingleInstance::SendShow(folder, 5000));
  EXPECT_TRUE(PumpUntil("the request to be shown", [&] { return shows == 1; }, 10000,
                        [&] { return "shown " + std::to_string(shows) + " times"; }));

  // Once the instance let go, a second start finds nobody to show.
  instance.Release();
  EXPECT_FALSE(SingleInstance::SendShow(folder, 300));
}

}  // namespace
