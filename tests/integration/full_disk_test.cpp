// A recorder on a disk that fills, frees and fills again: a real camera
// (gst-rtsp-server) recorded onto a size-limited tmpfs mounted by the test in
// a user and mount namespace of its own, the disk filled by the test itself.
// No empty file is left behind by the retries, the retries keep the camera's
// delay, the status says the disk is full, and recording resumes once there
// is room.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/recorder.h"
#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "tests/support/gst_camera.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"
#include "tests/support/recorder_wait.h"

namespace {

namespace fs = std::filesystem;
using rtsp::Recorder;
using rtsp::RecorderState;
using rtsp::RecorderStatus;

struct TsFile {
  std::string path;
  uint64_t size;
};

std::vector<TsFile> Recordings(const std::string& folder) {
  std::vector<TsFile> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    if (e.is_regular_file(ec) && e.path().extension() == ".ts") {
      out.push_back({e.path().string(), e.file_size(ec)});
    }
  }
  return out;
}

// Writes a file of zeros until the disk refuses more.
bool FillDisk(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(65536, 0);
  for (;;) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n <= 0) break;
  }
  const bool full = errno == ENOSPC;
  close(fd);
  return full;
}

class FullDisk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Only while the process has one thread.
    namespaced_ = testutil::EnterUserMountNamespace(namespaceError_);
  }
  void TearDown() override { mounts_.DetachAll(); }

  static bool namespaced_;
  static std::string namespaceError_;
  testutil::TempDir dir_;
  testutil::TestMounts mounts_;
};

bool FullDisk::namespaced_ = false;
std::string FullDisk::namespaceError_;

TEST_F(FullDisk, FillsFreesAndFillsAgain) {
  if (!namespaced_) GTEST_SKIP() << "no user and mount namespace here: " << namespaceError_;
  const std::string disk = dir_.File("disk");
  fs::create_directories(disk);
  std::string error;
  ASSERT_TRUE(mounts_.Tmpfs(disk, "8m", error)) << error;

  testutil::GstCamera camera("rtsp_camera.py", {"--size", "320x180", "--gop", "10"});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  rtsp::CameraConfig c;
  c.url = camera.Url();
  c.useTcp = true;
  c.output = rtsp::Utf8ToWide(disk) + L"/cam/cam_%H%M%S.ts";
  c.segmentTimeSec = 2;
  c.retryDelaySec = 2;
  Recorder recorder(c, nullptr);
  recorder.Start(true);

  const std::string filler = disk + "/filler";
  auto recordingBytes = [&] {
    uint64_t total = 0;
    for (const TsFile& f : Recordings(disk)) total += f.size;
    return total;
  };
  auto noEmptyFile = [&](const char* when) {
    // A file is created at a key frame and removed at once when its first
    // write fails; one seen empty twice 300 ms apart was left behind.
    std::vector<std::string> empty;
    for (const TsFile& f : Recordings(disk)) {
      if (f.size == 0) empty.push_back(f.path);
    }
    if (empty.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const std::string& path : empty) {
      std::error_code ec;
      EXPECT_FALSE(fs::exists(path, ec) && fs::file_size(path, ec) == 0)
          << when << ": an empty file is left: " << path;
    }
  };
  const std::string fullText =
      rtsp::FormatStringUtf8(61230, (disk + "/cam").c_str(), rtsp::SystemErrorText(ENOSPC).c_str());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Recording: files with pictures in them.
    const uint64_t before = recordingBytes();
    ASSERT_TRUE(testutil::WaitForStatus(
        recorder,
        [&](const RecorderStatus& s) {
          return s.state == RecorderState::Streaming && recordingBytes() > before + 100000;
        },
        60000))
        << "recording does not resume; last error: " << recorder.GetStatus().lastError;

    // The disk fills: the session ends with the reason, and each retry
    // after the camera's delay finds the disk still full.
    const int64_t filledUs = rtsp::NowUs();
    ASSERT_TRUE(FillDisk(filler));
    const int32_t reconnectsAtFull = recorder.GetStatus().reconnects;
    std::vector<int64_t> failures;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (failures.size() < 4 && std::chrono::steady_clock::now() < until) {
      const RecorderStatus s = recorder.GetStatus();
      // The last error stays in the status after a success: only failures
      // after this fill count.
      if (s.lastError == fullText && s.lastErrorTimeUs > filledUs &&
          (failures.empty() || s.lastErrorTimeUs != failures.back())) {
        failures.push_back(s.lastErrorTimeUs);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(failures.size(), 4u) << "last error: " << recorder.GetStatus().lastError;
    for (size_t i = 1; i < failures.size(); ++i) {
      std::printf("retry %zu on the full disk %.2f s after the one before\n", i,
                  double(failures[i] - failures[i - 1]) / 1e6);
      EXPECT_GE(failures[i] - failures[i - 1], 2000000) << "the retry delay was not kept";
    }
    EXPECT_GE(recorder.GetStatus().reconnects, reconnectsAtFull + 3);
    noEmptyFile("disk full");

    // Freed: recording resumes (checked at the top of the next round).
    fs::remove(filler);
  }
  // ... and the last fill is freed once more, so recording resumes for good.
  const uint64_t before = recordingBytes();
  EXPECT_TRUE(testutil::WaitForStatus(
      recorder,
      [&](const RecorderStatus& s) {
        return s.state == RecorderState::Streaming && recordingBytes() > before + 100000;
      },
      60000));
  recorder.Stop();
  noEmptyFile("after stop");
  // Each retry on the full disk made a file and removed it: what is left
  // are the files of the recording spells, every one with pictures in it.
  for (const TsFile& f : Recordings(disk)) {
    EXPECT_GE(f.size, 188u) << f.path;
    EXPECT_EQ(f.size % 188, 0u) << f.path;
  }
}

}  // namespace
