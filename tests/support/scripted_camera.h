// An RTSP camera inside the test process, for the session and recorder tests
// whose replies must be exact (a 461, a missing header, a reply that never
// comes) or whose media must be timed to the millisecond (RTCP sender reports
// against late audio). It listens on 127.0.0.1, answers one client at a time
// through a handler the test can replace, and streams synthetic H.264 video
// (SPS, PPS, IDR and P slices, FU-A above 1400 bytes) and G.711 A-law audio
// over UDP or interleaved TCP, whichever the client set up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_media.h"

namespace testutil {

struct CameraRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header called name (ASCII case ignored); "" when none.
  std::string Header(const std::string& name) const;
};

struct CameraReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> headers;  // full lines without CR LF
  std::string body;
  bool noReply = false;      // say nothing (a camera that hangs)
  bool closeAfter = false;   // close the connection after the reply
};

struct CameraMedia {
  bool video = true;
  bool audio = true;           // only streamed when the client set the track up
  int fps = 25;
  int gopFrames = 25;          // an IDR every gopFrames frames
  int idrBytes = 4000;         // sent as FU-A
  int frameBytes = 600;        // P slices, single NAL packets
  bool senderReports = true;   // RTCP SR on both tracks every 500 ms
  int audioSendDelayMs = 0;    // audio leaves this much after its capture time
  int videoSendDelayMs = 0;
  int skipVideoPacketEvery = 0; // every n-th video packet is "lost" (never sent)
  // Real encoded pictures (test_media.h), sent in a loop; empty: synthetic
  // slices that only the depacketiser and the muxer understand.
  std::vector<TestAccessUnit> units;
  uint32_t videoSsrc = 0x11223344;
  uint32_t audioSsrc = 0x55667788;

  // Misbehaviours of broken cameras (all off by default).
  // The RTP timestamp of video frame n, given the well-behaved one.
  std::function<uint32_t(int64_t frame, uint32_t rtpTime)> videoRtpTime;
  // The sequence number of each video packet, given the well-behaved one.
  std::function<uint16_t(uint16_t sequence)> videoSequence;
  int videoJitterMs = 0;           // each frame leaves 0 to this much late (order kept)
  bool fragmentsNeverEnd = false;  // every NAL unit as fragments without an end, no marker
  std::string junkAfterFrames;     // over TCP: these bytes after every video frame
};

class ScriptedCamera {
 public:
  using Handler = std::function<CameraReply(const CameraRequest& request)>;

  ScriptedCamera();
  ~ScriptedCamera();
  ScriptedCamera(const ScriptedCamera&) = delete;
  ScriptedCamera& operator=(const ScriptedCamera&) = delete;

  // Listens on 127.0.0.1 on a free port.
  bool Start();
  void Stop();
  int port() const { return port_; }
  // "rtsp://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path = "/live") const;

  // The handler runs on the camera's thread; the default is DefaultReply.
  void SetHandler(Handler handler);
  // A well-behaved camera: OPTIONS with a Public list (GET_PARAMETER
  // included when publicGetParameter), DESCRIBE with H.264 and (when
  // describeAudio) PCMA, SETUP with a session id and sessionTimeout, PLAY,
  // TEARDOWN, GET_PARAMETER. PLAY starts the media; TEARDOWN stops it.
  CameraReply DefaultReply(const CameraRequest& request);
  std::string DefaultSdp() const;

  // Defaults used by DefaultReply; set before the client connects.
  bool describeAudio = true;
  // Applied to DefaultSdp's text before it is sent (a broken description).
  std::function<std::string(const std::string& sdp)> editSdp;
  bool publicGetParameter = false;
  int sessionTimeout = 60;       // 0: no timeout parameter
  CameraMedia media;

  // Copies of every request received so far.
  std::vector<CameraRequest> Requests() const;
  int CountRequests(const std::string& method) const;
  // Waits until a request of method has come (count of them reaches n).
  bool WaitForRequest(const std::string& method, int timeoutMs, int n = 1) const;

  // Media control (any thread). Pausing video keeps audio and RTSP going.
  void StartMedia();
  void StopMedia();
  void PauseVideo(bool paused) { videoPaused_ = paused; }
  void PauseAudio(bool paused) { audioPaused_ = paused; }
  // Drops the current client's connection.
  void CloseClient();
  // From now on nothing more is read from the client (a camera that hangs
  // with the connection open); media keeps flowing.
  void StopReading() { deaf_ = true; }
  int clientCount() const { return clients_.load(); }
  uint64_t videoPacketsSent() const { return videoPackets_.load(); }
  // Whole video frames sent since the media last started (a frame is sent
  // whole or not at all: pausing takes effect between frames).
  uint64_t videoFramesSent() const { return videoFrames_.load(); }
  // "$" frames the client sent over TCP (its RTCP receiver reports), by channel.
  std::vector<std::pair<int, std::vector<uint8_t>>> ClientFrames() const;

  // One datagram from the camera's RTP port of track (0 video, 1 audio) to an
  // arbitrary local port, and from a foreign address: for the tests of what
  // the session drops.
  bool SendUdpFrom(const std::string& fromAddress, int toPort, const std::vector<uint8_t>& data);
  // Client port of a track set up over UDP (0 when none).
  int clientRtpPort(int track) const;

 private:
  struct Track {
    bool setUp = false;
    bool tcp = false;
    int rtpChannel = 0;
    int rtcpChannel = 1;
    int clientRtpPort = 0;
    int clientRtcpPort = 0;
  };
  void ServerMain();
  void ServeClient(int client);
  void MediaMain();
  bool SendRtp(int track, const std::vector<uint8_t>& packet, bool rtcp);
  bool SendToClient(const std::string& bytes);
  void SendVideoFrame(uint32_t rtpTime, bool idr, uint16_t& seq);
  void SendNal(const std::vector<uint8_t>& nal, uint32_t rtpTime, bool last, uint16_t& seq);
  std::vector<uint8_t> SenderReport(int track, int64_t wallUs, uint32_t rtpTime) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  std::vector<CameraRequest> requests_;
  std::vector<std::pair<int, std::vector<uint8_t>>> clientFrames_;
  Track tracks_[2];
  int listen_ = -1;
  int client_ = -1;     // guarded by sendMutex_ for writes
  std::mutex sendMutex_;
  int udpRtp_[2] = {-1, -1};
  int udpRtcp_[2] = {-1, -1};
  int udpPorts_[2] = {0, 0};
  int port_ = 0;
  std::thread server_;
  std::thread mediaThread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> mediaStop_{false};
  std::atomic<bool> mediaRunning_{false};
  std::atomic<bool> videoPaused_{false};
  std::atomic<bool> audioPaused_{false};
  std::atomic<bool> dropClient_{false};
  std::atomic<bool> deaf_{false};
  std::atomic<int> clients_{0};
  std::atomic<uint64_t> videoPackets_{0};
  std::atomic<uint64_t> videoFrames_{0};
};

// A minimal RTP packet (RFC 3550) for tests.
std::vector<uint8_t> MakeRtp(uint8_t payloadType, bool marker, uint16_t seq, uint32_t timestamp,
                             uint32_t ssrc, const std::vector<uint8_t>& payload);

}  // namespace testutil
