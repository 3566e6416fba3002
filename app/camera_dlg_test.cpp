#include "app/camera_dlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>

#include "foundation/message_texts.h"
#include "onvif/camera_search_dlg.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "tests/support/qt_modal.h"
#include "tests/support/scripted_search.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"

namespace {

class CameraDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_test::App();
    ApplyUiLanguage(rtsp::kLangEnglish);
  }

  static rtsp::CameraConfig Camera() {
    rtsp::CameraConfig camera;
    camera.name = L"Gate";
    camera.url = "rtsp://admin:s3cr%40t@192.168.1.20/stream1";
    camera.output = L"/rec/Gate_%Y%m%d_%H%M_%S.ts";
    camera.audioBitrateKbps = 160;
    return camera;
  }

  // Presses "Search..." and, in the camera search it opens, searches (one
  // camera at 192.168.1.30, ONVIF port 8000, model IPC-300, with one
  // verified stream at url), lets look see it, and uses that stream. True
  // when the stream was chosen.
  static bool ChooseInSearch(CCameraDlg& dialog, const std::string& url,
                             const std::function<void(CCameraSearchDlg&)>& look) {
    testutil::ScriptedSearch scripted;
    dialog.cameraSearch = scripted.Function();
    bool chose = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* search = qobject_cast<CCameraSearchDlg*>(QApplication::activeModalWidget());
      if (!search || search->property("answered").toBool()) return;
      search->setProperty("answered", true);
      rtsp::DiscoveredStream stream;
      stream.url = url;
      stream.name = "main";
      stream.encoding = "H264";
      stream.verified = true;
      rtsp::DiscoveredCamera found;
      found.address = "192.168.1.30";
      found.onvifPort = 8000;
      found.model = "IPC-300";
      found.streams = {stream};
      search->findChild<QPushButton*>(QStringLiteral("1405"))->click();
      scripted.Send({found}, true);
      auto* list = search->findChild<QTreeWidget*>(QStringLiteral("1406"));
      QElapsedTimer waited;
      waited.start();
      while (list->topLevelItemCount() < 1 && waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
      }
      list->setCurrentItem(list->topLevelItem(0));
      list->setFocus();  // Enter elsewhere would start a search
      if (look) look(*search);
      search->accept();
      chose = true;
    });
    poll.start();
    Control<QPushButton>(dialog, 1113)->click();
    return chose;
  }

  template <typename T>
  static T* Control(const QWidget& dialog, int id) {
    T* control = dialog.findChild<T*>(QString::number(id));
    EXPECT_NE(control, nullptr) << id;
    return control;
  }
};

TEST_F(CameraDlgTest, ThePasswordIsNeverShownInClear) {
  CCameraDlg dialog(Camera(), nullptr);
  dialog.show();
  auto* url = Control<QLineEdit>(dialog, 1101);
  auto* password = Control<QLineEdit>(dialog, 1114);
  EXPECT_EQ(url->text(), QStringLiteral("rtsp://admin@192.168.1.20/stream1"));
  EXPECT_EQ(password->text(), QStringLiteral("s3cr@t"));
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  // No other text of the window holds it, in either spelling.
  for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
    if (edit == password) continue;
    EXPECT_FALSE(edit->text().contains(QStringLiteral("s3cr"))) << edit->objectName().toStdString();
  }
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains(QStringLiteral("s3cr")));
  }

  // Typed into the URL field, a password moves to its own field on leaving.
  url->setText(QStringLiteral("rtsp://root:n%2Fw@cam/x"));
  emit url->editingFinished();
  EXPECT_EQ(url->text(), QStringLiteral("rtsp://root@cam/x"));
  EXPECT_EQ(password->text(), QStringLiteral("n/w"));

  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.config.url, "rtsp://root:n%2Fw@cam/x");
}

TEST_F(CameraDlgTest, ControlsFollowTheSettings) {
  rtsp::CameraConfig camera = Camera();
  camera.useTcp = true;
  camera.recordAudio = false;
  camera.notifyEvents = false;
  camera.onvifPort = 8080;
  CCameraDlg dialog(camera, nullptr);
  dialog.show();
  EXPECT_EQ(Control<QComboBox>(dialog, 1102)->currentText(), QStringLiteral("TCP"));
  auto* bitrate = Control<QComboBox>(dialog, 1110);
  EXPECT_EQ(bitrate->count(), 4);
  EXPECT_EQ(bitrate->currentText(), QStringLiteral("160 kbps"));
  EXPECT_FALSE(bitrate->isEnabled());
  auto* port = Control<QLineEdit>(dialog, 1112);
  EXPECT_EQ(port->text(), QStringLiteral("8080"));
  EXPECT_FALSE(port->isEnabled());

  Control<QCheckBox>(dialog, 1109)->click();
  Control<QCheckBox>(dialog, 1111)->click();
  EXPECT_TRUE(bitrate->isEnabled());
  EXPECT_TRUE(port->isEnabled());
}

TEST_F(CameraDlgTest, ABitrateOffTheListShowsAndStoresTheFirstItem) {
  rtsp::CameraConfig camera = Camera();
  camera.audioBitrateKbps = 112;
  CCameraDlg dialog(camera, nullptr);
  dialog.show();
  EXPECT_EQ(Control<QComboBox>(dialog, 1110)->currentData().toInt(), 96);
  dialog.accept();
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.config.audioBitrateKbps, 96);
}

TEST_F(CameraDlgTest, ARefusalWarnsAndKeepsTheDialogOpenWithTheInput) {
  const struct {
    int control;
    const char* text;
    std::string message;
  } cases[] = {
      {1100, "   ", rtsp::LoadStringUtf8(20066)},
      {1104, "rec/x.ts", ""},  // message checked by the entry test
      {1101, "rtsp://USER:PASSWORD@192.168.1.100/stream1", rtsp::LoadStringUtf8(20196)},
  };
  for (const auto& c : cases) {
    const rtsp::CameraConfig camera = Camera();
    CCameraDlg dialog(camera, nullptr);
    dialog.show();
    auto* edit = Control<QLineEdit>(dialog, c.control);
    edit->setText(QString::fromUtf8(c.text));
    testutil::MessageBoxAnswerer answerer;
    dialog.accept();
    ASSERT_EQ(answerer.boxes().size(), 1u) << c.control;
    EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Warning);
    if (!c.message.empty()) {
      EXPECT_EQ(answerer.boxes()[0].text.toStdString(), c.message);
    }
    EXPECT_TRUE(dialog.isVisible()) << c.control;
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.config, camera);
    EXPECT_TRUE(edit->hasFocus() || !QApplication::focusWidget()) << c.control;
    // The URL field keeps what was typed but never the password.
    if (c.control == 1101) {
      EXPECT_EQ(edit->text(), QStringLiteral("rtsp://USER@192.168.1.100/stream1"));
    } else {
      EXPECT_EQ(edit->text(), QString::fromUtf8(c.text));
    }
  }
}

// Two cameras of one name would be one in the log, the preview windows and
// the clip choices. The camera being edited keeps its own name.
TEST_F(CameraDlgTest, ANameAnotherCameraHasIsRefused) {
  rtsp::CameraConfig yard = Camera();
  yard.name = L"Yard";
  const struct {
    int edited;         // index in the list, -1 adds a camera
    const char* name;   // typed
    bool accepted;
  } cases[] = {
      {0, "Gate", true},
      {0, " Yard ", false},
      {0, "yard", true},  // told apart everywhere, so allowed
      {-1, "Gate", false},
      {1, "Yard", true},
  };
  for (const auto& c : cases) {
    CCameraDlg dialog(c.edited == 1 ? yard : Camera(), nullptr);
    dialog.existingCameras = {Camera(), yard};
    dialog.editedCamera = c.edited;
    dialog.show();
    auto* name = Control<QLineEdit>(dialog, 1100);
    name->setText(QString::fromUtf8(c.name));
    testutil::MessageBoxAnswerer answerer;
    dialog.accept();
    if (c.accepted) {
      EXPECT_TRUE(answerer.boxes().empty()) << c.name;
      EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name;
      EXPECT_EQ(dialog.config.name, rtsp::Utf8ToWide(rtsp::Trim(c.name))) << c.name;
      continue;
    }
    ASSERT_EQ(answerer.boxes().size(), 1u) << c.name;
    EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answerer.boxes()[0].text.toStdString(),
              rtsp::FormatStringUtf8(20207, rtsp::Trim(c.name).c_str())) << c.name;
    EXPECT_TRUE(dialog.isVisible()) << c.name;
    EXPECT_NE(dialog.result(), QDialog::Accepted) << c.name;
    EXPECT_EQ(name->text(), QString::fromUtf8(c.name)) << "the input stays";
  }
}

TEST_F(CameraDlgTest, APortLeftInTheDisabledEditIsStillChecked) {
  CCameraDlg dialog(Camera(), nullptr);
  dialog.show();
  Control<QLineEdit>(dialog, 1112)->setText(QStringLiteral("0"));
  Control<QCheckBox>(dialog, 1111)->click();  // events off: the edit is disabled
  ASSERT_FALSE(Control<QLineEdit>(dialog, 1112)->isEnabled());
  testutil::MessageBoxAnswerer answerer;
  dialog.accept();
  ASSERT_EQ(answerer.boxes().size(), 1u);
  EXPECT_EQ(answerer.boxes()[0].text.toStdString(), rtsp::FormatStringUtf8(20198, 1, 65535));
  EXPECT_NE(dialog.result(), QDialog::Accepted);
}

// The picker opens in the recordings root (the user's videos folder +
// "/Tollvane"), or above it while the first recording has not made it yet;
// never in the program's working folder.
TEST_F(CameraDlgTest, BrowseProposesAPatternAndCancelChangesNothing) {
  testutil::ScopedUserEnvironment user;
  CCameraDlg dialog(Camera(), nullptr);
  dialog.show();
  auto* output = Control<QLineEdit>(dialog, 1104);
  auto* name = Control<QLineEdit>(dialog, 1100);
  name->setText(QStringLiteral("Back/yard\n"));
  QStringList starts;
  auto picker = [&](const QString& chosen) {
    return [&starts, chosen](QWidget*, const QString& start) {
      starts << start;
      return chosen;
    };
  };
  dialog.pickFolder = picker(QString());
  Control<QPushButton>(dialog, 1105)->click();
  EXPECT_EQ(output->text(), QStringLiteral("/rec/Gate_%Y%m%d_%H%M_%S.ts"));

  std::filesystem::create_directories(user.home() + "/Videos/Tollvane");
  dialog.pickFolder = picker(QStringLiteral("/srv/video"));
  Control<QPushButton>(dialog, 1105)->click();
  EXPECT_EQ(output->text(), QStringLiteral("/srv/video/Back_yard_%Y%m%d_%H%M_%S.ts"));
  name->clear();
  dialog.pickFolder = picker(QStringLiteral("/"));
  Control<QPushButton>(dialog, 1105)->click();
  EXPECT_EQ(output->text(), QStringLiteral("/Camera_%Y%m%d_%H%M_%S.ts"));
  const QString home = QString::fromStdString(user.home());
  EXPECT_EQ(starts, QStringList({home, home + "/Videos/Tollvane", home + "/Videos/Tollvane"}));
}

TEST_F(CameraDlgTest, ASearchResultFillsUrlPortAndAnEmptyName) {
  CCameraDlg dialog(Camera(), nullptr);
  dialog.show();
  auto* name = Control<QLineEdit>(dialog, 1100);
  auto* port = Control<QLineEdit>(dialog, 1112);
  const QString portBefore = port->text();
  dialog.ApplySearchResult("rtsp://admin:pw%3A1@192.168.1.30:554/h264", 0, L"IPC-300\r\n");
  EXPECT_EQ(Control<QLineEdit>(dialog, 1101)->text(),
            QStringLiteral("rtsp://admin@192.168.1.30:554/h264"));
  EXPECT_EQ(Control<QLineEdit>(dialog, 1114)->text(), QStringLiteral("pw:1"));
  EXPECT_EQ(port->text(), portBefore) << "port 0 leaves the edit as it was";
  EXPECT_EQ(name->text(), QStringLiteral("Gate")) << "a name is not replaced";

  name->setText(QStringLiteral("  "));
  dialog.ApplySearchResult("rtsp://admin:pw@192.168.1.31/x", 2020, L"IPC-300\r\n");
  EXPECT_EQ(port->text(), QStringLiteral("2020"));
  EXPECT_EQ(name->text(), QStringLiteral("IPC-300"));
  dialog.accept();
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.config.url, "rtsp://admin:pw@192.168.1.31/x");
  EXPECT_EQ(dialog.config.onvifPort, 2020);
}

// "Search..." opens the camera search with the URL's account, except the
// example account; the stream chosen there comes back into the fields.
TEST_F(CameraDlgTest, SearchStartsWithTheAccountAndTakesTheChosenStream) {
  const struct {
    const char* url;
    const char* password;
    const char* user;  // what the search dialog's account fields show
    const char* searchPassword;
    const char* chosenUrl;  // the chosen stream with the search's account, back in the fields
    const char* chosenPassword;
  } cases[] = {
      {"rtsp://admin@192.168.1.20/stream1", "s3cr@t", "admin", "s3cr@t", "rtsp://admin@192.168.1.30:554/h264",
       "s3cr@t"},
      {"rtsp://USER@192.168.1.100/stream1", "PASSWORD", "", "", "rtsp://192.168.1.30:554/h264", ""},
  };
  for (const auto& c : cases) {
    CCameraDlg dialog(Camera(), nullptr);
    dialog.show();
    Control<QLineEdit>(dialog, 1101)->setText(QString::fromUtf8(c.url));
    Control<QLineEdit>(dialog, 1114)->setText(QString::fromUtf8(c.password));
    QString shownUser, shownPassword;
    const bool chose = ChooseInSearch(dialog, "rtsp://192.168.1.30:554/h264", [&](CCameraSearchDlg& search) {
      shownUser = search.findChild<QLineEdit*>(QStringLiteral("1403"))->text();
      shownPassword = search.findChild<QLineEdit*>(QStringLiteral("1404"))->text();
    });
    ASSERT_TRUE(chose) << c.url;
    EXPECT_EQ(shownUser.toStdString(), c.user);
    EXPECT_EQ(shownPassword.toStdString(), c.searchPassword);
    EXPECT_EQ(Control<QLineEdit>(dialog, 1101)->text().toStdString(), c.chosenUrl);
    EXPECT_EQ(Control<QLineEdit>(dialog, 1114)->text().toStdString(), c.chosenPassword);
    EXPECT_EQ(Control<QLineEdit>(dialog, 1112)->text(), QStringLiteral("8000"));
    EXPECT_EQ(Control<QLineEdit>(dialog, 1100)->text(), QStringLiteral("Gate"));
  }
}

// A stream found with an override, an escape and a line separator in its
// address reaches the URL field with those percent-encoded, in its order,
// and its UTF-8 path as the camera wrote it, and OK stores it so; a URL
// stored raw before is shown, and stored again, the same way.
TEST_F(CameraDlgTest, AHostileStreamAddressArrivesEncoded) {
  const std::string raw = "192.168.1.30/cam/realmonitor?channel=1&subtype=0&unicast=true/\xE2\x80\xAE"
                          "gpj.exe\x1B[8m\xE2\x80\xA8" "main/\xE6\x98\xA0\xE5\x83\x8F";
  const std::string encoded = "192.168.1.30/cam/realmonitor?channel=1&subtype=0&unicast=true/%E2%80%AEgpj.exe%1B[8m"
                              "%E2%80%A8main/\xE6\x98\xA0\xE5\x83\x8F";
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    const char* code = language == rtsp::kLangJapanese ? "ja" : "en";
    ApplyUiLanguage(language);
    CCameraDlg dialog(Camera(), nullptr);
    dialog.show();
    ASSERT_TRUE(ChooseInSearch(dialog, "rtsp://" + raw, [code](CCameraSearchDlg& search) {
      window_test::SaveScreenshot(&search, QStringLiteral("camera_search_dlg.found"), code);
    }));
    EXPECT_EQ(Control<QLineEdit>(dialog, 1101)->text().toStdString(), "rtsp://admin@" + encoded);
    EXPECT_EQ(Control<QLineEdit>(dialog, 1114)->text().toStdString(), "s3cr@t");
    window_test::SaveScreenshot(&dialog, QStringLiteral("camera_dlg.search_result"), code);
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.config.url, "rtsp://admin:s3cr%40t@" + encoded);
  }
  ApplyUiLanguage(rtsp::kLangEnglish);

  rtsp::CameraConfig stored = Camera();
  stored.url = "rtsp://admin:s3cr%40t@" + raw;
  CCameraDlg dialog(stored, nullptr);
  dialog.show();
  EXPECT_EQ(Control<QLineEdit>(dialog, 1101)->text().toStdString(), "rtsp://admin@" + encoded);
  dialog.accept();
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.config.url, "rtsp://admin:s3cr%40t@" + encoded);
}

TEST_F(CameraDlgTest, Screenshots) {
  const rtsp::CameraConfig camera = MakeDefaultCamera(1);
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    ApplyUiLanguage(language);
    CCameraDlg dialog(camera, nullptr);
    dialog.show();
    dialog.adjustSize();
    QApplication::processEvents();  // the theme's palette and font reach the widgets
    EXPECT_EQ(dialog.windowTitle(), LoadDlgText(CCameraDlg::kDialogId, 0));
    window_test::SaveScreenshot(&dialog, QStringLiteral("camera_dlg"),
                                language == rtsp::kLangJapanese ? "ja" : "en");
  }
  ApplyUiLanguage(rtsp::kLangEnglish);
}

}  // namespace
