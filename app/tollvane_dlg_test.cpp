// The main window without cameras on the network: the settings at start-up
// (first start, unreadable file, failed save, unreadable passwords), the
// program log (file and pane, from many threads), and closing the window.
#include "app/tollvane_dlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "app/camera_dlg.h"
#include "app/camera_list_dlg.h"
#include "engine/recorder.h"
#include "foundation/settings_file.h"
#include "foundation/text.h"
#include "tests/support/process.h"
#include "tests/support/user_env.h"
#include "tests/support/window_test.h"

namespace {

namespace fs = std::filesystem;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_test::ProgramApp();
    folder = dir.path() + "/settings/";
    fs::create_directories(folder);
  }

  std::unique_ptr<CTollvaneDlg> Open(const std::string& settingsFolder) {
    auto dlg = std::make_unique<CTollvaneDlg>();
    dlg->SetSettingsFolderForTesting(rtsp::Utf8ToWide(settingsFolder));
    dlg->OnInitDialog();
    return dlg;
  }

  // A camera named Yard at a port nothing listens on: it keeps trying, which
  // counts as recording.
  rtsp::CameraConfig UnreachableYard(int number) const {
    rtsp::CameraConfig yard = MakeDefaultCamera(number);
    yard.name = L"Yard";
    yard.url = "rtsp://127.0.0.1:" + std::to_string(testutil::FreeTcpPort()) + "/live";
    yard.output = rtsp::Utf8ToWide(dir.path()) + L"/Yard_%Y%m%d_%H%M%S.ts";
    return yard;
  }

  // The settings file of folder, holding these cameras.
  void StoreCameras(const std::vector<rtsp::CameraConfig>& cameras) {
    AppSettings stored;
    stored.cameras = cameras;
    std::string error;
    ASSERT_TRUE(stored.Save(rtsp::Utf8ToWide(folder + "Tollvane.ini"), error)) << error;
  }

  static QString Pane(CTollvaneDlg& dlg) {
    dlg.FlushLogPane();
    return dlg.findChild<QPlainTextEdit*>("1001")->toPlainText();
  }

  // Today's log file of a window.
  static std::string LogFile(const CTollvaneDlg& dlg) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return dlg.LogFilePath(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }

  static int Mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }

  testutil::ScopedUserEnvironment user;
  testutil::TempDir dir;
  std::string folder;
};

TEST_F(MainWindowTest, FirstStartWritesThePrivateSettingsFileBeforeTheStartLine) {
  auto dlg = Open(folder);
  const std::string ini = folder + "Tollvane.ini";
  ASSERT_TRUE(fs::exists(ini));
  EXPECT_EQ(Mode(ini), 0600);
  EXPECT_EQ(dlg->CameraCount(), 1u);

  const QString pane = Pane(*dlg);
  const int created = pane.indexOf("INFO Created the settings file: " + QString::fromStdString(ini));
  const int started = pane.indexOf("INFO Tollvane ");
  ASSERT_GE(created, 0) << pane.toStdString();
  EXPECT_GT(started, created);
  EXPECT_TRUE(pane.contains("INFO Cleanup: off"));
  EXPECT_TRUE(pane.contains("INFO Mail notification: off"));

  // The default camera still holds the placeholder account: nothing records.
  dlg->findChild<QPushButton*>("1004")->click();
  EXPECT_FALSE(dlg->IsRecording(0));
  EXPECT_TRUE(Pane(*dlg).contains("WARN [CAMERA1] The URL is not set. Set it with \"Edit\"."));

  const std::string log = LogFile(*dlg);
  EXPECT_EQ(Mode(log), 0600);
  EXPECT_EQ(Mode(dlg->LogFolder()), 0700);
  const std::string text = testutil::ReadFile(log);
  EXPECT_NE(text.find("] INFO Tollvane "), std::string::npos);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
}

TEST_F(MainWindowTest, FailedFirstSaveIsReportedAndNeverCalledCreated) {
  // The settings folder does not exist and cannot be made by a save.
  auto dlg = Open(dir.path() + "/missing/deeper/");
  const QString pane = Pane(*dlg);
  EXPECT_TRUE(pane.contains("ERROR Could not save the settings: ")) << pane.toStdString();
  EXPECT_FALSE(pane.contains("Created the settings file"));
  EXPECT_TRUE(pane.contains("INFO Tollvane "));
}

TEST_F(MainWindowTest, UnreadableSettingsFileIsKeptAsideLoggedAndShown) {
  const std::string ini = folder + "Tollvane.ini";
  const std::string garbage = "\xff\xfe\x41";  // UTF-16 of odd length
  ASSERT_TRUE(testutil::WriteFile(ini, garbage));
  auto dlg = Open(folder);

  std::string keptAs;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind("Tollvane.ini.unreadable-", 0) == 0)
      keptAs = entry.path().string();
  ASSERT_FALSE(keptAs.empty());
  EXPECT_EQ(testutil::ReadFile(keptAs), garbage);

  const QString pane = Pane(*dlg);
  EXPECT_TRUE(pane.contains("ERROR The settings file could not be read (")) << pane.toStdString();
  EXPECT_TRUE(pane.contains(QString::fromStdString(keptAs)));
  auto* box = dlg->findChild<QMessageBox*>("settingsWarning");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().contains(QString::fromStdString(keptAs)));
  box->close();

  // The new settings are written at shutdown; the kept file stays as it was.
  dlg->Shutdown();
  EXPECT_TRUE(fs::exists(ini));
  EXPECT_EQ(testutil::ReadFile(keptAs), garbage);
}

TEST_F(MainWindowTest, UnreadablePasswordsAreLoggedPerCamera) {
  AppSettings stored;
  rtsp::CameraConfig camera = MakeDefaultCamera(1);
  camera.name = L"Gate";
  camera.url = "rtsp://admin:secret@127.0.0.1:1/live";
  stored.cameras.push_back(camera);
  std::string error;
  ASSERT_TRUE(stored.Save(rtsp::Utf8ToWide(folder + "Tollvane.ini"), error)) << error;
  // The key is lost: the stored password no longer opens.
  ASSERT_TRUE(fs::remove(user.keyPath()));

  auto dlg = Open(folder);
  const QString pane = Pane(*dlg);
  EXPECT_TRUE(pane.contains("WARN [Gate] The saved password cannot be read (")) << pane.toStdString();
  EXPECT_FALSE(pane.contains("secret"));
}

TEST_F(MainWindowTest, DebugLinesGoToTheFileOnlyAndEveryEntryIsOneLine) {
  auto dlg = Open(folder);
  dlg->AppendLog(L"Mail", rtsp::LogLevel::Debug, "S: EHLO host");
  dlg->AppendLog(L"Gate", rtsp::LogLevel::Warn, "first\r\nsecond");
  const QString pane = Pane(*dlg);
  EXPECT_FALSE(pane.contains("EHLO"));
  EXPECT_TRUE(pane.contains("WARN [Gate] first  second"));
  const std::string file = testutil::ReadFile(LogFile(*dlg));
  EXPECT_NE(file.find("] DEBUG [Mail] S: EHLO host\r\n"), std::string::npos);
  EXPECT_NE(file.find("] WARN [Gate] first  second\r\n"), std::string::npos);

  // A log folder removed while the program runs comes back with the next line.
  fs::remove_all(dlg->LogFolder());
  dlg->AppendLog(L"", rtsp::LogLevel::Info, "after");
  EXPECT_NE(testutil::ReadFile(LogFile(*dlg)).find("INFO after\r\n"), std::string::npos);
}

// The file is chosen by the line's own stamp, so the line of the last second
// of a year and the one after midnight land in their own days' files.
TEST_F(MainWindowTest, EachLineGoesToTheFileOfItsOwnDay) {
  auto dlg = Open(folder);
  struct tm last {};
  last.tm_year = 2026 - 1900;
  last.tm_mon = 11;
  last.tm_mday = 31;
  last.tm_hour = 23;
  last.tm_min = 59;
  last.tm_sec = 59;
  last.tm_isdst = -1;
  auto now = std::make_shared<time_t>(mktime(&last));
  dlg->SetLogClockForTesting([now] { return *now; });
  dlg->AppendLog(L"Gate", rtsp::LogLevel::Info, "before midnight");
  *now += 1;
  dlg->AppendLog(L"Gate", rtsp::LogLevel::Info, "after midnight");
  dlg->SetLogClockForTesting(nullptr);

  const std::string oldDay = testutil::ReadFile(dlg->LogFilePath(2026, 12, 31));
  const std::string newDay = testutil::ReadFile(dlg->LogFilePath(2027, 1, 1));
  EXPECT_NE(oldDay.find("[2026/12/31 23:59:59] INFO [Gate] before midnight\r\n"), std::string::npos) << oldDay;
  EXPECT_EQ(oldDay.find("after midnight"), std::string::npos);
  EXPECT_NE(newDay.find("[2027/01/01 00:00:00] INFO [Gate] after midnight\r\n"), std::string::npos) << newDay;
  EXPECT_EQ(newDay.find("before midnight"), std::string::npos);
}

TEST_F(MainWindowTest, ThreadsLogWholeLinesInTheSameOrderInFileAndPane) {
  auto dlg = Open(folder);
  Pane(*dlg);
  fs::remove(LogFile(*dlg));
  dlg->findChild<QPlainTextEdit*>("1001")->clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&dlg, t] {
      for (int i = 0; i < 200; ++i)
        dlg->AppendLog(L"T" + std::to_wstring(t), rtsp::LogLevel::Info, "line " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  const QString pane = Pane(*dlg);
  std::string file = testutil::ReadFile(LogFile(*dlg));
  // The file's lines with CR LF, the pane's with LF: same text, same order.
  file = std::regex_replace(file, std::regex("\r\n"), "\n");
  EXPECT_EQ(pane.toStdString(), file);
  const std::regex line(R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\] INFO \[T\d\] line \d+)");
  int count = 0;
  for (const std::string& one : rtsp::Split(file, '\n')) {
    if (one.empty()) continue;
    EXPECT_TRUE(std::regex_match(one, line)) << one;
    ++count;
  }
  EXPECT_EQ(count, 800);
}

TEST_F(MainWindowTest, PaneDropsItsOlderHalfAtALineEnd) {
  auto dlg = Open(folder);
  Pane(*dlg);
  auto* pane = dlg->findChild<QPlainTextEdit*>("1001");
  pane->clear();
  // 26 lines of about 20000 characters: more than 500000 in the pane.
  const std::string filler(20000, 'x');
  for (int i = 0; i < 26; ++i) dlg->AppendLog(L"", rtsp::LogLevel::Info, std::to_string(i) + filler);
  dlg->FlushLogPane();
  const int before = pane->toPlainText().size();
  ASSERT_GT(before, 500000);
  dlg->AppendLog(L"", rtsp::LogLevel::Info, "newest");
  dlg->FlushLogPane();
  const QString after = pane->toPlainText();
  EXPECT_LT(after.size(), before / 2 + 25000);
  EXPECT_TRUE(after.startsWith("[")) << "kept text starts at a line";
  EXPECT_TRUE(after.endsWith("INFO newest\n"));
  EXPECT_TRUE(after.contains(" INFO 25x"));
  EXPECT_FALSE(after.contains(" INFO 0x"));

  // Over the limit with no line end in the second half: the pane starts empty.
  pane->setPlainText(QString(510000, 'y'));
  dlg->AppendLog(L"", rtsp::LogLevel::Info, "alone");
  dlg->FlushLogPane();
  EXPECT_TRUE(pane->toPlainText().startsWith("[")) << pane->toPlainText().left(40).toStdString();
  EXPECT_TRUE(pane->toPlainText().endsWith("INFO alone\n"));
}

TEST_F(MainWindowTest, ClosingWithoutATrayEndsTheRunAndEscapeKeepsTheWindow) {
  auto dlg = Open(folder);
  dlg->show();
  ASSERT_TRUE(window_test::PumpUntil("the main window to show", [&] { return dlg->isVisible(); }, 5000));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(dlg.get(), &escape);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_FALSE(dlg->IsEnded());

  // No tray host offscreen: the window's close is the only way out, and with
  // nothing recording it asks nothing.
  ASSERT_FALSE(dlg->TrayAdded());
  dlg->close();
  EXPECT_TRUE(dlg->IsEnded());
  EXPECT_FALSE(dlg->isVisible());
  // No tray: no hint balloon, so the flag stays unset.
  EXPECT_FALSE(dlg->Settings().trayHintShown);
}

// Presses a button of the next modal message box once it is open.
void AnswerNextBox(QMessageBox::StandardButton answer, QString* text = nullptr) {
  QTimer::singleShot(50, [answer, text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      AnswerNextBox(answer, text);
      return;
    }
    if (text) *text = box->text();
    box->button(answer)->click();
  });
}

// SIGTERM or the session's end while dialogs are open, here the camera
// dialog opened from the camera list dialog: both are closed, and the
// shutdown runs once their callers have returned, not inside them.
TEST_F(MainWindowTest, ExitWithoutQuestionClosesOpenDialogsFirst) {
  auto dlg = Open(folder);
  dlg->show();
  window_test::RunEventsFor(600);  // a tick outside any dialog
  bool endedInside = true;
  bool cameraDialogOpened = false;
  bool commandsReturned = false;
  bool returnedBeforeTheEnd = false;
  QObject::connect(dlg.get(), &CTollvaneDlg::dialogEnded, [&](int) { returnedBeforeTheEnd = commandsReturned; });
  std::function<void()> whenCameraDialog = [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!qobject_cast<CCameraDlg*>(modal)) {
      QTimer::singleShot(20, whenCameraDialog);
      return;
    }
    cameraDialogOpened = true;
    dlg->RequestExit();  // as SIGTERM or the session's end would
    endedInside = dlg->IsEnded();
  };
  std::function<void()> whenListDialog = [&] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* add = modal ? modal->findChild<QPushButton*>("1006") : nullptr;
    if (!add) {
      QTimer::singleShot(20, whenListDialog);
      return;
    }
    QTimer::singleShot(20, whenCameraDialog);
    add->click();  // runs the camera dialog inside the list dialog
  };
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(20, whenListDialog);
    dlg->OnBnClickedCameras();
    commandsReturned = true;
  });
  ASSERT_TRUE(window_test::PumpUntil("the main window to end", [&] { return dlg->IsEnded(); }, 10000));
  EXPECT_TRUE(cameraDialogOpened);
  EXPECT_FALSE(endedInside) << "the exit ran while the dialog was open";
  EXPECT_TRUE(returnedBeforeTheEnd) << "the shutdown ran inside a dialog's caller";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(dlg->CameraCount(), 1u) << "the cancelled dialog added nothing";
}

// The tray's Exit while dialogs are open over one another (a refusal box
// over the camera dialog of "Add..." over the camera list) and a camera
// records: the question comes over the box in front; No leaves every dialog
// open and everything running; Yes closes them all and ends the run once the
// command that opened the list has returned, not inside it. Nothing is added.
TEST_F(MainWindowTest, TrayExitOverNestedDialogsAsksInFrontThenClosesThemAll) {
  testutil::ScopedUserEnvironment user;  // the new camera's folder is looked at there
  ASSERT_NO_FATAL_FAILURE(StoreCameras({UnreachableYard(1)}));
  auto dlg = Open(folder);
  dlg->show();
  window_test::RunEventsFor(600);  // a tick outside any dialog
  dlg->StartRecording(0);
  const QString exitQuestion = LoadResString(20040);
  QWidget* questionOver = nullptr;
  QWidget* refusal = nullptr;
  int openAfterNo = 0;
  bool endedAfterNo = true, endedInside = true, commandsReturned = false, returnedBeforeTheEnd = false;
  QObject::connect(dlg.get(), &CTollvaneDlg::dialogEnded, [&](int) { returnedBeforeTheEnd = commandsReturned; });
  auto openDialogs = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible() && w->isModal();
    return n;
  };
  std::function<void(QMessageBox::StandardButton)> answer = [&](QMessageBox::StandardButton button) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->text() != exitQuestion) {
      QTimer::singleShot(20, [&, button] { answer(button); });
      return;
    }
    questionOver = box->parentWidget();
    box->button(button)->click();
  };
  std::function<void()> whenRefusal = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      QTimer::singleShot(20, whenRefusal);
      return;
    }
    refusal = box;
    QTimer::singleShot(20, [&] { answer(QMessageBox::No); });
    dlg->OnTrayExit();
    openAfterNo = openDialogs();
    endedAfterNo = dlg->IsEnded();
    QTimer::singleShot(20, [&] { answer(QMessageBox::Yes); });
    dlg->OnTrayExit();
    endedInside = dlg->IsEnded();
  };
  std::function<void()> whenCameraDialog = [&] {
    auto* camera = qobject_cast<CCameraDlg*>(QApplication::activeModalWidget());
    if (!camera) {
      QTimer::singleShot(20, whenCameraDialog);
      return;
    }
    camera->findChild<QLineEdit*>("1100")->clear();
    QTimer::singleShot(20, whenRefusal);
    camera->accept();  // "Enter a name." in a box over the dialog
  };
  std::function<void()> whenList = [&] {
    auto* list = qobject_cast<CCameraListDlg*>(QApplication::activeModalWidget());
    if (!list) {
      QTimer::singleShot(20, whenList);
      return;
    }
    QTimer::singleShot(20, whenCameraDialog);
    list->findChild<QPushButton*>("1006")->click();  // Add...
  };
  QTimer::singleShot(20, whenList);
  // A run the exit leaves hanging in a dialog is ended here, so the test ends.
  QTimer::singleShot(20000, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d != dlg.get() && d->isVisible()) d->reject();
  });
  dlg->OnBnClickedCameras();
  commandsReturned = true;
  EXPECT_TRUE(window_test::PumpUntil("the main window to end", [&] { return dlg->IsEnded(); }, 10000));
  EXPECT_NE(refusal, nullptr);
  EXPECT_EQ(questionOver, refusal) << "the question is not over the dialog in front";
  EXPECT_EQ(openAfterNo, 3) << "No closed dialogs";
  EXPECT_FALSE(endedAfterNo);
  EXPECT_FALSE(endedInside) << "the exit ran while the dialogs were open";
  EXPECT_TRUE(returnedBeforeTheEnd) << "the shutdown ran inside a dialog's caller";
  EXPECT_EQ(dlg->CameraCount(), 1u) << "the cancelled camera dialog added a camera";
  EXPECT_FALSE(dlg->IsRecording(0));
}

// The tray's "Record all" and "Stop all" reach the cameras while the camera
// dialogs are open (they are modal to the main window only): the open camera
// list shows at once which camera records (its status and Edit button), and
// a camera that "Record all" started while its own dialog was open goes on
// recording after OK, with the settings confirmed there, instead of being
// stopped by the edit.
TEST_F(MainWindowTest, RecordAllAndStopAllFromTheTrayReachTheOpenCameraDialogs) {
  rtsp::CameraConfig yard = UnreachableYard(1);
  yard.retryDelaySec = 5;
  ASSERT_NO_FATAL_FAILURE(StoreCameras({yard}));
  auto dlg = Open(folder);
  dlg->show();
  // Row 0 of the open list as the user reads it: status, and whether Edit can be pressed.
  std::vector<std::string> seen;
  auto look = [&](QWidget* list, const char* when) {
    const QString status = list->findChild<QTreeWidget*>("1023")->topLevelItem(0)->text(1);
    const bool edit = list->findChild<QPushButton*>("1007")->isEnabled();
    seen.push_back(std::string(when) + ": \"" + status.toStdString() + "\"" + (edit ? ", Edit" : ""));
  };
  bool recordingInItsDialog = false;
  std::function<void()> whenCameraDialog = [&] {
    auto* camera = qobject_cast<CCameraDlg*>(QApplication::activeModalWidget());
    if (!camera) {
      QTimer::singleShot(20, whenCameraDialog);
      return;
    }
    dlg->OnBnClickedRecordAll();  // the tray's item
    recordingInItsDialog = dlg->IsRecording(0);
    camera->findChild<QLineEdit*>("1108")->setText("7");
    camera->accept();
  };
  std::function<void()> whenList = [&] {
    auto* list = qobject_cast<CCameraListDlg*>(QApplication::activeModalWidget());
    if (!list) {
      QTimer::singleShot(20, whenList);
      return;
    }
    look(list, "opened");
    dlg->OnBnClickedRecordAll();
    look(list, "record all");
    dlg->OnBnClickedStopAll();
    look(list, "stop all");
    QTimer::singleShot(20, whenCameraDialog);
    list->findChild<QPushButton*>("1007")->click();  // Edit...: runs the camera dialog
    look(list, "edited");
    list->accept();
  };
  QTimer::singleShot(20, whenList);
  dlg->OnBnClickedCameras();

  EXPECT_TRUE(recordingInItsDialog);
  EXPECT_EQ(seen, (std::vector<std::string>{"opened: \"\", Edit", "record all: \"Recording\"", "stop all: \"\", Edit",
                                            "edited: \"Recording\""}));
  EXPECT_TRUE(dlg->IsRecording(0)) << "the edit stopped the camera \"Record all\" started";
  ASSERT_NE(dlg->RecorderAt(0), nullptr);
  EXPECT_EQ(dlg->RecorderAt(0)->Config().retryDelaySec, 7);
}

// Without a tray, the window's close asks what the tray's Exit asks while a
// camera records.
TEST_F(MainWindowTest, ClosingWithoutATrayWhileACameraRecordsAsksFirst) {
  ASSERT_NO_FATAL_FAILURE(StoreCameras({UnreachableYard(1)}));
  auto dlg = Open(folder);
  dlg->show();
  dlg->StartRecording(0);
  ASSERT_TRUE(dlg->IsRecording(0));
  QString question;
  AnswerNextBox(QMessageBox::No, &question);
  dlg->close();
  EXPECT_EQ(question, "Recording is in progress. Stop recording and exit?");
  EXPECT_FALSE(dlg->IsEnded());
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_TRUE(dlg->IsRecording(0));
  AnswerNextBox(QMessageBox::Yes);
  dlg->close();
  EXPECT_TRUE(dlg->IsEnded());
  EXPECT_FALSE(dlg->IsRecording(0));
}

// The tray's Exit while any camera records (here the second; the first was
// never set up) asks first: No keeps the recording, Yes stops it and ends
// the run. (With nothing recording it asks nothing: the tray's own test.)
TEST_F(MainWindowTest, TrayExitWhileACameraRecordsAsksFirst) {
  rtsp::CameraConfig yard = UnreachableYard(2);
  yard.retryDelaySec = 5;
  ASSERT_NO_FATAL_FAILURE(StoreCameras({MakeDefaultCamera(1), yard}));
  auto dlg = Open(folder);
  dlg->StartRecording(1);
  ASSERT_FALSE(dlg->IsRecording(0));
  ASSERT_TRUE(dlg->IsRecording(1));

  QString question;
  AnswerNextBox(QMessageBox::No, &question);
  dlg->OnTrayExit();
  EXPECT_EQ(question, "Recording is in progress. Stop recording and exit?");
  EXPECT_FALSE(dlg->IsEnded());
  EXPECT_TRUE(dlg->IsRecording(1));
  EXPECT_TRUE(dlg->isVisible()) << "the question was asked from the tray, the window hidden";

  question.clear();
  AnswerNextBox(QMessageBox::Yes, &question);
  dlg->OnTrayExit();
  EXPECT_FALSE(question.isEmpty());
  EXPECT_TRUE(dlg->IsEnded());
  EXPECT_FALSE(dlg->IsRecording(1));
}

TEST_F(MainWindowTest, LanguageChoiceSavesAndRestartsOnlyWhenTheLanguageChanges) {
  auto dlg = Open(folder);
  const std::wstring ini = rtsp::Utf8ToWide(folder + "Tollvane.ini");
  // English while running in English: saved, nothing asked.
  dlg->ChooseLanguage(2);
  EXPECT_EQ(ReadIniString(L"General", L"Language", L"", ini), L"en");
  EXPECT_FALSE(dlg->RestartRequested());

  // Japanese, answered No: saved for the next start, nothing else.
  QString question;
  AnswerNextBox(QMessageBox::No, &question);
  dlg->ChooseLanguage(1);
  EXPECT_EQ(question, "The new language takes effect when Tollvane restarts. Restart now?");
  EXPECT_EQ(ReadIniString(L"General", L"Language", L"", ini), L"ja");
  EXPECT_FALSE(dlg->RestartRequested());
  EXPECT_FALSE(dlg->IsEnded());

  // Japanese again, while it waits for the next start: the question again.
  question.clear();
  AnswerNextBox(QMessageBox::No, &question);
  dlg->ChooseLanguage(1);
  EXPECT_EQ(question, "The new language takes effect when Tollvane restarts. Restart now?");
  EXPECT_EQ(ReadIniString(L"General", L"Language", L"", ini), L"ja");
  EXPECT_FALSE(dlg->IsEnded());

  // Back to English is no change of the running language; Japanese again
  // with Yes ends the run for a restart.
  dlg->ChooseLanguage(2);
  AnswerNextBox(QMessageBox::Yes);
  dlg->ChooseLanguage(1);
  EXPECT_TRUE(dlg->RestartRequested());
  EXPECT_TRUE(dlg->IsEnded());
}

// A language chosen while a camera records waits for the next start; choosing
// it again once nothing records offers the restart.
TEST_F(MainWindowTest, LanguageWaitingForTheNextStartCanBeTakenNow) {
  ASSERT_NO_FATAL_FAILURE(StoreCameras({UnreachableYard(1)}));
  auto dlg = Open(folder);
  dlg->StartRecording(0);
  ASSERT_TRUE(dlg->IsRecording(0));
  QString said;
  AnswerNextBox(QMessageBox::Ok, &said);
  dlg->ChooseLanguage(1);
  EXPECT_EQ(said, "The new language takes effect the next time Tollvane starts.");

  dlg->StopRecording(0);
  said.clear();
  AnswerNextBox(QMessageBox::Yes, &said);
  dlg->ChooseLanguage(1);
  EXPECT_EQ(said, "The new language takes effect when Tollvane restarts. Restart now?");
  EXPECT_TRUE(dlg->RestartRequested());
  EXPECT_TRUE(dlg->IsEnded());
}

}  // namespace
