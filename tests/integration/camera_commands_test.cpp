// The main window's camera commands against real cameras: gst-rtsp-server
// (rtsp_camera.py) on 127.0.0.1. Adding, editing and removing go through the
// camera settings dialog and the removal question as a user would answer
// them; recorders are checked as the window holds them, and every file a
// removed camera wrote must be closed and decode cleanly.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>

#include <cctype>
#include <filesystem>
#include <functional>

#include "app/camera_dlg.h"
#include "app/camera_list_view.h"
#include "app/tollvane_dlg.h"
#include "engine/recorder.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/url_password.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"
#include "tests/support/qt_modal.h"
#include "tests/support/recorder_wait.h"
#include "tests/support/ts_check.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"

namespace {

namespace fs = std::filesystem;
using testutil::GstCamera;

// Answers the next camera settings dialog that opens modally: fill runs on
// it, then OK (accept) or Cancel.
class CameraDlgAnswerer {
 public:
  CameraDlgAnswerer(std::function<void(CCameraDlg&)> fill, bool ok)
      : fill_(std::move(fill)), ok_(ok) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<CCameraDlg*>(QApplication::activeModalWidget());
      if (!dialog || dialog->property("answered").toBool()) return;
      dialog->setProperty("answered", true);
      ++opened_;
      if (fill_) fill_(*dialog);
      if (ok_) dialog->accept();
      if (dialog->isVisible()) dialog->reject();  // refused: give up
    });
    timer_.start();
  }
  int opened() const { return opened_; }

 private:
  std::function<void(CCameraDlg&)> fill_;
  bool ok_;
  QTimer timer_;
  int opened_ = 0;
};

void SetField(CCameraDlg& dialog, int id, const std::string& text) {
  dialog.findChild<QLineEdit*>(QString::number(id))->setText(QString::fromStdString(text));
}

std::vector<std::string> TsFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".ts") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Everything the program has logged so far: the daily log files (every
// level) and the log pane.
std::string LoggedText(CTollvaneDlg& dlg) {
  std::string text;
  if (fs::is_directory(dlg.LogFolder())) {
    for (const auto& entry : fs::directory_iterator(dlg.LogFolder())) {
      text += testutil::ReadFile(entry.path().string());
    }
  }
  dlg.FlushLogPane();
  text += dlg.findChild<QPlainTextEdit*>("1001")->toPlainText().toStdString();
  return text;
}

// No trace of the password in the text: neither as typed nor as it stands
// in a URL's account, nor its lower-case percent-encoded spelling.
void ExpectNoPassword(const std::string& text, const std::string& password) {
  const std::string encoded = rtsp::EncodeUrlPassword(password);
  std::string lower = encoded;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& form : {password, encoded, lower}) {
    EXPECT_EQ(text.find(form), std::string::npos) << "\"" << form << "\" logged";
  }
}

class CameraCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_test::App();
    ApplyUiLanguage(rtsp::kLangEnglish);
    folder = dir.path() + "/settings/";
    fs::create_directories(folder);
  }

  rtsp::CameraConfig Camera(const std::string& name, const std::string& url) {
    rtsp::CameraConfig camera;
    camera.name = rtsp::Utf8ToWide(name);
    camera.url = url;
    camera.output = rtsp::Utf8ToWide(dir.path() + "/rec/" + name + "/" + name + "_%Y%m%d_%H%M%S.ts");
    camera.notifyEvents = false;
    camera.recordAudio = false;
    return camera;
  }

  // A main window started on a settings file holding these cameras.
  std::unique_ptr<CTollvaneDlg> Open(const std::vector<rtsp::CameraConfig>& cameras) {
    AppSettings settings;
    settings.cameras = cameras;
    std::string error;
    EXPECT_TRUE(settings.Save(rtsp::Utf8ToWide(IniPath()), error)) << error;
    auto dlg = std::make_unique<CTollvaneDlg>();
    dlg->SetSettingsFolderForTesting(rtsp::Utf8ToWide(folder));
    dlg->OnInitDialog();
    return dlg;
  }

  AppSettings Saved() {
    AppSettings settings;
    std::wstring kept;
    std::string error;
    EXPECT_EQ(settings.Load(rtsp::Utf8ToWide(IniPath()), kept, error), SettingsLoadResult::Loaded)
        << error;
    return settings;
  }

  std::string IniPath() const { return folder + "Tollvane.ini"; }

  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  std::string folder;
};

// A new camera is proposed the lowest number whose name and folder no camera
// has and whose folder holds no recordings: after the third of three cameras
// is removed its files stay, so not its number; after the first is removed,
// its number, not that of a camera still there. Cancel writes nothing.
TEST_F(CameraCommandsTest, AddProposesANumberOfItsOwnAndCancelWritesNothing) {
  std::vector<rtsp::CameraConfig> cameras;
  for (int n = 1; n <= 3; ++n) {
    rtsp::CameraConfig camera = MakeDefaultCamera(n);
    camera.url = "rtsp://127.0.0.1:9/x";
    camera.notifyEvents = false;
    cameras.push_back(camera);
  }
  // What the third camera recorded before it is removed.
  const fs::path third = fs::path(rtsp::WideToUtf8(DefaultOutputPattern(3))).parent_path();
  fs::create_directories(third);
  testutil::WriteFile((third / "Camera3_20261215_1000_00.ts").string(), std::string(188, 'G'));
  auto dlg = Open(cameras);
  auto proposal = [&] {
    std::pair<std::string, std::string> shown;  // name, output
    CameraDlgAnswerer answer([&](CCameraDlg& d) {
      shown = {d.findChild<QLineEdit*>("1100")->text().toStdString(),
               d.findChild<QLineEdit*>("1104")->text().toStdString()};
    }, false);
    EXPECT_FALSE(dlg->AddCamera(dlg.get()));
    EXPECT_EQ(answer.opened(), 1);
    return shown;
  };
  auto remove = [&](int camera) {
    testutil::MessageBoxAnswerer yes(QMessageBox::Yes);
    ASSERT_TRUE(dlg->RemoveCamera(camera));
  };

  ASSERT_NO_FATAL_FAILURE(remove(2));
  const std::string before = testutil::ReadFile(IniPath());
  EXPECT_EQ(proposal(), std::make_pair(std::string("CAMERA4"), rtsp::WideToUtf8(DefaultOutputPattern(4))));
  EXPECT_EQ(dlg->CameraCount(), 2u);
  EXPECT_EQ(testutil::ReadFile(IniPath()), before);

  ASSERT_NO_FATAL_FAILURE(remove(0));
  EXPECT_EQ(proposal(), std::make_pair(std::string("CAMERA1"), rtsp::WideToUtf8(DefaultOutputPattern(1))));
}

// A camera that knows its stream only by a UTF-8 path, compared as sent
// (/映像 answers, its percent-encoded spelling is 404): OK in the camera
// settings keeps the address byte for byte, in the field, the window's
// settings and the file, and the camera is recorded from it.
TEST_F(CameraCommandsTest, AUtf8StreamPathIsKeptThroughOkAndRecorded) {
  const std::string path = "/\xE6\x98\xA0\xE5\x83\x8F";
  GstCamera camera("rtsp_camera.py", {"--size", "320x180", "--gop", "10", "--mount", path}, path);
  ASSERT_TRUE(camera.Start()) << camera.Log();
  const std::string url = camera.Url();
  ASSERT_NE(url.find(path), std::string::npos) << url;
  auto dlg = Open({Camera("Gate", url)});
  std::string shown;
  {
    CameraDlgAnswerer answer([&](CCameraDlg& d) { shown = d.findChild<QLineEdit*>("1101")->text().toStdString(); },
                             true);
    ASSERT_TRUE(dlg->EditCamera(0, dlg.get()));
    EXPECT_EQ(answer.opened(), 1);
  }
  EXPECT_EQ(shown, url);
  EXPECT_EQ(dlg->Settings().cameras[0].url, url);
  EXPECT_EQ(Saved().cameras[0].url, url);

  dlg->StartRecording(0);
  const bool recorded = testutil::WaitForStatus(*dlg->RecorderAt(0), [](const rtsp::RecorderStatus& s) {
    return s.stats.fileBytes > 0 && s.stats.accessUnits > 30;
  }, 15000);
  const std::string error = dlg->RecorderAt(0)->GetStatus().lastError;
  dlg->StopRecording(0);
  ASSERT_TRUE(recorded) << error;
  const std::vector<std::string> files = TsFiles(dir.path() + "/rec/Gate");
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    const testutil::TsCheckResult check = testutil::CheckTs(file, /*ownTimeBase=*/true);
    EXPECT_TRUE(testutil::TsFileMatches(check, file, {.videoCodec = "h264", .audioCodec = ""})) << file;
  }
}

// The password typed into its own field reaches a camera that asks for
// Digest authentication, however unusual its characters; the settings file
// never holds it in clear; and the new camera is selected, stopped.
TEST_F(CameraCommandsTest, AnAddedCameraLogsInWithThePasswordOfItsField) {
  const std::string password = "p@ss w/rd:%1";
  GstCamera camera("rtsp_camera.py",
                   {"--size", "320x180", "--auth", "digest", "--user", "admin", "--password", password});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  auto dlg = Open({Camera("Gate", "rtsp://127.0.0.1:9/x")});
  const std::string url = "rtsp://admin@127.0.0.1:" + std::to_string(camera.port()) + "/live";
  {
    CameraDlgAnswerer answer([&](CCameraDlg& d) {
      SetField(d, 1100, "Yard");
      SetField(d, 1101, url);
      SetField(d, 1114, password);
      SetField(d, 1104, dir.path() + "/rec/Yard/Yard_%Y%m%d_%H%M%S.ts");
    }, true);
    ASSERT_TRUE(dlg->AddCamera(dlg.get()));
  }
  ASSERT_EQ(dlg->CameraCount(), 2u);
  ASSERT_NE(dlg->RecorderAt(1), nullptr);
  EXPECT_FALSE(dlg->RecorderAt(1)->IsRunning());
  auto* list = dlg->findChild<CameraListView*>("1000");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Model()->rowCount(), 2);
  EXPECT_EQ(list->SelectedRow(), 1) << "the added camera is selected";
  EXPECT_EQ(list->currentIndex().row(), 1);

  EXPECT_EQ(testutil::ReadFile(IniPath()).find("w/rd"), std::string::npos);
  EXPECT_EQ(testutil::ReadFile(IniPath()).find("p%40ss"), std::string::npos);
  const AppSettings saved = Saved();
  ASSERT_EQ(saved.cameras.size(), 2u);
  EXPECT_EQ(saved.cameras[1].url, dlg->Settings().cameras[1].url);

  dlg->StartRecording(1);
  EXPECT_TRUE(testutil::WaitForStatus(*dlg->RecorderAt(1), [](const rtsp::RecorderStatus& s) {
    return s.state == rtsp::RecorderState::Streaming && s.stats.accessUnits > 10;
  }, 15000)) << dlg->RecorderAt(1)->GetStatus().lastError;
  dlg->StopRecording(1);

  // A wrong password typed in an edit: the camera refuses it, and the
  // recorder's error lines (written to the log at every level) carry neither
  // password in any spelling.
  const std::string wrong = "wr0ng:p@ss/%2";
  {
    CameraDlgAnswerer answer([&](CCameraDlg& d) { SetField(d, 1114, wrong); }, true);
    ASSERT_TRUE(dlg->EditCamera(1, dlg.get()));
  }
  dlg->StartRecording(1);
  ASSERT_TRUE(testutil::WaitForStatus(*dlg->RecorderAt(1), [](const rtsp::RecorderStatus& s) {
    return s.state == rtsp::RecorderState::WaitingToReconnect && !s.lastError.empty();
  }, 15000));
  const std::string refused = dlg->RecorderAt(1)->GetStatus().lastError;
  dlg->StopRecording(1);
  const std::string logged = LoggedText(*dlg);
  EXPECT_NE(logged.find(refused), std::string::npos) << "the failed login is logged: " << refused;
  ExpectNoPassword(logged, password);
  ExpectNoPassword(logged, wrong);
}

TEST_F(CameraCommandsTest, EditIsRefusedWhileRecordingAndReplacesAViewingRecorder) {
  GstCamera camera("rtsp_camera.py", {"--size", "320x180"});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  auto dlg = Open({Camera("Gate", camera.Url())});

  dlg->StartRecording(0);
  ASSERT_TRUE(dlg->IsRecording(0));
  {
    testutil::MessageBoxAnswerer boxes;
    CameraDlgAnswerer answer(nullptr, true);
    EXPECT_FALSE(dlg->EditCamera(0, dlg.get()));
    EXPECT_EQ(answer.opened(), 0) << "the dialog does not open";
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.boxes()[0].text, LoadResString(20041));
  }
  dlg->StopRecording(0);

  // Receiving without recording (as for a preview): the edit goes ahead and
  // the camera ends up stopped on a new recorder with the new settings.
  rtsp::Recorder* viewing = dlg->RecorderAt(0);
  viewing->Start(false);
  ASSERT_TRUE(testutil::WaitForStatus(*viewing, [](const rtsp::RecorderStatus& s) {
    return s.state == rtsp::RecorderState::Streaming;
  }, 15000));
  {
    CameraDlgAnswerer answer([](CCameraDlg& d) { SetField(d, 1103, "7"); }, true);
    ASSERT_TRUE(dlg->EditCamera(0, dlg.get()));
  }
  ASSERT_NE(dlg->RecorderAt(0), nullptr);
  EXPECT_FALSE(dlg->RecorderAt(0)->IsRunning());
  EXPECT_FALSE(dlg->IsViewingOnly(0));
  EXPECT_EQ(dlg->Settings().cameras[0].timeoutSec, 7);
  EXPECT_EQ(Saved().cameras[0].timeoutSec, 7);
  EXPECT_FALSE(dlg->EditCamera(1, dlg.get()));
  EXPECT_FALSE(dlg->EditCamera(-1, dlg.get()));
}

// Removing the camera that records its files in the middle: its files are
// closed and decode; the others keep their recorders, now one place up.
TEST_F(CameraCommandsTest, RemovingARecordingCameraClosesItsFilesAndKeepsTheOthers) {
  // A pipeline per client: three clients joining one shared pipeline at once
  // now and then made the camera server fail an assertion of its own and exit.
  GstCamera camera("rtsp_camera.py", {"--size", "320x180", "--gop", "10", "--no-shared"});
  ASSERT_TRUE(camera.Start()) << camera.Log();
  auto dlg = Open({Camera("A", camera.Url()), Camera("B", camera.Url()), Camera("C", camera.Url())});
  rtsp::Recorder* third = dlg->RecorderAt(2);
  dlg->StartRecording(1);
  dlg->StartRecording(2);
  ASSERT_TRUE(testutil::WaitForStatus(*dlg->RecorderAt(1), [](const rtsp::RecorderStatus& s) {
    return s.stats.fileBytes > 0 && s.stats.accessUnits > 30;
  }, 15000)) << dlg->RecorderAt(1)->GetStatus().lastError;

  {
    testutil::MessageBoxAnswerer no(QMessageBox::No);
    EXPECT_FALSE(dlg->RemoveCamera(1));
    ASSERT_EQ(no.boxes().size(), 1u);
    EXPECT_EQ(no.boxes()[0].text, FormatResString(20160, "B"));
  }
  EXPECT_EQ(dlg->CameraCount(), 3u);
  EXPECT_TRUE(dlg->IsRecording(1));
  {
    testutil::MessageBoxAnswerer yes(QMessageBox::Yes);
    EXPECT_TRUE(dlg->RemoveCamera(1));
  }
  ASSERT_EQ(dlg->CameraCount(), 2u);
  EXPECT_EQ(dlg->Settings().cameras[1].name, L"C");
  EXPECT_EQ(dlg->RecorderAt(1), third);
  EXPECT_TRUE(dlg->IsRecording(1));
  EXPECT_EQ(dlg->RecorderAt(2), nullptr);
  const AppSettings saved = Saved();
  ASSERT_EQ(saved.cameras.size(), 2u);
  EXPECT_EQ(saved.cameras[1].name, L"C");
  auto* list = dlg->findChild<CameraListView*>("1000");
  ASSERT_EQ(list->Model()->rowCount(), 2);
  EXPECT_EQ(list->Model()->Row(1).cells[kColName], "C");

  const std::vector<std::string> files = TsFiles(dir.path() + "/rec/B");
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    // Frames are placed by their arrival: decoded on the file's own time base.
    const testutil::TsCheckResult check = testutil::CheckTs(file, /*ownTimeBase=*/true);
    EXPECT_TRUE(testutil::TsFileMatches(check, file, {.videoCodec = "h264", .audioCodec = ""}))
        << file;
  }
  dlg->StopRecording(1);
  EXPECT_FALSE(dlg->RemoveCamera(2));
}

}  // namespace
