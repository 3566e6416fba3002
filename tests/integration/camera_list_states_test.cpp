// The camera list's row against a real camera (gst-rtsp-server): the states,
// colours and counters a user sees while the camera is recorded, killed,
// brought back, stopped and viewed only, refreshed the way the main window
// refreshes them (status copies every tick, only changed cells rewritten).
#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/camera_list_view.h"
#include "app/theme.h"
#include "engine/recorder.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"
#include "tests/support/window_test.h"

namespace {

using rtsp::RecorderState;
using testutil::GstCamera;

constexpr int kWaitMs = 20000;

class ListedCamera {
 public:
  ListedCamera(const std::string& url, const std::string& folder) {
    config.name = L"Gate";
    config.url = url;
    config.timeoutSec = 3;
    config.retryDelaySec = 1;
    config.output = rtsp::Utf8ToWide(folder) + L"/gate_%Y%m%d_%H%M%S.ts";
    config.segmentTimeSec = 60;
    config.segmentAtClockTime = false;
    recorder = std::make_unique<rtsp::Recorder>(config, nullptr);
    ApplyDarkTheme(&view);
    view.resize(1200, 200);
    view.Rebuild({Row()});
    view.show();
  }

  CameraListRow Row() const {
    CameraRowInput in;
    in.name = config.name;
    in.status = recorder->GetStatus();
    in.recording = recorder->IsRunning() && recorder->IsRecording();
    in.recordAudio = config.recordAudio;
    return BuildCameraListRow(in);
  }

  // One timer tick of the main window.
  void Refresh() {
    view.UpdateRow(0, Row());
    QApplication::processEvents();
  }

  QString Cell(int column) const { return view.Model()->Row(0).cells[static_cast<size_t>(column)]; }
  const CameraListRow& Shown() const { return view.Model()->Row(0); }

  // Refreshes every 100 ms until ok holds for the row shown.
  bool WaitFor(const std::function<bool()>& ok, int timeoutMs = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      Refresh();
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Refresh();
    return ok();
  }

  rtsp::CameraConfig config;
  std::unique_ptr<rtsp::Recorder> recorder;
  CameraListView view;
};

TEST(CameraListStates, RecordedKilledRestartedStoppedViewed) {
  window_test::App();
  ApplyUiLanguage(rtsp::kLangEnglish);
  GstCamera camera("rtsp_camera.py", {"--size", "320x180", "--fps", "15", "--audio", "pcma"});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  testutil::TempDir dir;
  ListedCamera listed(camera.Url(), dir.path());

  // Never connected: stopped, nothing but the reconnect count.
  EXPECT_EQ(listed.Cell(kColStatus), QStringLiteral("Stopped"));
  EXPECT_EQ(listed.Shown().colour, camera_list::kStoppedColour);
  EXPECT_EQ(listed.Cell(kColReconnects), QStringLiteral("0"));
  EXPECT_TRUE(listed.Cell(kColVideo).isEmpty());
  EXPECT_TRUE(listed.Cell(kColWritten).isEmpty());

  // Recording: red "Recording", the stop glyph, codec and counters growing.
  listed.recorder->Start(true);
  ASSERT_TRUE(listed.WaitFor([&] { return listed.Cell(kColStatus) == QStringLiteral("Recording"); }))
      << qPrintable(listed.Cell(kColStatus)) << " " << qPrintable(listed.Cell(kColError));
  EXPECT_EQ(listed.Shown().colour, camera_list::kRecordingColour);
  EXPECT_TRUE(listed.Shown().recording);
  EXPECT_EQ(listed.Cell(kColVideo), QStringLiteral("H.264/UDP"));
  ASSERT_TRUE(listed.WaitFor([&] { return listed.Cell(kColWritten).toDouble() >= 0.1; }))
      << qPrintable(listed.Cell(kColWritten));
  EXPECT_TRUE(listed.Cell(kColAudio).contains(QStringLiteral("AAC"))) << qPrintable(listed.Cell(kColAudio));
  EXPECT_GT(listed.Cell(kColFps).toDouble(), 5.0) << qPrintable(listed.Cell(kColFps));
  EXPECT_TRUE(listed.Cell(kColFile).startsWith(QString::fromStdString(dir.path())))
      << qPrintable(listed.Cell(kColFile));
  const QString firstFile = listed.Cell(kColFile);

  // Killed: the row leaves "Recording", counts the reconnect and shows the
  // failure with its time; the written figure of the session stays.
  camera.Kill();
  ASSERT_TRUE(listed.WaitFor([&] { return listed.Cell(kColReconnects).toInt() >= 1; }))
      << qPrintable(listed.Cell(kColStatus));
  EXPECT_NE(listed.Cell(kColStatus), QStringLiteral("Recording"));
  EXPECT_EQ(listed.Shown().colour, camera_list::kConnectingColour) << qPrintable(listed.Cell(kColStatus));
  EXPECT_TRUE(listed.Shown().recording) << "still a recording camera: the glyph keeps offering stop";
  ASSERT_TRUE(listed.WaitFor([&] { return !listed.Cell(kColError).isEmpty(); }));
  EXPECT_TRUE(listed.Cell(kColError).contains(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d  "))))
      << qPrintable(listed.Cell(kColError));
  EXPECT_TRUE(listed.Cell(kColFps).isEmpty());

  // Back on the same port: recording again, into a new file.
  ASSERT_TRUE(camera.Restart()) << camera.Log();
  ASSERT_TRUE(listed.WaitFor([&] {
    return listed.Cell(kColStatus) == QStringLiteral("Recording") && !listed.Cell(kColFps).isEmpty();
  })) << qPrintable(listed.Cell(kColStatus)) << " " << qPrintable(listed.Cell(kColError));
  const int reconnects = listed.Cell(kColReconnects).toInt();
  EXPECT_GE(reconnects, 1);
  ASSERT_TRUE(listed.WaitFor([&] { return listed.Cell(kColFile) != firstFile && !listed.Cell(kColFile).isEmpty(); }));

  // Stopped: grey "Stopped", the record glyph, the last session's figures kept.
  listed.recorder->Stop();
  listed.Refresh();
  EXPECT_EQ(listed.Cell(kColStatus), QStringLiteral("Stopped"));
  EXPECT_EQ(listed.Shown().colour, camera_list::kStoppedColour);
  EXPECT_FALSE(listed.Shown().recording);
  EXPECT_TRUE(listed.Cell(kColFps).isEmpty());
  EXPECT_EQ(listed.Cell(kColVideo), QStringLiteral("H.264/UDP"));
  EXPECT_FALSE(listed.Cell(kColWritten).isEmpty());
  EXPECT_FALSE(listed.Cell(kColFile).isEmpty());
  EXPECT_EQ(listed.Cell(kColReconnects).toInt(), reconnects);

  // An idle list rewrites nothing.
  EXPECT_EQ(listed.view.UpdateRow(0, listed.Row()), 0);

  // Viewing only: blue text and the record glyph offering to record.
  listed.recorder->Start(false);
  ASSERT_TRUE(listed.WaitFor([&] { return listed.Cell(kColStatus) == QStringLiteral("Viewing only"); }))
      << qPrintable(listed.Cell(kColStatus));
  EXPECT_EQ(listed.Shown().colour, camera_list::kViewingColour);
  EXPECT_FALSE(listed.Shown().recording);
  listed.recorder->Stop();
}

}  // namespace
