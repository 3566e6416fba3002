#include "onvif/camera_search_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/res_string.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "onvif/camera_search.h"
#include "tests/support/net_namespace.h"
#include "tests/support/onvif_test_server.h"
#include "tests/support/rtsp_auth_camera.h"
#include "tests/support/scripted_search.h"

// fontconfig keeps its caches until the process ends, which the leak
// checker of the sanitizer build reports; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using rtsp::DiscoveredCamera;
using rtsp::DiscoveredStream;

constexpr char kPassword[] = "pass word&<1>";

// Kept for the whole process and never destroyed: Qt's font caches torn
// down during static destruction would read as leaks.
QApplication& App() {
  static int argc = 1;
  static char name[] = "camera_search_dlg_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

DiscoveredStream Stream(const std::string& url, const std::string& name, const std::string& encoding, bool verified,
                        int width = 0, int height = 0, int fps = 0) {
  DiscoveredStream s;
  s.url = url;
  s.name = name;
  s.encoding = encoding;
  s.verified = verified;
  s.width = width;
  s.height = height;
  s.frameRateLimit = fps;
  return s;
}

// A camera that answered ONVIF and RTSP with these streams.
DiscoveredCamera OnvifCamera(const std::string& address, uint16_t onvifPort, const std::string& manufacturer,
                             const std::string& model, std::vector<DiscoveredStream> streams) {
  return DiscoveredCamera{.address = address,
                          .openPorts = {},
                          .rtspAnswered = true,
                          .onvifPort = onvifPort,
                          .manufacturer = manufacturer,
                          .model = model,
                          .firmwareVersion = {},
                          .status = {},
                          .streams = std::move(streams)};
}

// Results as a search of a small office network gives them.
std::vector<DiscoveredCamera> OfficeCameras() {
  DiscoveredCamera a =
      OnvifCamera("192.168.1.20", 80, "HIKVISION", "DS-2CD2043",
                  {Stream("rtsp://192.168.1.20/Streaming/Channels/101", "mainStream", "H264", true, 1920, 1080, 25),
                   Stream("rtsp://192.168.1.20/Streaming/Channels/102", "subStream", "JPEG", false, 640, 360, 15)});
  DiscoveredCamera b;
  b.address = "192.168.1.3";
  b.onvifPort = 2020;
  b.status = rtsp::LoadStringUtf8(61002);
  DiscoveredCamera c;
  c.address = "cam1.local";
  c.rtspAnswered = true;
  c.streams = {Stream("rtsp://cam1.local:8554/stream1", "stream1", "", false)};
  c.status = rtsp::LoadStringUtf8(61006);
  DiscoveredCamera d;
  d.address = "192.168.1.101";
  d.status = rtsp::LoadStringUtf8(61007);
  return {a, b, c, d};
}

std::vector<rtsp::CameraConfig> Configured() {
  rtsp::CameraConfig one;
  one.name = L"Entrance";
  one.url = "rtsp://admin:x@CAM1.local/stream1";
  rtsp::CameraConfig two;
  two.name = L"Stairs";
  two.url = "rtsp://192.168.1.3:554/live";
  return {one, two};
}

// Runs the event loop until done() holds or the time is up.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Answers the next message box with the given button (from a timer, as the
// box runs its own loop).
void AnswerNextBox(QMessageBox::StandardButton button, QString* text = nullptr) {
  QTimer* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer, button, text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    timer->stop();
    timer->deleteLater();
    if (text) *text = box->text();
    box->button(button)->click();
  });
  timer->start(10);
}

std::vector<std::vector<QString>> Texts(QTreeWidget* list) {
  std::vector<std::vector<QString>> out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    std::vector<QString> row;
    for (int c = 0; c < 5; ++c) row.push_back(list->topLevelItem(i)->text(c));
    out.push_back(row);
  }
  return out;
}

class CameraSearchDlg : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplyUiLanguage(rtsp::kLangEnglish);
    App();
  }
  template <typename T>
  T* Control(CCameraSearchDlg& dlg, const char* id) {
    T* w = dlg.findChild<T*>(id);
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  void Select(CCameraSearchDlg& dlg, int row) {
    QTreeWidget* list = Control<QTreeWidget>(dlg, "1406");
    list->setCurrentItem(list->topLevelItem(row));
    list->setFocus();
  }
};

TEST_F(CameraSearchDlg, StartsIdleWithTheAccountGiven) {
  testutil::ScriptedSearch search;
  CCameraSearchDlg dlg("admin", kPassword, {}, search.Function());
  dlg.show();
  EXPECT_EQ(dlg.windowTitle(), "Find cameras");
  EXPECT_TRUE(Control<QRadioButton>(dlg, "1400")->isChecked());
  EXPECT_FALSE(Control<QLineEdit>(dlg, "1402")->isEnabled());
  EXPECT_EQ(Control<QLineEdit>(dlg, "1403")->text(), "admin");
  EXPECT_EQ(Control<QLineEdit>(dlg, "1404")->text(), kPassword);
  EXPECT_EQ(Control<QLineEdit>(dlg, "1404")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Control<QPushButton>(dlg, "1405")->text(), "Search");
  EXPECT_FALSE(Control<QPushButton>(dlg, "1")->isEnabled());
  EXPECT_TRUE(Control<QLabel>(dlg, "1407")->text().startsWith("Press \"Search\""));
  Control<QRadioButton>(dlg, "1401")->click();
  EXPECT_TRUE(Control<QLineEdit>(dlg, "1402")->isEnabled());
}

TEST_F(CameraSearchDlg, ResultsOrderedByAddressWithAddedAndUnrecordableStreamsMarked) {
  testutil::ScriptedSearch search;
  CCameraSearchDlg dlg("admin", kPassword, Configured(), search.Function());
  dlg.show();
  std::vector<DiscoveredCamera> cameras = OfficeCameras();
  Control<QPushButton>(dlg, "1405")->click();
  search.Send({cameras[2], cameras[0]}, false);  // out of order, a host name first
  ASSERT_TRUE(WaitFor([&] { return Control<QTreeWidget>(dlg, "1406")->topLevelItemCount() == 3; }));
  Select(dlg, 0);  // the main stream of .20
  search.Send({cameras[1], cameras[3]}, true);
  QTreeWidget* list = Control<QTreeWidget>(dlg, "1406");
  ASSERT_TRUE(WaitFor([&] { return list->topLevelItemCount() == 5; }));
  const auto rows = Texts(list);
  const std::vector<std::vector<QString>> expected = {
      {"192.168.1.3", "ONVIF camera", "Wrong user name or password (check the camera account)", "",
       "Already added (Stairs)"},
      {"192.168.1.20", "HIKVISION DS-2CD2043 (ONVIF 80)", "mainStream  1920×1080  H264  25 fps",
       "rtsp://192.168.1.20/Streaming/Channels/101", "Stream verified"},
      {"192.168.1.20", "HIKVISION DS-2CD2043 (ONVIF 80)", "subStream  640×360  JPEG  15 fps",
       "rtsp://192.168.1.20/Streaming/Channels/102", "Cannot be recorded (JPEG)"},
      {"192.168.1.101", "", "No response (check the power, IP address and network)", "", ""},
      {"cam1.local", "RTSP camera", "stream1", "rtsp://cam1.local:8554/stream1", "Already added (Entrance)"},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t r = 0; r < expected.size(); ++r) {
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(rows[r][c].toStdString(), expected[r][c].toStdString()) << "row " << r << " column " << c;
    }
  }
  // The selection followed its stream to its new row.
  ASSERT_EQ(list->selectedItems().size(), 1);
  EXPECT_EQ(list->selectedItems().front()->text(3).toStdString(), "rtsp://192.168.1.20/Streaming/Channels/101");
  EXPECT_EQ(list->indexOfTopLevelItem(list->selectedItems().front()), 1);
  EXPECT_TRUE(Control<QPushButton>(dlg, "1")->isEnabled());
  Select(dlg, 2);  // JPEG cannot be used
  EXPECT_FALSE(Control<QPushButton>(dlg, "1")->isEnabled());
  EXPECT_EQ(Control<QLabel>(dlg, "1407")->text(),
            "Found 3 cameras. Select the stream to use and press \"Use this stream\".");
}

TEST_F(CameraSearchDlg, UnverifiedStreamAsksFirst) {
  testutil::ScriptedSearch search;
  CCameraSearchDlg dlg("admin", kPassword, {}, search.Function());
  dlg.show();
  Control<QPushButton>(dlg, "1405")->click();
  search.Send({OfficeCameras()[2]}, true);
  ASSERT_TRUE(WaitFor([&] { return Control<QTreeWidget>(dlg, "1406")->topLevelItemCount() == 1; }));
  Select(dlg, 0);
  QString asked;
  AnswerNextBox(QMessageBox::No, &asked);
  Control<QPushButton>(dlg, "1")->click();
  EXPECT_EQ(asked, "This stream has not been verified with the account you entered.\nUse this URL?");
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(dlg.resultUrl, "");
  AnswerNextBox(QMessageBox::Yes);
  Control<QPushButton>(dlg, "1")->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  // The account the search used goes into the URL.
  EXPECT_EQ(dlg.resultUrl, "rtsp://admin:pass%20word&<1>@cam1.local:8554/stream1");
}

TEST_F(CameraSearchDlg, BadTypedAddressesWarnAndStartNothing) {
  testutil::ScriptedSearch search;
  CCameraSearchDlg dlg("", "", {}, search.Function());
  dlg.show();
  Control<QRadioButton>(dlg, "1401")->click();
  Control<QLineEdit>(dlg, "1402")->setText("192.168.001.010");
  QString warned;
  AnswerNextBox(QMessageBox::Ok, &warned);
  Control<QPushButton>(dlg, "1405")->click();
  EXPECT_EQ(warned, "Not an IP address: 192.168.001.010");
  EXPECT_EQ(Control<QPushButton>(dlg, "1405")->text(), "Search");
  EXPECT_TRUE(Control<QLineEdit>(dlg, "1402")->isEnabled());
}

// Screenshots of the list with results, in both languages.
TEST_F(CameraSearchDlg, Screenshots) {
  QDir().mkpath("screenshots");
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    ApplyUiLanguage(language);
    testutil::ScriptedSearch search;
    CCameraSearchDlg dlg("admin", kPassword, Configured(), search.Function());
    dlg.show();
    Control<QPushButton>(dlg, "1405")->click();
    search.Send(OfficeCameras(), true);
    QTreeWidget* list = Control<QTreeWidget>(dlg, "1406");
    ASSERT_TRUE(WaitFor([&] { return list->topLevelItemCount() == 5; }));
    list->setCurrentItem(list->topLevelItem(1));
    const QString path =
        QString("screenshots/camera_search_dlg.%1.png").arg(language == rtsp::kLangJapanese ? "ja" : "en");
    EXPECT_TRUE(dlg.grab().save(path)) << path.toStdString();
    if (language == rtsp::kLangJapanese) {
      EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("カメラの検索"));
    }
  }
}

// What a device wrote is shown as plain text in both languages: a stream
// address holding a right-to-left override, an escape sequence and a line
// separator stays on one line and in its order, whole; a camera still at a
// factory address is listed with its hint; one camera found reads as one.
// The selection follows a row by its address as sent, not as shown.
TEST_F(CameraSearchDlg, DeviceTextShownPlainInBothLanguages) {
  QDir().mkpath("screenshots");
  const std::string url = "rtsp://192.168.1.30/cam/realmonitor?channel=1&subtype=0&unicast=true/\xE2\x80\xAE"
                          "gpj.exe\x1B[8m\xE2\x80\xA8" "main";
  const DiscoveredCamera camera =
      OnvifCamera("192.168.1.30", 2020, "ACME", "IPC-5", {Stream(url, "main", "H264", true, 1920, 1080, 25)});
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    ApplyUiLanguage(language);
    DiscoveredCamera fresh;
    fresh.address = "192.168.0.64";
    fresh.model = "TV-IP-310";
    fresh.status = rtsp::FormatStringUtf8(61265, "192.168.1.0/24");
    testutil::ScriptedSearch search;
    CCameraSearchDlg dlg("admin", kPassword, {}, search.Function());
    dlg.show();
    Control<QPushButton>(dlg, "1405")->click();
    QTreeWidget* list = Control<QTreeWidget>(dlg, "1406");
    search.Send({camera}, false);
    ASSERT_TRUE(WaitFor([&] { return list->topLevelItemCount() == 1; }));
    Select(dlg, 0);
    search.Send({fresh}, true);
    ASSERT_TRUE(WaitFor([&] { return Control<QPushButton>(dlg, "1405")->text() == LoadResString(20073); }));
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(1)->text(3).toStdString(),
              "rtsp://192.168.1.30/cam/realmonitor?channel=1&subtype=0&unicast=true/gpj.exe[8mmain");
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->indexOfTopLevelItem(list->selectedItems().front()), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), fresh.status);
    EXPECT_EQ(list->topLevelItem(0)->toolTip(2).toStdString(), fresh.status);  // the column cuts it
    EXPECT_EQ(Control<QLabel>(dlg, "1407")->text(), LoadResString(20265));
    if (language == rtsp::kLangEnglish) {
      EXPECT_EQ(Control<QLabel>(dlg, "1407")->text(),
                "Found 1 camera. Select the stream to use and press \"Use this stream\".");
    }
    const QString path =
        QString("screenshots/camera_search_dlg.device_text.%1.png").arg(language == rtsp::kLangJapanese ? "ja" : "en");
    EXPECT_TRUE(dlg.grab().save(path)) << path.toStdString();
  }
}

// "Use this stream" hands on the address a camera wrote with its right-to-left
// override, escape and line separator percent-encoded, the account in front:
// the camera settings, the settings file and the requests all get that form.
TEST_F(CameraSearchDlg, UseThisStreamHandsTheAddressOnEncoded) {
  const std::string url = "rtsp://192.168.1.30/cam/realmonitor?channel=1&subtype=0&unicast=true/\xE2\x80\xAE"
                          "gpj.exe\x1B[8m\xE2\x80\xA8" "main";
  testutil::ScriptedSearch search;
  CCameraSearchDlg dlg("admin", kPassword, {}, search.Function());
  dlg.show();
  Control<QPushButton>(dlg, "1405")->click();
  search.Send({OnvifCamera("192.168.1.30", 2020, "ACME", "IPC-5", {Stream(url, "main", "H264", true)})}, true);
  ASSERT_TRUE(WaitFor([&] { return Control<QTreeWidget>(dlg, "1406")->topLevelItemCount() == 1; }));
  Select(dlg, 0);
  Control<QPushButton>(dlg, "1")->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.resultUrl, "rtsp://admin:pass%20word&<1>@192.168.1.30/cam/realmonitor?channel=1&subtype=0&unicast=true/"
                           "%E2%80%AEgpj.exe%1B[8m%E2%80%A8main");
}

// The texts that tell what to press once cameras are found name the button
// as it reads, in both languages.
TEST_F(CameraSearchDlg, TheFoundTextsNameTheButton) {
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    ApplyUiLanguage(language);
    testutil::ScriptedSearch search;
    CCameraSearchDlg dlg("", "", {}, search.Function());
    const QString button = Control<QPushButton>(dlg, "1")->text();
    const QString quoted = language == rtsp::kLangJapanese ? QString::fromUtf8("\xE3\x80\x8C%1\xE3\x80\x8D").arg(button)
                                                           : QStringLiteral("\"%1\"").arg(button);
    for (unsigned id : {20081u, 20265u}) {
      EXPECT_TRUE(LoadResString(id).contains(quoted))
          << id << " in " << language << ": " << LoadResString(id).toStdString() << " / " << button.toStdString();
    }
  }
  ApplyUiLanguage(rtsp::kLangEnglish);
}

// A real search from the dialog, inside a network namespace of the test's
// own where loopback may carry the camera ports: Enter in the address edit
// starts it, results arrive, "Use this stream" gives the URL with the account.
class CameraSearchDlgNetwork : public CameraSearchDlg {
 protected:
  void SetUp() override {
    std::string error;
    // Before QApplication exists: the namespace needs a single thread.
    if (!testutil::EnterUserNetNamespace(error)) GTEST_SKIP() << "no network namespace here, skipped: " << error;
    CameraSearchDlg::SetUp();
    testutil::OnvifTestServer::Options options;
    options.port = 2020;
    onvif_ = std::make_unique<testutil::OnvifTestServer>(options);
    testutil::OnvifTestServer* server = onvif_.get();
    server->SetHook([server](const testutil::OnvifRequest& request, testutil::OnvifReply& reply) {
      return testutil::StreamUriPerProfile(*server, request, reply);
    });
    rtsp_ = std::make_unique<testutil::RtspScriptServer>(
        testutil::AuthCameraHandler(testutil::CameraAuth::kDigest, "admin", kPassword,
                                    {"/Streaming/Channels/Profile_1", "/Streaming/Channels/Profile_2",
                                     "/Streaming/Channels/Profile_3"}),
        "127.0.0.1", 554);
  }
  // Shows the dialog and searches the camera's address to the end.
  void SearchTheCamera(CCameraSearchDlg& dlg) {
    dlg.show();
    Control<QRadioButton>(dlg, "1401")->click();
    Control<QLineEdit>(dlg, "1402")->setText("127.0.0.1");
    Control<QPushButton>(dlg, "1405")->click();
    ASSERT_TRUE(WaitFor([&] { return Control<QPushButton>(dlg, "1405")->text() == "Search"; }));
  }
  // The camera goes quiet after its clock: no answer to GetDeviceInformation.
  void QuietAfterItsClock() {
    onvif_->SetHook([](const testutil::OnvifRequest& request, testutil::OnvifReply& reply) {
      if (request.operation != "GetDeviceInformation") return false;
      reply.framing = testutil::OnvifReply::Framing::kSilent;
      return true;
    });
  }
  std::unique_ptr<testutil::OnvifTestServer> onvif_;
  std::unique_ptr<testutil::RtspScriptServer> rtsp_;
};

TEST_F(CameraSearchDlgNetwork, EnterSearchesAndTheChosenStreamCarriesTheAccount) {
  CCameraSearchDlg dlg("admin", kPassword, {}, rtsp::SearchCameras);
  dlg.show();
  dlg.activateWindow();
  Control<QRadioButton>(dlg, "1401")->click();
  QLineEdit* edit = Control<QLineEdit>(dlg, "1402");
  edit->setText("127.0.0.1\xE3\x80\x81" "127.0.0.2");
  edit->setFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(edit, &enter);
  EXPECT_EQ(Control<QPushButton>(dlg, "1405")->text(), "Stop");
  EXPECT_FALSE(edit->isEnabled());
  QTreeWidget* list = Control<QTreeWidget>(dlg, "1406");
  QLabel* status = Control<QLabel>(dlg, "1407");
  ASSERT_TRUE(WaitFor([&] { return Control<QPushButton>(dlg, "1405")->text() == "Search"; }))
      << status->text().toStdString();
  EXPECT_EQ(status->text(), "Found 1 camera. Select the stream to use and press \"Use this stream\".");
  ASSERT_EQ(list->topLevelItemCount(), 4);
  EXPECT_EQ(list->topLevelItem(0)->text(1), "HIKVISION DS-2DF7276-AEL");
  EXPECT_EQ(list->topLevelItem(3)->text(0), "127.0.0.2");
  Select(dlg, 1);
  EXPECT_EQ(list->topLevelItem(1)->text(4), "Stream verified");
  Control<QPushButton>(dlg, "1")->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.resultUrl, "rtsp://admin:pass%20word&<1>@127.0.0.1/Streaming/Channels/Profile_2");
  EXPECT_EQ(dlg.resultOnvifPort, 2020);
  EXPECT_EQ(dlg.resultName, L"DS-2DF7276-AEL");
}

// A camera that writes an override, an escape and a line separator into a
// stream address beside a UTF-8 path is asked for that stream with those
// percent-encoded and the path as it wrote it, the form the dialog hands on:
// the camera here knows the stream only by that path, so the stream is
// verified only when the check asked for it so.
TEST_F(CameraSearchDlgNetwork, AStreamAddressIsVerifiedInTheFormHandedOn) {
  const std::string hostile = "/&#x202E;gpj.exe&#x1B;[8m&#x2028;main/\xE6\x98\xA0\xE5\x83\x8F";
  const std::string encoded =
      "/Streaming/Channels/Profile_2/%E2%80%AEgpj.exe%1B[8m%E2%80%A8main/\xE6\x98\xA0\xE5\x83\x8F";
  testutil::OnvifTestServer* server = onvif_.get();
  server->SetHook([server, hostile](const testutil::OnvifRequest& request, testutil::OnvifReply& reply) {
    if (!testutil::StreamUriPerProfile(*server, request, reply)) return false;
    const size_t profile = reply.body.find("Profile_2<");
    if (profile != std::string::npos) reply.body.insert(profile + 9, hostile);
    return true;
  });
  rtsp_.reset();  // the camera on 554 now knows its second stream by the encoded path
  rtsp_ = std::make_unique<testutil::RtspScriptServer>(
      testutil::AuthCameraHandler(testutil::CameraAuth::kDigest, "admin", kPassword,
                                  {"/Streaming/Channels/Profile_1", encoded, "/Streaming/Channels/Profile_3"}),
      "127.0.0.1", 554);
  CCameraSearchDlg dlg("admin", kPassword, {}, rtsp::SearchCameras);
  ASSERT_NO_FATAL_FAILURE(SearchTheCamera(dlg));
  QTreeWidget* list = Control<QTreeWidget>(dlg, "1406");
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(1)->text(3).toStdString(), "rtsp://127.0.0.1" + encoded);
  ASSERT_EQ(list->topLevelItem(1)->text(4).toStdString(), "Stream verified");
  Select(dlg, 1);
  Control<QPushButton>(dlg, "1")->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.resultUrl, "rtsp://admin:pass%20word&<1>@127.0.0.1" + encoded);
}

// A camera whose maker, model and profile name hold escape sequences, C1
// controls, a right-to-left override, line breaks, bytes that are no UTF-8
// and thousands of characters: the list shows plain text of a sensible
// length, and the chosen stream's name is the model as the list shows it.
TEST_F(CameraSearchDlgNetwork, HostileNamesAreCleanedBeforeTheyAreShown) {
  testutil::OnvifTestServer* server = onvif_.get();
  const auto replace = [](std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  server->SetHook([server, replace](const testutil::OnvifRequest& request, testutil::OnvifReply& reply) {
    if (request.operation == "GetDeviceInformation") {
      reply.body = server->Fixture("GetDeviceInformation");
      replace(reply.body, "HIKVISION", "EVIL&#x1B;[2J&#x85;Corp");
      replace(reply.body, "DS-2DF7276-AEL", "\xFF" "Cam&#x202E;lmth.exe&#10;&#13;" + std::string(5000, 'M'));
      return true;
    }
    if (request.operation == "GetProfiles") {
      reply.body = server->Fixture("GetProfiles");
      replace(reply.body, "<tt:Name>mainStream</tt:Name>", "<tt:Name>main&#x1B;]0;title&#x07;Stream</tt:Name>");
      return true;
    }
    return testutil::StreamUriPerProfile(*server, request, reply);
  });
  CCameraSearchDlg dlg("admin", kPassword, {}, rtsp::SearchCameras);
  ASSERT_NO_FATAL_FAILURE(SearchTheCamera(dlg));
  QTreeWidget* list = Control<QTreeWidget>(dlg, "1406");
  ASSERT_GE(list->topLevelItemCount(), 1);
  const std::string model = "\xEF\xBF\xBD" "Camlmth.exe" + std::string(51, 'M') + "\xE2\x80\xA6";  // 64 characters
  EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "EVIL[2JCorp " + model);
  EXPECT_TRUE(list->topLevelItem(0)->text(2).startsWith("main]0;titleStream  "))
      << list->topLevelItem(0)->text(2).toStdString();
  Select(dlg, 0);
  Control<QPushButton>(dlg, "1")->click();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(rtsp::WideToUtf8(dlg.resultName), model);
}

// Enter on a focused button presses it: on "Stop" (where a search moves the
// focus) it stops that search and starts no other; on "Close" it closes.
TEST_F(CameraSearchDlgNetwork, EnterOnAFocusedButtonPressesIt) {
  QuietAfterItsClock();  // the search stays on its probe
  CCameraSearchDlg dlg("admin", kPassword, {}, rtsp::SearchCameras);
  dlg.show();
  dlg.activateWindow();
  Control<QRadioButton>(dlg, "1401")->click();
  Control<QLineEdit>(dlg, "1402")->setText("127.0.0.1");
  QPushButton* search = Control<QPushButton>(dlg, "1405");
  QLabel* status = Control<QLabel>(dlg, "1407");
  int probes = 0;
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key == Qt::Key_Enter ? "keypad Enter" : "Return");
    search->click();
    ++probes;
    ASSERT_TRUE(WaitFor([&] { return onvif_->CountOf("GetSystemDateAndTime") == probes; }));
    ASSERT_EQ(dlg.focusWidget(), search);
    ASSERT_EQ(search->text().toStdString(), "Stop");
    QKeyEvent enter(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QApplication::sendEvent(dlg.focusWidget(), &enter);
    EXPECT_FALSE(search->isEnabled()) << "stopping";
    EXPECT_EQ(status->text().toStdString(), "Stopping...");
    ASSERT_TRUE(WaitFor([&] { return search->isEnabled(); }, 5000));
    EXPECT_EQ(status->text().toStdString(), "Stopped (cameras found: 0)");
    EXPECT_TRUE(dlg.isVisible());
  }
  EXPECT_EQ(onvif_->CountOf("GetSystemDateAndTime"), probes) << "no search of its own";

  QPushButton* close = Control<QPushButton>(dlg, "2");
  close->setFocus();
  ASSERT_EQ(dlg.focusWidget(), close);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(close, &enter);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_TRUE(dlg.resultUrl.empty());
}

TEST_F(CameraSearchDlgNetwork, StopInJapaneseShowsTheCount) {
  ApplyUiLanguage(rtsp::kLangJapanese);
  QuietAfterItsClock();  // the probe waits for the camera's identity
  CCameraSearchDlg dlg("admin", kPassword, {}, rtsp::SearchCameras);
  dlg.show();
  Control<QRadioButton>(dlg, "1401")->click();
  Control<QLineEdit>(dlg, "1402")->setText("127.0.0.1");
  QPushButton* search = Control<QPushButton>(dlg, "1405");
  search->click();
  ASSERT_TRUE(WaitFor([&] { return onvif_->CountOf("GetSystemDateAndTime") > 0; }));
  search->click();
  EXPECT_FALSE(search->isEnabled());
  EXPECT_EQ(Control<QLabel>(dlg, "1407")->text(), QString::fromUtf8("停止しています..."));
  ASSERT_TRUE(WaitFor([&] { return search->isEnabled(); }, 5000));
  EXPECT_EQ(Control<QLabel>(dlg, "1407")->text(), QString::fromUtf8("停止しました (見つかったカメラ: 0)"));
  EXPECT_EQ(search->text(), QString::fromUtf8("検索"));
}

}  // namespace
