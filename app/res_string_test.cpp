#include "app/res_string.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/message_texts.h"

namespace {

class ResString : public ::testing::Test {
 protected:
  void SetUp() override { ApplyUiLanguage(rtsp::kLangJapanese); }
  void TearDown() override { ApplyUiLanguage(rtsp::kLangEnglish); }
};

TEST_F(ResString, LoadsInTheUiLanguage) {
  const std::string ja = rtsp::LoadStringUtf8In(rtsp::kLangJapanese, 20001);
  EXPECT_EQ(LoadResStringUtf8(20001), ja);
  EXPECT_EQ(LoadResString(20001), QString::fromUtf8(ja.c_str()));
  EXPECT_EQ(LoadResString(20052), QStringLiteral("#20052"));
  EXPECT_EQ(LoadResStringUtf8(20052), "#20052");
}

TEST_F(ResString, PercentSTakesUtf8AndArrivesAsUnicode) {
  // A camera name with Japanese and a character outside the BMP must come
  // through "%s" intact: the window formatter works on UTF-8 like the engine.
  const QString name = QString::fromUtf8("玄関カメラ \xF0\x9F\x93\xB7");
  const CString text = FormatResString(20160, qUtf8Printable(name));
  EXPECT_TRUE(text.contains(name)) << qUtf8Printable(text);
  const std::string expected = FormatResStringUtf8(20160, qUtf8Printable(name));
  EXPECT_EQ(text, QString::fromUtf8(expected.c_str()));

  // Mixed kinds as the clip dialog passes them.
  const CString progress = FormatResString(20184, "Gate", 2, 3, 45);
  EXPECT_TRUE(progress.contains(QStringLiteral("45%"))) << qUtf8Printable(progress);
  EXPECT_TRUE(progress.contains(QStringLiteral("Gate")));
}

TEST_F(ResString, LongResultsComeWhole) {
  const std::string folder(5000, 'x');
  const CString text = FormatResString(20161, folder.c_str());
  EXPECT_GT(text.size(), 5000);
  EXPECT_TRUE(text.endsWith(QString::fromStdString(folder)));
}

TEST(Utf8ToCString, StopsAtEmbeddedNulAndKeepsUnicode) {
  EXPECT_EQ(Utf8ToCString(std::string("ab\0cd", 5)), QStringLiteral("ab"));
  EXPECT_EQ(Utf8ToCString(""), QString());
  EXPECT_EQ(Utf8ToCString("\xE6\x97\xA5\xE6\x9C\xAC"), QString::fromUtf8("日本"));
  EXPECT_EQ(Utf8ToCString("\xF0\x9F\x93\xB7").size(), 2);  // one surrogate pair
}

}  // namespace

TEST(DialogText, MissingTextNamesDialogAndControl) {
  EXPECT_EQ(LoadDlgText(9999, 1), QStringLiteral("#9999.1"));
}
