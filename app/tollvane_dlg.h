// The main window: owner of every long-lived engine object (the settings, one
// recorder and one notifier slot per camera, the mail sender, the cleanup
// thread, the preview windows, the program log and the tray icon). Engines
// never call into the window; the 500 ms timer polls them on the GUI thread.
//
// One class spread over several files, each named for its concern:
//   tollvane_dlg.cpp           life cycle, layout, recording control, settings
//   tollvane_dlg_log.cpp       the program log (any thread) and its pane
//   tollvane_dlg_cleanup.cpp   the automatic cleanup thread
//   tollvane_dlg_tray.cpp      tray icon, close/show, exit paths, language
//   tollvane_dlg_commands.cpp  camera commands
//   tollvane_dlg_settings.cpp  settings and video menus, side dialogs
//   tollvane_dlg_previews.cpp  preview-window management
//   camera list / header strip files: the list rows and the header band
#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/new_camera.h"
#include "app/res_string.h"
#include "foundation/log.h"
#include "foundation/program_paths.h"
#include "foundation/settings.h"
#include "notify/mail_test_send.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class CPreviewWnd;
class CameraListView;
class HeaderStrip;
class KeepAwake;
struct CameraRowInput;

namespace rtsp {
class EventNotifier;
class MailSender;
class Recorder;
}  // namespace rtsp

class CTollvaneDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CTollvaneDlg(QWidget* parent = nullptr);
  // Shutdown (nothing when it already ran), then the members.
  ~CTollvaneDlg() override;

  // ---- Life cycle (tollvane_dlg.cpp) ----
  // Builds the window, loads the settings, makes the engines, starts the
  // cleanup thread and the timer. Called once, before the window is shown.
  bool OnInitDialog();
  // Stops and releases every engine object; takes effect once.
  void Shutdown();
  // Ends the program's run with a result; the application object then
  // destroys the window (and restarts when restartRequested is set).
  void EndDialog(int result);
  bool IsEnded() const { return ended; }
  int Result() const { return endResult; }
  bool RestartRequested() const { return restartRequested; }
  // Tests: the settings folder (ending in "/") instead of GetSettingsFolder,
  // and what its choice passed over instead of GetPassedOverSettingsFile;
  // set before OnInitDialog.
  void SetSettingsFolderForTesting(const std::wstring& folder, const PassedOverSettingsFile& passedOver = {}) {
    settingsFolderOverride = folder;
    passedOverOverride = passedOver;
  }
  // One tick of the 500 ms timer.
  void OnTimer();

  // ---- Program log (tollvane_dlg_log.cpp) ----
  // Any thread, any time after OnInitDialog set logFolder.
  void AppendLog(const std::wstring& source, rtsp::LogLevel level, const std::string& message);
  // GUI thread: moves the queued lines into the pane.
  void FlushLogPane();
  // The daily log file a line stamped at that local date goes into.
  std::string LogFilePath(int year, int month, int day) const;
  // Tests: the clock the log lines are stamped by (time() when empty); set
  // while no other thread logs.
  void SetLogClockForTesting(std::function<time_t()> clock) { logClock = std::move(clock); }
  const std::string& LogFolder() const { return logFolder; }

  // ---- Recording control (tollvane_dlg.cpp) ----
  std::unique_ptr<rtsp::Recorder> CreateRecorder(const rtsp::CameraConfig& camera);
  void StartRecording(int camera);
  void StopRecording(int camera);
  void StartNotifier(int camera);
  void StopNotifier(int camera);
  void StopAll(bool join);
  // Asked to record: the recorder runs in record mode (it may be retrying).
  bool IsRecording(int camera) const;
  bool IsViewingOnly(int camera) const;
  void OnBnClickedRecordAll();
  void OnBnClickedStopAll();

  // ---- Settings (tollvane_dlg.cpp) ----
  // Writes the settings whole; false (and an ERROR line 20025) on failure.
  // A password the save could not protect is logged (WARN 61301) once, not
  // at every save while it stays unsaved.
  bool SaveSettings();
  void ReportCleanupSettings();
  void ReportMailSettings();
  const AppSettings& Settings() const { return settings; }
  const std::wstring& IniPath() const { return iniPath; }

  // ---- Cleanup thread (tollvane_dlg_cleanup.cpp) ----
  void CleanupThreadMain();
  void UpdateCleanupTargets();
  // Free space in GB per camera pattern, -1 when unknown (for the list).
  std::vector<double> CleanupFreeGB() const;
  // Wakes the thread for a pass at once (cleanup dialog confirmed).
  void RequestCleanupNow();

  // ---- Tray, show, close, exit, language (tollvane_dlg_tray.cpp) ----
  bool AddTrayIcon();
  void RemoveTrayIcon();
  void UpdateTrayIcon();
  QMenu* TrayMenu() const { return trayMenu; }
  bool TrayAdded() const { return trayAdded; }
  const QString& TrayTip() const { return trayTip; }
  // The icon shown: 0 idle, 1 recording, 2 a camera does not record.
  int TrayIconLook() const { return trayLook; }
  // A second start, a tray click: show, restore, bring to the front.
  void OnShowWindowMessage();
  // The tray menu's Exit: asks 20040 while a camera records (over the
  // dialog in front, when one is open), then exits as RequestExit does when
  // dialogs are open, else at once.
  void OnTrayExit();
  // An exit without question (signal, session end, or the tray's Exit while
  // a dialog is open): the open dialogs, boxes and menus are closed, then the
  // orderly shutdown, then the dialog ends, within a few seconds whatever is
  // open. When a dialog's caller still holds its loop by then, the process
  // ends after the shutdown without returning into that caller (see
  // SetProcessEnd).
  void RequestExit();
  // How the process ends after a shutdown that cannot return into the
  // callers of dialogs that would not close: the owner releases what only
  // it holds and ends the process with the code given, never returning.
  // Without one the process ends at once.
  void SetProcessEnd(std::function<void(int exitCode)> end) { processEnd = std::move(end); }
  void OnEndSession();
  void OnBnClickedLanguage();
  // Applies a language menu choice (1, 2, 3 = setting 0, 1, 2).
  void ChooseLanguage(int setting);

  // ---- Camera list and header strip (tollvane_dlg_list.cpp) ----
  void RebuildCameraList();
  void UpdateCameraList();
  // Opens the folder the camera records into now (20161 when not made yet).
  void OpenRecordingFolder(int camera);
  // The list's selected row, -1 when none.
  int SelectedCameraRow() const;

  // ---- Camera commands (tollvane_dlg_commands.cpp) ----
  // Each runs the camera settings dialog modally (or asks), changes the
  // settings, saves them, brings the recorders and notifier slots in line and
  // rebuilds the list; true when the camera list changed.
  bool AddCamera(QWidget* parent);
  // Tests: how AddCamera looks into a proposed folder (a disk that hangs).
  void SetNewCameraLookForTesting(FolderLookFunction look) { newCameraLook = std::move(look); }
  bool EditCamera(int camera, QWidget* parent);
  bool RemoveCamera(int camera);

  // ---- Settings menu, video menu, side dialogs (tollvane_dlg_settings.cpp) ----
  void OnBnClickedCameras();
  void OnBnClickedSettings();
  void OnBnClickedVideo();
  void OnBnClickedAbout();
  // The commands of the two menus; each runs its dialog modally and applies
  // what was confirmed.
  void EditCleanup();
  void EditMail();
  void OpenClipDialog();
  // The test mail's picture: the first camera that streams (recording or
  // viewing only), through its hub; empty when none does.
  rtsp::SnapshotProvider TestSnapshotProvider() const;

  // ---- Preview-window management (tollvane_dlg_previews.cpp) ----
  void OpenPreview(int camera, const PreviewWindowState* saved);
  void ReopenPreviewWindows();
  void SavePreviewWindowStates();
  void ClosePreviewWindows(const rtsp::Recorder* only);
  void UpdateViewOnlyReceiver(int camera);

  // For tests and the benchmark: the engines as the window holds them.
  size_t CameraCount() const { return settings.cameras.size(); }
  rtsp::Recorder* RecorderAt(int camera) const;
  rtsp::EventNotifier* NotifierAt(int camera) const;
  // Of the last tick: cameras writing files, and cameras asked to record
  // that do not (the header and the tray warn about those).
  int RecordingCount() const { return recordingCount; }
  int NotRecordingCount() const { return notRecordingCount; }
  // Asked to record, not written yet, and no reason to warn yet.
  int StartingCount() const { return startingCount; }
  // Tests: the monotonic clock (TickMs when empty) that tells a camera that
  // starts from one that does not record.
  void SetTickClockForTesting(std::function<uint64_t()> clock) { tickClock = std::move(clock); }
  // What the timer costs the GUI thread: ticks so far, their wall time in
  // microseconds added up, and the longest one.
  struct TickCost {
    int64_t ticks = 0;
    int64_t totalUs = 0;
    int64_t longestUs = 0;
  };
  TickCost TickCosts() const { return tickCost; }
  int ViewingCount() const { return viewingCount; }

 signals:
  // Emitted once by EndDialog.
  void dialogEnded(int result);
  // "Record all" or "Stop all" ran: from the tray also while a dialog that
  // shows which cameras record is open.
  void recordingChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Enter and Escape never close the window.
  void accept() override {}
  void reject() override {}
  void changeEvent(QEvent* event) override;
  // Raises the preview windows reopened at start-up (tollvane_dlg_previews.cpp).
  void showEvent(QShowEvent* event) override;

 private:
  enum TrayLook { kTrayIdle, kTrayRecording, kTrayWarning };
  void BuildLayout();
  void OnTimerWork();
  void LoadSettingsAtStart();
  void CountAndPublish();
  // Closes the open dialogs, and runs the pending exit once their callers
  // have returned.
  void TryPendingExit();
  // Closes every modal window and open menu but this one; true when there was one.
  bool CloseModalWindows();
  QIcon TrayIconOf(TrayLook look) const;
  static bool HasPlaceholderAccount(const rtsp::CameraConfig& camera);
  // Brings the windows of previewsToRaise above this one, in the order they
  // were reopened, and activates the last (as far as the window manager lets it).
  void RaiseReopenedPreviews();
  // Camera list (tollvane_dlg_list.cpp): a row's input from status copies,
  // and the list's clicks and menu to the commands.
  void FillCameraRow(int camera, const std::vector<double>& freeGB, CameraRowInput& row) const;
  void ConnectCameraList();

  // ---- Members ----
  QIcon appIcon;
  CameraListView* cameraList = nullptr;  // control 1000
  QPlainTextEdit* logEdit = nullptr;  // control 1001
  QFont logFont;
  QPushButton* languageButton = nullptr;  // 1014, header strip
  QPushButton* aboutButton = nullptr;     // 1015, header strip
  QPushButton* recordAllButton = nullptr; // 1004
  QPushButton* stopAllButton = nullptr;   // 1005
  QPushButton* videoButton = nullptr;     // 1024
  QPushButton* camerasButton = nullptr;   // 1021
  QPushButton* settingsButton = nullptr;  // 1022
  HeaderStrip* headerStrip = nullptr;     // the band above the buttons
  QLabel* logLabel = nullptr;             // "Log" above the pane
  bool restartRequested = false;

  // Header and list state (the list view keeps its row colours, glyph
  // states and hover itself; the header strip its pill).
  int headerHeight = 56;
  int labelHeight = 20;
  int recordingCount = 0;     // cameras writing files
  int notRecordingCount = 0;  // asked to record, not writing
  int startingCount = 0;      // asked to record, not writing yet
  std::function<uint64_t()> tickClock;
  int viewingCount = 0;
  bool blinkOn = false;

  // Tray icon.
  QIcon trayIconRecording;
  QIcon trayIconIdle;
  QSystemTrayIcon* tray = nullptr;
  QMenu* trayMenu = nullptr;
  bool trayAdded = false;
  TrayLook trayLook = kTrayIdle;
  QIcon trayIconWarning;
  QString trayTip;

  AppSettings settings;
  std::wstring iniPath;
  std::wstring settingsFolderOverride;
  PassedOverSettingsFile passedOverOverride;
  // The passwords the last save could not protect, as logged: source and reason.
  std::vector<std::pair<std::wstring, std::string>> unsavedPasswords;
  // Set when the settings file could not be read and could not be kept
  // aside either: saving would destroy it, so nothing is saved this run.
  bool saveBlocked = false;

  // Program log.
  std::string logFolder;  // settings folder + "logs", UTF-8, no trailing "/"
  std::function<time_t()> logClock;
  mutable std::mutex logMutex;
  std::deque<QString> logQueue;

  std::shared_ptr<rtsp::MailSender> mailSender;
  std::vector<std::unique_ptr<rtsp::Recorder>> recorders;
  std::vector<std::unique_ptr<rtsp::EventNotifier>> notifiers;
  std::vector<CPreviewWnd*> previewWindows;
  FolderLookFunction newCameraLook = LookForRecordings;
  // Reopened at start-up before this window was shown: raised once it is.
  std::vector<QPointer<CPreviewWnd>> previewsToRaise;

  bool layoutReady = false;
  int margin = 10;
  int minTrackWidth = 0;
  int minTrackHeight = 0;
  bool keepAwake = false;
  std::unique_ptr<KeepAwake> keepAwakeLock;

  // Cleanup thread state, all guarded by cleanupMutex.
  std::thread cleanupThread;
  mutable std::mutex cleanupMutex;
  std::condition_variable cleanupWake;
  bool cleanupStop = false;
  bool cleanupRunNow = false;
  CleanupSettings cleanupSettingsCopy;
  std::vector<std::wstring> cleanupPatterns;
  std::vector<std::wstring> cleanupRecordingFiles;
  std::vector<double> cleanupFreeGB;

  QTimer timer;  // timer 1, 500 ms
  TickCost tickCost;
  bool initialised = false;
  bool shutDown = false;
  bool ended = false;
  int endResult = 0;
  // An exit under way that closes the open dialogs first.
  bool exitUnderWay = false;
  // The tray's Exit asks whether to stop the recordings; the tray menu stays
  // live meanwhile, and another Exit asks nothing more.
  bool exitQuestionOpen = false;
  // The event loop level the timer runs at outside any dialog (the lowest it
  // was seen at); a pending exit runs only there.
  int baseLoopLevel = 1 << 30;
  int exitWaits = 0;
  std::function<void(int)> processEnd;
  static constexpr int kExitRetryMs = 100;
  static constexpr int kMaxExitWaits = 40;  // 4 s
};
