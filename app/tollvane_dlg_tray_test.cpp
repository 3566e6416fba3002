// The tray menu repeats commands of the main window's button row: in each
// language a command reads the same in both places.
#include <gtest/gtest.h>

#include "app/res_string.h"
#include "foundation/message_texts.h"

namespace {

TEST(TrayMenuTexts, ReadAsTheButtonsOfTheSameCommand) {
  const struct {
    const char* command;
    unsigned button;    // control of the main window (dialog 102)
    unsigned trayItem;  // message of the tray menu's item
  } shared[] = {
      {"record all", 1004, 20169},
      {"stop all", 1005, 20170},
  };
  for (const int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    ApplyUiLanguage(language);
    for (const auto& c : shared) {
      SCOPED_TRACE(std::string(c.command) + (language == rtsp::kLangJapanese ? " (ja)" : " (en)"));
      const QString button = LoadDlgText(102, c.button);
      EXPECT_FALSE(button.startsWith('#')) << "no text for the button";
      const QString item = LoadResString(c.trayItem);
      EXPECT_EQ(item, button) << "tray menu \"" << qUtf8Printable(item) << "\", button \""
                              << qUtf8Printable(button) << "\"";
    }
  }
  ApplyUiLanguage(rtsp::kLangEnglish);
}

}  // namespace
