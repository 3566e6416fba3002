// Qt's own dialogs follow the UI language: the folder chooser that the
// camera settings' "Browse..." opens, in English and in Japanese (a
// screenshot of each under the build folder).
#include "app/qt_translations.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "app/camera_dlg.h"
#include "app/standard_button_texts.h"
#include "foundation/settings.h"
#include "tests/support/window_test.h"

namespace {

// Runs act on the modal folder chooser once it is up (act closes it).
void WhenFolderChooser(std::function<void(QFileDialog*)> act, int triesLeft = 300) {
  QTimer::singleShot(20, [act, triesLeft] {
    if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      act(chooser);
    } else if (triesLeft > 0) {
      WhenFolderChooser(act, triesLeft - 1);
    } else {
      ADD_FAILURE() << "no folder chooser";
    }
  });
}

QString LabelText(QFileDialog* chooser, const char* name) {
  auto* label = chooser->findChild<QLabel*>(QLatin1String(name));
  return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

TEST(QtTranslations, BrowsesFolderChooserSpeaksTheUiLanguage) {
  window_test::ProgramApp();
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    const char* code = language == rtsp::kLangJapanese ? "ja" : "en";
    SCOPED_TRACE(code);
    ApplyUiLanguage(language);
    // As the program starts: Qt's texts, then the program's button texts.
    ASSERT_TRUE(InstallQtTranslations(qApp)) << "Qt's Japanese texts are missing (qt6-translations-l10n)";
    InstallStandardButtonTexts(qApp);

    CCameraDlg dialog(MakeDefaultCamera(1), nullptr);
    dialog.show();
    QString lookIn;
    QString folder;
    QString choose;
    WhenFolderChooser([&](QFileDialog* chooser) {
      lookIn = LabelText(chooser, "lookInLabel");
      folder = LabelText(chooser, "fileNameLabel");
      for (QPushButton* button : chooser->findChildren<QPushButton*>())
        if (button->isVisible() && button->isDefault()) choose = button->text();
      window_test::SaveScreenshot(chooser, QStringLiteral("folder_chooser"), code);
      chooser->reject();
    });
    dialog.findChild<QPushButton*>(QStringLiteral("1105"))->click();

    if (language == rtsp::kLangEnglish) {
      EXPECT_EQ(lookIn, QStringLiteral("Look in:"));
      EXPECT_EQ(folder, QStringLiteral("Directory:"));
      EXPECT_EQ(choose, QStringLiteral("&Choose"));
    } else {
      // Qt's Japanese texts, not its English sources.
      for (const QString& text : {lookIn, folder, choose}) {
        EXPECT_FALSE(text.isEmpty());
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x3000; }))
            << text.toStdString();
      }
    }
  }
  ApplyUiLanguage(rtsp::kLangEnglish);
  InstallQtTranslations(qApp);
}

}  // namespace
