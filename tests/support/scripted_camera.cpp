#include "tests/support/scripted_camera.h"

#include "foundation/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "tests/support/rtsp_request_head.h"

namespace testutil {

namespace {

int64_t WallUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int BindUdp(int& port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(s);
    return -1;
  }
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x >> 16);
  Put16(v, x & 0xFFFF);
}

constexpr uint32_t kVideoRtpBase = 1000000;
constexpr uint32_t kAudioRtpBase = 7000;

}  // namespace

std::string CameraRequest::Header(const std::string& name) const {
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  }
  return "";
}

std::vector<uint8_t> MakeRtp(uint8_t payloadType, bool marker, uint16_t seq, uint32_t timestamp,
                             uint32_t ssrc, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p;
  p.reserve(12 + payload.size());
  p.push_back(0x80);
  p.push_back(static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F)));
  Put16(p, seq);
  Put32(p, timestamp);
  Put32(p, ssrc);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

ScriptedCamera::ScriptedCamera() = default;

ScriptedCamera::~ScriptedCamera() { Stop(); }

bool ScriptedCamera::Start() {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listen_, 8) != 0) {
    return false;
  }
  socklen_t len = sizeof(a);
  getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  for (int t = 0; t < 2; ++t) {
    int rtcpPort = 0;
    udpRtp_[t] = BindUdp(udpPorts_[t]);
    udpRtcp_[t] = BindUdp(rtcpPort);
    (void)rtcpPort;
  }
  stop_ = false;
  server_ = std::thread([this] { ServerMain(); });
  return true;
}

void ScriptedCamera::Stop() {
  stop_ = true;
  if (server_.joinable()) server_.join();
  StopMedia();
  if (listen_ >= 0) close(listen_);
  listen_ = -1;
  for (int t = 0; t < 2; ++t) {
    if (udpRtp_[t] >= 0) close(udpRtp_[t]);
    if (udpRtcp_[t] >= 0) close(udpRtcp_[t]);
    udpRtp_[t] = udpRtcp_[t] = -1;
  }
}

std::string ScriptedCamera::Url(const std::string& path) const {
  return "rtsp://127.0.0.1:" + std::to_string(port_) + path;
}

void ScriptedCamera::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<CameraRequest> ScriptedCamera::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int ScriptedCamera::CountRequests(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& r : requests_) n += r.method == method ? 1 : 0;
  return n;
}

bool ScriptedCamera::WaitForRequest(const std::string& method, int timeoutMs, int n) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    int count = 0;
    for (const auto& r : requests_) count += r.method == method ? 1 : 0;
    return count >= n;
  });
}

std::vector<std::pair<int, std::vector<uint8_t>>> ScriptedCamera::ClientFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientFrames_;
}

int ScriptedCamera::clientRtpPort(int track) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tracks_[track].setUp && !tracks_[track].tcp ? tracks_[track].clientRtpPort : 0;
}

std::string ScriptedCamera::DefaultSdp() const {
  std::string sprop = "Z0IAHpWoKA9puAgICBA=,aM48gA==";
  if (!media.units.empty()) {
    // The real stream's own parameter sets, as a camera announces them.
    std::string sps, pps;
    for (const Bytes& nal : media.units.front().nals) {
      const int type = nal.empty() ? 0 : nal[0] & 0x1F;
      if (type == 7) sps = rtsp::Base64Encode(nal.data(), nal.size());
      if (type == 8) pps = rtsp::Base64Encode(nal.data(), nal.size());
    }
    sprop = sps + "," + pps;
  }
  std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Scripted\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
      "a=control:*\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
      "a=fmtp:96 packetization-mode=1;profile-level-id=42001e;"
      "sprop-parameter-sets=" + sprop + "\r\n"
      "a=control:trackID=0\r\n";
  if (describeAudio) sdp += "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=1\r\n";
  return editSdp ? editSdp(sdp) : sdp;
}

CameraReply ScriptedCamera::DefaultReply(const CameraRequest& request) {
  CameraReply reply;
  if (request.method == "OPTIONS") {
    reply.headers.push_back(std::string("Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN") +
                            (publicGetParameter ? ", GET_PARAMETER" : ""));
  } else if (request.method == "DESCRIBE") {
    reply.headers.push_back("Content-Type: application/sdp");
    reply.headers.push_back("Content-Base: " + request.url + "/");
    reply.body = DefaultSdp();
  } else if (request.method == "SETUP") {
    const int t = request.url.find("trackID=1") != std::string::npos ? 1 : 0;
    const std::string transport = request.Header("Transport");
    Track track;
    track.setUp = true;
    std::string answer;
    size_t at;
    if ((at = transport.find("interleaved=")) != std::string::npos) {
      track.tcp = true;
      track.rtpChannel = std::atoi(transport.c_str() + at + 12);
      const size_t dash = transport.find('-', at);
      track.rtcpChannel = dash != std::string::npos ? std::atoi(transport.c_str() + dash + 1)
                                                    : track.rtpChannel + 1;
      answer = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(track.rtpChannel) + "-" +
               std::to_string(track.rtcpChannel);
    } else if ((at = transport.find("client_port=")) != std::string::npos) {
      track.clientRtpPort = std::atoi(transport.c_str() + at + 12);
      const size_t dash = transport.find('-', at);
      track.clientRtcpPort = dash != std::string::npos ? std::atoi(transport.c_str() + dash + 1)
                                                       : track.clientRtpPort + 1;
      sockaddr_in a{};
      socklen_t len = sizeof(a);
      getsockname(udpRtcp_[t], reinterpret_cast<sockaddr*>(&a), &len);
      answer = "RTP/AVP;unicast;client_port=" + std::to_string(track.clientRtpPort) + "-" +
               std::to_string(track.clientRtcpPort) + ";server_port=" +
               std::to_string(udpPorts_[t]) + "-" + std::to_string(ntohs(a.sin_port));
    } else {
      reply.status = 461;
      reply.reason = "Unsupported Transport";
      return reply;
    }
    char ssrc[16];
    snprintf(ssrc, sizeof(ssrc), "%08X", t == 0 ? media.videoSsrc : media.audioSsrc);
    answer += std::string(";ssrc=") + ssrc;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tracks_[t] = track;
    }
    reply.headers.push_back("Transport: " + answer);
    reply.headers.push_back("Session: 4F2A19C7" +
                            (sessionTimeout > 0 ? ";timeout=" + std::to_string(sessionTimeout)
                                                : std::string()));
  } else if (request.method == "PLAY") {
    reply.headers.push_back("Session: 4F2A19C7");
    reply.headers.push_back("Range: npt=0.000-");
  } else if (request.method == "TEARDOWN" || request.method == "GET_PARAMETER") {
    reply.headers.push_back("Session: 4F2A19C7");
  } else {
    reply.status = 501;
    reply.reason = "Not Implemented";
  }
  return reply;
}

void ScriptedCamera::ServerMain() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++clients_;
    timeval sendTimeout{1, 0};  // a client that stops reading cannot hold the media thread
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));
    {
      std::lock_guard<std::mutex> lock(sendMutex_);
      client_ = client;
    }
    ServeClient(client);
    StopMedia();
    {
      std::lock_guard<std::mutex> lock(sendMutex_);
      client_ = -1;
    }
    close(client);
    std::lock_guard<std::mutex> lock(mutex_);
    tracks_[0] = Track();
    tracks_[1] = Track();
  }
}

void ScriptedCamera::ServeClient(int client) {
  std::string buffer;
  char chunk[65536];
  while (!stop_) {
    if (deaf_) {
      // Nothing is read, but a connection closed by CloseClient still ends.
      pollfd hang{client, 0, 0};
      if (poll(&hang, 1, 50) > 0 && (hang.revents & (POLLHUP | POLLERR)) != 0) return;
      continue;
    }
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(client, chunk, sizeof(chunk), 0);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<size_t>(n));
    for (;;) {
      if (!buffer.empty() && buffer[0] == '$') {  // the client's RTCP over TCP
        if (buffer.size() < 4) break;
        const size_t length = (static_cast<uint8_t>(buffer[2]) << 8) | static_cast<uint8_t>(buffer[3]);
        if (buffer.size() < 4 + length) break;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          clientFrames_.emplace_back(static_cast<uint8_t>(buffer[1]),
                                     std::vector<uint8_t>(buffer.begin() + 4, buffer.begin() + 4 +
                                                                              static_cast<long>(length)));
        }
        buffer.erase(0, 4 + length);
        continue;
      }
      const size_t end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) break;
      CameraRequest request;
      std::string head = buffer.substr(0, end);
      size_t bodyLength = 0;
      ParseRequestHead(head, request.method, request.url, request.headers);
      bodyLength = static_cast<size_t>(std::atoi(request.Header("Content-Length").c_str()));
      if (buffer.size() < end + 4 + bodyLength) break;
      request.body = buffer.substr(end + 4, bodyLength);
      buffer.erase(0, end + 4 + bodyLength);

      Handler handler;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        handler = handler_;
      }
      changed_.notify_all();
      CameraReply reply = handler ? handler(request) : DefaultReply(request);
      if (reply.noReply) continue;
      std::string text = "RTSP/1.0 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
      const std::string cseq = request.Header("CSeq");
      if (!cseq.empty()) text += "CSeq: " + cseq + "\r\n";
      for (const auto& h : reply.headers) text += h + "\r\n";
      if (!reply.body.empty()) text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      text += "\r\n" + reply.body;
      SendToClient(text);
      if (reply.closeAfter) return;
      if (request.method == "PLAY" && reply.status == 200) StartMedia();
      if (request.method == "TEARDOWN") StopMedia();
    }
  }
}

bool ScriptedCamera::SendToClient(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (client_ < 0) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void ScriptedCamera::CloseClient() {
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (client_ >= 0) shutdown(client_, SHUT_RDWR);
}

bool ScriptedCamera::SendRtp(int track, const std::vector<uint8_t>& packet, bool rtcp) {
  Track t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    t = tracks_[track];
  }
  if (!t.setUp) return false;
  if (t.tcp) {
    std::string frame;
    frame.push_back('$');
    frame.push_back(static_cast<char>(rtcp ? t.rtcpChannel : t.rtpChannel));
    frame.push_back(static_cast<char>(packet.size() >> 8));
    frame.push_back(static_cast<char>(packet.size() & 0xFF));
    frame.append(reinterpret_cast<const char*>(packet.data()), packet.size());
    return SendToClient(frame);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(rtcp ? t.clientRtcpPort : t.clientRtpPort));
  const int s = rtcp ? udpRtcp_[track] : udpRtp_[track];
  return sendto(s, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                sizeof(to)) == static_cast<ssize_t>(packet.size());
}

bool ScriptedCamera::SendUdpFrom(const std::string& fromAddress, int toPort,
                                 const std::vector<uint8_t>& data) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, fromAddress.c_str(), &from.sin_addr);
  bool ok = bind(s, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(toPort));
  ok = ok && sendto(s, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                    sizeof(to)) == static_cast<ssize_t>(data.size());
  close(s);
  return ok;
}

void ScriptedCamera::StartMedia() {
  if (mediaRunning_.exchange(true)) return;
  mediaStop_ = false;
  videoFrames_ = 0;
  mediaThread_ = std::thread([this] { MediaMain(); });
}

void ScriptedCamera::StopMedia() {
  mediaStop_ = true;
  if (mediaThread_.joinable()) mediaThread_.join();
  mediaRunning_ = false;
}

std::vector<uint8_t> ScriptedCamera::SenderReport(int track, int64_t wallUs,
                                                  uint32_t rtpTime) const {
  std::vector<uint8_t> p;
  p.push_back(0x80);
  p.push_back(200);
  Put16(p, 6);
  Put32(p, track == 0 ? media.videoSsrc : media.audioSsrc);
  const uint64_t seconds = static_cast<uint64_t>(wallUs / 1000000) + 2208988800ULL;
  const uint64_t fraction = (static_cast<uint64_t>(wallUs % 1000000) << 32) / 1000000;
  Put32(p, static_cast<uint32_t>(seconds));
  Put32(p, static_cast<uint32_t>(fraction));
  Put32(p, rtpTime);
  Put32(p, 0);  // packet count
  Put32(p, 0);  // octet count
  return p;
}

void ScriptedCamera::SendVideoFrame(uint32_t rtpTime, bool idr, uint16_t& seq) {
  const uint8_t pt = 96;
  const uint32_t ssrc = media.videoSsrc;
  auto send = [&](const std::vector<uint8_t>& payload, bool marker) {
    const uint64_t n = ++videoPackets_;
    const uint16_t s = media.videoSequence ? media.videoSequence(seq++) : seq++;
    if (media.skipVideoPacketEvery > 0 && n % static_cast<uint64_t>(media.skipVideoPacketEvery) == 0) return;
    SendRtp(0, MakeRtp(pt, marker && !media.fragmentsNeverEnd, s, rtpTime, ssrc, payload), false);
  };
  if (idr) {
    send({0x67, 0x42, 0x00, 0x1e, 0x95, 0xa8, 0x28, 0x0f, 0x69, 0xb8, 0x08, 0x08, 0x08, 0x10}, false);
    send({0x68, 0xce, 0x3c, 0x80}, false);
    // The IDR slice as FU-A fragments of at most 1400 bytes (RFC 6184 5.8).
    const int size = media.idrBytes;
    int offset = 1;  // the NAL header byte is carried in the FU indicator and header
    while (offset < size) {
      const int piece = std::min(1400, size - offset);
      const bool start = offset == 1;
      const bool end = offset + piece >= size && !media.fragmentsNeverEnd;
      std::vector<uint8_t> payload(static_cast<size_t>(piece) + 2, 0xAB);
      payload[0] = 0x7C;  // F=0, NRI=3, type 28
      payload[1] = static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | 5);
      send(payload, end);
      offset += piece;
    }
  } else {
    std::vector<uint8_t> payload(static_cast<size_t>(media.frameBytes), 0x5A);
    payload[0] = 0x41;  // non-IDR slice
    send(payload, true);
  }
}

void ScriptedCamera::SendNal(const std::vector<uint8_t>& nal, uint32_t rtpTime, bool last,
                             uint16_t& seq) {
  if (nal.empty()) return;
  auto send = [&](const std::vector<uint8_t>& payload, bool marker) {
    const uint64_t n = ++videoPackets_;
    const uint16_t s = media.videoSequence ? media.videoSequence(seq++) : seq++;
    if (media.skipVideoPacketEvery > 0 && n % static_cast<uint64_t>(media.skipVideoPacketEvery) == 0) return;
    SendRtp(0, MakeRtp(96, marker && !media.fragmentsNeverEnd, s, rtpTime, media.videoSsrc, payload),
            false);
  };
  if (nal.size() <= 1400 && !media.fragmentsNeverEnd) {
    send(nal, last);
    return;
  }
  // FU-A (RFC 6184 5.8): the NAL header is split into indicator and header.
  const size_t pieceSize = media.fragmentsNeverEnd ? std::max<size_t>(1, nal.size() / 2) : 1400;
  size_t offset = 1;
  while (offset < nal.size()) {
    const size_t piece = std::min<size_t>(pieceSize, nal.size() - offset);
    const bool start = offset == 1;
    const bool end = offset + piece >= nal.size() && !media.fragmentsNeverEnd;
    std::vector<uint8_t> payload;
    payload.push_back(static_cast<uint8_t>((nal[0] & 0xE0) | 28));
    payload.push_back(static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1F)));
    payload.insert(payload.end(), nal.begin() + static_cast<long>(offset),
                   nal.begin() + static_cast<long>(offset + piece));
    send(payload, end && last);
    offset += piece;
  }
}

void ScriptedCamera::MediaMain() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const int64_t baseWallUs = WallUs();
  const int fps = media.fps > 0 ? media.fps : 25;
  int64_t frame = 0, audioPacket = 0, report = 0;
  int64_t jitteredFrame = -1, jitter = 0, lastFrameSendUs = 0;
  uint64_t jitterState = 12345;
  uint16_t videoSeq = 1000, audioSeq = 200;
  const int64_t videoDelayUs = media.videoSendDelayMs * 1000LL;
  const int64_t audioDelayUs = media.audioSendDelayMs * 1000LL;
  bool hasAudio;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hasAudio = media.audio && tracks_[1].setUp;
  }
  while (!mediaStop_) {
    if (frame != jitteredFrame) {
      // Each frame's own lateness, never overtaking the one before.
      jitteredFrame = frame;
      jitter = 0;
      if (media.videoJitterMs > 0) {
        jitterState = jitterState * 6364136223846793005ULL + 1442695040888963407ULL;
        jitter = static_cast<int64_t>((jitterState >> 33) % (media.videoJitterMs * 1000ULL));
      }
      lastFrameSendUs = std::max(lastFrameSendUs, frame * 1000000 / fps + videoDelayUs + jitter);
    }
    const int64_t frameSendUs = lastFrameSendUs;
    const int64_t audioSendUs = hasAudio ? audioPacket * 20000 + audioDelayUs : INT64_MAX;
    const int64_t reportUs = report * 500000;
    const int64_t nextUs = std::min({frameSendUs, audioSendUs, reportUs});
    const Clock::time_point when = start + std::chrono::microseconds(nextUs);
    while (!mediaStop_ && Clock::now() < when) {
      std::this_thread::sleep_for(std::min<Clock::duration>(when - Clock::now(),
                                                            std::chrono::milliseconds(5)));
    }
    if (mediaStop_) break;
    if (nextUs == frameSendUs) {
      uint32_t rtpTime = kVideoRtpBase + static_cast<uint32_t>(frame * 90000 / fps);
      if (media.videoRtpTime) rtpTime = media.videoRtpTime(frame, rtpTime);
      if (!videoPaused_) {
        if (media.units.empty()) {
          SendVideoFrame(rtpTime, frame % media.gopFrames == 0, videoSeq);
        } else {
          const TestAccessUnit& unit = media.units[static_cast<size_t>(frame) % media.units.size()];
          for (size_t i = 0; i < unit.nals.size(); ++i) {
            SendNal(unit.nals[i], rtpTime, i + 1 == unit.nals.size(), videoSeq);
          }
        }
        if (!media.junkAfterFrames.empty()) {
          bool tcp;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            tcp = tracks_[0].tcp;
          }
          if (tcp) SendToClient(media.junkAfterFrames);
        }
        ++videoFrames_;
      }
      ++frame;
    } else if (nextUs == audioSendUs) {
      if (!audioPaused_) {
        std::vector<uint8_t> payload(160, 0xD5);  // A-law silence, 20 ms
        SendRtp(1, MakeRtp(8, false, audioSeq++, kAudioRtpBase + static_cast<uint32_t>(audioPacket * 160),
                           media.audioSsrc, payload),
                false);
      }
      ++audioPacket;
    } else {
      if (media.senderReports) {
        // Each report maps the RTP time of "now" (capture time) to the wall clock.
        const int64_t elapsedUs = report * 500000;
        const int64_t wall = baseWallUs + elapsedUs;
        if (!videoPaused_) {
          SendRtp(0, SenderReport(0, wall, kVideoRtpBase + static_cast<uint32_t>(elapsedUs * 9 / 100)),
                  true);
        }
        if (hasAudio && !audioPaused_) {
          SendRtp(1, SenderReport(1, wall, kAudioRtpBase + static_cast<uint32_t>(elapsedUs * 8 / 1000)),
                  true);
        }
      }
      ++report;
    }
  }
}

}  // namespace testutil
