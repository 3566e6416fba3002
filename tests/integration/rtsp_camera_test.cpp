// The RTSP client layer against a real camera implementation: gst-rtsp-server
// (rtsp_camera.py) on 127.0.0.1 with H.264 and H.265, Basic and Digest, over
// UDP and TCP. OPTIONS, DESCRIBE, SETUP and PLAY, then RTP and RTCP are read,
// parsed, put in order, and a receiver report goes back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine/rtcp.h"
#include "engine/rtp_packet.h"
#include "engine/rtp_reorder.h"
#include "engine/rtsp_connection.h"
#include "engine/rtsp_url.h"
#include "engine/sdp.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "tests/support/process.h"

namespace {

constexpr int kTimeoutMs = 5000;

// One camera process for a test; its URL comes from its "ready" line.
class Camera {
 public:
  bool Start(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {testutil::SystemPython(),
                                     std::string(TOLLVANE_SOURCE_DIR) + "/tests/integration/rtsp_camera.py",
                                     "--port", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!peer_.Start(argv, dir_.File("camera.log"))) return false;
    if (!peer_.WaitForLog("ready rtsp://", 30000)) return false;
    std::smatch m;
    const std::string log = peer_.Log();
    if (!std::regex_search(log, m, std::regex("ready (rtsp://[0-9.:]+)"))) return false;
    base_ = m[1];
    return true;
  }
  std::string Url(const std::string& account, const std::string& path) const {
    return "rtsp://" + (account.empty() ? "" : account + "@") + base_.substr(7) + path;
  }
  std::string Log() const { return peer_.Log(); }

 private:
  testutil::TempDir dir_;
  testutil::Peer peer_;
  std::string base_;
};

struct UdpPair {
  int rtp = -1;
  int rtcp = -1;
  int port = 0;
  ~UdpPair() {
    if (rtp >= 0) close(rtp);
    if (rtcp >= 0) close(rtcp);
  }
  bool Open() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      port = testutil::FreeUdpPortPair();
      rtp = Bind(port);
      rtcp = Bind(port + 1);
      if (rtp >= 0 && rtcp >= 0) return true;
      if (rtp >= 0) close(rtp);
      if (rtcp >= 0) close(rtcp);
      rtp = rtcp = -1;
    }
    return false;
  }
  static int Bind(int port) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      close(s);
      return -1;
    }
    return s;
  }
};

void SendUdp(int socket, int port, const std::vector<uint8_t>& bytes) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  sendto(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

// The NAL unit type that begins an RTP payload, looking into STAP-A/AP and
// FU-A/FU fragments (RFC 6184 5.7-5.8, RFC 7798 4.4).
bool IsKeyFramePayload(bool h265, const uint8_t* p, size_t size) {
  if (size < 3) return false;
  if (!h265) {
    int type = p[0] & 0x1F;
    if (type == 28) type = p[1] & 0x1F;
    if (type == 24) type = p[3] & 0x1F;
    return type == 5 || type == 7;
  }
  int type = (p[0] >> 1) & 0x3F;
  if (type == 49) type = p[2] & 0x3F;
  if (type == 48 && size > 5) type = (p[4] >> 1) & 0x3F;
  return (type >= 16 && type <= 21) || type == 32 || type == 33;
}

struct Params {
  std::string codec;
  std::string auth;
  bool tcp;
};

void PrintTo(const Params& p, std::ostream* os) { *os << p.codec << "/" << p.auth << (p.tcp ? "/tcp" : "/udp"); }

std::string Name(const ::testing::TestParamInfo<Params>& info) {
  return info.param.codec + "_" + info.param.auth + (info.param.tcp ? "_tcp" : "_udp");
}

class GstCamera : public ::testing::TestWithParam<Params> {};

TEST_P(GstCamera, PlayAndReceive) {
  const Params& param = GetParam();
  Camera camera;
  ASSERT_TRUE(camera.Start({"--codec", param.codec, "--auth", param.auth, "--user", "admin", "--password",
                            "s3cr:t", "--transport", param.tcp ? "tcp" : "udp", "--gop", "10", "--size",
                            "320x180", "--mount", "/live"}))
      << camera.Log();

  std::atomic<bool> stop{false};
  rtsp::RtspUrl url;
  std::string error;
  ASSERT_TRUE(rtsp::ParseRtspUrl(camera.Url("admin:s3cr%3At", "/live"), url, error)) << error;
  rtsp::RtspConnection connection;
  ASSERT_TRUE(connection.Connect(url, kTimeoutMs, &stop, error)) << error;

  rtsp::RtspResponse reply;
  ASSERT_TRUE(connection.Request("OPTIONS", url.url, {}, "", reply, kTimeoutMs, &stop, error)) << error;
  EXPECT_EQ(reply.status, 200) << reply.reason;
  EXPECT_NE(reply.Header("Public").find("DESCRIBE"), std::string::npos);

  ASSERT_TRUE(connection.Request("DESCRIBE", url.url, {"Accept: application/sdp"}, "", reply, kTimeoutMs, &stop,
                                 error))
      << error;
  ASSERT_EQ(reply.status, 200) << reply.reason;
  ASSERT_EQ(connection.authScheme, param.auth == "basic" ? 1 : 2);
  rtsp::SdpDescription sdp;
  ASSERT_TRUE(rtsp::ParseSdp(reply.body, sdp)) << reply.body;
  ASSERT_GE(sdp.media.size(), 1u);
  const rtsp::SdpMedia& video = sdp.media[0];
  EXPECT_EQ(video.media, "video");
  EXPECT_EQ(video.encoding, param.codec == "h264" ? "H264" : "H265");
  EXPECT_EQ(video.clockRate, 90000);
  if (param.codec == "h264") {
    EXPECT_EQ(video.fmtp.count("sprop-parameter-sets"), 1u);
  }
  std::string base = reply.Header("Content-Base");
  if (base.empty()) base = url.url;
  const std::string setupUrl = rtsp::ResolveControlUrl(base, video.control);
  EXPECT_EQ(setupUrl.rfind(url.url, 0), 0u) << setupUrl;

  UdpPair udp;
  std::string transport;
  if (param.tcp) {
    transport = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1";
  } else {
    ASSERT_TRUE(udp.Open());
    transport = rtsp::StrPrintf("Transport: RTP/AVP;unicast;client_port=%d-%d", udp.port, udp.port + 1);
  }
  ASSERT_TRUE(connection.Request("SETUP", setupUrl, {transport}, "", reply, kTimeoutMs, &stop, error)) << error;
  ASSERT_EQ(reply.status, 200) << reply.reason;
  const std::string session = reply.Header("Session");
  connection.sessionId = rtsp::Trim(session.substr(0, session.find(';')));
  ASSERT_FALSE(connection.sessionId.empty());
  int serverRtp = 0;
  int serverRtcp = 0;
  if (!param.tcp) {
    std::smatch m;
    const std::string reported = reply.Header("Transport");
    ASSERT_TRUE(std::regex_search(reported, m, std::regex("server_port=(\\d+)-(\\d+)"))) << reported;
    serverRtp = std::stoi(m[1]);
    serverRtcp = std::stoi(m[2]);
  }

  std::vector<rtsp::RtpPacket> rtp;
  std::vector<std::vector<uint8_t>> rtcp;
  connection.onInterleaved = [&](uint8_t channel, const uint8_t* data, uint64_t size) {
    if (channel == 0) {
      rtsp::RtpPacket packet;
      packet.data.assign(data, data + size);
      packet.arrivalTickMs = rtsp::TickMs();
      rtp.push_back(std::move(packet));
    } else if (channel == 1) {
      rtcp.emplace_back(data, data + size);
    }
  };
  std::vector<std::string> asyncReplies;
  connection.onResponse = [&](const rtsp::RtspResponse& r) { asyncReplies.push_back(r.Header("CSeq")); };

  ASSERT_TRUE(connection.Request("PLAY", base, {"Range: npt=0.000-"}, "", reply, kTimeoutMs, &stop, error))
      << error;
  ASSERT_EQ(reply.status, 200) << reply.reason;
  if (!param.tcp) {
    SendUdp(udp.rtp, serverRtp, rtsp::MakeRtpNatPacket());
    SendUdp(udp.rtcp, serverRtcp, rtsp::MakeRtcpNatPacket());
  }
  // A keep-alive while streaming: its reply comes through onResponse.
  ASSERT_TRUE(connection.SendRequest("GET_PARAMETER", base, {}, 1000, nullptr, error)) << error;
  const std::string keepAliveCseq = std::to_string(connection.cseq);

  // Read until a sender report and a key frame came, for at most 10 s.
  rtsp::RtcpSenderInfo sender;
  bool haveSender = false;
  const uint64_t deadline = rtsp::TickMs() + 10000;
  while (rtsp::TickMs() < deadline && !(haveSender && rtp.size() >= 50 && !asyncReplies.empty())) {
    std::vector<pollfd> fds = {{connection.socket, POLLIN, 0}};
    if (!param.tcp) {
      fds.push_back({udp.rtp, POLLIN, 0});
      fds.push_back({udp.rtcp, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    if (fds[0].revents) {
      ASSERT_TRUE(connection.Pump(error)) << error;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      uint8_t buffer[65536];
      const ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
      if (n <= 0) continue;
      if (i == 1) {
        rtsp::RtpPacket packet;
        packet.data.assign(buffer, buffer + n);
        packet.arrivalTickMs = rtsp::TickMs();
        rtp.push_back(std::move(packet));
      } else {
        rtcp.emplace_back(buffer, buffer + n);
      }
    }
    for (const auto& report : rtcp) {
      if (rtsp::ParseRtcpSenderReport(report.data(), report.size(), sender)) haveSender = true;
    }
    rtcp.clear();
  }
  EXPECT_EQ(asyncReplies, std::vector<std::string>{keepAliveCseq});
  ASSERT_TRUE(haveSender) << "no RTCP sender report";
  ASSERT_GE(rtp.size(), 50u);

  rtsp::RtpReorderBuffer reorder(256, 150);
  uint32_t ssrc = 0;
  bool keyFrame = false;
  bool marker = false;
  for (rtsp::RtpPacket& packet : rtp) {
    ASSERT_TRUE(packet.Parse());
    EXPECT_EQ(packet.payloadType, 96);
    ssrc = packet.ssrc;
    keyFrame = keyFrame || IsKeyFramePayload(param.codec == "h265", packet.Payload(), packet.payloadSize);
    marker = marker || packet.marker;
    reorder.Insert(std::move(packet));
  }
  EXPECT_TRUE(keyFrame);
  EXPECT_TRUE(marker);
  EXPECT_EQ(sender.ssrc, ssrc);
  // Loopback loses and reorders nothing: every packet comes out, in order.
  rtsp::RtpPacket out;
  uint32_t lost = 0;
  size_t released = 0;
  int64_t previous = -1;
  while (reorder.Pop(out, lost, rtsp::TickMs() + 1000)) {
    EXPECT_EQ(lost, 0u);
    if (previous >= 0) {
      EXPECT_EQ(out.sequence, static_cast<uint16_t>(previous + 1));
    }
    previous = out.sequence;
    ++released;
  }
  EXPECT_EQ(released, rtp.size());
  EXPECT_EQ(reorder.lostTotal, 0u);

  const uint32_t lsr = static_cast<uint32_t>(sender.ntpTime >> 16);
  const std::vector<uint8_t> rr = rtsp::BuildRtcpReceiverReport(0x1234ABCD, ssrc, static_cast<uint32_t>(reorder.lostTotal),
                                                                 static_cast<uint32_t>(reorder.highestSeq), lsr, 0);
  if (param.tcp) {
    ASSERT_TRUE(connection.SendInterleaved(1, rr.data(), rr.size(), 1000, nullptr, error)) << error;
  } else {
    SendUdp(udp.rtcp, serverRtcp, rr);
  }

  connection.onInterleaved = nullptr;
  connection.onResponse = nullptr;
  ASSERT_TRUE(connection.Request("TEARDOWN", base, {}, "", reply, kTimeoutMs, &stop, error)) << error;
  EXPECT_EQ(reply.status, 200) << reply.reason;
}

INSTANTIATE_TEST_SUITE_P(Schemes, GstCamera,
                         ::testing::Values(Params{"h264", "basic", false}, Params{"h264", "basic", true},
                                           Params{"h264", "digest", false}, Params{"h264", "digest", true},
                                           Params{"h265", "basic", false}, Params{"h265", "basic", true},
                                           Params{"h265", "digest", false}, Params{"h265", "digest", true}),
                         Name);

// Wrong or missing credentials: the camera's 401 reaches the caller, after one
// retry with credentials, or at once without a user.
TEST(GstCameraAuth, RejectedAccounts) {
  for (const char* scheme : {"basic", "digest"}) {
    SCOPED_TRACE(scheme);
    Camera camera;
    ASSERT_TRUE(camera.Start({"--auth", scheme, "--user", "admin", "--password", "right", "--size", "160x90"}))
        << camera.Log();
    std::atomic<bool> stop{false};
    for (const char* account : {"admin:wrong", ""}) {
      SCOPED_TRACE(account);
      rtsp::RtspUrl url;
      std::string error;
      ASSERT_TRUE(rtsp::ParseRtspUrl(camera.Url(account, "/live"), url, error));
      rtsp::RtspConnection connection;
      ASSERT_TRUE(connection.Connect(url, kTimeoutMs, &stop, error)) << error;
      rtsp::RtspResponse reply;
      ASSERT_TRUE(connection.Request("DESCRIBE", url.url, {}, "", reply, kTimeoutMs, &stop, error)) << error;
      EXPECT_EQ(reply.status, 401);
      EXPECT_EQ(connection.cseq, *account ? 2 : 1);
    }
  }
}

// Two tracks over one TCP connection: video on channels 0-1, audio on 2-3,
// the audio's static payload type read from the SDP.
TEST(GstCameraTracks, VideoAndAudioInterleaved) {
  Camera camera;
  ASSERT_TRUE(camera.Start({"--audio", "pcma", "--size", "160x90", "--transport", "tcp"})) << camera.Log();
  std::atomic<bool> stop{false};
  rtsp::RtspUrl url;
  std::string error;
  ASSERT_TRUE(rtsp::ParseRtspUrl(camera.Url("", "/live"), url, error));
  rtsp::RtspConnection connection;
  ASSERT_TRUE(connection.Connect(url, kTimeoutMs, &stop, error)) << error;
  rtsp::RtspResponse reply;
  ASSERT_TRUE(connection.Request("DESCRIBE", url.url, {"Accept: application/sdp"}, "", reply, kTimeoutMs, &stop,
                                 error));
  ASSERT_EQ(reply.status, 200);
  rtsp::SdpDescription sdp;
  ASSERT_TRUE(rtsp::ParseSdp(reply.body, sdp));
  ASSERT_EQ(sdp.media.size(), 2u);
  EXPECT_EQ(sdp.media[1].media, "audio");
  EXPECT_EQ(sdp.media[1].payloadType, 8);
  EXPECT_EQ(sdp.media[1].encoding, "PCMA");
  EXPECT_EQ(sdp.media[1].clockRate, 8000);
  std::string base = reply.Header("Content-Base");
  if (base.empty()) base = url.url;
  for (int track = 0; track < 2; ++track) {
    const std::string transport =
        rtsp::StrPrintf("Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d", track * 2, track * 2 + 1);
    ASSERT_TRUE(connection.Request("SETUP", rtsp::ResolveControlUrl(base, sdp.media[track].control), {transport}, "",
                                   reply, kTimeoutMs, &stop, error));
    ASSERT_EQ(reply.status, 200) << reply.reason;
    const std::string session = reply.Header("Session");
    connection.sessionId = rtsp::Trim(session.substr(0, session.find(';')));
  }
  std::map<int, int> payloadTypes;  // channel -> payload type seen
  connection.onInterleaved = [&](uint8_t channel, const uint8_t* data, uint64_t size) {
    if (channel % 2 != 0) return;
    rtsp::RtpPacket packet;
    packet.data.assign(data, data + size);
    if (packet.Parse()) payloadTypes[channel] = packet.payloadType;
  };
  ASSERT_TRUE(connection.Request("PLAY", base, {}, "", reply, kTimeoutMs, &stop, error)) << error;
  ASSERT_EQ(reply.status, 200);
  const uint64_t deadline = rtsp::TickMs() + 5000;
  while (rtsp::TickMs() < deadline && payloadTypes.size() < 2) {
    pollfd p{connection.socket, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      ASSERT_TRUE(connection.Pump(error)) << error;
    }
  }
  EXPECT_EQ(payloadTypes, (std::map<int, int>{{0, 96}, {2, 8}}));
}

}  // namespace
