// The closer pool on its own (every file closed, the pool's size kept, its
// threads gone afterwards, a failed sync passed on), and a recording session
// on a disk whose every sync takes 2 s: the receive loop never waits for it.
#include "engine/file_closer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/media_sink_hub.h"
#include "engine/rtsp_session.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/process.h"
#include "tests/support/scripted_camera.h"
#include "tests/support/session_runner.h"
#include "tests/support/sync_override.h"
#include "tests/support/test_media.h"
#include "tests/support/ts_check.h"

namespace rtsp {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testutil::SyncOverride;

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

bool WaitForThreadCount(int n, int timeoutMs) {
  const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
  while (ThreadCount() != n && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  return ThreadCount() == n;
}

struct Outcomes {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> codes;
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return codes.size() >= n; });
  }
  FileCloser::Done Callback() {
    return [this](int code) {
      std::lock_guard<std::mutex> lock(mutex);
      codes.push_back(code);
      changed.notify_all();
    };
  }
};

// True while descriptor fd still refers to the file at path. The number
// itself may be taken again by whatever opens a file next in this process
// (the sanitizer's own reads included), so the file's identity is compared.
bool StillOpenOn(int fd, const std::string& path) {
  struct stat open {}, named {};
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

TEST(FileCloserTest, ClosesEveryFileWithAtMostItsThreadsThenEnds) {
  testutil::TempDir dir;
  std::thread([] {}).join();  // threads a sanitizer starts with the first one
  const int threadsBefore = ThreadCount();
  std::atomic<int> inSync{0};
  std::atomic<int> mostInSync{0};
  SyncOverride slow([&](int fd) {
    const int now = ++inSync;
    int seen = mostInSync.load();
    while (now > seen && !mostInSync.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(milliseconds(50));
    --inSync;
    return fdatasync(fd) == 0 ? 0 : errno;
  });
  FileCloser closer;
  Outcomes outcomes;
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i) {
    const std::string path = dir.File("f" + std::to_string(i));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "data", 4), 4);
    fds.push_back(fd);
    closer.Submit(fd, outcomes.Callback());
  }
  ASSERT_TRUE(outcomes.WaitFor(fds.size()));
  EXPECT_EQ(outcomes.codes, std::vector<int>(fds.size(), 0));
  EXPECT_EQ(mostInSync.load(), static_cast<int>(FileCloser::kMaxThreads));
  for (size_t i = 0; i < fds.size(); ++i) {
    EXPECT_FALSE(StillOpenOn(fds[i], dir.File("f" + std::to_string(i)))) << "descriptor " << fds[i] << " left open";
  }
  EXPECT_TRUE(WaitForThreadCount(threadsBefore, 5000)) << "pool threads outlive their work";
}

TEST(FileCloserTest, FailedSyncIsPassedOnAndTheFileClosedAnyway) {
  testutil::TempDir dir;
  SyncOverride failing([](int) { return EIO; });
  FileCloser closer;
  Outcomes outcomes;
  const int fd = open(dir.File("f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  closer.Submit(fd, outcomes.Callback());
  ASSERT_TRUE(outcomes.WaitFor(1));
  EXPECT_EQ(outcomes.codes[0], EIO);
  EXPECT_FALSE(StillOpenOn(fd, dir.File("f")));
}

// A recording over UDP with a split every 2 s on a disk whose sync takes
// 2 s: the live sink never waits for a sync, no packet is lost, and a stop
// still leaves every file closed, reported and valid.
TEST(FileCloserTest, SlowDiskDoesNotHoldTheReceiveLoop) {
  testutil::EncodeSpec spec;
  spec.seconds = 4;
  testutil::Bytes stream;
  std::string error;
  ASSERT_TRUE(testutil::LoadTestStream(spec, stream, error)) << error;
  testutil::ScriptedCamera camera;
  camera.media.units = testutil::SplitAccessUnits(testutil::TestCodec::H264, stream);
  ASSERT_TRUE(camera.Start());
  auto hub = std::make_shared<MediaSinkHub>();
  auto sink = std::make_shared<testutil::CollectingSink>();
  hub->AddSink(sink);

  SyncOverride slow([](int fd) {
    std::this_thread::sleep_for(milliseconds(2000));
    return fdatasync(fd) == 0 ? 0 : errno;
  });
  testutil::TempDir dir;
  SessionOptions options;
  options.url = camera.Url("/live");
  options.useTcp = false;
  options.timeoutMs = 3000;
  options.hub = hub;
  options.outputPattern = Utf8ToWide(dir.path()) + L"/cam_%H%M%S.ts";
  options.segmentSeconds = 2;
  options.splitOnClock = false;
  testutil::SessionRunner run(options);
  run.Start();
  ASSERT_TRUE(sink->WaitForVideo(1, 10000)) << run.logs.All();
  // Splits come every 2 s of capture time.
  std::this_thread::sleep_for(milliseconds(4500));
  run.StopAndJoin();

  const std::vector<testutil::CollectingSink::Video> video = sink->video();
  ASSERT_GT(video.size(), 100u);
  milliseconds longestGap{0};
  for (size_t i = 1; i < video.size(); ++i) {
    longestGap = std::max(longestGap, std::chrono::duration_cast<milliseconds>(
                                          video[i].received - video[i - 1].received));
  }
  // A sync on the loop would leave the sink without pictures for 2 s.
  EXPECT_LT(longestGap, milliseconds(1000));
  EXPECT_EQ(run.lastStats().lostPackets, 0);

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 2u) << run.logs.All();
  int64_t frames = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(run.logs.Count("Closed " + file), 1) << run.logs.All();
    testutil::TsExpectation want;
    want.videoCodec = "h264";
    want.audioCodec = "aac";
    const testutil::TsCheckResult r = testutil::CheckTs(file);
    EXPECT_TRUE(testutil::TsFileMatches(r, file, want));
    if (const auto* v = r.Stream("video")) frames += v->packets;
  }
  EXPECT_EQ(frames, static_cast<int64_t>(video.size())) << "every picture the sink saw is on disk";
}

}  // namespace
}  // namespace rtsp
