#include "foundation/tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "foundation/message_texts.h"
#include "foundation/time_utils.h"

namespace rtsp {
namespace {

// A listening socket on 127.0.0.1 with a port of the kernel's choice.
struct Listener {
  explicit Listener(int backlog = 8) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(fd, backlog);
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  int Accept() { return accept(fd, nullptr, nullptr); }
  int fd;
  uint16_t port;
};

// Makes a listener whose queue is full, so a further connect gets no answer.
struct SilentListener {
  SilentListener() : listener(0) {
    for (int i = 0; i < 4; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(listener.port);
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      fillers.push_back(c);
    }
    usleep(50000);
  }
  ~SilentListener() {
    for (int c : fillers) close(c);
  }
  Listener listener;
  std::vector<int> fillers;
};

class Tcp : public ::testing::Test {
 protected:
  void SetUp() override { NetStartup(); }
  std::string error;
};

TEST_F(Tcp, ConnectSendReceive) {
  Listener l;
  Socket s = TcpConnect("127.0.0.1", l.port, TickMs() + 2000, nullptr, error);
  ASSERT_NE(s, kInvalidSocket) << error;
  int peer = l.Accept();
  ASSERT_TRUE(TcpSendAll(s, "hello", 5, TickMs() + 2000, nullptr, error)) << error;
  char buf[16];
  ASSERT_EQ(read(peer, buf, sizeof(buf)), 5);
  write(peer, "ok", 2);
  ASSERT_EQ(TcpRecv(s, buf, sizeof(buf), TickMs() + 2000, nullptr, error), 2);
  EXPECT_EQ(std::string(buf, 2), "ok");
  close(peer);
  EXPECT_EQ(TcpRecv(s, buf, sizeof(buf), TickMs() + 2000, nullptr, error), 0);  // orderly close
  CloseSocketSafe(s);
}

TEST_F(Tcp, NameLookupGoesThroughTheResolver) {
  Listener l;
  Socket s = TcpConnect("localhost", l.port, TickMs() + 2000, nullptr, error);
  ASSERT_NE(s, kInvalidSocket) << error;  // ::1 may refuse first; IPv4 answers
  EXPECT_EQ(error, "");
  CloseSocketSafe(s);

  EXPECT_EQ(TcpConnect("", l.port, TickMs() + 2000, nullptr, error), kInvalidSocket);
  EXPECT_NE(error.find("(code="), std::string::npos) << error;
}

TEST_F(Tcp, RefusedPortIsAnErrorNotASuccess) {
  uint16_t port;
  {
    Listener l;
    port = l.port;
  }
  EXPECT_EQ(TcpConnect("127.0.0.1", port, TickMs() + 2000, nullptr, error), kInvalidSocket);
  EXPECT_NE(error.find("(code=111)"), std::string::npos) << error;  // ECONNREFUSED
}

TEST_F(Tcp, ConnectTimesOutAndCancels) {
  SilentListener silent;
  uint64_t start = TickMs();
  EXPECT_EQ(TcpConnect("127.0.0.1", silent.listener.port, TickMs() + 300, nullptr, error),
            kInvalidSocket);
  EXPECT_EQ(error, FormatStringUtf8(61068, "127.0.0.1", unsigned(silent.listener.port)));
  EXPECT_GE(TickMs() - start, 250u);

  std::atomic<bool> cancel{false};
  std::thread stopper([&] {
    usleep(150000);
    cancel = true;
  });
  start = TickMs();
  EXPECT_EQ(TcpConnect("127.0.0.1", silent.listener.port, TickMs() + 10000, &cancel, error),
            kInvalidSocket);
  uint64_t took = TickMs() - start;
  stopper.join();
  EXPECT_EQ(error, LoadStringUtf8(61076));
  EXPECT_LT(took, 1000u);
}

TEST_F(Tcp, ReceiveTimesOutCancelsAndSeesResets) {
  Listener l;
  Socket s = TcpConnect("127.0.0.1", l.port, TickMs() + 2000, nullptr, error);
  ASSERT_NE(s, kInvalidSocket);
  int peer = l.Accept();
  char buf[8];
  // A deadline already past fails at once without reading.
  EXPECT_EQ(TcpRecv(s, buf, sizeof(buf), TickMs() - 1, nullptr, error), -1);
  EXPECT_EQ(error, LoadStringUtf8(61079));

  std::atomic<bool> cancel{false};
  std::thread stopper([&] {
    usleep(150000);
    cancel = true;
  });
  uint64_t start = TickMs();
  EXPECT_EQ(TcpRecv(s, buf, sizeof(buf), TickMs() + 10000, &cancel, error), -1);
  stopper.join();
  EXPECT_EQ(error, LoadStringUtf8(61076));
  EXPECT_LT(TickMs() - start, 1000u);

  // A reset reads like a close.
  linger lg{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  close(peer);
  EXPECT_EQ(TcpRecv(s, buf, sizeof(buf), TickMs() + 2000, nullptr, error), 0);
  CloseSocketSafe(s);
}

TEST_F(Tcp, PeerClosingMidSendIsAnErrorAndNoSignal) {
  Listener l;
  Socket s = TcpConnect("127.0.0.1", l.port, TickMs() + 2000, nullptr, error);
  ASSERT_NE(s, kInvalidSocket);
  int peer = l.Accept();
  linger lg{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  close(peer);
  usleep(50000);
  std::string big(8 << 20, 'x');
  EXPECT_FALSE(TcpSendAll(s, big.data(), big.size(), TickMs() + 5000, nullptr, error));
  EXPECT_NE(error.find("(code="), std::string::npos) << error;  // still alive: no SIGPIPE
  CloseSocketSafe(s);
}

TEST_F(Tcp, SendToAPeerThatNeverReadsTimesOut) {
  Listener l;
  Socket s = TcpConnect("127.0.0.1", l.port, TickMs() + 2000, nullptr, error);
  ASSERT_NE(s, kInvalidSocket);
  int peer = l.Accept();
  std::string big(64 << 20, 'x');
  EXPECT_FALSE(TcpSendAll(s, big.data(), big.size(), TickMs() + 300, nullptr, error));
  EXPECT_EQ(error, LoadStringUtf8(61078));
  EXPECT_TRUE(TcpSendAll(s, big.data(), 0, TickMs() - 1, nullptr, error));  // nothing to send
  close(peer);
  CloseSocketSafe(s);
}

}  // namespace
}  // namespace rtsp
