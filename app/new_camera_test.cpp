#include "app/new_camera.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "app/camera_dlg.h"
#include "app/tollvane_dlg.h"
#include "foundation/message_texts.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "tests/support/qt_modal.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"

// Names in failure messages.
void PrintTo(FolderLook look, std::ostream* out) {
  *out << (look == FolderLook::kFree ? "free" : look == FolderLook::kHoldsRecordings ? "holds recordings" : "unknown");
}

// A proposal as the user would read it in the dialog (the password is the
// URL's; none is expected anywhere).
void PrintTo(const NewCameraProposal& p, std::ostream* out) {
  *out << "{name " << rtsp::WideToUtf8(p.camera.name) << ", url " << p.camera.url << ", output "
       << rtsp::WideToUtf8(p.camera.output) << ", unknown folder " << rtsp::WideToUtf8(p.unknownFolder)
       << ", timed out after " << p.lookTimedOutMs << " ms}";
}

namespace {

namespace fs = std::filesystem;

rtsp::CameraConfig Numbered(int n) { return MakeDefaultCamera(n); }

// What the user is proposed for number n: the default camera with an empty
// address (never the first start's example account); without its folder
// when that folder was not known to be free, naming it instead.
NewCameraProposal Proposed(int n, bool withFolder, int timedOutMs = 0) {
  NewCameraProposal p;
  p.camera = MakeDefaultCamera(n);
  p.camera.url = "rtsp://";
  if (!withFolder) {
    p.unknownFolder = fs::path(rtsp::WideToUtf8(p.camera.output)).parent_path().wstring();
    p.camera.output.clear();
    p.lookTimedOutMs = timedOutMs;
  }
  return p;
}

rtsp::CameraConfig Renamed(int n, const wchar_t* name) {
  rtsp::CameraConfig camera = MakeDefaultCamera(n);
  camera.name = name;
  return camera;
}

int NumberOf(const rtsp::CameraConfig& candidate) { return std::stoi(rtsp::WideToUtf8(candidate.name).substr(6)); }

// The lowest number free of every camera's name and folder, and of the
// recordings a removed camera left; the disk is asked only about numbers the
// list leaves free; a folder it cannot tell about gives its number without
// a folder.
TEST(NewCamera, TakesTheLowestNumberNoCameraNorRecordingHolds) {
  testutil::ScopedUserEnvironment user;  // the default folders lie in a home of the test's own
  const FolderLook holds = FolderLook::kHoldsRecordings, unknown = FolderLook::kUnknown;
  struct Case {
    const char* what;
    std::vector<rtsp::CameraConfig> cameras;
    std::map<int, FolderLook> looks;  // numbers whose look does not find the folder free
    int expected;
    bool withFolder;
    std::vector<int> asked;  // numbers the disk is asked about, in order
  } cases[] = {
      {"no camera", {}, {}, 1, true, {1}},
      {"the third of three removed, its files kept", {Numbered(1), Numbered(2)}, {{3, holds}}, 4, true, {3, 4}},
      {"the second of three removed, nothing recorded", {Numbered(1), Numbered(3)}, {}, 2, true, {2}},
      {"the second of three removed, its files kept", {Numbered(1), Numbered(3)}, {{2, holds}}, 4, true, {2, 4}},
      {"renamed cameras keep their folders; a name taken elsewhere",
       {Renamed(1, L"Gate"), Renamed(2, L"Yard"), Renamed(7, L"CAMERA3")}, {}, 4, true, {4}},
      {"the first camera added after another one", {Renamed(5, L"Gate")}, {}, 1, true, {1}},
      {"a folder that cannot be read", {Numbered(1)}, {{2, unknown}}, 2, false, {2}},
      {"one with recordings, then one that cannot be read", {}, {{1, holds}, {2, unknown}}, 2, false, {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<int> asked;
    const NewCameraProposal proposal = MakeNewCamera(c.cameras, [&](const rtsp::CameraConfig& candidate) {
      asked.push_back(NumberOf(candidate));
      const auto look = c.looks.find(asked.back());
      return look == c.looks.end() ? FolderLook::kFree : look->second;
    });
    EXPECT_EQ(proposal, Proposed(c.expected, c.withFolder)) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

// Puts a file into the default folder of camera number n.
void Put(int n, const std::string& name) {
  const fs::path folder = fs::path(rtsp::WideToUtf8(DefaultOutputPattern(n))).parent_path();
  fs::create_directories(folder);
  std::ofstream(folder / name) << "x";
}

// On disk: a folder with a recording of the number's own pattern holds
// recordings; one with other files only, or none at all, is free; a folder
// that cannot be opened is not known to be free.
TEST(NewCamera, TheLookReadsTheFolderOnDisk) {
  testutil::ScopedUserEnvironment user;
  Put(1, "Camera1_20261215_1000_00.ts");
  Put(2, "notes.txt");
  Put(3, "Camera1_20261215_1000_00.ts");  // another camera's name
  const fs::path parent = fs::path(rtsp::WideToUtf8(DefaultOutputPattern(4))).parent_path().parent_path();
  std::ofstream(parent / "CAMERA4") << "a file where the folder should be";
  const std::atomic<bool> stop{false};
  const struct {
    int n;
    FolderLook expected;
  } cases[] = {
      {1, FolderLook::kHoldsRecordings}, {2, FolderLook::kFree}, {3, FolderLook::kFree},
      {4, FolderLook::kUnknown},         {5, FolderLook::kFree},
  };
  for (const auto& c : cases) EXPECT_EQ(LookForRecordings(MakeDefaultCamera(c.n), stop), c.expected) << c.n;
  const std::atomic<bool> stopped{true};
  EXPECT_EQ(LookForRecordings(MakeDefaultCamera(1), stopped), FolderLook::kUnknown);
}

TEST(NewCamera, ProposalLooksAtTheRecordingsOnDisk) {
  window_test::App();
  testutil::ScopedUserEnvironment user;
  Put(1, "Camera1_20261215_1000_00.ts");
  Put(2, "notes.txt");
  EXPECT_EQ(ProposeNewCamera({}, 30000), Proposed(2, true));
  Put(2, "Camera2_20261215_1000_00.ts");
  EXPECT_EQ(ProposeNewCamera({Renamed(3, L"Gate")}, 30000), Proposed(4, true));
}

// A folder look of the test's own: the first numbers' folders hold a removed
// camera's recordings; the look at number `held` hangs, as on a share that
// does not answer (a stop does not end it), until the test lets it go.
struct HeldLook {
  std::set<int> recorded;
  int held = 0;
  std::chrono::milliseconds others{0};  // how long every other look takes

  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;   // the held look has begun
  bool released = false;
  bool returned = false;

  static FolderLookFunction Function(const std::shared_ptr<HeldLook>& look) {
    return [look](const rtsp::CameraConfig& candidate, const std::atomic<bool>&) {
      const int n = NumberOf(candidate);
      std::unique_lock<std::mutex> lock(look->mutex);
      if (n == look->held) {
        look->holding = true;
        // Bounded, so a proposal that waits for the look fails instead of hanging.
        look->changed.wait_for(lock, std::chrono::seconds(20), [&] { return look->released; });
        look->returned = true;
        look->changed.notify_all();
      } else {
        lock.unlock();
        std::this_thread::sleep_for(look->others);
      }
      return look->recorded.count(n) ? FolderLook::kHoldsRecordings : FolderLook::kFree;
    };
  }
  void Release() {
    std::unique_lock<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
    if (holding) changed.wait_for(lock, std::chrono::seconds(20), [&] { return returned; });
  }
};

// A look held past the 2 s the proposal waits: the proposal does not wait
// for it and never takes a folder it has not seen free. It names the number
// being looked at and leaves the folder to the user, saying which folder did
// not answer; numbers whose look ended before are passed over as they were
// found. A look that ends in time, slow as it may be, still gives its folder.
TEST(NewCamera, AFolderLookThatRunsOutOfTimeProposesNoFolder) {
  window_test::App();
  const struct {
    const char* what;
    std::vector<rtsp::CameraConfig> cameras;
    std::set<int> recorded;
    int held;
    int others;  // ms each other look takes
    NewCameraProposal expected;
  } cases[] = {
      {"the first camera removed, its folder on a share that hangs", {Numbered(2)}, {1}, 1, 0, Proposed(1, false, 2000)},
      {"a removed camera's folder seen, the next one hangs", {}, {1}, 2, 300, Proposed(2, false, 2000)},
      {"slow looks that end in time", {Numbered(1)}, {2}, 0, 400, Proposed(3, true)},
  };
  for (const auto& c : cases) {
    auto look = std::make_shared<HeldLook>();
    look->recorded = c.recorded;
    look->held = c.held;
    look->others = std::chrono::milliseconds(c.others);
    const NewCameraProposal proposed = ProposeNewCamera(c.cameras, 2000, HeldLook::Function(look));
    {
      std::lock_guard<std::mutex> lock(look->mutex);
      EXPECT_EQ(look->holding, c.held != 0) << c.what;
      EXPECT_FALSE(look->returned) << c.what << ": the proposal waited for the held look";
    }
    look->Release();
    EXPECT_EQ(proposed, c.expected) << c.what;
  }
}

// The whole chain of "Add..." while the first number's folder hangs (the
// first camera was removed, its folder is on a share that does not answer):
// the camera settings dialog opens with that number's name, an empty
// address, no password, an empty "Save to" and the note that says which
// folder did not answer; OK without a folder gives an example the user can
// take (under the recordings root, not the hung folder); with a folder the
// camera is added as typed. In English and Japanese.
TEST(NewCamera, AddingWhileTheFolderLookHangsProposesAnOrdinaryCameraAndSaysWhy) {
  window_test::ProgramApp();
  testutil::ScopedUserEnvironment user;
  const std::string root = rtsp::WideToUtf8(RecordingsRoot());
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    const char* code = language == rtsp::kLangJapanese ? "ja" : "en";
    SCOPED_TRACE(code);
    testutil::TempDir settings;
    AppSettings stored;
    stored.cameras = {Renamed(2, L"Gate")};
    std::string error;
    ASSERT_TRUE(stored.Save(rtsp::Utf8ToWide(settings.path() + "/Tollvane.ini"), error)) << error;
    ApplyUiLanguage(language);
    CTollvaneDlg main;
    main.SetSettingsFolderForTesting(rtsp::Utf8ToWide(settings.path() + "/"));
    main.OnInitDialog();
    auto look = std::make_shared<HeldLook>();
    look->held = 1;
    main.SetNewCameraLookForTesting(HeldLook::Function(look));

    // The dialog as the user finds it: each field's text, the note's when shown.
    std::vector<std::pair<std::string, std::string>> shown;
    std::vector<QString> refusals;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<CCameraDlg*>(QApplication::activeModalWidget());
      if (!dialog || !shown.empty()) return;
      for (const char* id : {"1100", "1101", "1114", "1104"})
        shown.emplace_back(id, dialog->findChild<QLineEdit*>(id)->text().toStdString());
      auto* note = dialog->findChild<QLabel*>("outputNote");
      shown.emplace_back("note", note->isVisible() ? note->text().toStdString() : "(hidden)");
      window_test::SaveScreenshot(dialog, QStringLiteral("camera_dlg.new_without_folder"), code);
      dialog->findChild<QLineEdit*>("1101")->setText(QStringLiteral("rtsp://admin@192.168.1.40/live"));
      {
        testutil::MessageBoxAnswerer answerer;
        dialog->accept();
        for (const auto& box : answerer.boxes()) refusals.push_back(box.text);
      }
      dialog->findChild<QLineEdit*>("1104")->setText(QStringLiteral("/srv/rec/Door_%Y%m%d_%H%M_%S.ts"));
      dialog->accept();
    });
    poll.start();
    EXPECT_TRUE(main.AddCamera(&main));
    poll.stop();
    look->Release();

    const std::string folder = root + "/CAMERA1";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1100", "CAMERA1"},
        {"1101", "rtsp://"},
        {"1114", ""},
        {"1104", ""},
        {"note", rtsp::FormatStringUtf8(20282, "CAMERA1", folder.c_str(), 2)},
    };
    EXPECT_EQ(shown, expected);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].toStdString(),
              rtsp::FormatStringUtf8(20195, (root + "/CAMERA1_%Y%m%d_%H%M_%S.ts").c_str()));
    ApplyUiLanguage(rtsp::kLangEnglish);
    ASSERT_EQ(main.CameraCount(), 2u);
    const rtsp::CameraConfig& added = main.Settings().cameras[1];
    EXPECT_EQ(added.name, L"CAMERA1");
    EXPECT_EQ(added.url, "rtsp://admin@192.168.1.40/live");
    EXPECT_EQ(added.output, L"/srv/rec/Door_%Y%m%d_%H%M_%S.ts");
    main.Shutdown();
  }
}

}  // namespace
