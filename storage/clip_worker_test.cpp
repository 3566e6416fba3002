#include "storage/clip_worker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "tests/support/process.h"
#include "tests/support/recording_maker.h"
#include "tests/support/utc_clock.h"

namespace rtsp {
namespace {

int64_t At(int h, int mi, int s) { return testutil::UtcUs(2026, 1, 2, h, mi, s); }

class ClipWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { testutil::UseUtcLocalTime(); }

  std::wstring Pattern(const std::string& camera) const {
    return Utf8ToWide(dir_.path()) + L"/" + Utf8ToWide(camera) + L"/" + Utf8ToWide(camera) + L"_%Y%m%d_%H%M%S.ts";
  }
  void Record(const std::string& camera, int64_t seconds, size_t keyBytes, size_t frameBytes) {
    testutil::RecordingPlan plan;
    plan.pattern = Pattern(camera);
    plan.segmentSeconds = 60;
    plan.video = testutil::SyntheticVideo(25, keyBytes, frameBytes);
    plan.startUs = At(10, 0, 0);
    plan.frames = seconds * 25;
    std::string error;
    ASSERT_TRUE(testutil::WriteRecordings(plan, nullptr, error)) << error;
  }
  ClipJob Job(const std::string& camera) const {
    ClipJob job;
    job.cameraName = Utf8ToWide(camera);
    job.outputPattern = Pattern(camera);
    job.outputPath = Utf8ToWide(dir_.File("clips/" + camera + ".ts"));
    return job;
  }
  static bool Exists(const std::wstring& path) {
    struct stat st {};
    return stat(WideToUtf8(path).c_str(), &st) == 0;
  }

  // What the worker reported, in order.
  struct Reports {
    std::mutex mutex;
    std::vector<std::pair<int32_t, size_t>> progress;
    std::vector<std::tuple<std::wstring, LogLevel, std::string>> log;
    int done = 0;
  };

  testutil::TempDir dir_;
};

TEST_F(ClipWorkerTest, CameraByCameraWithProgressAndOwnFailures) {
  Record("front", 180, 3000, 700);
  Record("back", 180, 3000, 700);
  Reports r;
  ClipWorker worker;
  ASSERT_TRUE(worker.Start(
      {Job("front"), Job("empty"), Job("back")}, At(10, 0, 30), At(10, 2, 0),
      [&](int32_t overall, size_t job) {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.progress.push_back({overall, job});
      },
      [&] {
        std::lock_guard<std::mutex> lock(r.mutex);
        ++r.done;
      },
      [&](const std::wstring& source, LogLevel level, const std::string& message) {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.log.push_back({source, level, message});
      }));
  worker.Join();
  EXPECT_EQ(r.done, 1);

  const auto& jobs = worker.jobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_TRUE(jobs[0].ok) << jobs[0].error;
  EXPECT_FALSE(jobs[1].ok) << "a camera without recordings fails on its own";
  EXPECT_FALSE(jobs[1].error.empty());
  EXPECT_TRUE(jobs[2].ok) << jobs[2].error;
  EXPECT_TRUE(Exists(jobs[0].outputPath));
  EXPECT_TRUE(Exists(jobs[2].outputPath));
  EXPECT_GT(jobs[2].result.bytesWritten, 0u);
  EXPECT_GE(jobs[2].result.filesUsed, 2);

  // Each job first says it looks for recordings; overall progress only grows,
  // changes at every report and ends at 1000.
  std::vector<size_t> searches;
  int32_t last = -1;
  for (const auto& [overall, job] : r.progress) {
    if (overall < 0) {
      searches.push_back(job);
      continue;
    }
    EXPECT_GT(overall, last);
    EXPECT_GE(overall, int32_t(job * 1000 / 3));
    EXPECT_LE(overall, int32_t((job + 1) * 1000 / 3));
    last = overall;
  }
  EXPECT_EQ(searches, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(last, 1000);

  ASSERT_EQ(r.log.size(), 3u);
  EXPECT_EQ(std::get<0>(r.log[0]), L"front");
  EXPECT_EQ(std::get<1>(r.log[0]), LogLevel::Info);
  const std::string expected = FormatStringUtf8(20190, WideToUtf8(jobs[0].outputPath).c_str(),
                                                double(jobs[0].result.bytesWritten) / 1048576.0, "2026/01/02 10:00:",
                                                "10:02:0");
  // The seconds of the first and last picture depend on the key frames.
  EXPECT_EQ(std::get<2>(r.log[0]).substr(0, expected.find("10:00:") + 6), expected.substr(0, expected.find("10:00:") + 6));
  EXPECT_EQ(std::get<0>(r.log[1]), L"empty");
  EXPECT_EQ(std::get<1>(r.log[1]), LogLevel::Warn);
  EXPECT_EQ(std::get<2>(r.log[1]), FormatStringUtf8(20191, jobs[1].error.c_str()));
}

TEST_F(ClipWorkerTest, StopEndsTheRunAndLeavesNoPartialClip) {
  Record("front", 120, 60000, 15000);
  Record("back", 120, 60000, 15000);
  Reports r;
  ClipWorker worker;
  ASSERT_TRUE(worker.Start(
      {Job("front"), Job("back")}, At(10, 0, 0), At(10, 2, 0),
      [&](int32_t overall, size_t job) {
        // Stop as soon as the copying of the first camera is under way.
        if (overall > 0) worker.RequestStop();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.progress.push_back({overall, job});
      },
      [&] { ++r.done; },
      [&](const std::wstring&, LogLevel level, const std::string& message) {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.log.push_back({L"", level, message});
      }));
  worker.Join();
  EXPECT_EQ(r.done, 1);
  EXPECT_TRUE(worker.StopRequested());
  EXPECT_FALSE(worker.jobs()[0].ok);
  EXPECT_FALSE(Exists(worker.jobs()[0].outputPath)) << "the stopped clip is removed";
  EXPECT_FALSE(Exists(worker.jobs()[1].outputPath)) << "the next camera never starts";
  EXPECT_TRUE(r.log.empty()) << "a stop is not a failure to report";
  EXPECT_LT(r.progress.back().first, 500);
}

}  // namespace
}  // namespace rtsp
