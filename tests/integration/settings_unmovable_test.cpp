// A settings file that at start-up can be neither read nor moved aside is the
// user's only copy of the settings: the program must not replace it for the
// rest of the run, even once its folder can be written again. The folder is
// made read-only by a bind mount in a user and mount namespace of the test's
// own, where even root gets EROFS, so the test needs no privileges.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPlainTextEdit>
#include <filesystem>

#include "app/tollvane_dlg.h"
#include "foundation/text.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"

namespace {

namespace fs = std::filesystem;

// Before main: the namespaces can only be entered while one thread runs.
std::string g_namespaceError;
const bool g_inNamespace = testutil::EnterUserMountNamespace(g_namespaceError);

QString Pane(CTollvaneDlg& dlg) {
  dlg.FlushLogPane();
  return dlg.findChild<QPlainTextEdit*>("1001")->toPlainText();
}

TEST(UnmovableSettingsFile, IsNeverReplacedDuringTheRun) {
  if (!g_inNamespace) GTEST_SKIP() << "no user namespace here: " << g_namespaceError;
  window_test::ProgramApp();
  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  const std::string folder = dir.path() + "/settings/";
  fs::create_directories(folder);
  const std::string ini = folder + "Tollvane.ini";
  const std::string garbage = "\xff\xfe\x41";  // UTF-16 of odd length
  ASSERT_TRUE(testutil::WriteFile(ini, garbage));

  auto dlg = std::make_unique<CTollvaneDlg>();
  dlg->SetSettingsFolderForTesting(rtsp::Utf8ToWide(folder));
  {
    testutil::TestMounts mounts;
    std::string error;
    ASSERT_TRUE(mounts.Bind(folder, folder, error)) << error;
    ASSERT_TRUE(mounts.ReadOnly(folder, error)) << error;
    dlg->OnInitDialog();
    const QString pane = Pane(*dlg);
    EXPECT_TRUE(pane.contains("ERROR The settings file could not be read (")) << pane.toStdString();
    EXPECT_TRUE(pane.contains("could not be kept aside, so Tollvane does not save its settings"));
    auto* box = dlg->findChild<QMessageBox*>("settingsWarning");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("could not be kept aside"));
    box->close();
  }  // the folder can be written again from here on

  dlg->Shutdown();
  EXPECT_TRUE(Pane(*dlg).contains("ERROR Could not save the settings: the settings file that could not be read "
                                  "was not kept aside, so it is not replaced"))
      << Pane(*dlg).toStdString();
  EXPECT_EQ(testutil::ReadFile(ini), garbage);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_directory()) names.push_back(entry.path().filename().string());  // not logs/
  }
  EXPECT_EQ(names, std::vector<std::string>{"Tollvane.ini"}) << "no new or temporary settings file";
}

}  // namespace
