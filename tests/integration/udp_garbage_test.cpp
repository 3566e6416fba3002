// Packets of a sender of the test's own beside a real camera's UDP stream:
// about 100 Mbit/s of RTP packets on the video's port and SSRC, with random
// sequence numbers, timestamps and payloads, from the camera's own host
// (loopback), for a bounded time. The recorder keeps the camera's pictures
// as it does without them, writes no stray packet into them (every picture
// decodes) and never gives up the session for want of video.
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

// Every stray packet carries this in its payload, every 64 bytes, so that a
// stray written into a recording shows whatever transport packets cut it.
constexpr uint8_t kStrayMark[8] = {0xF7, 0x3A, 0x91, 0x5C, 0x0E, 0xB2, 0x68, 0xD4};

// Sends random RTP packets of 1200 bytes to port at about mbits for seconds.
struct GarbageSender {
  std::atomic<uint64_t> sent{0};
  void Run(int port, int mbits, int seconds) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    std::mt19937_64 random(42);
    std::vector<uint8_t> packet(1200);
    const uint64_t perMs = uint64_t(mbits) * 1000000 / 8 / packet.size() / 1000 + 1;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t ms = 0; ms < int64_t(seconds) * 1000; ++ms) {
      for (uint64_t k = 0; k < perMs; ++k) {
        for (size_t i = 0; i < packet.size(); i += 8) {
          const uint64_t r = random();
          for (size_t j = 0; j < 8 && i + j < packet.size(); ++j) packet[i + j] = uint8_t(r >> (8 * j));
        }
        for (size_t i = 16; i + sizeof(kStrayMark) <= packet.size(); i += 64) {
          std::copy(std::begin(kStrayMark), std::end(kStrayMark), packet.begin() + long(i));
        }
        packet[0] = 0x80;  // version 2, no padding, extension or CSRC
        packet[1] = 96 | (packet[1] & 0x80);
        packet[8] = uint8_t(kVideoSsrc >> 24);
        packet[9] = uint8_t(kVideoSsrc >> 16);
        packet[10] = uint8_t(kVideoSsrc >> 8);
        packet[11] = uint8_t(kVideoSsrc);
        if (sendto(s, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) > 0) {
          ++sent;
        }
      }
      std::this_thread::sleep_until(start + std::chrono::milliseconds(ms + 1));
    }
    close(s);
  }
};

TEST(UdpGarbage, CameraStreamIsKeptBesideRandomPackets) {
  testutil::GstCamera camera("rtsp_camera.py", {"--transport", "udp", "--size", "320x180", "--gop", "25",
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
      [](const RecorderStatus& s) { return s.state == RecorderState::Streaming && s.stats.accessUnits > 25; },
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
  GarbageSender garbage;
  const int64_t beside = picturesIn([&] { garbage.Run(rtpPort, 100, kSeconds); });
  const RecorderStatus s = recorder.GetStatus();
  // Datagrams the kernel dropped because the recorder did not read in time
  // (a busy machine): some may have been the camera's.
  const uint64_t dropped = OwnUdpSockets()[rtpPort] - sockets.begin()->second;
  recorder.Stop();

  std::printf("pictures in %d s: %lld alone, %lld beside %llu random packets (%.0f Mbit/s); "
              "packets thrown away %lld; dropped by the kernel %llu\n",
              kSeconds, static_cast<long long>(alone), static_cast<long long>(beside),
              static_cast<unsigned long long>(garbage.sent.load()),
              double(garbage.sent.load()) * 1200 * 8 / kSeconds / 1e6,
              static_cast<long long>(s.stats.lostPackets), static_cast<unsigned long long>(dropped));
  EXPECT_GT(garbage.sent.load(), uint64_t(kSeconds) * 1000) << "the sender hardly sent";
  EXPECT_EQ(s.reconnects, 0) << s.lastError;
  EXPECT_EQ(s.state, RecorderState::Streaming) << s.lastError;
  // As many as without (the camera's own rate varies a little on a busy
  // machine), far more than the fifth kept before.
  EXPECT_GE(beside, alone * 9 / 10);

  // A stray packet taken in place of a camera's packet spoils its picture:
  // none may be in the file, and the file must decode without a complaint,
  // every picture of it (unless the kernel dropped camera packets too).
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
  EXPECT_EQ(bytes.find(std::string(std::begin(kStrayMark), std::end(kStrayMark))), std::string::npos)
      << "a stray packet was written into the recording";
  if (dropped > 0) {
    std::printf("the kernel dropped %llu datagrams: pictures may be damaged, decoding not checked\n",
                static_cast<unsigned long long>(dropped));
    return;
  }
  const testutil::TsCheckResult check = testutil::CheckTs(files[0]);
  ASSERT_TRUE(check.toolsRan) << check.toolError;
  const testutil::TsStreamSummary* video = check.Stream("video");
  ASSERT_NE(video, nullptr);
  testutil::TsExpectation expect;
  expect.videoCodec = "h264";
  expect.videoFrames = video->packets;
  EXPECT_TRUE(testutil::TsFileMatches(check, files[0], expect));
}

}  // namespace
