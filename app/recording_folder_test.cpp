#include "app/recording_folder.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QObject>
#include <QUrl>

#include <cstdlib>
#include <ctime>

#include "foundation/message_texts.h"
#include "foundation/text.h"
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

// Stands in for the desktop's file manager: takes every file URL it is given.
class FileManager : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

class ShowRecordingFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_test::App();
    ApplyUiLanguage(rtsp::kLangEnglish);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.File("rec/gate"))));
  }
  void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

  testutil::TempDir dir;
};

TEST_F(ShowRecordingFolderTest, OpensTheFolderTheRecorderWritesTo) {
  FileManager files;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &files, "open");
  testutil::MessageBoxAnswerer answerer;
  for (const std::string& pattern : {dir.path() + "/rec/gate/cam_%H%M%S.ts", dir.path() + "\\rec\\gate\\cam.ts"}) {
    files.opened.clear();
    ShowRecordingFolder(nullptr, rtsp::Utf8ToWide(pattern));
    ASSERT_EQ(files.opened.size(), 1u) << pattern;
    EXPECT_EQ(files.opened[0], QUrl::fromLocalFile(QString::fromStdString(dir.File("rec/gate")))) << pattern;
  }
  EXPECT_TRUE(answerer.boxes().empty());
}

// The offscreen test platform, like a desktop without a file manager for
// folders, opens nothing: the user is told, with the folder's name.
TEST_F(ShowRecordingFolderTest, FolderThatCannotBeOpenedIsReported) {
  testutil::MessageBoxAnswerer answerer;
  ShowRecordingFolder(nullptr, rtsp::Utf8ToWide(dir.path() + "/rec/gate/cam.ts"));
  ASSERT_EQ(answerer.boxes().size(), 1u);
  EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Warning);
  EXPECT_EQ(answerer.boxes()[0].text.toStdString(),
            "Tollvane could not open the folder in a file manager (no program on this desktop takes it).\n" +
                dir.File("rec/gate"));

  // A folder not made yet is a different message.
  ShowRecordingFolder(nullptr, rtsp::Utf8ToWide(dir.path() + "/rec/door/cam.ts"));
  ASSERT_EQ(answerer.boxes().size(), 2u);
  EXPECT_EQ(answerer.boxes()[1].text.toStdString(), "The folder does not exist yet.\n" + dir.File("rec/door"));
}

}  // namespace

#include "recording_folder_test.moc"
