// What a camera that trickles its TCP stream costs: one rtsp::Recorder over
// interleaved TCP for T seconds straight from a gst-rtsp-server camera, then
// through a relay of our own that passes the camera's bytes on one byte per
// TCP segment (TCP_NODELAY, each byte its own send, paced evenly), as a
// broken camera sends them. Prints the recorder process's CPU seconds, the
// pictures it received and the segments the relay sent, for both runs.
//
//   tcp_trickle_bench [--seconds T] [--bitrate KBITS]
// The relay runs in a child process, so its own work is not counted.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

#include "bench/process_usage.h"
#include "engine/recorder.h"
#include "foundation/text.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"

namespace {

int64_t MonoUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

constexpr int64_t kSpreadUs = 100000;

// Serves one client after another: camera to client one byte per send,
// spread evenly (what has come is sent over the next 100 ms, never faster
// than bytesPerSecond); client to camera unchanged. Reports each client's figures on
// the pipe.
[[noreturn]] void RelayMain(int listenSocket, int cameraPort, int64_t bytesPerSecond, int report) {
  for (;;) {
    const int client = accept(listenSocket, nullptr, nullptr);
    if (client < 0) _exit(0);
    const int camera = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(cameraPort));
    if (connect(camera, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) _exit(1);
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::deque<char> backlog;
    long long sends = 0;
    const int64_t start = MonoUs();
    const int64_t stepUs = std::max<int64_t>(1, 1000000 / bytesPerSecond);
    int64_t nextUs = start;
    char buffer[65536];
    for (bool open = true; open;) {
      const int64_t now = MonoUs();
      int waitMs = 50;
      if (!backlog.empty()) waitMs = nextUs > now ? int((nextUs - now) / 1000) : 0;
      pollfd fds[2] = {{client, POLLIN, 0}, {camera, POLLIN, 0}};
      if (poll(fds, 2, waitMs) < 0) break;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
        if (n <= 0 || send(camera, buffer, size_t(n), MSG_NOSIGNAL) != n) open = false;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(camera, buffer, sizeof(buffer), 0);
        if (n <= 0) open = false;
        else backlog.insert(backlog.end(), buffer, buffer + n);
      }
      // Bytes that are due, each on its own; the time between two of them is
      // busy-waited when under a millisecond (poll cannot wait that little).
      while (open && !backlog.empty()) {
        int64_t t = MonoUs();
        if (nextUs > t && nextUs - t >= 1000) break;
        while (t < nextUs) t = MonoUs();
        const char byte = backlog.front();
        if (send(client, &byte, 1, MSG_NOSIGNAL) != 1) {
          open = false;
          break;
        }
        backlog.pop_front();
        ++sends;
        // What is waiting is spread over the next 100 ms: the bytes leave
        // evenly at the camera's own rate, never faster.
        nextUs = t + std::max<int64_t>(stepUs, kSpreadUs / int64_t(std::max<size_t>(1, backlog.size())));
        if (sends % 256 == 0) {
          pollfd check[2] = {{client, POLLIN, 0}, {camera, POLLIN, 0}};
          if (poll(check, 2, 0) > 0) break;  // serve the other directions too
        }
      }
    }
    close(client);
    close(camera);
    const std::string line = std::to_string(sends) + " " + std::to_string(MonoUs() - start) + "\n";
    if (write(report, line.data(), line.size()) < 0) _exit(1);
  }
}

struct Run {
  double cpu = 0;
  int64_t pictures = 0;
  int64_t bytes = 0;
  std::string error;
};

Run RecordFor(const std::string& url, int secondsToRun, const std::string& folder) {
  rtsp::CameraConfig c;
  c.name = L"Trickle";
  c.url = url;
  c.useTcp = true;
  c.output = rtsp::Utf8ToWide(folder) + L"/%Y%m%d_%H%M%S.ts";
  c.segmentTimeSec = 60;
  rtsp::Recorder recorder(c, nullptr);
  const double cpu0 = bench::SelfCpuSeconds();
  recorder.Start(true);
  std::this_thread::sleep_for(std::chrono::seconds(secondsToRun));
  recorder.RequestStop();
  recorder.Stop();
  Run r;
  r.cpu = bench::SelfCpuSeconds() - cpu0;
  const rtsp::RecorderStatus s = recorder.GetStatus();
  r.pictures = s.stats.accessUnits;
  r.bytes = s.stats.fileBytes;
  r.error = s.lastError;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int secondsToRun = 15;
  int bitrate = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) secondsToRun = std::atoi(argv[++i]);
    else if (a == "--bitrate" && i + 1 < argc) bitrate = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--seconds T] [--bitrate KBITS]\n", argv[0]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);

  // The relay's socket and process come first, before any thread exists.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(any);
  if (bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0 || listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
    std::perror("relay socket");
    return 1;
  }
  const int relayPort = ntohs(any.sin_port);
  int portPipe[2], reportPipe[2];
  if (pipe(portPipe) != 0 || pipe(reportPipe) != 0) return 1;
  // The relay never sends faster than 4 times the camera's bit rate.
  const int64_t relayBytesPerSecond = int64_t(bitrate) * 1000 / 8 * 4;
  const pid_t relay = fork();
  if (relay == 0) {
    close(portPipe[1]);
    close(reportPipe[0]);
    int cameraPort = 0;
    if (read(portPipe[0], &cameraPort, sizeof(cameraPort)) != sizeof(cameraPort)) _exit(1);
    RelayMain(listener, cameraPort, relayBytesPerSecond, reportPipe[1]);
  }
  close(portPipe[0]);
  close(reportPipe[1]);
  close(listener);

  testutil::GstCamera camera("rtsp_camera.py",
                             {"--transport", "tcp", "--size", "640x360", "--bitrate",
                              std::to_string(bitrate), "--no-shared"});
  if (!camera.Start()) {
    std::fprintf(stderr, "the camera did not start:\n%s\n", camera.Log().c_str());
    kill(relay, SIGKILL);
    return 1;
  }
  const int cameraPort = camera.port();
  if (write(portPipe[1], &cameraPort, sizeof(cameraPort)) != sizeof(cameraPort)) return 1;

  std::printf("camera: gst-rtsp-server, 640x360 H.264 at %d kbit/s over interleaved TCP, %d s per run\n",
              bitrate, secondsToRun);
  testutil::TempDir directDir, trickleDir;
  const Run direct = RecordFor(camera.Url(), secondsToRun, directDir.path());
  const std::string relayed = "rtsp://127.0.0.1:" + std::to_string(relayPort) + "/live";
  const Run trickled = RecordFor(relayed, secondsToRun, trickleDir.path());

  // The relay reports once the recorder has hung up.
  char reportText[256] = {};
  pollfd wait{reportPipe[0], POLLIN, 0};
  ssize_t got = 0;
  if (poll(&wait, 1, 5000) > 0) got = read(reportPipe[0], reportText, sizeof(reportText) - 1);
  kill(relay, SIGTERM);
  long long sends = 0, relayUs = 1;
  if (got > 0) std::sscanf(reportText, "%lld %lld", &sends, &relayUs);
  waitpid(relay, nullptr, 0);

  auto print = [&](const char* what, const Run& r) {
    std::printf("%-28s cpu %.2f s per %d s (%.1f %%), pictures %lld, written %.2f MB%s%s\n", what, r.cpu,
                secondsToRun, 100.0 * r.cpu / secondsToRun, static_cast<long long>(r.pictures),
                double(r.bytes) / 1048576.0, r.error.empty() ? "" : ", error: ", r.error.c_str());
  };
  print("straight from the camera:", direct);
  print("one byte per TCP segment:", trickled);
  std::printf("relay: %lld one-byte segments in %.1f s (%.0f per second)\n", sends, double(relayUs) / 1e6,
              double(sends) * 1e6 / double(relayUs));
  return 0;
}
