#include "app/standard_button_texts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/message_box.h"
#include "app/res_string.h"
#include "foundation/message_texts.h"
#include "tests/support/window_test.h"

namespace {

// Qt's own translations are not installed here, as on many desktops: without
// the program's texts a Japanese box would offer "&Yes" and "Cancel".
TEST(StandardButtonTexts, BoxesOfferTheirButtonsInTheUiLanguage) {
  QApplication& app = window_test::App();
  InstallStandardButtonTexts(&app);
  InstallStandardButtonTexts(&app);  // a second call adds nothing
  EXPECT_EQ(app.findChildren<StandardButtonTexts*>().size(), 1);
  struct Case {
    int language;
    const char* name;
    const char* yes;
    const char* no;
    const char* ok;
    const char* cancel;
  } cases[] = {
      {rtsp::kLangEnglish, "en", "&Yes", "&No", "OK", "Cancel"},
      {rtsp::kLangJapanese, "ja", "はい(&Y)", "いいえ(&N)", "OK", "キャンセル"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyUiLanguage(c.language);
    QString yes, no;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      yes = box->button(QMessageBox::Yes)->text();
      no = box->button(QMessageBox::No)->text();
      window_test::SaveScreenshot(box, QStringLiteral("message_box_question"), c.name);
      box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(TollvaneMessageBox(nullptr, FormatResString(20160, "Gate"), QMessageBox::Question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
              QMessageBox::No);
    EXPECT_EQ(yes, QString::fromUtf8(c.yes));
    EXPECT_EQ(no, QString::fromUtf8(c.no));

    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), QString::fromUtf8(c.ok));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(c.cancel));
  }
  ApplyUiLanguage(rtsp::kLangEnglish);
}

// Texts Qt asks for outside its themes' buttons are left to Qt.
TEST(StandardButtonTexts, OtherTextsAreNotTaken) {
  StandardButtonTexts texts;
  EXPECT_TRUE(texts.translate("QFileDialog", "Cancel").isNull());
  EXPECT_TRUE(texts.translate("QPlatformTheme", "Save All").isNull());
  EXPECT_FALSE(texts.translate("QPlatformTheme", "&Yes").isNull());
  EXPECT_FALSE(texts.translate("QGnomeTheme", "&Cancel").isNull());
}

}  // namespace
