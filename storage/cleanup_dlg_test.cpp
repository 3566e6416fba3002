// The cleanup dialog on a real, small file system (a tmpfs mounted inside a
// user and mount namespace of the test's own): its preview names exactly the
// recordings a real pass then deletes.
#include "storage/cleanup_dlg.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <set>

#include "app/res_string.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"
#include "tests/support/window_driver.h"

namespace {

namespace fs = std::filesystem;
using rtsp::Utf8ToWide;
using testutil::MessageBoxAnswerer;

// Before main: the namespaces can only be entered while one thread runs.
std::string g_namespaceError;
const bool g_inNamespace = testutil::EnterUserMountNamespace(g_namespaceError);

constexpr size_t kMiB = 1048576;

template <typename W>
W* Control(QWidget* dlg, int id) {
  W* w = dlg->findChild<W*>(QString::number(id));
  EXPECT_NE(w, nullptr) << id;
  return w;
}

class CleanupDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::QtApp();
    if (!g_inNamespace) GTEST_SKIP() << "no user namespaces: " << g_namespaceError;
    disk_ = dir_.File("rec");
    fs::create_directories(disk_);
    std::string error;
    ASSERT_TRUE(mounts_.Tmpfs(disk_, "1100m", error)) << error;
  }

  std::wstring Pattern(const std::string& camera) const {
    return Utf8ToWide(disk_ + "/" + camera + "/" + camera + "_%Y%m%d_%H%M%S.ts");
  }
  // A recording started and last written `days` ago.
  std::string Make(const std::string& camera, int days, int hour, size_t bytes) {
    const time_t when = time(nullptr) - days * 86400 - hour * 3600;
    struct tm local {};
    localtime_r(&when, &local);
    char name[64];
    strftime(name, sizeof(name), "_%Y%m%d_%H%M%S.ts", &local);
    const std::string path = disk_ + "/" + camera + "/" + camera + name;
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(testutil::WriteFile(path, std::string(bytes, 'r')));
    timespec t[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), t, 0);
    return path;
  }

  testutil::TempDir dir_;
  std::string disk_;
  testutil::TestMounts mounts_;
};

TEST_F(CleanupDlgTest, PreviewNamesWhatARealPassDeletes) {
  // A 1100 MiB drive; 16 recordings of 4 MiB, some older than 30 days.
  std::set<std::string> all;
  for (int i = 0; i < 12; ++i) all.insert(Make("front", 40 - 3 * i, i, 4 * kMiB));
  for (int i = 0; i < 4; ++i) all.insert(Make("back", 35 - 9 * i, i, 4 * kMiB));
  const std::vector<std::wstring> patterns = {Pattern("front"), Pattern("back")};

  CleanupSettings settings;
  CCleanupDlg dlg(settings, patterns);
  dlg.show();
  EXPECT_TRUE(Control<QLabel>(&dlg, 1204)->text().contains(QString::fromStdString(disk_)));
  Control<QCheckBox>(&dlg, 1200)->click();
  Control<QCheckBox>(&dlg, 1202)->click();
  EXPECT_TRUE(Control<QLineEdit>(&dlg, 1201)->isEnabled());
  EXPECT_TRUE(Control<QLineEdit>(&dlg, 1203)->isEnabled());
  // Free space must reach 1.05 GiB of 1100 MiB: only about 6 files may stay.
  Control<QLineEdit>(&dlg, 1201)->setText(" 1.05 ");
  Control<QLineEdit>(&dlg, 1203)->setText("30");
  {
    MessageBoxAnswerer boxes;
    Control<QPushButton>(&dlg, 1205)->click();
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_TRUE(boxes.last().endsWith(LoadResString(20099))) << qPrintable(boxes.last());
    EXPECT_TRUE(boxes.last().contains(QString::fromStdString(rtsp::FormatStringUtf8(20097, 2))))
        << qPrintable(boxes.last());
  }
  EXPECT_EQ(dlg.settings, settings) << "a preview changes nothing";
  std::set<std::string> previewed;
  for (const std::string& line : dlg.lastPreview().files) previewed.insert(line.substr(0, line.find(" (")));
  ASSERT_EQ(previewed.size(), 10u);
  for (const std::string& path : all) EXPECT_TRUE(fs::exists(path)) << "the preview deleted " << path;

  // OK: the floor is more than half of the drive. No keeps the dialog open,
  // Yes takes the rules.
  {
    MessageBoxAnswerer boxes({QMessageBox::No});
    Control<QPushButton>(&dlg, 1)->click();
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_TRUE(boxes.last().startsWith(QStringLiteral("The free space to keep (1.05 GB)")));
    EXPECT_TRUE(dlg.isVisible());
  }
  {
    MessageBoxAnswerer boxes({QMessageBox::Yes});
    Control<QPushButton>(&dlg, 1)->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  EXPECT_TRUE(dlg.settings.deleteWhenLowSpace);
  EXPECT_DOUBLE_EQ(dlg.settings.minFreeGB, 1.05);
  EXPECT_EQ(dlg.settings.maxAgeDays, 30);

  // The pass the cleanup thread makes with the confirmed rules.
  rtsp::CleanupResult result;
  rtsp::RunCleanup(result, dlg.settings, patterns, {}, true, false, nullptr, nullptr, nullptr, 0);
  std::set<std::string> deleted;
  for (const std::string& path : all) {
    if (!fs::exists(path)) deleted.insert(path);
  }
  EXPECT_EQ(deleted, previewed);
  EXPECT_EQ(result.filesChosen, 10u);
}

TEST_F(CleanupDlgTest, RefusedInput) {
  const struct {
    const char* what;
    bool lowSpace;
    bool age;
    const char* gb;
    const char* days;
    QString message;
    int focus;
  } cases[] = {
      {"floor with rule on", true, false, "20GB", "60", LoadResString(20091), 1201},
      {"floor too small", true, false, "0.5", "60", LoadResString(20091), 1201},
      {"days 0", false, true, "20", "0", LoadDlgText(104, 30002).arg(1).arg(36500), 1203},
      {"days 0 with the age rule off", false, false, "20", "0", LoadDlgText(104, 30002).arg(1).arg(36500), 0},
      {"days empty", false, true, "20", "", LoadDlgText(104, 30001), 1203},
      {"days too many", false, true, "20", "99999999999", LoadDlgText(104, 30002).arg(1).arg(36500), 1203},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CleanupSettings settings;
    settings.deleteWhenLowSpace = c.lowSpace;
    settings.deleteOldFiles = c.age;
    CCleanupDlg dlg(settings, {Pattern("front")});
    dlg.show();
    dlg.activateWindow();
    Control<QLineEdit>(&dlg, 1201)->setText(c.gb);
    Control<QLineEdit>(&dlg, 1203)->setText(c.days);
    MessageBoxAnswerer boxes;
    Control<QPushButton>(&dlg, 1)->click();
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_EQ(boxes.last(), c.message);
    EXPECT_TRUE(dlg.isVisible());
    // A disabled box cannot take the focus (focus 0: not looked at).
    if (c.focus != 0) {
      EXPECT_EQ(dlg.focusWidget(), Control<QWidget>(&dlg, c.focus));
    }
  }
  // A bad floor while its rule is off is ignored; the old floor stays.
  CleanupSettings settings;
  CCleanupDlg dlg(settings, {Pattern("front")});
  dlg.show();
  Control<QLineEdit>(&dlg, 1201)->setText("lots");
  MessageBoxAnswerer boxes;
  Control<QPushButton>(&dlg, 1205)->click();
  EXPECT_EQ(boxes.last(), LoadResString(20093)) << "neither rule: nothing to preview";
  Control<QPushButton>(&dlg, 1)->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(dlg.settings.minFreeGB, settings.minFreeGB);
}

TEST_F(CleanupDlgTest, Screenshots) {
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    testutil::ScopedUiLanguage ui(language);
    CleanupSettings settings;
    settings.deleteOldFiles = true;
    CCleanupDlg dlg(settings, {Pattern("front"), Pattern("back")});
    dlg.show();
    EXPECT_TRUE(testutil::SaveScreenshot(&dlg, "cleanup_dlg"));
  }
}

}  // namespace
