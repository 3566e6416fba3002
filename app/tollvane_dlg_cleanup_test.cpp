// The main window's cleanup thread with real files: its targets follow a
// camera's new output pattern, and a shutdown asked for in the middle of a
// pass waits for that pass to end, without touching the files the rules keep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/camera_dlg.h"
#include "app/tollvane_dlg.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLiveness = 60000;  // ms: only a hang runs into this

// Answers the next camera settings dialog: fill runs on it, then OK.
class CameraDlgAnswerer {
 public:
  explicit CameraDlgAnswerer(std::function<void(CCameraDlg&)> fill) : fill_(std::move(fill)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<CCameraDlg*>(QApplication::activeModalWidget());
      if (!dialog || dialog->property("answered").toBool()) return;
      dialog->setProperty("answered", true);
      fill_(*dialog);
      dialog->accept();
      if (dialog->isVisible()) dialog->reject();  // refused: the edit fails
    });
    timer_.start();
  }

 private:
  std::function<void(CCameraDlg&)> fill_;
  QTimer timer_;
};

// A recording file last written ageHours ago.
void MakeRecording(const std::string& path, double ageHours) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(testutil::WriteFile(path, "r"));
  timespec t[2];
  t[0].tv_sec = t[1].tv_sec = time(nullptr) - static_cast<time_t>(std::lround(ageHours * 3600));
  t[0].tv_nsec = t[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

size_t CountFiles(const std::string& folder) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

class CleanupThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_test::ProgramApp();
    folder = dir.path() + "/settings/";
    fs::create_directories(folder);
  }

  // Settings with the age rule at one day and one camera recording by pattern.
  void WriteSettings(const std::string& pattern) {
    AppSettings settings;
    settings.cleanup.deleteOldFiles = true;
    settings.cleanup.maxAgeDays = 1;
    rtsp::CameraConfig camera = MakeDefaultCamera(1);
    camera.name = L"Yard";
    camera.url = "rtsp://127.0.0.1:1/live";
    camera.output = rtsp::Utf8ToWide(pattern);
    camera.notifyEvents = false;
    settings.cameras.push_back(camera);
    std::string error;
    ASSERT_TRUE(settings.Save(rtsp::Utf8ToWide(folder + "Tollvane.ini"), error)) << error;
  }

  std::unique_ptr<CTollvaneDlg> Open(std::function<void(CTollvaneDlg&)> before = nullptr) {
    auto dlg = std::make_unique<CTollvaneDlg>();
    dlg->SetSettingsFolderForTesting(rtsp::Utf8ToWide(folder));
    if (before) before(*dlg);
    dlg->OnInitDialog();
    return dlg;
  }

  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  std::string folder;
};

TEST_F(CleanupThreadTest, APassFollowsTheCamerasNewOutputPattern) {
  const std::string before = dir.path() + "/before/";
  const std::string after = dir.path() + "/after/";
  WriteSettings(before + "Yard_%Y%m%d_%H%M%S.ts");
  MakeRecording(before + "Yard_20260101_000000.ts", 24 * 10);
  MakeRecording(before + "Yard_20260301_000000.ts", 1);
  const std::vector<std::string> oldAfter = {after + "Yard_20260101_000000.ts", after + "Yard_20260102_000000.ts",
                                             after + "Yard_20260103_000000_2.ts"};
  for (const std::string& path : oldAfter) MakeRecording(path, 24 * 10);
  MakeRecording(after + "Yard_20260301_000000.ts", 2);

  auto dlg = Open();
  // The first pass, at start-up, knows only the first folder.
  ASSERT_TRUE(window_test::PumpUntil("the first pass to delete " + before + "Yard_20260101_000000.ts",
                                     [&] { return !Exists(before + "Yard_20260101_000000.ts"); }, kLiveness));
  for (const std::string& path : oldAfter) EXPECT_TRUE(Exists(path)) << path;

  {
    CameraDlgAnswerer answer([&](CCameraDlg& d) {
      d.findChild<QLineEdit*>("1104")->setText(QString::fromStdString(after + "Yard_%Y%m%d_%H%M%S.ts"));
    });
    ASSERT_TRUE(dlg->EditCamera(0, dlg.get()));
  }
  // No further request: the timer hands the thread the new pattern, and a
  // changed pattern starts a pass with the age rule at once.
  auto keptOld = [&] {
    std::string kept;
    for (const std::string& path : oldAfter) {
      if (Exists(path)) kept += " " + path;
    }
    return kept;
  };
  EXPECT_TRUE(window_test::PumpUntil("the new pattern's old files to be deleted", [&] { return keptOld().empty(); },
                                     kLiveness, [&] { return "still there:" + keptOld(); }));
  EXPECT_TRUE(Exists(after + "Yard_20260301_000000.ts"));
  EXPECT_TRUE(Exists(before + "Yard_20260301_000000.ts"));

  // Reported under the cleanup's name (the line follows the deletion).
  auto* pane = dlg->findChild<QPlainTextEdit*>("1001");
  const QString line = QString::fromStdString("INFO [Cleanup] Deleted " + oldAfter[0] + " (");
  EXPECT_TRUE(window_test::PumpUntil("the log to show '" + line.toStdString() + "'",
                                     [&] { return pane->toPlainText().contains(line); }, kLiveness,
                                     [&] { return "\n" + pane->toPlainText().toStdString(); }));
  dlg->Shutdown();
}

// The pass is held in the middle: the day's log file is a pipe that nobody
// reads yet, so the thread stops at its first report line, after its first
// deletions. The reader starts only once the shutdown is under way (the
// settings file written by Shutdown before it stops the thread), and then
// takes every line.
TEST_F(CleanupThreadTest, ShutdownDuringAPassWaitsForItToEndAndKeepsWhatTheRulesKeep) {
  const std::string rec = dir.path() + "/rec/";
  WriteSettings(rec + "Cam_%Y%m%d_%H%M%S.ts");
  const time_t stamp = time(nullptr);
  auto dlg = Open([stamp](CTollvaneDlg& d) { d.SetLogClockForTesting([stamp] { return stamp; }); });
  // The first pass has nothing to do; its end publishes the free space.
  ASSERT_TRUE(window_test::PumpUntil("the first pass to publish the free space",
                                     [&] { return dlg->CleanupFreeGB().size() == 1; }, kLiveness,
                                     [&] { return std::to_string(dlg->CleanupFreeGB().size()) + " figures"; }));

  // Enough old files that deleting and reporting them all is far more than
  // the thread does before its first report line.
  constexpr int kOld = 6000;
  for (int i = 0; i < kOld; ++i) {
    MakeRecording(rec + rtsp::StrPrintf("Cam_20260101_%06d.ts", i), 24 * 10);
  }
  const std::vector<std::string> kept = {rec + "Cam_20260301_000000.ts", rec + "Cam_20260301_010000.ts"};
  MakeRecording(kept[0], 3);
  MakeRecording(kept[1], 1);  // also the newest
  const size_t total = kOld + kept.size();
  ASSERT_EQ(CountFiles(rec), total);

  struct tm local {};
  localtime_r(&stamp, &local);
  const std::string logPath = dlg->LogFilePath(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  ASSERT_EQ(unlink(logPath.c_str()), 0);
  ASSERT_EQ(mkfifo(logPath.c_str(), 0600), 0);
  struct stat ini {};
  ASSERT_EQ(stat((folder + "Tollvane.ini").c_str(), &ini), 0);

  dlg->RequestCleanupNow();
  // No events run from here to the end of Shutdown: the timer would wait for
  // the log the held thread has locked.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLiveness);
  while (CountFiles(rec) == total && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const size_t leftWhenAsked = CountFiles(rec);
  EXPECT_LT(leftWhenAsked, total) << "the pass has not started deleting";
  EXPECT_GT(leftWhenAsked, kept.size()) << "the pass is not held in the middle: use more files";

  std::atomic<bool> stopReading{false};
  std::string lines;
  std::thread reader([&] {
    // Shutdown saves the settings (a new file) before it stops the thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLiveness);
    for (;;) {
      struct stat now {};
      if (stat((folder + "Tollvane.ini").c_str(), &now) == 0 && now.st_ino != ini.st_ino) break;
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Read and write: the pipe never reports an end between two lines.
    const int fd = open(logPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, 50);
      if (ready > 0) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0) lines.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (stopReading) break;
    }
    // Lines of the window's last moments go to a plain file again.
    unlink(logPath.c_str());
    close(fd);
  });

  dlg->Shutdown();
  // The pass ran to its end before Shutdown went on: every old file is gone.
  const size_t leftAfter = CountFiles(rec);
  stopReading = true;
  reader.join();
  EXPECT_EQ(leftAfter, kept.size());
  for (const std::string& path : kept) EXPECT_TRUE(Exists(path)) << path;

  size_t deleted = 0;
  for (size_t at = lines.find("INFO [Cleanup] Deleted "); at != std::string::npos;
       at = lines.find("INFO [Cleanup] Deleted ", at + 1)) {
    ++deleted;
  }
  EXPECT_EQ(deleted, static_cast<size_t>(kOld)) << "every deletion is reported";
  dlg.reset();
}

}  // namespace
