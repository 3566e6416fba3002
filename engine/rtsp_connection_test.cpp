// The connection against a scripted peer on 127.0.0.1: framing over real
// reads, CSeq matching, callbacks, authentication rounds and failures.
#include "engine/rtsp_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

using namespace std::string_literals;

#include "engine/rtsp_auth.h"
#include "foundation/crypto.h"
#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/rtsp_script_server.h"

namespace {

using testutil::RtspReply;
using testutil::RtspScriptServer;
using testutil::ScriptReply;
using testutil::ScriptRequest;

constexpr int kTimeoutMs = 3000;

ScriptReply Ok(const ScriptRequest& r, const std::string& headers = "", const std::string& body = "") {
  return {{RtspReply("200 OK", r.Header("CSeq"), headers, body)}};
}

class RtspConnectionTest : public ::testing::Test {
 protected:
  // Connects to server with the account ("user:pw" or "").
  void ConnectTo(const RtspScriptServer& server, const std::string& account = "") {
    std::string error;
    ASSERT_TRUE(rtsp::ParseRtspUrl(server.Url(account, "/live"), url, error)) << error;
    ASSERT_TRUE(connection.Connect(url, kTimeoutMs, &stop, error)) << error;
  }
  bool Send(const std::string& method, rtsp::RtspResponse& reply, std::string& error, int timeoutMs = kTimeoutMs) {
    return connection.Request(method, url.url, {}, "", reply, timeoutMs, &stop, error);
  }

  std::atomic<bool> stop{false};
  rtsp::RtspUrl url;
  rtsp::RtspConnection connection;
};

TEST_F(RtspConnectionTest, RequestLayoutAndReply) {
  RtspScriptServer server([](const ScriptRequest& r, int) {
    return Ok(r, "Public: OPTIONS, DESCRIBE\r\n");
  });
  ConnectTo(server, "admin:secret");
  EXPECT_EQ(connection.cseq, 0);
  EXPECT_GT(connection.peerAddressLength, 0u);
  EXPECT_GT(connection.localAddressLength, 0u);
  rtsp::RtspResponse reply;
  std::string error;
  ASSERT_TRUE(connection.Request("SETUP", url.url + "/track1", {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"},
                                 "body", reply, kTimeoutMs, &stop, error))
      << error;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("Public"), "OPTIONS, DESCRIBE");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].raw,
            "SETUP rtsp://127.0.0.1:" + std::to_string(server.port()) +
                "/live/track1 RTSP/1.0\r\n"
                "CSeq: 1\r\n"
                "User-Agent: Tollvane/1.0\r\n"
                "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
                "Content-Length: 4\r\n\r\nbody");
  EXPECT_EQ(requests[0].raw.find("secret"), std::string::npos);
}

// A camera's session id, a control URL or a header with a line break cannot
// add a line to the request.
TEST_F(RtspConnectionTest, LineBreaksCannotAddHeaderLines) {
  RtspScriptServer server([](const ScriptRequest& r, int) { return Ok(r); });
  ConnectTo(server);
  connection.sessionId = "ABC\r\nX-Injected: 1";
  rtsp::RtspResponse reply;
  std::string error;
  ASSERT_TRUE(connection.Request("PLAY", url.url + "\r\nX-Injected: 2", {"Range: npt=0-\r\nX-Injected: 3"}, "",
                                 reply, kTimeoutMs, &stop, error))
      << error;
  const ScriptRequest sent = server.Requests().at(0);
  for (const auto& [name, value] : sent.headers) EXPECT_NE(name, "X-Injected");
  EXPECT_EQ(sent.Header("Session"), "ABCX-Injected: 1");
}

TEST_F(RtspConnectionTest, ReplySplitOverManyReads) {
  RtspScriptServer server([](const ScriptRequest& r, int) {
    const std::string body = "v=0\r\nm=video 0 RTP/AVP 96\r\n";
    const std::string whole = RtspReply("200 OK", r.Header("CSeq"), "Content-Type: application/sdp\r\n", body);
    ScriptReply reply;
    for (size_t i = 0; i < whole.size(); i += 7) reply.chunks.push_back(whole.substr(i, 7));
    reply.delayMs = 2;
    return reply;
  });
  ConnectTo(server);
  rtsp::RtspResponse reply;
  std::string error;
  ASSERT_TRUE(Send("DESCRIBE", reply, error)) << error;
  EXPECT_EQ(reply.body, "v=0\r\nm=video 0 RTP/AVP 96\r\n");
}

// Keep-alive replies and interleaved frames arriving while PLAY is awaited go
// to the callbacks; the PLAY reply is still found by its CSeq. Garbage and a
// request from the camera in between are skipped.
TEST_F(RtspConnectionTest, OtherTrafficWhileWaiting) {
  RtspScriptServer server([](const ScriptRequest& r, int index) {
    if (r.method == "GET_PARAMETER") return ScriptReply{};  // answered later, with the PLAY reply
    const std::string keepAlive = RtspReply("200 OK", "1", "");
    return ScriptReply{{"$\x00\x00\x03\x80\x60\x01"s + "\x01\x02garbage!" + keepAlive,
                        "ANNOUNCE rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 3\r\n\r\nabc",
                        "$\x01\x00\x00"s + RtspReply("200 OK", r.Header("CSeq"), "RTP-Info: url=x\r\n")}};
  });
  ConnectTo(server);
  std::vector<std::string> seen;
  connection.onResponse = [&](const rtsp::RtspResponse& r) { seen.push_back("reply " + r.Header("CSeq")); };
  connection.onInterleaved = [&](uint8_t channel, const uint8_t*, uint64_t size) {
    seen.push_back("frame " + std::to_string(channel) + " " + std::to_string(size));
  };
  std::string error;
  ASSERT_TRUE(connection.SendRequest("GET_PARAMETER", url.url, {}, 1000, nullptr, error)) << error;
  rtsp::RtspResponse reply;
  ASSERT_TRUE(Send("PLAY", reply, error)) << error;
  EXPECT_EQ(reply.Header("CSeq"), "2");
  EXPECT_EQ(reply.Header("RTP-Info"), "url=x");
  EXPECT_EQ(seen, (std::vector<std::string>{"frame 0 3", "reply 1", "frame 1 0"}));
}

TEST_F(RtspConnectionTest, ReplyWithoutCseqIsTheAwaitedOne) {
  RtspScriptServer server([](const ScriptRequest&, int) { return ScriptReply{{RtspReply("200 OK", "", "")}}; });
  ConnectTo(server);
  rtsp::RtspResponse reply;
  std::string error;
  ASSERT_TRUE(Send("OPTIONS", reply, error)) << error;
  EXPECT_EQ(reply.status, 200);
}

TEST_F(RtspConnectionTest, PumpDeliversFramesAndReplies) {
  RtspScriptServer server([](const ScriptRequest& r, int) { return Ok(r); });
  ConnectTo(server);
  std::vector<std::string> seen;
  connection.onResponse = [&](const rtsp::RtspResponse& r) { seen.push_back("reply " + r.Header("CSeq")); };
  connection.onInterleaved = [&](uint8_t channel, const uint8_t* data, uint64_t size) {
    seen.push_back("frame " + std::to_string(channel) + " " + std::string(reinterpret_cast<const char*>(data), size));
  };
  rtsp::RtspResponse reply;
  std::string error;
  ASSERT_TRUE(Send("OPTIONS", reply, error)) << error;  // the server has taken the connection
  server.Push("$\x02\x00\x02hi"s + RtspReply("200 OK", "7", "") + "$\x03\x00\x03"s);
  for (int i = 0; i < 100 && seen.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(connection.Pump(error)) << error;
  }
  server.Push("end");
  for (int i = 0; i < 100 && seen.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(connection.Pump(error)) << error;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"frame 2 hi", "reply 7", "frame 3 end"}));
}

TEST_F(RtspConnectionTest, SendInterleavedFramesAPacket) {
  RtspScriptServer server([](const ScriptRequest& r, int) { return Ok(r); });
  ConnectTo(server);
  const std::vector<uint8_t> rr = {0x80, 0xC9, 0x00, 0x01, 1, 2, 3, 4};
  std::string error;
  ASSERT_TRUE(connection.SendInterleaved(1, rr.data(), rr.size(), 1000, nullptr, error)) << error;
  std::vector<uint8_t> big(70000);
  EXPECT_FALSE(connection.SendInterleaved(0, big.data(), big.size(), 1000, nullptr, error));
  rtsp::RtspResponse reply;
  ASSERT_TRUE(Send("OPTIONS", reply, error)) << error;  // the frame arrived before this
  EXPECT_EQ(server.OtherBytes(), "$\x01\x00\x08\x80\xC9\x00\x01\x01\x02\x03\x04"s);
}

TEST_F(RtspConnectionTest, Failures) {
  struct Case {
    const char* name;
    ScriptReply reply;
    unsigned errorId;
  } cases[] = {
      {"closed", ScriptReply{{}, 0, true}, 61072},
      {"closed_mid_reply", ScriptReply{{"RTSP/1.0 200 OK\r\nCSeq: 1\r\n"}, 0, true}, 61072},
      {"head_over_64k", ScriptReply{{"RTSP/1.0 200 OK\r\nX: " + std::string(70000, 'x')}}, 61074},
      {"body_over_1m", ScriptReply{{"RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 2000000\r\n\r\n"}}, 61074},
      {"silent", ScriptReply{}, 61075},
      {"wrong_cseq_only", ScriptReply{{RtspReply("200 OK", "5", "")}}, 61075},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtspScriptServer server([&](const ScriptRequest&, int) { return c.reply; });
    ConnectTo(server);
    rtsp::RtspResponse reply;
    std::string error;
    EXPECT_FALSE(Send("OPTIONS", reply, error, 300));
    EXPECT_EQ(error, rtsp::FormatStringUtf8(c.errorId));
  }
}

TEST_F(RtspConnectionTest, StopEndsAWaitEarly) {
  RtspScriptServer server([](const ScriptRequest&, int) { return ScriptReply{}; });
  ConnectTo(server);
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  rtsp::RtspResponse reply;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Send("OPTIONS", reply, error, 60000));
  stopper.join();
  EXPECT_EQ(error, rtsp::FormatStringUtf8(61069));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // A stop before connecting fails the same way.
  EXPECT_FALSE(connection.Connect(url, kTimeoutMs, &stop, error));
  EXPECT_EQ(error, rtsp::FormatStringUtf8(61069));
  EXPECT_EQ(connection.socket, rtsp::kInvalidSocket);
}

TEST_F(RtspConnectionTest, ConnectRefusedAndNotConnected) {
  const int port = testutil::FreeTcpPort();
  std::string error;
  ASSERT_TRUE(rtsp::ParseRtspUrl("rtsp://127.0.0.1:" + std::to_string(port) + "/x", url, error));
  EXPECT_FALSE(connection.Connect(url, kTimeoutMs, &stop, error));
  EXPECT_EQ(error, rtsp::FormatStringUtf8(61067, rtsp::SystemErrorText(ECONNREFUSED).c_str()));
  rtsp::RtspResponse reply;
  EXPECT_FALSE(Send("OPTIONS", reply, error));
  EXPECT_EQ(error, rtsp::FormatStringUtf8(61070));
}

// ---- Authentication rounds ----

// Checks a Digest Authorization line the way a camera would, from the RFC 2617
// formulas, independent of the client's own code.
bool DigestValid(const ScriptRequest& r, const std::string& user, const std::string& password,
                 const std::string& realm, const std::string& nonce) {
  const std::string line = r.Header("Authorization");
  if (line.rfind("Digest ", 0) != 0) return false;
  const auto p = rtsp::ParseAuthParams(line.substr(7));
  auto get = [&](const char* k) {
    auto it = p.find(k);
    return it == p.end() ? std::string() : it->second;
  };
  if (get("username") != user || get("realm") != realm || get("nonce") != nonce || get("uri") != r.url) return false;
  const std::string algorithm = get("algorithm");
  const bool sha256 = rtsp::StartsWithNoCase(algorithm, "SHA-256");
  auto H = [sha256](const std::string& s) { return sha256 ? rtsp::Sha256Hex(s) : rtsp::Md5Hex(s); };
  std::string ha1 = H(user + ":" + realm + ":" + password);
  if (algorithm.size() > 5 && rtsp::EqualsNoCase(algorithm.substr(algorithm.size() - 5), "-sess")) {
    ha1 = H(ha1 + ":" + nonce + ":" + get("cnonce"));
  }
  const std::string ha2 = H(r.method + ":" + r.url);
  const std::string expected =
      get("qop").empty()
          ? H(ha1 + ":" + nonce + ":" + ha2)
          : H(ha1 + ":" + nonce + ":" + get("nc") + ":" + get("cnonce") + ":" + get("qop") + ":" + ha2);
  return get("response") == expected;
}

ScriptReply Challenge(const ScriptRequest& r, const std::vector<std::string>& challenges) {
  std::string headers;
  for (const std::string& c : challenges) headers += "WWW-Authenticate: " + c + "\r\n";
  return {{RtspReply("401 Unauthorized", r.Header("CSeq"), headers)}};
}

TEST_F(RtspConnectionTest, DigestRetriedOnceThenEveryRequestCarriesIt) {
  struct Case {
    const char* name;
    std::vector<std::string> challenges;
    std::string qop;
  } cases[] = {
      {"basic_and_digest", {"Basic realm=\"cam\"", "Digest realm=\"cam\", nonce=\"n0nce\""}, ""},
      {"qop_auth", {"Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\", opaque=\"xyz\""}, "auth"},
      {"md5_sess", {"Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\", algorithm=MD5-sess"}, "auth"},
      // RFC 7616: SHA-256 answered with SHA-256, also beside an MD5 offer.
      {"sha256", {"Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\", algorithm=SHA-256"}, "auth"},
      {"sha256_and_md5",
       {"Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\", algorithm=SHA-256",
        "Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\", algorithm=MD5"},
       "auth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtspScriptServer server([&](const ScriptRequest& r, int) {
      if (!DigestValid(r, "admin", "pa:ss@1", "cam", "n0nce")) return Challenge(r, c.challenges);
      return Ok(r);
    });
    ConnectTo(server, "admin:pa%3Ass%401");
    rtsp::RtspResponse reply;
    std::string error;
    ASSERT_TRUE(Send("DESCRIBE", reply, error)) << error;
    EXPECT_EQ(reply.status, 200);
    ASSERT_TRUE(Send("SETUP", reply, error)) << error;
    EXPECT_EQ(reply.status, 200);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Header("Authorization"), "");
    EXPECT_EQ(requests[1].Header("CSeq"), "2");
    if (!c.qop.empty()) {
      EXPECT_NE(requests[1].Header("Authorization").find("nc=00000001"), std::string::npos);
      EXPECT_NE(requests[2].Header("Authorization").find("nc=00000002"), std::string::npos);
    }
    for (const auto& r : requests) EXPECT_EQ(r.raw.find("pa:ss"), std::string::npos);
  }
}

TEST_F(RtspConnectionTest, BasicRetried) {
  RtspScriptServer server([](const ScriptRequest& r, int) {
    if (r.Header("Authorization") != "Basic YWRtaW46c2VjcmV0") return Challenge(r, {"Basic realm=\"cam\""});
    return Ok(r);
  });
  ConnectTo(server, "admin:secret");
  rtsp::RtspResponse reply;
  std::string error;
  ASSERT_TRUE(Send("OPTIONS", reply, error)) << error;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(connection.authScheme, 1);
}

// A camera that rejects the retried request: its 401 reaches the caller, after
// exactly two requests.
TEST_F(RtspConnectionTest, RepeatedUnauthorizedReturnedToCaller) {
  RtspScriptServer server([](const ScriptRequest& r, int) {
    return Challenge(r, {"Digest realm=\"cam\", nonce=\"" + rtsp::RandomHex(4) + "\""});
  });
  ConnectTo(server, "admin:wrong");
  rtsp::RtspResponse reply;
  std::string error;
  ASSERT_TRUE(Send("DESCRIBE", reply, error)) << error;
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(RtspConnectionTest, NoRetryWithoutUserOrUnderstoodChallenge) {
  struct Case {
    const char* name;
    std::string account;
    std::vector<std::string> challenges;
  } cases[] = {
      {"no_user", "", {"Basic realm=\"cam\""}},
      {"digest_without_nonce", "admin:pw", {"Digest realm=\"cam\""}},
      {"unknown_scheme", "admin:pw", {"Negotiate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtspScriptServer server([&](const ScriptRequest& r, int) { return Challenge(r, c.challenges); });
    ConnectTo(server, c.account);
    rtsp::RtspResponse reply;
    std::string error;
    ASSERT_TRUE(Send("DESCRIBE", reply, error)) << error;
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

// A stale nonce on a later request (the camera's nonce expired): the new
// challenge is taken and the request retried with the count restarted.
TEST_F(RtspConnectionTest, StaleNonceOnLaterRequest) {
  std::string current = "nonce1";  // used on the server thread only
  RtspScriptServer server([&](const ScriptRequest& r, int index) {
    if (index == 2) current = "nonce2";  // expires before the third request
    if (!DigestValid(r, "admin", "pw", "cam", current)) {
      return Challenge(r, {"Digest realm=\"cam\", nonce=\"" + current + "\", qop=auth" +
                              (index == 2 ? ", stale=TRUE" : "")});
    }
    return Ok(r);
  });
  ConnectTo(server, "admin:pw");
  rtsp::RtspResponse reply;
  std::string error;
  ASSERT_TRUE(Send("DESCRIBE", reply, error)) << error;
  ASSERT_EQ(reply.status, 200);
  ASSERT_TRUE(Send("PLAY", reply, error)) << error;
  EXPECT_EQ(reply.status, 200);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[3].Header("Authorization").find("nonce=\"nonce2\""), std::string::npos);
  EXPECT_NE(requests[3].Header("Authorization").find("nc=00000001"), std::string::npos);
}

TEST_F(RtspConnectionTest, ConnectStartsAfreshDisconnectKeepsState) {
  RtspScriptServer server([](const ScriptRequest& r, int) {
    if (r.Header("Authorization").empty()) return Challenge(r, {"Basic realm=\"cam\""});
    return Ok(r, "Session: 1234;timeout=60\r\n");
  });
  ConnectTo(server, "admin:pw");
  rtsp::RtspResponse reply;
  std::string error;
  ASSERT_TRUE(Send("OPTIONS", reply, error)) << error;
  connection.sessionId = "1234";
  connection.Disconnect();
  EXPECT_EQ(connection.socket, rtsp::kInvalidSocket);
  EXPECT_TRUE(connection.receiveBuffer.empty());
  EXPECT_EQ(connection.authScheme, 1);
  EXPECT_EQ(connection.sessionId, "1234");
  ASSERT_TRUE(connection.Connect(url, kTimeoutMs, &stop, error)) << error;
  EXPECT_EQ(connection.cseq, 0);
  EXPECT_EQ(connection.authScheme, 0);
  EXPECT_EQ(connection.sessionId, "");
}

// A peer that accepts and never reads, with the smallest receive buffer: its
// window closes after a few kilobytes.
class DeafPeer {
 public:
  DeafPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int tiny = 1;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof(tiny));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(listener_, 1) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~DeafPeer() { close(listener_); }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/live"; }

 private:
  int listener_ = -1;
  int port_ = 0;
};

// A camera that stops reading holds a send no longer than its time-out; the
// frame it cut short closes the connection, so no later message continues a
// broken stream. A stop ends the wait within its 100 ms slice. Our send
// buffer is made small, so a 64 KiB frame cannot go out whole.
TEST_F(RtspConnectionTest, PeerThatStopsReading) {
  DeafPeer peer;
  std::string error;
  ASSERT_TRUE(rtsp::ParseRtspUrl(peer.Url(), url, error)) << error;
  const std::vector<uint8_t> frame(65535, 0x55);
  auto connect = [&] {
    ASSERT_TRUE(connection.Connect(url, kTimeoutMs, &stop, error)) << error;
    int small = 4096;
    ASSERT_EQ(setsockopt(connection.socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
  };

  connect();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection.SendInterleaved(0, frame.data(), frame.size(), 300, &stop, error));
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(error, rtsp::FormatStringUtf8(61078));
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_EQ(connection.socket, rtsp::kInvalidSocket) << "a cut frame must end the stream";
  EXPECT_FALSE(connection.SendRequest("OPTIONS", url.url, {}, 300, &stop, error));
  EXPECT_EQ(error, rtsp::FormatStringUtf8(61070));

  connect();
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  EXPECT_FALSE(connection.SendInterleaved(0, frame.data(), frame.size(), 30000, &stop, error));
  stopper.join();
  EXPECT_EQ(error, rtsp::FormatStringUtf8(61069));
  EXPECT_EQ(connection.socket, rtsp::kInvalidSocket);
}

}  // namespace
