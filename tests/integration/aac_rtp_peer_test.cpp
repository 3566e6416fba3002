// The audio transcoder fed by a real RTP sender: ffmpeg's RTP muxer sends a
// 1 kHz tone as PCMA, PCMU, L16 or MPEG4-GENERIC (RFC 3640) to a UDP socket
// on 127.0.0.1 and writes its SDP; the SDP opens the transcoder, the packets
// go through it, and ffmpeg decodes the ADTS output again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio_transcoder.h"
#include "engine/rtp_clock.h"
#include "engine/rtp_packet.h"
#include "engine/sdp.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/process.h"

namespace {

struct Sender {
  const char* name;
  std::vector<std::string> codec;  // ffmpeg output options
  std::string encoding;
  int rate, channels;
};

class UdpReceiver {
 public:
  explicit UdpReceiver(int port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~UdpReceiver() { close(fd_); }
  bool bound() const { return bound_; }
  // Reads what arrives within timeoutMs; false when nothing came.
  bool ReadFor(int timeoutMs, std::vector<rtsp::RtpPacket>& packets) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    uint8_t buffer[65536];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) return true;
      rtsp::RtpPacket packet;
      packet.data.assign(buffer, buffer + n);
      if (packet.Parse()) packets.push_back(std::move(packet));
    }
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(AacRtpPeerTest, FfmpegRtpSenders) {
  if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const Sender senders[] = {
      {"PCMA", {"-c:a", "pcm_alaw", "-ar", "8000", "-ac", "1"}, "PCMA", 8000, 1},
      {"PCMU", {"-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1"}, "PCMU", 8000, 1},
      {"L16 16000 stereo", {"-c:a", "pcm_s16be", "-ar", "16000", "-ac", "2"}, "L16", 16000, 2},
      {"AAC 48000 stereo", {"-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "2"}, "MPEG4-GENERIC", 48000, 2},
  };
  testutil::TempDir dir;
  for (const Sender& s : senders) {
    SCOPED_TRACE(s.name);
    const int port = testutil::FreeUdpPortPair();
    ASSERT_GT(port, 0);
    UdpReceiver receiver(port);
    ASSERT_TRUE(receiver.bound());
    const std::string sdpPath = dir.File("sender.sdp");
    const std::string tone = s.channels == 1 ? "0.25*sin(2*PI*1000*t)" : "0.25*sin(2*PI*1000*t)|0.125*sin(2*PI*1000*t)";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "aevalsrc=" + tone + ":s=48000:d=2"};
    argv.insert(argv.end(), s.codec.begin(), s.codec.end());
    argv.insert(argv.end(), {"-sdp_file", sdpPath, "-f", "rtp",
                             "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200"});
    testutil::Peer ffmpeg;
    ASSERT_TRUE(ffmpeg.Start(argv, dir.File("ffmpeg.log")));
    std::vector<rtsp::RtpPacket> packets;
    for (int idle = 0; idle < 3;) {
      if (receiver.ReadFor(100, packets)) {
        idle = 0;
      } else if (!ffmpeg.Running()) {
        ++idle;
      }
      ASSERT_LT(packets.size(), 100000u);
    }
    ASSERT_FALSE(packets.empty()) << ffmpeg.Log();

    rtsp::SdpDescription sdp;
    ASSERT_TRUE(rtsp::ParseSdp(testutil::ReadFile(sdpPath), sdp)) << testutil::ReadFile(sdpPath);
    const rtsp::SdpMedia& media = sdp.media.at(0);
    ASSERT_EQ(media.encoding, s.encoding);
    rtsp::AudioTranscoder t;
    std::string error;
    ASSERT_TRUE(t.Open(media, 128, error)) << error;

    rtsp::RtpClock clock;
    clock.Reset(media.clockRate > 0 ? media.clockRate : 8000);
    std::vector<rtsp::AudioFrame> out;
    size_t accessUnits = 0;  // AU headers of 16 bits each in AAC-hbr
    for (size_t i = 0; i < packets.size(); ++i) {
      const rtsp::RtpPacket& p = packets[i];
      if (p.payloadSize >= 2) accessUnits += ((p.Payload()[0] << 8) | p.Payload()[1]) / 16;
      const bool loss = i > 0 && static_cast<uint16_t>(p.sequence - packets[i - 1].sequence) != 1;
      ASSERT_FALSE(loss) << "loopback lost a packet";
      const int64_t time = clock.Update(p.timestamp, 0);
      ASSERT_TRUE(t.Push(p.Payload(), p.payloadSize, time, p.marker, loss, out, error)) << error;
    }
    ASSERT_TRUE(t.Flush(out, error)) << error;
    EXPECT_EQ(t.silenceSamples(), 0u);
    EXPECT_EQ(t.droppedSamples(), 0u);
    EXPECT_EQ(t.restarts(), 0u);
    ASSERT_FALSE(out.empty());
    for (size_t i = 1; i < out.size(); ++i) {
      ASSERT_GT(out[i].time * 1000000 / t.inputRate() + out[i].subUs,
                out[i - 1].time * 1000000 / t.inputRate() + out[i - 1].subUs);
    }

    const std::string adts = dir.File("out.aac");
    std::string bytes;
    for (const rtsp::AudioFrame& f : out) bytes.append(f.bytes.begin(), f.bytes.end());
    ASSERT_TRUE(testutil::WriteFile(adts, bytes));
    std::vector<int16_t> pcm;
    std::string log;
    ASSERT_TRUE(testutil::DecodeWithFfmpeg(adts, pcm, log)) << log;
    const bool passthrough = s.encoding == "MPEG4-GENERIC";
    const int rate = passthrough ? s.rate : t.outputRate();
    const size_t frames = pcm.size() / s.channels;
    EXPECT_EQ(frames, out.size() * 1024);
    if (passthrough) {
      // Every access unit sent comes out (ffmpeg's RTP muxer itself leaves its
      // last few units unsent, so the count is the sender's).
      EXPECT_EQ(out.size(), accessUnits);
    } else {
      // Two seconds after the encoder's priming, less than one frame of padding.
      EXPECT_GE(frames, static_cast<size_t>(2 * rate + 1024));
      EXPECT_LT(frames, static_cast<size_t>(2 * rate + 2 * 1024));
    }
    for (int c = 0; c < s.channels; ++c) {
      const testutil::ToneMeasure m =
          testutil::MeasureTone(pcm, s.channels, c, rate, 1024 + rate / 5, rate * 3 / 2, 1000);
      const double level = c == 0 ? 0.25 : 0.125;
      EXPECT_NEAR(m.hz, 1000, 2) << "channel " << c;
      EXPECT_NEAR(20 * std::log10(m.rms / (level * 32768 / std::sqrt(2.0))), 0, 1.0) << "channel " << c;
      EXPECT_GT(m.purity, 0.95) << "channel " << c;
    }
  }
}

}  // namespace
