// The TLS client against real peers: `openssl s_server` on 127.0.0.1 with
// certificates from a test CA made at test time and trusted through
// SSL_CERT_FILE in this process only.
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/message_texts.h"
#include "foundation/tcp.h"
#include "foundation/time_utils.h"
#include "notify/tls_client.h"
#include "tests/support/process.h"
#include "tests/support/test_pki.h"

namespace {

using testutil::TestPki;

constexpr uint64_t kWaitMs = 15000;  // generous: only a failing test waits it out

class Pki {
 public:
  static Pki& Get() {
    static Pki pki;
    return pki;
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  TestPki pki;
  TestPki::ServerCert good, wrongHost, expired, selfSigned, untrusted;

 private:
  Pki() {
    ok_ = pki.Create(error_) &&
          pki.Make("localhost", "DNS:localhost,IP:127.0.0.1", TestPki::Kind::Good, good, error_) &&
          pki.Make("other", "DNS:other.example", TestPki::Kind::Good, wrongHost, error_) &&
          pki.Make("expired", "DNS:localhost,IP:127.0.0.1", TestPki::Kind::Expired, expired, error_) &&
          pki.Make("self", "DNS:localhost,IP:127.0.0.1", TestPki::Kind::SelfSigned, selfSigned, error_) &&
          pki.Make("untrusted", "DNS:localhost,IP:127.0.0.1", TestPki::Kind::UntrustedCa, untrusted,
                   error_);
    if (ok_) pki.TrustInThisProcess();
  }
  bool ok_ = false;
  std::string error_;
};

// One s_server whose standard input the test writes to (its commands: "r"
// renegotiates, "K" sends a key update that asks for one back, other lines
// go to the client as data).
class SServer {
 public:
  ~SServer() {
    peer_.Stop();
    if (input_ >= 0) close(input_);
  }
  bool Start(const TestPki::ServerCert& cert, const std::vector<std::string>& options) {
    port_ = testutil::FreeTcpPort();
    const std::string fifo = dir_.File("in");
    if (mkfifo(fifo.c_str(), 0600) != 0) return false;
    // Read-write so neither side blocks on opening and s_server never sees EOF.
    input_ = open(fifo.c_str(), O_RDWR);
    std::string command = "exec openssl s_server -accept 127.0.0.1:" + std::to_string(port_) +
                          " -cert " + cert.cert + " -key " + cert.key;
    for (const std::string& o : options) command += " " + o;
    command += " < " + fifo;
    if (!peer_.Start({"sh", "-c", command}, dir_.File("server.log"))) return false;
    return peer_.WaitForLog("ACCEPT", 10000);
  }
  void Type(const std::string& line) const {
    ASSERT_EQ(write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  bool WaitForLog(const std::string& text) const { return peer_.WaitForLog(text, 5000); }
  std::string Log() const { return peer_.Log(); }
  uint16_t port() const { return static_cast<uint16_t>(port_); }

 private:
  testutil::TempDir dir_;
  testutil::Peer peer_;
  int port_ = 0;
  int input_ = -1;
};

struct Connection {
  rtsp::Socket socket = rtsp::kInvalidSocket;
  rtsp::TlsClient tls;
  std::vector<std::string> log;
  Connection() {
    tls.SetLogger([this](const std::string& t) { log.push_back(t); });
  }
  ~Connection() {
    tls.Close();
    rtsp::CloseSocketSafe(socket);
  }
  bool Open(uint16_t port, std::string& error) {
    socket = rtsp::TcpConnect("127.0.0.1", port, rtsp::TickMs() + kWaitMs, nullptr, error);
    return socket != rtsp::kInvalidSocket;
  }
  bool Start(const std::string& host, std::string& error) {
    return tls.Start(socket, host, rtsp::TickMs() + kWaitMs, nullptr, error);
  }
  // Reads until `text` has arrived, with a small buffer so records are
  // handed out in pieces.
  std::string ReadUntil(const std::string& text, int capacity = 4) {
    std::string got;
    const uint64_t deadline = rtsp::TickMs() + kWaitMs;
    while (got.find(text) == std::string::npos) {
      char buffer[64];
      std::string error;
      int n = tls.Receive(buffer, capacity, deadline, nullptr, error);
      if (n <= 0) {
        ADD_FAILURE() << "receive ended (" << n << "): " << error;
        break;
      }
      EXPECT_LE(n, capacity);
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  bool Logged(const std::string& text) const {
    for (const std::string& l : log) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

class TlsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::HaveProgram("openssl") || !testutil::HaveProgram("faketime")) {
      GTEST_SKIP() << "openssl and faketime are needed (scripts/install-deps.sh)";
    }
    ASSERT_TRUE(Pki::Get().ok()) << Pki::Get().error();
    rtsp::NetStartup();
  }
  const Pki& pki() { return Pki::Get(); }
};

TEST_F(TlsClientTest, TalksBothWaysAndEndsWithCloseNotify) {
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    SCOPED_TRACE(version);
    SServer server;
    ASSERT_TRUE(server.Start(pki().good, {version}));
    Connection c;
    std::string error;
    ASSERT_TRUE(c.Open(server.port(), error)) << error;
    ASSERT_TRUE(c.Start("localhost", error)) << error;
    EXPECT_TRUE(c.tls.Established());
    EXPECT_TRUE(c.Logged(std::string("handshake done: ") + (version[6] == '2' ? "TLSv1.2" : "TLSv1.3")));

    // More than one record each way; small reads hand a record out in pieces.
    std::string big;
    for (int i = 0; big.size() < 100000; ++i) big += "line " + std::to_string(i) + "\n";
    big += "END-OF-BIG\n";
    ASSERT_TRUE(c.tls.Send(big.data(), big.size(), rtsp::TickMs() + kWaitMs, nullptr, error)) << error;
    ASSERT_TRUE(c.tls.Send("", 0, rtsp::TickMs() + kWaitMs, nullptr, error));
    EXPECT_TRUE(server.WaitForLog("END-OF-BIG"));
    server.Type("hello from the server\n");
    EXPECT_NE(c.ReadUntil("server\n", 3).find("hello from the server"), std::string::npos);

    const uint64_t sentBefore = c.tls.BytesSent();
    EXPECT_GT(sentBefore, big.size());
    c.tls.Close();
    EXPECT_FALSE(c.tls.Established());
    // A clean close_notify reads as DONE, a bare TCP close as an error.
    EXPECT_TRUE(server.WaitForLog("DONE")) << server.Log();
    EXPECT_EQ(server.Log().find("unexpected eof"), std::string::npos);
  }
}

TEST_F(TlsClientTest, RefusesCertificatesThatDoNotProveTheServer) {
  const struct {
    const char* name;
    const TestPki::ServerCert* cert;
    const char* host;
    const char* reason;
  } cases[] = {
      {"another host's", &pki().wrongHost, "localhost", "hostname mismatch"},
      {"an address the certificate lacks", &pki().wrongHost, "127.0.0.1", "IP address mismatch"},
      {"expired", &pki().expired, "localhost", "certificate has expired"},
      {"self-signed", &pki().selfSigned, "localhost", "self-signed certificate"},
      {"untrusted chain", &pki().untrusted, "localhost", "unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SServer server;
    ASSERT_TRUE(server.Start(*c.cert, {}));
    Connection conn;
    std::string error;
    ASSERT_TRUE(conn.Open(server.port(), error)) << error;
    EXPECT_FALSE(conn.Start(c.host, error));
    EXPECT_EQ(error.rfind("TLS handshake failed: certificate verify failed: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find("(code="), std::string::npos) << error;
    EXPECT_FALSE(conn.tls.Established());
    std::string sendError;
    EXPECT_FALSE(conn.tls.Send("x", 1, rtsp::TickMs() + kWaitMs, nullptr, sendError));
    EXPECT_EQ(sendError, "TLS is not established");
  }
}

TEST_F(TlsClientTest, SendsTheServerNameExceptForAddresses) {
  // The server refuses a handshake whose SNI names another host.
  {
    SServer server;
    ASSERT_TRUE(server.Start(pki().good, {"-servername", "localhost", "-cert2", pki().good.cert,
                                          "-key2", pki().good.key, "-servername_fatal"}));
    Connection c;
    std::string error;
    ASSERT_TRUE(c.Open(server.port(), error)) << error;
    ASSERT_TRUE(c.Start("localhost", error)) << error;
    EXPECT_TRUE(server.WaitForLog("Hostname in TLS extension: \"localhost\""));
  }
  {
    SServer server;
    ASSERT_TRUE(server.Start(pki().good, {"-servername", "mail.example", "-cert2", pki().good.cert,
                                          "-key2", pki().good.key, "-servername_fatal"}));
    Connection c;
    std::string error;
    ASSERT_TRUE(c.Open(server.port(), error)) << error;
    EXPECT_FALSE(c.Start("localhost", error));
    EXPECT_NE(error.find("TLS handshake failed: tlsv1 unrecognized name"), std::string::npos) << error;
  }
  {
    // An IP literal is never sent as a name (RFC 6066 section 3), and the
    // certificate is checked against the address.
    SServer server;
    ASSERT_TRUE(server.Start(pki().good, {"-servername", "mail.example", "-cert2", pki().good.cert,
                                          "-key2", pki().good.key, "-servername_fatal"}));
    Connection c;
    std::string error;
    ASSERT_TRUE(c.Open(server.port(), error)) << error;
    ASSERT_TRUE(c.Start("127.0.0.1", error)) << error;
    server.Type("ok\n");
    c.ReadUntil("ok\n");
    EXPECT_EQ(server.Log().find("Hostname in TLS extension"), std::string::npos);
  }
}

TEST_F(TlsClientTest, ClientCertificateRequestedOrRequired) {
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    SCOPED_TRACE(version);
    {
      // Asked for but optional: the handshake goes on without one.
      SServer server;
      ASSERT_TRUE(server.Start(pki().good, {version, "-verify", "1"}));
      Connection c;
      std::string error;
      ASSERT_TRUE(c.Open(server.port(), error)) << error;
      ASSERT_TRUE(c.Start("localhost", error)) << error;
      server.Type("fine\n");
      c.ReadUntil("fine\n");
      EXPECT_TRUE(c.Logged("client certificate requested; continuing without one"));
    }
    {
      // Required: the server's refusal arrives during the handshake (TLS 1.2)
      // or with the first record after it (TLS 1.3).
      SServer server;
      ASSERT_TRUE(server.Start(pki().good, {version, "-Verify", "1"}));
      Connection c;
      std::string error;
      ASSERT_TRUE(c.Open(server.port(), error)) << error;
      if (c.Start("localhost", error)) {
        char buffer[16];
        EXPECT_EQ(c.tls.Receive(buffer, sizeof(buffer), rtsp::TickMs() + kWaitMs, nullptr, error), -1);
      }
      EXPECT_EQ(error, "TLS handshake failed: the server requires a client certificate");
    }
  }
}

TEST_F(TlsClientTest, RenegotiationAndKeyUpdatesKeepTheStreamGoing) {
  const struct { const char* version; const char* command; } cases[] = {
      {"-tls1_2", "r\n"},
      {"-tls1_3", "K\n"},  // asks us to update our keys too
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.version);
    SServer server;
    ASSERT_TRUE(server.Start(pki().good, {k.version, "-msg"}));
    Connection c;
    std::string error;
    ASSERT_TRUE(c.Open(server.port(), error)) << error;
    ASSERT_TRUE(c.Start("localhost", error)) << error;
    // The client reads while the server renews its keys (s_server waits for
    // our answer to a renegotiation before it reads its next line).
    std::string received;
    // Commands typed before s_server has finished its handshake are lost.
    ASSERT_TRUE(server.WaitForLog("CIPHER is"));
    std::thread reader([&] { received = c.ReadUntil("keys\n"); });
    server.Type(k.command);
    // s_server reads its input in blocks and does not flush what it prints:
    // a pause keeps the next line out of the command's block.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.Type("after the new keys\n");
    reader.join();
    EXPECT_NE(received.find("after the new keys"), std::string::npos);
    // Data we send now must be readable with whatever keys the server holds.
    ASSERT_TRUE(c.tls.Send("client-ping\n", 12, rtsp::TickMs() + kWaitMs, nullptr, error)) << error;
    EXPECT_TRUE(server.WaitForLog("client-ping")) << server.Log();
    if (std::string(k.version) == "-tls1_2") {
      // The server ran a second full handshake.
      EXPECT_TRUE(c.Logged("renegotiation"));
    } else {
      // Our own key update answered the server's request.
      EXPECT_NE(server.Log().find("<<< TLS 1.3, Handshake [length 0005], KeyUpdate"), std::string::npos);
    }
  }
}

TEST_F(TlsClientTest, ServerCloseNotifyEndsTheStream) {
  SServer server;
  ASSERT_TRUE(server.Start(pki().good, {"-rev"}));  // "CLOSE" ends the session cleanly
  Connection c;
  std::string error;
  ASSERT_TRUE(c.Open(server.port(), error)) << error;
  ASSERT_TRUE(c.Start("localhost", error)) << error;
  ASSERT_TRUE(c.tls.Send("CLOSE\n", 6, rtsp::TickMs() + kWaitMs, nullptr, error)) << error;
  char buffer[64];
  int n;
  do {
    n = c.tls.Receive(buffer, sizeof(buffer), rtsp::TickMs() + kWaitMs, nullptr, error);
  } while (n > 0);
  EXPECT_EQ(n, 0) << error;
  EXPECT_EQ(c.tls.Receive(buffer, sizeof(buffer), rtsp::TickMs() + kWaitMs, nullptr, error), 0);
}

// A listener that accepts and never answers, for handshake waits.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
  }
  ~SilentListener() {
    if (accepted_ >= 0) close(accepted_);
    close(fd_);
  }
  uint16_t port() const { return port_; }
  // True once a client connected and sent something (its ClientHello).
  bool WaitForClientBytes(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    accepted_ = accept(fd_, nullptr, nullptr);
    pollfd q{accepted_, POLLIN, 0};
    return accepted_ >= 0 && poll(&q, 1, timeoutMs) == 1;
  }

 private:
  int fd_ = -1;
  int accepted_ = -1;
  uint16_t port_ = 0;
};

TEST_F(TlsClientTest, HandshakeWaitsEndByDeadlineOrCancel) {
  SilentListener listener;
  {
    Connection c;
    std::string error;
    ASSERT_TRUE(c.Open(listener.port(), error)) << error;
    EXPECT_FALSE(c.tls.Start(c.socket, "localhost", rtsp::TickMs() + 1500, nullptr, error));
    EXPECT_EQ(error.rfind("Receive timeout during TLS handshake (sent ", 0), 0u) << error;
    EXPECT_NE(error.find(", received 0 bytes)"), std::string::npos) << error;
  }
  {
    // The error reaches the mail dialog and the log: in Japanese throughout.
    ApplyUiLanguage(rtsp::kLangJapanese);
    SilentListener silent;
    Connection c;
    std::string error;
    ASSERT_TRUE(c.Open(silent.port(), error)) << error;
    EXPECT_FALSE(c.tls.Start(c.socket, "localhost", rtsp::TickMs() + 1500, nullptr, error));
    ApplyUiLanguage(rtsp::kLangEnglish);
    EXPECT_NE(error.find("(TLS ハンドシェイク中、送信 "), std::string::npos) << error;
    EXPECT_NE(error.find("、受信 0 バイト)"), std::string::npos) << error;
    EXPECT_EQ(error.find("during"), std::string::npos) << error;
  }
  {
    SilentListener second;
    Connection c;
    std::string error;
    ASSERT_TRUE(c.Open(second.port(), error)) << error;
    std::atomic<bool> cancel{false};
    // Cancelled once the ClientHello is out, while the answer is awaited.
    std::thread stopper([&] {
      EXPECT_TRUE(second.WaitForClientBytes(10000));
      cancel = true;
    });
    const uint64_t start = rtsp::TickMs();
    EXPECT_FALSE(c.tls.Start(c.socket, "localhost", rtsp::TickMs() + 60000, &cancel, error));
    stopper.join();
    EXPECT_LT(rtsp::TickMs() - start, 5000u);
    EXPECT_EQ(error.rfind("Cancelled during TLS handshake", 0), 0u) << error;
  }
}

}  // namespace
