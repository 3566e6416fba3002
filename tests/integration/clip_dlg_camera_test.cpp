// A clip of two cameras made through the clip dialog from what the recorder
// wrote of two gst-rtsp-server cameras (H.264 and H.265): every clip passes
// ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/res_string.h"
#include "engine/recorder.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "storage/clip_dlg.h"
#include "tests/support/gst_camera.h"
#include "tests/support/recorder_wait.h"
#include "tests/support/session_runner.h"
#include "tests/support/ts_check.h"
#include "tests/support/window_driver.h"

namespace {

using rtsp::Utf8ToWide;
using rtsp::WideToUtf8;

TEST(ClipDlgCameraTest, ClipOfTwoRecordedCamerasPassesFfprobe) {
  testutil::QtApp();
  testutil::TempDir dir;
  testutil::GstCamera h264("rtsp_camera.py", {"--codec", "h264", "--gop", "25", "--transport", "tcp"});
  testutil::GstCamera h265("rtsp_camera.py", {"--codec", "h265", "--gop", "25", "--transport", "tcp"});
  ASSERT_TRUE(h264.Start()) << h264.Log();
  ASSERT_TRUE(h265.Start()) << h265.Log();

  std::vector<rtsp::CameraConfig> cameras;
  for (auto [name, camera] : {std::pair{"Front door", &h264}, std::pair{"Yard", &h265}}) {
    rtsp::CameraConfig c;
    c.name = Utf8ToWide(name);
    c.url = camera->Url();
    c.useTcp = true;
    c.recordAudio = false;
    c.output = Utf8ToWide(dir.path()) + L"/rec/" + c.name + L"/" + c.name + L"_%Y%m%d_%H%M%S.ts";
    c.segmentTimeSec = 4;  // the clip spans several recordings
    c.segmentAtClockTime = false;
    cameras.push_back(c);
  }
  testutil::LogLines logs;
  std::vector<std::unique_ptr<rtsp::Recorder>> recorders;
  for (const auto& c : cameras) {
    recorders.push_back(std::make_unique<rtsp::Recorder>(c, logs.Callback()));
    recorders.back()->Start(true);
  }
  for (auto& r : recorders) {
    ASSERT_TRUE(testutil::WaitForStatus(*r, [](const rtsp::RecorderStatus& s) { return s.stats.fileBytes > 0; },
                                        20000))
        << logs.All();
  }
  // The range in whole seconds, as the dialog reads it, so the range typed is
  // exactly the one meant. A frame's written time lies at its capture, a
  // network delay (well under 3 s for the test camera) before its arrival,
  // so the recordings hold frames from before From to after To once that
  // margin has passed on both sides.
  constexpr int64_t kSecond = 1000000;
  constexpr int64_t kMargin = 3 * kSecond;
  const int64_t from = (rtsp::NowUs() + kMargin) / kSecond * kSecond + kSecond;
  const int64_t to = from + 9 * kSecond;
  while (rtsp::NowUs() < to + kMargin) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto& r : recorders) r->RequestStop();
  for (auto& r : recorders) r->Stop();

  std::mutex mutex;
  std::vector<std::string> clipLog;
  CClipDlg dlg(cameras, ClipSettings(), [&](const std::wstring& source, rtsp::LogLevel, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    clipLog.push_back(WideToUtf8(source) + ": " + text);
  });
  dlg.show();
  auto text = [](int64_t us, const wchar_t* pattern) {
    return QString::fromStdString(WideToUtf8(rtsp::ExpandTimePattern(pattern, us)));
  };
  dlg.findChild<QLineEdit*>("1501")->setText(text(from, L"%Y/%m/%d %H:%M:%S"));
  dlg.findChild<QLineEdit*>("1502")->setText(text(to, L"%Y/%m/%d %H:%M:%S"));
  dlg.findChild<QLineEdit*>("1503")->setText(QString::fromStdString(dir.File("clips")));
  testutil::MessageBoxAnswerer boxes;
  dlg.findChild<QPushButton*>("1")->click();
  ASSERT_TRUE(boxes.texts().empty()) << qPrintable(boxes.last());
  ASSERT_TRUE(testutil::PumpUntil("the clip to be made", [&] { return !dlg.busy(); }, 60000,
                                  [&] { return dlg.findChild<QLabel*>("1506")->text().toStdString(); }));
  const QString status = dlg.findChild<QLabel*>("1506")->text();
  EXPECT_TRUE(status.startsWith(FormatResString(20186, 2))) << qPrintable(status);

  const std::string range = WideToUtf8(rtsp::ExpandTimePattern(L"%Y%m%d_%H%M%S", from)) + "-" +
                            WideToUtf8(rtsp::ExpandTimePattern(
                                rtsp::ExpandTimePattern(L"%Y%m%d", from) == rtsp::ExpandTimePattern(L"%Y%m%d", to)
                                    ? L"%H%M%S"
                                    : L"%Y%m%d_%H%M%S",
                                to));
  for (auto [name, codec] : {std::pair{"Front door", "h264"}, std::pair{"Yard", "hevc"}}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File("clips/" + std::string(name) + "_" + range + ".ts");
    testutil::TsExpectation expected;
    expected.videoCodec = codec;
    // The file's own time base: a camera under load may send two pictures
    // closer together than one frame period, which is no fault of the file.
    const testutil::TsCheckResult check = testutil::CheckTs(path, true);
    EXPECT_TRUE(testutil::TsFileMatches(check, path, expected));
    const testutil::TsStreamSummary* video = check.Stream("video");
    ASSERT_NE(video, nullptr);
    // The clip starts with the last key frame at or before From and ends with
    // the last picture at or before To, by the times the pictures were
    // written: the start goes back by less than the key-frame interval, the
    // end falls short of To by less than a picture step, and each join of two
    // recordings may place the later one up to a picture step early. The
    // camera's frame rate is not checked: a loaded machine makes the encoder
    // drop pictures.
    const std::vector<testutil::TsPesInfo> packets = testutil::ListPes(path);
    ASSERT_FALSE(packets.empty());
    std::vector<int64_t> keys, pictures;
    for (const testutil::TsPesInfo& pes : packets) {
      if (pes.pid != packets.front().pid) continue;  // the video PES comes first
      pictures.push_back(pes.pts);
      if (pes.randomAccess) keys.push_back(pes.pts);
    }
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys.front(), pictures.front()) << "the clip starts with a key frame";
    std::sort(pictures.begin(), pictures.end());
    double keyInterval = 0, pictureStep = 0;
    for (size_t i = 1; i < keys.size(); ++i) keyInterval = std::max(keyInterval, (keys[i] - keys[i - 1]) / 90000.0);
    for (size_t i = 1; i < pictures.size(); ++i) {
      pictureStep = std::max(pictureStep, (pictures[i] - pictures[i - 1]) / 90000.0);
    }
    const auto recordings = std::distance(std::filesystem::directory_iterator(dir.File("rec/" + std::string(name))),
                                          std::filesystem::directory_iterator());
    const double seconds = (pictures.back() - pictures.front()) / 90000.0;
    const double rangeSeconds = double(to - from) / kSecond;
    EXPECT_GE(seconds, rangeSeconds - pictureStep * double(recordings)) << path;
    EXPECT_LE(seconds, rangeSeconds + keyInterval) << path;
  }
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(clipLog.size(), 2u);
  EXPECT_EQ(clipLog[0].rfind("Front door: ", 0), 0u) << clipLog[0];
}

}  // namespace
