// A test suite whose windows show on a desktop of their own
// (testutil::WindowManagerDesktop: Xvfb, openbox, trayer), started once for
// the suite together with the program's QApplication. Every test is skipped,
// saying why, where the desktop could not be made. Header only: the test
// helper library has no Qt.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QString>
#include <filesystem>
#include <string>

#include "app/tollvane_app.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/window_test.h"
#include "tests/support/wm_desktop.h"

namespace testutil {

// The program's two languages with the code screenshots are named by.
struct LanguageRun {
  UiLanguage language;
  const char* code;
};
inline constexpr LanguageRun kBothLanguages[] = {{rtsp::kLangEnglish, "en"}, {rtsp::kLangJapanese, "ja"}};

// needsTray: without trayer the suite is skipped; otherwise the tray host
// is started where there is one.
template <bool needsTray>
class DesktopSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop = new WindowManagerDesktop;
    if (desktop->Start(needsTray || HaveProgram("trayer"), whyNoDesktop)) window_test::ProgramApp();
  }

  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }

  // A derived SetUp returns at once when this skipped the test (IsSkipped()).
  void SetUp() override {
    if (!whyNoDesktop.empty()) GTEST_SKIP() << whyNoDesktop;
    ASSERT_TRUE(WindowManagerDesktop::WindowManagerReady()) << desktop->Log();
  }

  // The program's life in this process as a user starts it: its settings
  // folder base + "/settings/" holding a file of settings, its single-instance
  // folder base + "/run". Returns InitInstance's exit code.
  static int RunProgram(const std::string& base, const AppSettings& settings) {
    std::filesystem::create_directories(base + "/settings");
    std::filesystem::create_directories(base + "/run");
    chmod((base + "/run").c_str(), 0700);
    std::string error;
    EXPECT_TRUE(settings.Save(rtsp::Utf8ToWide(base + "/settings/Tollvane.ini"), error)) << error;
    CTollvaneApp tollvane;
    tollvane.SetSettingsFolderForTesting(rtsp::Utf8ToWide(base + "/settings/"));
    tollvane.SetInstanceFolder(QString::fromStdString(base + "/run"));
    return tollvane.InitInstance();
  }

  inline static WindowManagerDesktop* desktop = nullptr;
  inline static std::string whyNoDesktop;
};

}  // namespace testutil
