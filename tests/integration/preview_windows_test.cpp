// The main window's preview windows against a real camera (gst-rtsp-server on
// 127.0.0.1), offscreen: one window per camera, sound for the first only,
// view-only receiving exactly while a window shows a camera that is not
// recorded (also when a window is opened again while its receiver is still
// ending), and the windows opened again at the next start as they were.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QPlainTextEdit>
#include <QStyle>
#include <filesystem>

#include "app/tollvane_dlg.h"
#include "engine/recorder.h"
#include "foundation/text.h"
#include "preview/preview_video_wnd.h"
#include "preview/preview_wnd.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"

namespace {

namespace fs = std::filesystem;
using window_test::PumpUntil;

std::vector<CPreviewWnd*> Previews() {
  std::vector<CPreviewWnd*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* p = qobject_cast<CPreviewWnd*>(w)) out.push_back(p);
  }
  return out;
}

CPreviewWnd* PreviewOf(const std::wstring& camera) {
  for (CPreviewWnd* p : Previews()) {
    if (p->cameraName() == camera) return p;
  }
  return nullptr;
}

// Pixels (every second one) that differ between two grabs of the same size.
int ChangedPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  int changed = 0;
  for (int y = 0; y < a.height(); y += 2) {
    for (int x = 0; x < a.width(); x += 2) changed += a.pixel(x, y) != b.pixel(x, y);
  }
  return changed;
}

// The window shows a live stream: a picture, and a later one that differs
// (the camera's ball and time overlay move).
testing::AssertionResult ShowsMovingPictures(CPreviewWnd* window) {
  CPreviewVideoWnd* video = window->videoWindow();
  auto why = [&](const char* what) {
    const rtsp::RecorderStatus s = window->recorder()->GetStatus();
    return testing::AssertionFailure()
           << what << "; status line \"" << window->StatusText().toStdString() << "\"; receiver state "
           << static_cast<int>(s.state) << " connected " << s.stats.connected << " key frames "
           << s.stats.keyFrames << " error \"" << s.lastError << "\"";
  };
  if (!PumpUntil("a picture", [&] { return video->HasPicture(); }, 20000)) return why("no picture");
  const QImage first = video->grab().toImage();
  window_test::RunEventsFor(800);
  const int changed = ChangedPixels(first, video->grab().toImage());
  if (changed <= 20) return why("the picture does not move");
  return testing::AssertionSuccess();
}

int CaptionHeight(QWidget* w) { return w->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, w); }

class PreviewWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    window_test::ProgramApp();
    ASSERT_TRUE(camera.Start()) << camera.Log();
    folder = dir.path() + "/settings/";
    fs::create_directories(folder);
  }

  rtsp::CameraConfig Camera(const std::string& name, const std::string& url) const {
    rtsp::CameraConfig c = MakeDefaultCamera(1);
    c.name = rtsp::Utf8ToWide(name);
    c.url = url;
    c.useTcp = true;
    c.retryDelaySec = 1;
    c.output = rtsp::Utf8ToWide(dir.path()) + L"/videos/" + c.name + L"_%Y%m%d_%H%M%S.ts";
    c.recordAudio = false;
    c.notifyEvents = false;
    c.onvifPort = 1;  // nothing listens: the windows' PTZ gives up at once
    return c;
  }

  // Gate and Yard stream from the test camera; Door still has the example
  // account in its URL.
  void WriteSettings(const std::vector<PreviewWindowState>& windows = {}) {
    AppSettings s;
    s.autoStart = false;
    s.cameras = {Camera("Gate", camera.Url()), Camera("Yard", camera.Url()),
                 Camera("Door", "rtsp://USER:PASSWORD@127.0.0.1:1/live")};
    s.previewWindows = windows;
    std::string error;
    ASSERT_TRUE(s.Save(IniPath(), error)) << error;
  }

  std::wstring IniPath() const { return rtsp::Utf8ToWide(folder + "Tollvane.ini"); }

  std::unique_ptr<CTollvaneDlg> Open() {
    auto dlg = std::make_unique<CTollvaneDlg>();
    dlg->SetSettingsFolderForTesting(rtsp::Utf8ToWide(folder));
    dlg->OnInitDialog();
    dlg->show();
    return dlg;
  }

  std::vector<PreviewWindowState> SavedWindows() const {
    AppSettings s;
    std::wstring keptAs;
    std::string error;
    EXPECT_EQ(s.Load(IniPath(), keptAs, error), SettingsLoadResult::Loaded) << error;
    return s.previewWindows;
  }

  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  // A pipeline per client: windows opening and closing at once made the
  // server's shared pipeline fail an assertion of its own now and then.
  testutil::GstCamera camera{"rtsp_camera.py",
                             {"--size", "320x180", "--gop", "10", "--transport", "tcp", "--no-shared"}};
  std::string folder;
};

TEST_F(PreviewWindows, ViewOnlyReceivingFollowsTheWindows) {
  WriteSettings();
  auto dlg = Open();
  rtsp::Recorder* gate = dlg->RecorderAt(0);
  rtsp::Recorder* yard = dlg->RecorderAt(1);
  ASSERT_FALSE(gate->IsRunning());
  const QPoint corner = dlg->frameGeometry().topLeft();
  const int caption = CaptionHeight(dlg.get());

  // One window per camera: the second request only brings it to the front.
  dlg->OpenPreview(0, nullptr);
  dlg->OpenPreview(0, nullptr);
  ASSERT_EQ(Previews().size(), 1u);
  EXPECT_TRUE(gate->IsRunning());
  EXPECT_FALSE(gate->IsRecording());
  EXPECT_TRUE(PreviewOf(L"Gate")->PlaysSound());
  EXPECT_EQ(PreviewOf(L"Gate")->pos(), corner + QPoint(40, 40));

  // The second camera's window is silent and cascades one caption further.
  dlg->OpenPreview(1, nullptr);
  ASSERT_EQ(Previews().size(), 2u);
  EXPECT_FALSE(PreviewOf(L"Yard")->PlaysSound());
  EXPECT_EQ(PreviewOf(L"Yard")->pos(), corner + QPoint(40 + caption, 40 + caption));
  EXPECT_TRUE(ShowsMovingPictures(PreviewOf(L"Yard"))) << camera.Log();

  // The example account: no window, no receiver, one warning.
  dlg->OpenPreview(2, nullptr);
  dlg->OpenPreview(7, nullptr);  // no such camera
  EXPECT_EQ(Previews().size(), 2u);
  EXPECT_FALSE(dlg->RecorderAt(2)->IsRunning());
  dlg->FlushLogPane();
  EXPECT_TRUE(dlg->findChild<QPlainTextEdit*>("1001")->toPlainText().contains("The URL is not set"));

  // Closing the only window of a camera that is not recorded stops its
  // receiver; the timer joins it and counts it no more.
  PreviewOf(L"Gate")->close();
  ASSERT_TRUE(PumpUntil("Gate's preview to stop and one camera left viewed",
                        [&] { return !gate->IsRunning() && dlg->ViewingCount() == 1; }, 10000))
      << dlg->ViewingCount();
  EXPECT_EQ(Previews().size(), 1u);
  EXPECT_TRUE(yard->IsRunning());

  // The next new window plays sound again: no open one does.
  dlg->OpenPreview(0, nullptr);
  EXPECT_TRUE(PreviewOf(L"Gate")->PlaysSound());
  EXPECT_TRUE(ShowsMovingPictures(PreviewOf(L"Gate"))) << camera.Log();

  // Closed and opened again while the receiver is still ending (the frozen
  // camera keeps its TEARDOWN waiting for a second): once that receiver has
  // ended, a new one starts and the window gets pictures.
  camera.Freeze();
  PreviewOf(L"Yard")->close();
  ASSERT_TRUE(PumpUntil("Yard's preview window to close", [&] { return PreviewOf(L"Yard") == nullptr; }, 2000));
  ASSERT_TRUE(yard->IsRunning() && yard->StopRequested());
  dlg->OpenPreview(1, nullptr);
  ASSERT_NE(PreviewOf(L"Yard"), nullptr);
  camera.Thaw();
  ASSERT_TRUE(PumpUntil("Yard to run again without a stop asked",
                        [&] { return yard->IsRunning() && !yard->StopRequested(); }, 10000));
  EXPECT_TRUE(ShowsMovingPictures(PreviewOf(L"Yard"))) << camera.Log();
  EXPECT_FALSE(yard->IsRecording());

  // Closing a recording camera's window leaves the recording alone.
  dlg->StartRecording(0);
  ASSERT_TRUE(dlg->IsRecording(0));
  PreviewOf(L"Gate")->close();
  window_test::RunEventsFor(1200);  // two timer ticks
  EXPECT_EQ(PreviewOf(L"Gate"), nullptr);
  EXPECT_TRUE(dlg->IsRecording(0));
  EXPECT_FALSE(gate->StopRequested());

  dlg->Shutdown();
  EXPECT_TRUE(Previews().empty());
}

TEST_F(PreviewWindows, SavedWindowsOpenAgainAtTheNextStart) {
  auto entry = [](const wchar_t* camera, int left, int top, int width, int height, bool audio, bool lowLoad) {
    PreviewWindowState s;
    s.camera = camera;
    s.left = left;
    s.top = top;
    s.width = width;
    s.height = height;
    s.audio = audio;
    s.lowLoad = lowLoad;
    return s;
  };
  WriteSettings({
      entry(L"Yard", 120, 130, 700, 500, false, true),    // as saved
      entry(L"gate", 60, 60, 700, 500, true, false),      // no camera of that name (case matters)
      entry(L"Gate", 9000, 9000, 700, 500, true, false),  // on no screen: placed anew, default size
      entry(L"Yard", 0, 0, 900, 600, true, false),        // Yard again: only brought to the front
  });
  QPoint gatePos;
  {
    auto dlg = Open();
    ASSERT_EQ(Previews().size(), 2u);
    CPreviewWnd* yard = PreviewOf(L"Yard");
    CPreviewWnd* gate = PreviewOf(L"Gate");
    ASSERT_NE(yard, nullptr);
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(yard->pos(), QPoint(120, 130));
    EXPECT_EQ(yard->size(), QSize(700, 500));
    EXPECT_FALSE(yard->PlaysSound());
    EXPECT_TRUE(yard->findChild<QCheckBox*>("103")->isChecked());
    EXPECT_TRUE(gate->PlaysSound());
    EXPECT_FALSE(gate->findChild<QCheckBox*>("103")->isChecked());
    EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(gate->frameGeometry().topLeft()))
        << gate->pos().x() << "," << gate->pos().y();
    EXPECT_EQ(gate->videoWindow()->size(), QSize(800, 450));
    EXPECT_TRUE(dlg->IsViewingOnly(0));
    EXPECT_TRUE(dlg->IsViewingOnly(1));
    EXPECT_TRUE(ShowsMovingPictures(yard)) << camera.Log();

    // Moved, resized and switched during the run; Gate minimised at exit.
    yard->move(200, 210);
    yard->resize(640, 400);
    gate->findChild<QCheckBox*>("103")->setChecked(true);
    gate->findChild<QCheckBox*>("101")->setChecked(false);
    gatePos = gate->pos();
    gate->showMinimized();
    window_test::RunEventsFor(100);
    dlg->Shutdown();
    EXPECT_TRUE(Previews().empty());
  }
  // Saved in opening order at exit; the entry without a camera is gone.
  const std::vector<PreviewWindowState> saved = SavedWindows();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0], entry(L"Yard", saved[0].left, saved[0].top, 640, 400, false, true));
  EXPECT_EQ(saved[1].camera, L"Gate");
  EXPECT_FALSE(saved[1].audio);
  EXPECT_TRUE(saved[1].lowLoad);

  // The next start puts them back where they were, with their switches.
  auto dlg = Open();
  ASSERT_EQ(Previews().size(), 2u);
  CPreviewWnd* yard = PreviewOf(L"Yard");
  CPreviewWnd* gate = PreviewOf(L"Gate");
  ASSERT_NE(yard, nullptr);
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(yard->pos(), QPoint(200, 210));
  EXPECT_EQ(yard->size(), QSize(640, 400));
  EXPECT_EQ(gate->pos(), gatePos);
  EXPECT_EQ(gate->videoWindow()->size(), QSize(800, 450));
  EXPECT_FALSE(gate->PlaysSound());
  EXPECT_TRUE(gate->findChild<QCheckBox*>("103")->isChecked());
  dlg->Shutdown();
}

}  // namespace
