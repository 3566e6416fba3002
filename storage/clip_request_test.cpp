#include "storage/clip_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/utc_clock.h"

namespace rtsp {
namespace {

using testutil::UtcUs;

class ClipRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { testutil::UseUtcLocalTime(); }

  std::vector<CameraConfig> Cameras(std::initializer_list<const wchar_t*> names) const {
    std::vector<CameraConfig> cameras;
    for (const wchar_t* name : names) {
      CameraConfig c;
      c.name = name;
      c.output = Utf8ToWide(dir_.path()) + L"/rec/" + name + L"_%Y%m%d_%H%M%S.ts";
      cameras.push_back(c);
    }
    return cameras;
  }
  ClipForm Form(const char* from, const char* to, std::vector<bool> ticked) const {
    ClipForm form;
    form.ticked = std::move(ticked);
    form.from = from;
    form.to = to;
    form.folder = L"  " + Utf8ToWide(dir_.File("clips")) + L"// ";
    return form;
  }
  testutil::TempDir dir_;
};

TEST_F(ClipRequestTest, Times) {
  const int64_t from = UtcUs(2026, 10, 2, 15, 36, 0);
  const struct {
    const char* text;
    bool to;  // read as the To box (a time alone allowed)
    int64_t expected;  // 0: refused
  } cases[] = {
      {"2026/10/02 15:36", false, from},
      {" 2026-10-02 15:36 ", false, from},
      {"2026/10/02 15:36:59", false, from + 59000000},
      {"2026/10/31 23:59", false, UtcUs(2026, 10, 31, 23, 59, 0)},
      {"2026/02/31 10:00", false, UtcUs(2026, 3, 3, 10, 0, 0)},  // rolls over
      {"15:43", true, UtcUs(2026, 10, 2, 15, 43, 0)},
      {"15:43:10", true, UtcUs(2026, 10, 2, 15, 43, 10)},
      {"15:43", false, 0},
      {"1999/12/31 10:00", false, 0},
      {"2101/01/01 10:00", false, 0},
      {"2026/10/02 24:00", false, 0},
      {"2026/10/02 15:60", false, 0},
      {"2026/10/02 15:36:60", false, 0},
      {"2026/13/02 15:36", false, 0},
      {"2026/10/02 15:36 x", false, 0},
      {"2026/10/02", false, 0},
      {"", true, 0},
  };
  for (const auto& c : cases) {
    int64_t value = -1;
    const bool ok = ParseClipTime(c.text, c.to ? &from : nullptr, value);
    EXPECT_EQ(ok, c.expected != 0) << c.text;
    if (c.expected != 0) {
      EXPECT_EQ(value, c.expected) << c.text;
    }
  }
}

TEST_F(ClipRequestTest, FolderText) {
  EXPECT_EQ(ClipOutputFolder(L"  /home/u/clips//  "), L"/home/u/clips");
  EXPECT_EQ(ClipOutputFolder(L"/"), L"/");
  EXPECT_EQ(ClipOutputFolder(L"\\srv\\clips\\"), L"\\srv\\clips");
  EXPECT_EQ(ClipOutputFolder(L"   "), L"");
}

TEST_F(ClipRequestTest, RangesAndNames) {
  const auto cameras = Cameras({L"Front/Door:1", L"Back"});
  const struct {
    const char* from;
    const char* to;
    const char* suffix;  // file name after the camera name; "" refused
    unsigned message;
  } cases[] = {
      {"2026/10/02 15:36", "15:43", "_20261002_153600-154300.ts", 0},
      {"2026/10/02 23:50", "00:10", "_20261002_235000-20261003_001000.ts", 0},
      {"2026/10/02 15:36", "15:36", "_20261002_153600-20261003_153600.ts", 0},  // 24 hours: allowed
      {"2026/10/02 15:36", "2026/10/02 15:35", "", 20181},
      {"2026/10/02 15:36", "2026/10/03 15:37", "", 20182},
      {"2026/10/02 15:36", "soon", "", 20181},
      {"15:36", "15:43", "", 20180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " - " + c.to);
    ClipPlan plan;
    std::string message;
    int focus = 0;
    const bool ok = PlanClip(cameras, Form(c.from, c.to, {true, false}), plan, message, focus);
    ASSERT_EQ(ok, c.message == 0) << message;
    if (!ok) {
      EXPECT_EQ(message, LoadStringUtf8(c.message));
      EXPECT_EQ(focus, c.message == 20180 ? kClipFrom : kClipTo);
      continue;
    }
    ASSERT_EQ(plan.jobs.size(), 1u);
    EXPECT_EQ(plan.jobs[0].outputPath, Utf8ToWide(dir_.File("clips/Front_Door_1")) + Utf8ToWide(c.suffix));
    EXPECT_EQ(plan.jobs[0].cameraName, L"Front/Door:1");
    EXPECT_EQ(plan.jobs[0].outputPattern, cameras[0].output);
    EXPECT_EQ(plan.settings.cameras, std::vector<std::wstring>{L"Front/Door:1"});
    EXPECT_EQ(plan.settings.outputDir, Utf8ToWide(dir_.File("clips")));
  }
}

TEST_F(ClipRequestTest, ChoicesFolderAndTakenNames) {
  // An existing clip name, and two cameras whose names differ only in
  // characters a file name cannot hold: each gets a number of its own.
  const auto cameras = Cameras({L"A/B", L"A:B", L"C"});
  mkdir(dir_.File("clips").c_str(), 0755);
  ASSERT_TRUE(testutil::WriteFile(dir_.File("clips/A_B_20261002_153600-154300.ts"), "old"));
  ClipPlan plan;
  std::string message;
  int focus = 0;
  ASSERT_TRUE(PlanClip(cameras, Form("2026/10/02 15:36", "15:43", {true, true, true}), plan, message, focus))
      << message;
  ASSERT_EQ(plan.jobs.size(), 3u);
  const std::wstring base = Utf8ToWide(dir_.File("clips/A_B_20261002_153600-154300"));
  EXPECT_EQ(plan.jobs[0].outputPath, base + L"_2.ts");
  EXPECT_EQ(plan.jobs[1].outputPath, base + L"_3.ts");
  EXPECT_TRUE(plan.settings.cameras.empty()) << "every camera ticked: a camera added later is ticked too";
  EXPECT_EQ(plan.fromUs, UtcUs(2026, 10, 2, 15, 36, 0));
  EXPECT_EQ(plan.toUs, UtcUs(2026, 10, 2, 15, 43, 0));

  EXPECT_FALSE(PlanClip(cameras, Form("2026/10/02 15:36", "15:43", {false, false, false}), plan, message, focus));
  EXPECT_EQ(message, LoadStringUtf8(20179));
  ClipForm noFolder = Form("2026/10/02 15:36", "15:43", {true});
  noFolder.folder = L"  ";
  EXPECT_FALSE(PlanClip(cameras, noFolder, plan, message, focus));
  EXPECT_EQ(message, LoadStringUtf8(20183));
  EXPECT_EQ(focus, kClipFolder);
  // A folder that cannot be made: a file stands where it should go.
  ASSERT_TRUE(testutil::WriteFile(dir_.File("file"), "x"));
  ClipForm blocked = Form("2026/10/02 15:36", "15:43", {true});
  blocked.folder = Utf8ToWide(dir_.File("file/clips"));
  EXPECT_FALSE(PlanClip(cameras, blocked, plan, message, focus));
  EXPECT_EQ(message.rfind(LoadStringUtf8(20192).substr(0, LoadStringUtf8(20192).find('\n')), 0), 0u) << message;
  EXPECT_EQ(focus, kClipFolder);
}

}  // namespace
}  // namespace rtsp
