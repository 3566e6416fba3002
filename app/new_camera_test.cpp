#include "app/new_camera.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "foundation/settings.h"
#include "foundation/text.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"

namespace {

namespace fs = std::filesystem;

rtsp::CameraConfig Numbered(int n) { return MakeDefaultCamera(n); }

rtsp::CameraConfig Renamed(int n, const wchar_t* name) {
  rtsp::CameraConfig camera = MakeDefaultCamera(n);
  camera.name = name;
  return camera;
}

// The lowest number free of every camera's name and folder, and of the
// recordings a removed camera left; the disk is asked only about numbers the
// list leaves free.
TEST(NewCamera, TakesTheLowestNumberNoCameraNorRecordingHolds) {
  testutil::ScopedUserEnvironment user;  // the default folders lie in a home of the test's own
  struct Case {
    const char* what;
    std::vector<rtsp::CameraConfig> cameras;
    std::set<int> recorded;  // numbers whose default folder holds recordings
    int expected;
    std::vector<int> asked;  // numbers the disk is asked about, in order
  } cases[] = {
      {"no camera", {}, {}, 1, {1}},
      {"the third of three removed, its files kept", {Numbered(1), Numbered(2)}, {3}, 4, {3, 4}},
      {"the second of three removed, nothing recorded", {Numbered(1), Numbered(3)}, {}, 2, {2}},
      {"the second of three removed, its files kept", {Numbered(1), Numbered(3)}, {2}, 4, {2, 4}},
      {"renamed cameras keep their folders; a name taken elsewhere",
       {Renamed(1, L"Gate"), Renamed(2, L"Yard"), Renamed(7, L"CAMERA3")}, {}, 4, {4}},
      {"the first camera added after another one", {Renamed(5, L"Gate")}, {}, 1, {1}},
  };
  for (const Case& c : cases) {
    std::vector<int> asked;
    const rtsp::CameraConfig camera = MakeNewCamera(c.cameras, [&](const rtsp::CameraConfig& candidate) {
      const int n = std::stoi(rtsp::WideToUtf8(candidate.name).substr(6));
      asked.push_back(n);
      return c.recorded.count(n) > 0;
    });
    const rtsp::CameraConfig expected = MakeDefaultCamera(c.expected);
    EXPECT_EQ(camera.name, expected.name) << c.what;
    EXPECT_EQ(camera.output, expected.output) << c.what;
    EXPECT_EQ(camera.url, expected.url) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

// On disk: a folder with a recording of the number's own pattern is passed
// over; a folder with other files only is not.
TEST(NewCamera, ProposalLooksAtTheRecordingsOnDisk) {
  window_test::App();
  testutil::ScopedUserEnvironment user;
  auto put = [](int n, const std::string& name) {
    const fs::path folder = fs::path(rtsp::WideToUtf8(DefaultOutputPattern(n))).parent_path();
    fs::create_directories(folder);
    std::ofstream(folder / name) << "x";
  };
  put(1, "Camera1_20261215_1000_00.ts");
  put(2, "notes.txt");
  EXPECT_EQ(ProposeNewCamera({}, 30000).name, L"CAMERA2");
  put(2, "Camera2_20261215_1000_00.ts");
  const rtsp::CameraConfig proposed = ProposeNewCamera({Renamed(3, L"Gate")}, 30000);
  EXPECT_EQ(proposed.name, L"CAMERA4");
  EXPECT_EQ(proposed.output, DefaultOutputPattern(4));
}

}  // namespace
