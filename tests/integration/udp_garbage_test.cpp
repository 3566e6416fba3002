// Packets of a sender of the test's own beside a real camera's UDP stream,
// from the camera's own host (loopback), for a bounded time: about 50 Mbit/s
// of RTP packets on the video's port with another SSRC, and 200 packets a
// second with the camera's SSRC, both with random sequence numbers,
// timestamps and payloads. The recorder keeps every picture the camera sent,
// writes no packet of the other SSRC into them, and never gives up the
// session for want of video. Packets with the camera's SSRC cannot all be
// told from its own: one that comes with the very number the camera sends
// next, or just ahead of it, takes that packet's place.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/recorder.h"
#include "foundation/text.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"
#include "tests/support/recorder_wait.h"
#include "tests/support/ts_check.h"

namespace {

using rtsp::Recorder;
using rtsp::RecorderState;
using rtsp::RecorderStatus;

constexpr uint32_t kVideoSsrc = 0x5EED1234;
constexpr int kFps = 4;
constexpr int64_t kStep = 90000 / kFps;  // the camera's clock steps a picture

// This process's own UDP sockets (the recorder's RTP and RTCP ports) from
// /proc: the sockets' inodes among our descriptors, their ports and the
// datagrams the kernel dropped for want of room in the namespace's UDP table.
std::map<int, uint64_t> OwnUdpSockets() {
  std::set<std::string> inodes;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[256] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
      const std::string t(target, n > 0 ? size_t(n) : 0);
      if (t.rfind("socket:[", 0) == 0) inodes.insert(t.substr(8, t.size() - 9));
    }
    closedir(d);
  }
  std::map<int, uint64_t> sockets;
  for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode, ref, pointer;
      uint64_t drops = 0;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode >> ref >> pointer >> drops;
      if (inodes.count(inode) == 0) continue;
      const size_t colon = local.rfind(':');
      if (colon != std::string::npos) sockets[std::stoi(local.substr(colon + 1), nullptr, 16)] = drops;
    }
  }
  return sockets;
}

// Every stray packet carries one of these in its payload, every 64 bytes,
// each followed by the packet's serial number, so that a stray written into
// a recording shows whatever transport packets cut it.
constexpr uint8_t kForeignMark[8] = {0xF7, 0x3A, 0x91, 0x5C, 0x0E, 0xB2, 0x68, 0xD4};
constexpr uint8_t kSameSsrcMark[8] = {0x2B, 0xC6, 0x19, 0xE4, 0x73, 0x5D, 0xA0, 0x8F};

// Sends random RTP packets of 1200 bytes to port, perSecond of them, for
// seconds, with the SSRC given.
struct GarbageSender {
  std::atomic<uint64_t> sent{0};
  void Run(int port, uint64_t perSecond, uint32_t ssrc, const uint8_t (&mark)[8], int seconds,
           uint64_t seed) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    std::mt19937_64 random(seed);
    std::vector<uint8_t> packet(1200);
    const auto start = std::chrono::steady_clock::now();
    uint64_t serial = 0;
    for (int64_t ms = 0; ms < int64_t(seconds) * 1000; ++ms) {
      // The packets due by the end of this millisecond.
      for (; serial < perSecond * uint64_t(ms + 1) / 1000; ++serial) {
        for (size_t i = 0; i < packet.size(); i += 8) {
          const uint64_t r = random();
          for (size_t j = 0; j < 8 && i + j < packet.size(); ++j) packet[i + j] = uint8_t(r >> (8 * j));
        }
        for (size_t i = 16; i + sizeof(mark) + 4 <= packet.size(); i += 64) {
          std::copy(std::begin(mark), std::end(mark), packet.begin() + long(i));
          for (size_t j = 0; j < 4; ++j) packet[i + sizeof(mark) + j] = uint8_t(serial >> (8 * j));
        }
        packet[0] = 0x80;  // version 2, no padding, extension or CSRC
        packet[1] = 96 | (packet[1] & 0x80);
        packet[8] = uint8_t(ssrc >> 24);
        packet[9] = uint8_t(ssrc >> 16);
        packet[10] = uint8_t(ssrc >> 8);
        packet[11] = uint8_t(ssrc);
        if (sendto(s, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) > 0) {
          ++sent;
        }
      }
      std::this_thread::sleep_until(start + std::chrono::milliseconds(ms + 1));
    }
    close(s);
  }
};

// The serial numbers of the strays with this mark found in bytes.
std::set<uint32_t> StraysIn(const std::string& bytes, const uint8_t (&mark)[8]) {
  std::set<uint32_t> serials;
  const std::string m(std::begin(mark), std::end(mark));
  for (size_t at = bytes.find(m); at != std::string::npos; at = bytes.find(m, at + 1)) {
    if (at + m.size() + 4 > bytes.size()) break;
    uint32_t serial = 0;
    for (size_t j = 0; j < 4; ++j) serial |= uint32_t(uint8_t(bytes[at + m.size() + j])) << (8 * j);
    serials.insert(serial);
  }
  return serials;
}

TEST(UdpGarbage, CameraStreamIsKeptBesideRandomPackets) {
  // A slow camera, a key frame a second: between its pictures strays have
  // time to look like its next packets.
  testutil::GstCamera camera("rtsp_camera.py", {"--transport", "udp", "--size", "320x180", "--fps",
                                                std::to_string(kFps), "--gop", std::to_string(kFps), "--bitrate", "200",
                                                "--video-ssrc", std::to_string(kVideoSsrc)});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  testutil::TempDir dir;
  rtsp::CameraConfig c;
  c.url = camera.Url();
  c.useTcp = false;
  c.output = rtsp::Utf8ToWide(dir.File("cam_%H%M%S.ts"));
  c.segmentTimeSec = 3600;
  c.segmentAtClockTime = false;  // one file, even across a full hour of the clock
  c.timeoutSec = 5;
  Recorder recorder(c, nullptr);
  recorder.Start(true);
  ASSERT_TRUE(testutil::WaitForStatus(
      recorder,
      [](const RecorderStatus& s) { return s.state == RecorderState::Streaming && s.stats.accessUnits > kFps; },
      20000))
      << recorder.GetStatus().lastError;

  const std::map<int, uint64_t> sockets = OwnUdpSockets();
  ASSERT_EQ(sockets.size(), 2u) << "the session's RTP and RTCP ports";
  const int rtpPort = sockets.begin()->first;
  ASSERT_EQ(rtpPort % 2, 0);

  // The camera's pictures over 15 s, first alone, then beside the garbage.
  auto picturesIn = [&](auto&& during) {
    const int64_t before = recorder.GetStatus().stats.accessUnits;
    during();
    return recorder.GetStatus().stats.accessUnits - before;
  };
  constexpr int kSeconds = 15;
  const int64_t alone = picturesIn([&] { std::this_thread::sleep_for(std::chrono::seconds(kSeconds)); });
  GarbageSender foreign, sameSsrc;
  const int64_t beside = picturesIn([&] {
    std::thread other([&] { sameSsrc.Run(rtpPort, 200, kVideoSsrc, kSameSsrcMark, kSeconds, 7); });
    foreign.Run(rtpPort, 5000, 0x0BADF00D, kForeignMark, kSeconds, 42);
    other.join();
  });
  const RecorderStatus s = recorder.GetStatus();
  // Datagrams the kernel dropped because the recorder did not read in time
  // (a busy machine): some may have been the camera's.
  const uint64_t dropped = OwnUdpSockets()[rtpPort] - sockets.begin()->second;
  recorder.Stop();

  const uint64_t sent = foreign.sent.load() + sameSsrc.sent.load();
  std::printf("pictures in %d s: %lld alone, %lld beside %llu random packets (%.0f Mbit/s); "
              "packets thrown away %lld; dropped by the kernel %llu\n",
              kSeconds, static_cast<long long>(alone), static_cast<long long>(beside),
              static_cast<unsigned long long>(sent), double(sent) * 1200 * 8 / kSeconds / 1e6,
              static_cast<long long>(s.stats.lostPackets), static_cast<unsigned long long>(dropped));
  EXPECT_GT(foreign.sent.load(), uint64_t(kSeconds) * 2500) << "the sender hardly sent";
  EXPECT_EQ(s.reconnects, 0) << s.lastError;
  EXPECT_EQ(s.state, RecorderState::Streaming) << s.lastError;
  // As many as without (the camera's own rate varies a little on a busy
  // machine).
  EXPECT_GE(beside, alone * 9 / 10);

  // A packet of another SSRC is never taken. One with the camera's SSRC
  // is taken in place of the camera's when it comes with the number the
  // camera sends next, or with one the stream reaches within the buffer's
  // hold (150 ms, a picture's 5 or so packets here): 3000 strays with
  // random numbers do that 3000 / 65536 + 200 * 0.15 * 5 / 65536 * 60 = 0.2
  // times on average, more than twice about once in 1000 runs.
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ts") == 0) files.push_back(dir.File(name));
    }
    closedir(d);
  }
  ASSERT_EQ(files.size(), 1u) << "one recording of the whole session";
  const std::string bytes = testutil::ReadFile(files[0]);
  EXPECT_TRUE(StraysIn(bytes, kForeignMark).empty()) << "a packet of another SSRC was written into the recording";
  const size_t taken = StraysIn(bytes, kSameSsrcMark).size();
  std::printf("strays with the camera's SSRC in the recording: %zu of %llu\n", taken,
              static_cast<unsigned long long>(sameSsrc.sent.load()));
  EXPECT_LE(taken, 2u);

  // Every picture the camera sent is in the file: its clock steps kStep
  // ticks a picture, and the written times keep its steps.
  const testutil::TsCheckResult check = testutil::CheckTs(files[0]);
  ASSERT_TRUE(check.toolsRan) << check.toolError;
  const testutil::TsStreamSummary* video = check.Stream("video");
  ASSERT_NE(video, nullptr);
  std::vector<int64_t> pts = video->pts;
  std::sort(pts.begin(), pts.end());
  int64_t missing = 0;
  for (size_t i = 1; i < pts.size(); ++i) missing += std::max<int64_t>(0, (pts[i] - pts[i - 1] + kStep / 2) / kStep - 1);
  std::printf("pictures in the file: %zu, missing between them: %lld\n", pts.size(),
              static_cast<long long>(missing));
  if (dropped > 0) {
    std::printf("the kernel dropped %llu datagrams: pictures may be missing or damaged, not checked\n",
                static_cast<unsigned long long>(dropped));
    return;
  }
  // A stray taken in place of one of the camera's packets spoils that
  // picture, which may then be left out (seen: 1 taken, 1 missing); every
  // other picture is in the file, and without a stray every one decodes.
  EXPECT_LE(missing, static_cast<int64_t>(taken)) << "pictures the camera sent are not in the file";
  if (taken > 0) return;
  testutil::TsExpectation expect;
  expect.videoCodec = "h264";
  expect.videoFrames = video->packets;
  EXPECT_TRUE(testutil::TsFileMatches(check, files[0], expect));
}

}  // namespace
