#include "app/recording_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QObject>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "foundation/message_texts.h"
#include "app/folder_opener.h"
#include "foundation/text.h"
#include "tests/support/desktop_env.h"
#include "tests/support/process.h"
#include "tests/support/qt_modal.h"
#include "tests/support/window_test.h"

namespace {

TEST(RecordingFolder, FolderPartOfTheExpandedPattern) {
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t at = 1797239107LL * 1000000;  // 2026-12-14 09:05:07 UTC
  struct Case {
    const wchar_t* pattern;
    const char* folder;
  } cases[] = {
      {L"/srv/rec/gate/%Y-%m-%d %H.%M.%S.ts", "/srv/rec/gate"},
      {L"/srv/rec/%Y/%m/gate_%H%M%S.ts", "/srv/rec/2026/12"},
      {L"/gate.ts", "/"},
      {L"gate_%Y.ts", ""},
      {L"", ""},
      // A "\" typed as on Windows separates folders, as for the recorder.
      {L"\\srv\\rec\\gate\\%Y.ts", "/srv/rec/gate"},
      {L"/srv/rec\\%Y\\gate_%H.ts", "/srv/rec/2026"},
      {L"\\gate.ts", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordingFolder(c.pattern, at), QString::fromUtf8(c.folder)) << QString::fromWCharArray(c.pattern).toStdString();
  }
}

// What an opener reported: shown or not; nothing when it never did.
std::optional<bool> Verdict(FolderOpener* opener) {
  if (!opener) return std::nullopt;
  std::optional<bool> shown;
  QObject context;
  QObject::connect(opener, &FolderOpener::finished, &context, [&shown](bool ok) { shown = ok; });
  window_test::PumpUntil("the opener's verdict", [&] { return shown.has_value(); }, 30000);
  return shown;
}

// The folder handed to xdg-open as a real desktop gives it, with no program
// for folders (xdg-open exits 3) or with one.
class ShowRecordingFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_test::App();
    ApplyUiLanguage(rtsp::kLangEnglish);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.File("rec/gate"))));
  }

  testutil::TempDir dir;
  testutil::ScopedDesktop desktop;
};

TEST_F(ShowRecordingFolderTest, OpensTheFolderTheRecorderWritesTo) {
  ASSERT_TRUE(desktop.InstallFileManager());
  // A name xdg-open must not decode: a blank, a per cent sign, kanji.
  const std::string odd = dir.File("rec/gate 1 %41 門");
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(odd)));
  testutil::MessageBoxAnswerer answerer;
  for (const std::string& pattern :
       {dir.path() + "/rec/gate/cam_%H%M%S.ts", dir.path() + "\\rec\\gate\\cam.ts", odd + "/cam.ts"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(Verdict(ShowRecordingFolder(nullptr, rtsp::Utf8ToWide(pattern))), true);
  }
  EXPECT_EQ(desktop.Opened(), (std::vector<std::string>{dir.File("rec/gate"), dir.File("rec/gate"), odd}));
  EXPECT_TRUE(answerer.boxes().empty());
}

// The window goes on while the file manager starts: the verdict comes later.
TEST_F(ShowRecordingFolderTest, OpeningDoesNotHoldTheWindow) {
  ASSERT_TRUE(desktop.InstallFileManager(0, true));
  FolderOpener* opener = ShowRecordingFolder(nullptr, rtsp::Utf8ToWide(dir.path() + "/rec/gate/cam.ts"));
  ASSERT_NE(opener, nullptr);
  std::optional<bool> shown;
  QObject context;
  QObject::connect(opener, &FolderOpener::finished, &context, [&shown](bool ok) { shown = ok; });
  QApplication::processEvents();
  EXPECT_FALSE(shown.has_value()) << "reported before the file manager was let go";
  EXPECT_TRUE(desktop.Opened().empty());
  desktop.Release();
  EXPECT_TRUE(window_test::PumpUntil("the opener's verdict once the file manager was let go",
                                     [&] { return shown.has_value(); }, 30000));
  EXPECT_EQ(shown, true);
  EXPECT_EQ(desktop.Opened(), std::vector<std::string>{dir.File("rec/gate")});
}

// A folder the desktop cannot show is reported, with its name, whether
// nothing there opens folders or xdg-open cannot be started at all.
TEST_F(ShowRecordingFolderTest, FolderThatCannotBeOpenedIsReported) {
  testutil::TempDir emptyBin;
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (const char* why : {"nothing opens folders", "no xdg-open"}) {
    SCOPED_TRACE(why);
    if (std::string(why) == "no xdg-open") setenv("PATH", emptyBin.path().c_str(), 1);
    testutil::MessageBoxAnswerer answerer;
    EXPECT_EQ(Verdict(ShowRecordingFolder(nullptr, rtsp::Utf8ToWide(dir.path() + "/rec/gate/cam.ts"))), false);
    setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(answerer.boxes().size(), 1u);
    EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answerer.boxes()[0].text.toStdString(),
              "Tollvane could not open the folder in a file manager (no program on this desktop takes it).\n" +
                  dir.File("rec/gate"));
  }

  // A folder not made yet is a different message, and nothing is started.
  testutil::MessageBoxAnswerer answerer;
  EXPECT_EQ(ShowRecordingFolder(nullptr, rtsp::Utf8ToWide(dir.path() + "/rec/door/cam.ts")), nullptr);
  ASSERT_EQ(answerer.boxes().size(), 1u);
  EXPECT_EQ(answerer.boxes()[0].text.toStdString(), "The folder does not exist yet.\n" + dir.File("rec/door"));
}

}  // namespace

