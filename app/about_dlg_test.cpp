#include "app/about_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app/license_dlg.h"
#include "app/theme.h"
#include "foundation/message_texts.h"
#include "foundation/program_paths.h"
#include "foundation/text.h"
#include "tests/support/window_test.h"

namespace {

using window_test::App;

class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
  void TearDown() override { ApplyUiLanguage(rtsp::kLangEnglish); }
};

TEST(LicenseText, BomAndLineEndsDoNotShow) {
  const QString expected = QStringLiteral("Line one\nLine two\n");
  struct Case {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"LF", QByteArray("Line one\nLine two\n")},
      {"CR LF", QByteArray("Line one\r\nLine two\r\n")},
      {"BOM and CR LF", QByteArray("\xEF\xBB\xBFLine one\r\nLine two\r\n")},
  };
  for (const Case& c : cases) EXPECT_EQ(LicenseTextFromBytes(c.bytes), expected) << c.name;
  EXPECT_EQ(LicenseTextFromBytes(QByteArray("\xEF\xBB")), QString::fromUtf8("\xEF\xBB")) << "a short text is kept";
  EXPECT_EQ(LicenseTextFromBytes(QByteArray("\xEF\xBB\xBF")), QString());
}

TEST_F(AboutTest, TermsFollowTheProgramLanguage) {
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    ApplyUiLanguage(language);
    const QString text = LoadLicenseText();
    EXPECT_EQ(text.count(QLatin1Char('\n')), 17) << language;
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
    EXPECT_FALSE(text.startsWith(QChar(0xFEFF)));
    // Japanese terms hold kana; the English ones are plain ASCII.
    bool kana = false;
    for (QChar ch : text) kana = kana || (ch.unicode() >= 0x3040 && ch.unicode() <= 0x30FF);
    EXPECT_EQ(kana, language == rtsp::kLangJapanese) << language;
    CLicenseDlg dialog;
    EXPECT_EQ(dialog.TextEdit()->toPlainText().trimmed(), text.trimmed());
    EXPECT_TRUE(dialog.TextEdit()->isReadOnly());
  }
}

// The program is built on libraries under the GNU GPL and LGPL, which let
// anyone change it, study it and pass it on: the terms take none of that away.
TEST_F(AboutTest, TermsLeaveWhatTheLibrariesLicencesAllow) {
  struct Case {
    int language;
    const char* keeps;                 // the sentence that says so
    std::vector<const char*> forbids;  // restrictions those licences do not allow
  } cases[] = {
      {rtsp::kLangEnglish, "Nothing in these terms limits what those licences allow you to do.",
       {"may not alter", "reverse-engineer", "unchanged and", "written consent"}},
      {rtsp::kLangJapanese, "この使用許諾は、これらのライセンスが認める権利を一切制限しません。",
       {"改変せず", "リバースエンジニアリングはできません", "書面による同意"}},
  };
  for (const Case& c : cases) {
    ApplyUiLanguage(c.language);
    const QString terms = LoadLicenseText();
    EXPECT_TRUE(terms.contains(QString::fromUtf8(c.keeps))) << c.language;
    EXPECT_TRUE(terms.contains(QStringLiteral("GNU GPL")) && terms.contains(QStringLiteral("GNU LGPL"))) << c.language;
    for (const char* words : c.forbids) EXPECT_FALSE(terms.contains(QString::fromUtf8(words))) << words;
  }
}

TEST_F(AboutTest, VersionLineIconAndButtons) {
  ApplyUiLanguage(rtsp::kLangEnglish);
  CAboutDlg dialog;
  dialog.show();
  QApplication::processEvents();
  const QString version = QString::fromStdWString(GetExeVersionText());
  ASSERT_FALSE(version.isEmpty());
  EXPECT_TRUE(dialog.VersionLabel()->text().startsWith(QStringLiteral("Version ") + version))
      << qPrintable(dialog.VersionLabel()->text());
  EXPECT_TRUE(dialog.VersionLabel()->text().contains(QString::fromStdWString(GetExeTimestampText())));

  auto* donate = dialog.findChild<QPushButton*>(QStringLiteral("1018"));
  auto* license = dialog.findChild<QPushButton*>(QStringLiteral("1019"));
  auto* close = dialog.findChild<QPushButton*>(QStringLiteral("1"));
  ASSERT_TRUE(donate && license && close);
  EXPECT_TRUE(donate->isEnabled());
  EXPECT_EQ(donate->property("Tollvane.Glyph").toUInt(), unsigned(kGlyphHeart));
  EXPECT_EQ(donate->property("Tollvane.ButtonStyle").toInt(), int(theme::kButtonAccent));
  EXPECT_EQ(license->property("Tollvane.Glyph").toUInt(), unsigned(kGlyphDocument));
  EXPECT_TRUE(close->isDefault());

  // The icon is painted in the free area, clear of the title.
  const QRect icon = dialog.IconRect();
  EXPECT_EQ(icon.width(), icon.height());
  EXPECT_GE(icon.width(), 32);
  auto* title = dialog.findChild<QLabel*>(QStringLiteral("1016"));
  EXPECT_LT(icon.right(), title->geometry().left());
  EXPECT_EQ(title->font().pixelSize(), ScaleForDpi(&dialog, 24));
  const QImage shot = dialog.grab().toImage();
  EXPECT_EQ(shot.pixelColor(icon.topLeft() + QPoint(icon.width() / 2, icon.width() / 2)), GetAppIcon(icon.width()).toImage().pixelColor(icon.width() / 2, icon.width() / 2));

  // License... opens the terms over the About box; Close ends it.
  bool sawTerms = false;
  QTimer::singleShot(0, [&] {
    auto* terms = qobject_cast<CLicenseDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(terms, nullptr);
    sawTerms = terms->parentWidget() == &dialog && !terms->TextEdit()->toPlainText().isEmpty();
    EXPECT_EQ(terms->focusWidget(), terms->findChild<QPushButton*>(QStringLiteral("1")));
    terms->findChild<QPushButton*>(QStringLiteral("1"))->click();
  });
  license->click();
  EXPECT_TRUE(sawTerms);
}

// Every line of the box reads in the UI language, the maker's line too.
TEST_F(AboutTest, MakerLineInTheUiLanguage) {
  struct Case {
    int language;
    const char* maker;
  } cases[] = {
      {rtsp::kLangEnglish, "Made by the Tollvane developers"},
      {rtsp::kLangJapanese, "制作: Tollvane 開発者"},
  };
  for (const Case& c : cases) {
    ApplyUiLanguage(c.language);
    CAboutDlg about;
    auto* maker = about.findChild<QLabel*>(QStringLiteral("1913"));
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(maker->text(), QString::fromUtf8(c.maker)) << c.language;
  }
}

TEST_F(AboutTest, ScreenshotsInBothLanguages) {
  for (auto [language, name] : {std::pair{rtsp::kLangEnglish, "en"}, std::pair{rtsp::kLangJapanese, "ja"}}) {
    ApplyUiLanguage(language);
    CAboutDlg about;
    about.show();
    QApplication::processEvents();
    window_test::SaveScreenshot(&about, QStringLiteral("about"), name);
    CLicenseDlg terms;
    terms.show();
    QApplication::processEvents();
    window_test::SaveScreenshot(&terms, QStringLiteral("license"), name);
  }
}

}  // namespace
