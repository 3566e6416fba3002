#include "app/camera_list_dlg.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidget>

#include <set>

#include "foundation/message_texts.h"
#include "tests/support/qt_modal.h"
#include "tests/support/window_test.h"

namespace {

// The main window's side of the dialog: cameras, which of them record, and
// the three commands, each answering as the test tells it.
struct FakeOwner {
  std::vector<rtsp::CameraConfig> cameras;
  std::set<int> recording;
  bool answer = true;
  std::vector<std::string> calls;

  CameraListCommands Commands() {
    CameraListCommands c;
    c.cameras = [this]() -> const std::vector<rtsp::CameraConfig>& { return cameras; };
    c.isRecording = [this](int i) { return recording.count(i) > 0; };
    c.addCamera = [this](QWidget*) {
      calls.push_back("add");
      if (answer) cameras.push_back(Camera("New", "rtsp://cam9/x"));
      return answer;
    };
    c.editCamera = [this](int i, QWidget*) {
      calls.push_back("edit " + std::to_string(i));
      if (recording.count(i)) return false;  // the real command says 20041
      return answer;
    };
    c.removeCamera = [this](int i) {
      calls.push_back("remove " + std::to_string(i));
      if (answer) cameras.erase(cameras.begin() + i);
      return answer;
    };
    return c;
  }

  static rtsp::CameraConfig Camera(const char* name, const char* url) {
    rtsp::CameraConfig camera;
    camera.name = QString::fromUtf8(name).toStdWString();
    camera.url = url;
    camera.output = L"/rec/" + camera.name + L"_%Y.ts";
    return camera;
  }
};

class CameraListDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_test::App();
    ApplyUiLanguage(rtsp::kLangEnglish);
    owner.cameras = {FakeOwner::Camera("Gate", "rtsp://admin:pw@192.168.1.20/s1"),
                     FakeOwner::Camera("Yard", "rtsp://192.168.1.21:8554/live"),
                     FakeOwner::Camera("Hall", "abc")};
  }

  static QPushButton* Button(const QWidget& dialog, int id) {
    return dialog.findChild<QPushButton*>(QString::number(id));
  }
  // As a click does: the row becomes the one selected row.
  static void Select(CCameraListDlg& dialog, int row) {
    dialog.List()->setCurrentItem(dialog.List()->topLevelItem(row));
  }
  static QStringList Names(const CCameraListDlg& dialog) {
    QStringList names;
    for (int i = 0; i < dialog.List()->topLevelItemCount(); ++i) {
      names << dialog.List()->topLevelItem(i)->text(0);
    }
    return names;
  }

  FakeOwner owner;
};

TEST_F(CameraListDlgTest, AddressesNeverShowTheAccount) {
  const struct { const char* url; const char* shown; } cases[] = {
      {"rtsp://admin:pw@192.168.1.20:554/s1", "rtsp://192.168.1.20:554/s1"},
      {"rtsp://admin@[fe80::1]/x", "rtsp://[fe80::1]/x"},
      {"abc", "abc"},
      {"admin:pw@cam/x", "cam/x"},    // no scheme: the text after the last "@"
      {"rtsp://a:b@c@", ""},          // empty host: nothing after the "@"
      {"rtsp://", "rtsp://"},
      // Stored raw before addresses were kept encoded: shown cleaned, in order.
      {"rtsp://admin:pw@192.168.1.30/x/\xE2\x80\xAEgpj.exe\x1B[8m\xE2\x80\xA8main",
       "rtsp://192.168.1.30/x/gpj.exe[8mmain"},
      {"admin:pw@cam/\xE2\x80\xAEgpj.exe\xC2\x85", "cam/gpj.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatCameraAddress(c.url).toStdString(), c.shown) << c.url;
  }
}

TEST_F(CameraListDlgTest, RowsShowCamerasAndTheFirstSelectionIsClamped) {
  owner.recording = {1};
  const struct { int selected; int row; } cases[] = {{-1, 0}, {1, 1}, {5, 2}};
  for (const auto& c : cases) {
    CCameraListDlg dialog(owner.Commands(), c.selected, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.SelectedRow(), c.row) << c.selected;
    EXPECT_EQ(Names(dialog), QStringList({"Gate", "Yard", "Hall"}));
  }
  CCameraListDlg dialog(owner.Commands(), 0, nullptr);
  QTreeWidget* list = dialog.List();
  EXPECT_EQ(list->headerItem()->text(2), LoadResString(20162));
  EXPECT_EQ(list->topLevelItem(0)->text(1), QString());
  EXPECT_EQ(list->topLevelItem(1)->text(1), LoadResString(20004));
  EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("rtsp://192.168.1.20/s1"));
  EXPECT_EQ(list->topLevelItem(2)->text(2), QStringLiteral("abc"));
  EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("/rec/Gate_%Y.ts"));
}

TEST_F(CameraListDlgTest, ButtonsFollowTheSelection) {
  owner.recording = {1};
  CCameraListDlg dialog(owner.Commands(), 0, nullptr);
  dialog.show();
  EXPECT_TRUE(Button(dialog, 1007)->isEnabled());
  EXPECT_TRUE(Button(dialog, 1008)->isEnabled());
  Select(dialog, 1);  // recording: no edit
  EXPECT_FALSE(Button(dialog, 1007)->isEnabled());
  EXPECT_TRUE(Button(dialog, 1008)->isEnabled());
  dialog.List()->clearSelection();
  EXPECT_FALSE(Button(dialog, 1007)->isEnabled());
  EXPECT_FALSE(Button(dialog, 1008)->isEnabled());

  owner.cameras.clear();
  dialog.FillList(0);
  EXPECT_EQ(dialog.SelectedRow(), -1);
  EXPECT_FALSE(Button(dialog, 1008)->isEnabled());
  EXPECT_TRUE(Button(dialog, 1006)->isEnabled());
}

TEST_F(CameraListDlgTest, CommandsGoToTheOwnerAndTheRowsFollow) {
  CCameraListDlg dialog(owner.Commands(), 1, nullptr);
  dialog.show();

  Button(dialog, 1006)->click();  // add: the new last row is selected
  EXPECT_EQ(Names(dialog), QStringList({"Gate", "Yard", "Hall", "New"}));
  EXPECT_EQ(dialog.SelectedRow(), 3);

  Select(dialog, 1);
  owner.cameras[1].name = L"Yard 2";
  Button(dialog, 1007)->click();
  EXPECT_EQ(Names(dialog)[1], QStringLiteral("Yard 2"));
  EXPECT_EQ(dialog.SelectedRow(), 1);

  Button(dialog, 1008)->click();  // the next camera moves into row 1
  EXPECT_EQ(Names(dialog), QStringList({"Gate", "Hall", "New"}));
  EXPECT_EQ(dialog.SelectedRow(), 1);
  Select(dialog, 2);
  Button(dialog, 1008)->click();  // past the end: the last row
  EXPECT_EQ(Names(dialog), QStringList({"Gate", "Hall"}));
  EXPECT_EQ(dialog.SelectedRow(), 1);

  // Declined commands leave the rows and the selection alone.
  owner.answer = false;
  Select(dialog, 0);
  Button(dialog, 1008)->click();
  Button(dialog, 1006)->click();
  EXPECT_EQ(Names(dialog), QStringList({"Gate", "Hall"}));
  EXPECT_EQ(dialog.SelectedRow(), 0);

  emit dialog.List()->itemDoubleClicked(dialog.List()->topLevelItem(1), 0);
  EXPECT_EQ(owner.calls.back(), "edit 1");
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"add", "edit 1", "remove 1", "remove 2",
                                                   "remove 0", "add", "edit 1"}));
}

TEST_F(CameraListDlgTest, ADoubleClickOnARecordingCameraReachesTheOwner) {
  owner.recording = {0};
  owner.cameras[0].name = L"Before";
  CCameraListDlg dialog(owner.Commands(), 0, nullptr);
  dialog.show();
  emit dialog.List()->itemDoubleClicked(dialog.List()->topLevelItem(0), 0);
  EXPECT_EQ(owner.calls, std::vector<std::string>{"edit 0"});
  EXPECT_EQ(Names(dialog)[0], QStringLiteral("Before"));
}

TEST_F(CameraListDlgTest, Screenshots) {
  owner.recording = {0};
  owner.cameras.push_back(FakeOwner::Camera("玄関カメラ", "rtsp://admin:pw@192.168.1.40/h264"));
  owner.cameras.push_back(FakeOwner::Camera(
      "Lobby", "rtsp://192.168.1.30/ch1/\xE2\x80\xAEgpj.exe\x1B[8m\xE2\x80\xA8main"));
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    ApplyUiLanguage(language);
    CCameraListDlg dialog(owner.Commands(), 1, nullptr);
    dialog.show();
    QApplication::processEvents();  // the theme's palette and font reach the widgets
    EXPECT_EQ(dialog.windowTitle(), LoadDlgText(CCameraListDlg::kDialogId, 0));
    window_test::SaveScreenshot(&dialog, QStringLiteral("camera_list_dlg"),
                                language == rtsp::kLangJapanese ? "ja" : "en");
  }
  ApplyUiLanguage(rtsp::kLangEnglish);
}

}  // namespace
