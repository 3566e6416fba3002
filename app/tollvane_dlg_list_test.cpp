// The main window's camera list and header strip as wired to the engines,
// offscreen and without a camera: rows and counts follow the recorders tick
// by tick, the record glyph starts and stops, the list's edit gestures and
// row menu reach the camera commands, and the buttons open their dialogs.
#include "app/tollvane_dlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "app/about_dlg.h"
#include "app/camera_dlg.h"
#include "app/camera_list_dlg.h"
#include "app/camera_list_view.h"
#include "app/folder_opener.h"
#include "app/header_strip.h"
#include "app/res_string.h"
#include "app/theme.h"
#include "engine/recorder.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "tests/support/desktop_env.h"
#include "tests/support/process.h"
#include "tests/support/qt_modal.h"
#include "tests/support/recorder_wait.h"
#include "tests/support/scripted_camera.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"

namespace {

namespace fs = std::filesystem;
using window_test::PumpUntil;

// Runs act on the first modal dialog of type T once it is open (it must
// close the dialog); polls so that it also finds dialogs opened by exec()
// inside the code under test.
template <typename T>
void WhenModal(std::function<void(T*)> act, int triesLeft = 200) {
  QTimer::singleShot(20, [act, triesLeft] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      act(dialog);
    } else if (triesLeft > 0) {
      WhenModal<T>(act, triesLeft - 1);
    } else {
      ADD_FAILURE() << "no modal " << T::staticMetaObject.className();
    }
  });
}

// The visible top-level windows by class and title: what came up instead of
// an awaited one.
std::string OpenWindows() {
  std::string seen;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    seen += std::string(seen.empty() ? "" : ", ") + w->metaObject()->className() + " '" +
            w->windowTitle().toStdString() + "'";
  }
  return seen.empty() ? "no window" : "windows: " + seen;
}

// Chooses the row menu's item id once the menu is up.
void PickMenuItem(int id) {
  QTimer::singleShot(0, [id] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator() && action->data().toInt() == id) action->trigger();
    }
    menu->close();
  });
}

class MainWindowListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_test::ProgramApp();
    folder = dir.path() + "/settings/";
    fs::create_directories(folder);

    // "Gate" keeps the example account and is never started; nothing listens
    // on "Yard"'s port, so it goes on connecting and waiting to reconnect.
    AppSettings s;
    rtsp::CameraConfig gate = MakeDefaultCamera(1);
    gate.name = L"Gate";
    s.cameras.push_back(gate);
    rtsp::CameraConfig yard = MakeDefaultCamera(2);
    yard.name = L"Yard";
    yard.url = "rtsp://127.0.0.1:" + std::to_string(testutil::FreeTcpPort()) + "/live";
    yard.output = rtsp::Utf8ToWide(dir.path()) + L"/videos/%Y%m%d/Yard_%H%M%S.ts";
    yard.retryDelaySec = 1;
    yard.notifyEvents = false;
    s.cameras.push_back(yard);
    std::string error;
    ASSERT_TRUE(s.Save(rtsp::Utf8ToWide(folder + "Tollvane.ini"), error)) << error;

    dlg = std::make_unique<CTollvaneDlg>();
    dlg->SetSettingsFolderForTesting(rtsp::Utf8ToWide(folder));
    dlg->OnInitDialog();
    dlg->show();
    list = dlg->findChild<CameraListView*>("1000");
    header = dlg->findChild<HeaderStrip*>();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(header, nullptr);
  }

  void TearDown() override {
    if (dlg) dlg->Shutdown();
  }

  QString Cell(int row, int column) const { return list->Model()->Row(row).cells[column]; }

  void ClickAt(QPoint at) {
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(list->viewport(), &e);
    }
  }
  void ClickRecordGlyph(int row) { ClickAt(list->GlyphRect(row, CameraListView::kRecordGlyph).center()); }
  // A point of the row's name cell beside the view glyph.
  QPoint BesideGlyphs(int row) const {
    const QRect name = list->visualRect(list->Model()->index(row, kColName));
    return QPoint(name.right() - 3, name.center().y());
  }
  void RowMenu(int row) {
    const QRect cell = list->visualRect(list->Model()->index(row, kColVideo));
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(), list->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list->viewport(), &event);
  }

  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  std::string folder;
  std::unique_ptr<CTollvaneDlg> dlg;
  CameraListView* list = nullptr;
  HeaderStrip* header = nullptr;
};

TEST_F(MainWindowListTest, RowsAndHeaderFollowTheRecorderTickByTick) {
  ASSERT_EQ(list->Model()->rowCount(), 2);
  EXPECT_EQ(list->Model()->headerData(kColName, Qt::Horizontal, Qt::DisplayRole).toString(), "Name");
  EXPECT_EQ(list->Model()->headerData(kColError, Qt::Horizontal, Qt::DisplayRole).toString(), "Last error");
  EXPECT_EQ(Cell(0, kColName), "Gate");
  EXPECT_EQ(Cell(1, kColName), "Yard");
  for (int row : {0, 1}) {
    EXPECT_EQ(Cell(row, kColStatus), "Stopped") << row;
    EXPECT_EQ(Cell(row, kColReconnects), "0") << row;
  }
  EXPECT_EQ(header->PillText(), "Idle");

  // The record glyph starts the camera; the ticks show it trying again.
  ClickRecordGlyph(1);
  EXPECT_TRUE(dlg->IsRecording(1));
  EXPECT_TRUE(list->Model()->Row(1).recording) << "the click refreshes the row at once";
  ASSERT_TRUE(PumpUntil(
      "row 1's state to read 'Waiting to reconnect'", [&] { return Cell(1, kColStatus) == "Waiting to reconnect"; },
      15000, [&] { return "'" + Cell(1, kColStatus).toStdString() + "'"; }));
  EXPECT_TRUE(Cell(1, kColError).contains("Connection refused")) << Cell(1, kColError).toStdString();
  EXPECT_EQ(list->Model()->Row(1).colour, camera_list::kConnectingColour);
  EXPECT_EQ(Cell(0, kColStatus), "Stopped");
  // Asked to record, writing nothing: the header and the tray say so, never
  // "recording", and the row's tip gives the reason.
  EXPECT_EQ(header->RecordingCount(), 0);
  EXPECT_EQ(header->NotRecordingCount(), 1);
  EXPECT_EQ(dlg->RecordingCount(), 0);
  EXPECT_EQ(header->PillText(), "1 not recording");
  EXPECT_EQ(header->CurrentPillColours().dot, camera_list::kConnectingColour);
  EXPECT_EQ(dlg->TrayTip(), "Tollvane - 1 not recording");
  EXPECT_EQ(dlg->TrayIconLook(), 2);
  const QString tip = list->RowTip(1);
  EXPECT_TRUE(tip.startsWith("Not recording: ") && tip.contains("Connection refused")) << tip.toStdString();
  EXPECT_TRUE(list->RowTip(0).isEmpty());
  // Nothing is written, so the dot does not blink.
  dlg->OnTimer();
  EXPECT_TRUE(header->BlinkOn());
  dlg->OnTimer();
  EXPECT_TRUE(header->BlinkOn());

  // A second click stops it; the last error stays in its column.
  ClickRecordGlyph(1);
  EXPECT_FALSE(dlg->IsRecording(1));
  dlg->OnTimer();
  EXPECT_EQ(Cell(1, kColStatus), "Stopped");
  EXPECT_EQ(list->Model()->Row(1).colour, camera_list::kStoppedColour);
  EXPECT_TRUE(Cell(1, kColError).contains("Connection refused"));
  EXPECT_EQ(header->PillText(), "Idle");
  EXPECT_EQ(dlg->TrayTip(), "Tollvane - Idle");
  EXPECT_EQ(dlg->TrayIconLook(), 0);
  EXPECT_TRUE(list->RowTip(1).contains("Connection refused")) << "a stopped camera's last error, as it is";
  EXPECT_FALSE(list->RowTip(1).startsWith("Not recording"));
  EXPECT_TRUE(header->BlinkOn()) << "the dot is lit steadily when nothing records";
}

TEST_F(MainWindowListTest, RowMenuStartsAndStopsAndEditsTheCamera) {
  PickMenuItem(CameraListView::kMenuStart);
  RowMenu(1);
  EXPECT_TRUE(dlg->IsRecording(1));
  EXPECT_TRUE(list->Model()->Row(1).recording) << "the list refreshes after the menu";
  PickMenuItem(CameraListView::kMenuStop);
  RowMenu(1);
  EXPECT_FALSE(dlg->IsRecording(1));
  EXPECT_EQ(Cell(1, kColStatus), "Stopped");

  // "Camera settings..." opens the camera's dialog; what it confirms is kept
  // and shown in the list.
  QString shownName;
  WhenModal<CCameraDlg>([&shownName](CCameraDlg* camera) {
    auto* name = camera->findChild<QLineEdit*>("1100");
    shownName = name->text();
    name->setText("Yard east");
    camera->findChild<QPushButton*>("1")->click();
  });
  PickMenuItem(CameraListView::kMenuSettings);
  RowMenu(1);
  EXPECT_EQ(shownName, "Yard");
  EXPECT_EQ(dlg->Settings().cameras[1].name, L"Yard east");
  EXPECT_EQ(Cell(1, kColName), "Yard east");
  EXPECT_EQ(list->SelectedRow(), 1);

  // A double click beside the glyphs opens it too; Cancel changes nothing.
  WhenModal<CCameraDlg>([&shownName](CCameraDlg* camera) {
    shownName = camera->findChild<QLineEdit*>("1100")->text();
    camera->findChild<QPushButton*>("2")->click();
  });
  const QPoint at = BesideGlyphs(0);
  QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(at), list->viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &twice);
  EXPECT_EQ(shownName, "Gate");
  EXPECT_EQ(dlg->Settings().cameras[0].name, L"Gate");
  EXPECT_EQ(Cell(0, kColName), "Gate");
}

TEST_F(MainWindowListTest, OpenFolderOfACameraThatHasNotRecordedSaysSo) {
  testutil::MessageBoxAnswerer answerer;
  PickMenuItem(CameraListView::kMenuOpenFolder);
  RowMenu(1);
  ASSERT_TRUE(PumpUntil("the message box saying the folder does not exist yet",
                        [&] { return !answerer.boxes().empty(); }, 5000, OpenWindows));
  EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Information);
  EXPECT_TRUE(answerer.boxes()[0].text.startsWith("The folder does not exist yet.\n" +
                                                  QString::fromStdString(dir.path()) + "/videos/"))
      << answerer.boxes()[0].text.toStdString();
  EXPECT_FALSE(fs::exists(dir.path() + "/videos")) << "opening a folder makes none";
}

// A desktop on which nothing opens folders (xdg-open ends with 3): the row
// menu says the folder could not be shown; with a file manager it shows it.
TEST_F(MainWindowListTest, OpenFolderSaysWhenTheDesktopCannotShowIt) {
  testutil::ScopedDesktop desktop;
  const std::string videos = dir.path() + "/videos/" + rtsp::WideToUtf8(rtsp::ExpandTimePattern(L"%Y%m%d", rtsp::NowUs()));
  fs::create_directories(videos);
  testutil::MessageBoxAnswerer answerer;
  PickMenuItem(CameraListView::kMenuOpenFolder);
  RowMenu(1);
  ASSERT_TRUE(PumpUntil("the message box saying the folder could not be shown",
                        [&] { return !answerer.boxes().empty(); }, 30000, OpenWindows));
  EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Warning);
  EXPECT_EQ(answerer.boxes()[0].text, FormatResString(20220, videos.c_str()));

  ASSERT_TRUE(desktop.InstallFileManager());
  PickMenuItem(CameraListView::kMenuOpenFolder);
  RowMenu(1);
  ASSERT_TRUE(PumpUntil("the file manager to be asked to open " + videos, [&] { return !desktop.Opened().empty(); },
                        30000, [&] { return "message boxes: " + std::to_string(answerer.boxes().size()); }));
  EXPECT_EQ(desktop.Opened(), std::vector<std::string>{videos});
  // Until xdg-open has ended and its opener is gone, a box could still come.
  ASSERT_TRUE(PumpUntil(
      "xdg-open to end and its opener to be gone",
      [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return qApp->findChildren<FolderOpener*>(Qt::FindDirectChildrenOnly).isEmpty();
      },
      30000,
      [] {
        return std::to_string(qApp->findChildren<FolderOpener*>(Qt::FindDirectChildrenOnly).size()) +
               " openers still there";
      }));
  EXPECT_EQ(answerer.boxes().size(), 1u);
}

TEST_F(MainWindowListTest, CamerasButtonOpensTheListAtTheSelectedCameraAndAboutTheAboutBox) {
  list->selectionModel()->setCurrentIndex(list->Model()->index(1, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  int selected = -2;
  int rows = 0;
  WhenModal<CCameraListDlg>([&](CCameraListDlg* cameras) {
    selected = cameras->SelectedRow();
    rows = cameras->List()->topLevelItemCount();
    cameras->reject();
  });
  dlg->findChild<QPushButton*>("1021")->click();
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(rows, 2);

  bool about = false;
  WhenModal<CAboutDlg>([&about](CAboutDlg* box) {
    about = true;
    box->reject();
  });
  header->AboutButton()->click();
  EXPECT_TRUE(about);
  EXPECT_EQ(header->AboutButton(), dlg->findChild<QPushButton*>("1015"));
}

// The colour painted at the centre of the pill's dot.
QColor PaintedDot(HeaderStrip* header) {
  const QRect pill = header->PillRect();
  const int dot = ScaleForDpi(header, 10);
  const QPoint centre(pill.left() + ScaleForDpi(header, 12) + dot / 2, pill.top() + pill.height() / 2);
  return header->grab().toImage().pixelColor(centre);
}

// A camera that has just been started has written nothing for a moment: the
// header and the tray say it is starting, without a warning, until its
// session has streamed for longer than its first file needs (the window's
// clock is moved on instead of waiting). Once it writes, the pill's dot
// blinks tick by tick, and only then. In both languages, with screenshots.
TEST(MainWindowStartTest, StartingIsNoWarningAndOnlyWritingBlinks) {
  window_test::ProgramApp();
  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    const char* code = language == rtsp::kLangJapanese ? "ja" : "en";
    SCOPED_TRACE(code);
    ApplyUiLanguage(language);
    // It answers PLAY and holds its pictures back until the test lets them go.
    testutil::ScriptedCamera camera;
    camera.describeAudio = false;
    camera.PauseVideo(true);
    ASSERT_TRUE(camera.Start());
    const std::string folder = dir.path() + "/settings-" + code + "/";
    fs::create_directories(folder);
    AppSettings s;
    rtsp::CameraConfig gate = MakeDefaultCamera(1);
    gate.name = L"Gate";
    gate.url = camera.Url();
    gate.output = rtsp::Utf8ToWide(dir.path()) + L"/videos-" + rtsp::Utf8ToWide(code) + L"/Gate_%H%M%S.ts";
    gate.notifyEvents = false;
    s.cameras.push_back(gate);
    std::string error;
    ASSERT_TRUE(s.Save(rtsp::Utf8ToWide(folder + "Tollvane.ini"), error)) << error;

    CTollvaneDlg dlg;
    dlg.SetSettingsFolderForTesting(rtsp::Utf8ToWide(folder));
    uint64_t laterMs = 0;
    dlg.SetTickClockForTesting([&laterMs] { return rtsp::TickMs() + laterMs; });
    dlg.OnInitDialog();
    dlg.show();
    auto* header = dlg.findChild<HeaderStrip*>();
    ASSERT_NE(header, nullptr);

    // Just started (connecting, then streaming without a file): no warning.
    dlg.StartRecording(0);
    rtsp::Recorder* recorder = dlg.RecorderAt(0);
    for (bool streaming : {false, true}) {
      if (streaming) {
        ASSERT_TRUE(testutil::WaitForStatus(
            *recorder, [](const rtsp::RecorderStatus& st) { return st.state == rtsp::RecorderState::Streaming; },
            10000));
      }
      dlg.OnTimer();
      EXPECT_EQ(dlg.StartingCount(), 1) << streaming;
      EXPECT_EQ(dlg.NotRecordingCount(), 0) << streaming;
      EXPECT_EQ(header->PillText(), FormatResString(20256, 1));
      EXPECT_NE(header->CurrentPillColours().border, 0x3C8CC8u) << "no warning";
      EXPECT_EQ(dlg.TrayTip(), FormatResString(20258, 1));
      EXPECT_EQ(dlg.TrayIconLook(), 0) << "the tray shows no warning";
    }
    dlg.OnTimer();
    EXPECT_TRUE(header->BlinkOn()) << "nothing written: the dot does not blink";
    EXPECT_EQ(PaintedDot(header), ToQColor(0x4040EC));
    window_test::SaveScreenshot(&dlg, QStringLiteral("main_window_starting"), code);

    // Streamed for longer than the first file needs, still no file: warned.
    laterMs = rtsp::kFirstFileDueMs + 1;
    dlg.OnTimer();
    EXPECT_EQ(dlg.StartingCount(), 0);
    EXPECT_EQ(dlg.NotRecordingCount(), 1);
    EXPECT_EQ(header->PillText(), FormatResString(20209, 1));
    EXPECT_EQ(header->CurrentPillColours().border, 0x3C8CC8u);
    EXPECT_EQ(dlg.TrayTip(), FormatResString(20211, 1));
    EXPECT_EQ(dlg.TrayIconLook(), 2);

    // The pictures come and a file is written: recording, and the dot blinks
    // with every tick, lit and dark in turn.
    camera.PauseVideo(false);
    ASSERT_TRUE(testutil::WaitForStatus(
        *recorder, [](const rtsp::RecorderStatus& st) { return !st.stats.fileName.empty(); }, 10000));
    dlg.OnTimer();
    ASSERT_EQ(dlg.RecordingCount(), 1);
    EXPECT_EQ(header->PillText(), FormatResString(20036, 1));
    EXPECT_EQ(dlg.TrayTip(), FormatResString(20173, 1));
    EXPECT_EQ(dlg.TrayIconLook(), 1);
    bool lit = header->BlinkOn();
    for (int tick = 0; tick < 4; ++tick) {
      EXPECT_EQ(PaintedDot(header), ToQColor(lit ? 0x4040EC : 0x26246E)) << tick;
      dlg.OnTimer();
      EXPECT_EQ(header->BlinkOn(), !lit) << tick;
      lit = header->BlinkOn();
    }

    // Stopped: the dot is lit steadily again.
    dlg.StopRecording(0);
    for (int tick = 0; tick < 2; ++tick) {
      dlg.OnTimer();
      EXPECT_TRUE(header->BlinkOn()) << tick;
    }
    EXPECT_EQ(header->PillText(), LoadResString(20038));
    dlg.Shutdown();
  }
  ApplyUiLanguage(rtsp::kLangEnglish);
}

}  // namespace
