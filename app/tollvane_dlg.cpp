// The main window's life cycle, layout, recording control and settings.
#include "app/tollvane_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "app/camera_list_row.h"
#include "app/camera_list_view.h"
#include "app/header_strip.h"
#include "app/keep_awake.h"
#include "app/theme.h"
#include "engine/media_sink_hub.h"
#include "engine/recorder.h"
#include "foundation/event_kind.h"
#include "foundation/program_paths.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "notify/event_notifier.h"
#include "notify/mail_sender.h"

namespace {

constexpr int kDialogId = 102;
constexpr int kTimerMs = 500;

QPushButton* MakeButton(QWidget* parent, unsigned id) {
  auto* button = new QPushButton(LoadDlgText(kDialogId, id), parent);
  button->setObjectName(QString::number(id));
  // Enter never presses a button of the main window by itself.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// Shows a warning without blocking the caller (start-up keeps going).
void ShowWarningLater(QWidget* parent, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, LoadDlgText(kDialogId, 0), text,
                              QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("settingsWarning"));
  box->open();
}

}  // namespace

CTollvaneDlg::CTollvaneDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("102"));
  // A top-level window with the usual frame buttons; it is never modal.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setModal(false);
  appIcon = AppIcon();
  timer.setInterval(kTimerMs);
  connect(&timer, &QTimer::timeout, this, &CTollvaneDlg::OnTimer);
}

CTollvaneDlg::~CTollvaneDlg() { Shutdown(); }

rtsp::Recorder* CTollvaneDlg::RecorderAt(int camera) const {
  if (camera < 0 || camera >= static_cast<int>(recorders.size())) return nullptr;
  return recorders[camera].get();
}

rtsp::EventNotifier* CTollvaneDlg::NotifierAt(int camera) const {
  if (camera < 0 || camera >= static_cast<int>(notifiers.size())) return nullptr;
  return notifiers[camera].get();
}

void CTollvaneDlg::BuildLayout() {
  headerHeight = ScaleForDpi(this, 56);
  labelHeight = ScaleForDpi(this, 20);
  // The header band spans the whole width; everything below keeps the margin.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  headerStrip = new HeaderStrip(this);
  headerStrip->SetMargin(margin);
  headerStrip->setFixedHeight(headerHeight);
  languageButton = headerStrip->LanguageButton();
  aboutButton = headerStrip->AboutButton();
  languageButton->setAutoDefault(false);
  aboutButton->setAutoDefault(false);
  outer->addWidget(headerStrip);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(margin, margin, margin, margin);
  body->setSpacing(margin);
  outer->addLayout(body, 1);

  auto* buttons = new QHBoxLayout;
  recordAllButton = MakeButton(this, 1004);
  stopAllButton = MakeButton(this, 1005);
  videoButton = MakeButton(this, 1024);
  camerasButton = MakeButton(this, 1021);
  settingsButton = MakeButton(this, 1022);
  buttons->addWidget(recordAllButton);
  buttons->addWidget(stopAllButton);
  buttons->addStretch(1);
  buttons->addWidget(videoButton);
  buttons->addWidget(camerasButton);
  buttons->addWidget(settingsButton);
  body->addLayout(buttons);

  // The list takes 55 % of the height left below the buttons and the log
  // pane the rest; neither goes below 60 and 40 pixels.
  cameraList = new CameraListView(this);
  cameraList->setMinimumHeight(60);
  body->addWidget(cameraList, 55);
  ConnectCameraList();

  // "Log" sits on the bottom of its band, S(3) above the pane.
  auto* logBox = new QVBoxLayout;
  logBox->setContentsMargins(0, 0, 0, 0);
  logBox->setSpacing(ScaleForDpi(this, 3));
  body->addLayout(logBox, 45);
  logLabel = new QLabel(LoadResString(20039), this);
  logLabel->setObjectName(QStringLiteral("logLabel"));
  logLabel->setFixedHeight(labelHeight - ScaleForDpi(this, 3));
  logLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  logLabel->setIndent(ScaleForDpi(this, 2));
  logBox->addWidget(logLabel);

  logEdit = new QPlainTextEdit(this);
  logEdit->setObjectName(QStringLiteral("1001"));
  logEdit->setReadOnly(true);
  logEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
  logEdit->setUndoRedoEnabled(false);
  logFont = QFont(QStringLiteral("Monospace"), 9);
  logFont.setStyleHint(QFont::TypeWriter);
  logEdit->setFont(logFont);
  logEdit->setMinimumHeight(40);
  logBox->addWidget(logEdit, 1);

  ApplyDarkTheme(this);
  QPalette labelColours = logLabel->palette();
  labelColours.setColor(QPalette::WindowText, ToQColor(theme::kSubText));
  logLabel->setPalette(labelColours);
  SetButtonGlyph(recordAllButton, kGlyphRecord, theme::kButtonDanger);
  SetButtonGlyph(stopAllButton, kGlyphStop, theme::kButtonNormal);
  SetButtonGlyph(videoButton, kGlyphFilm, theme::kButtonNormal);
  SetButtonGlyph(camerasButton, kGlyphCamera, theme::kButtonNormal);
  SetButtonGlyph(settingsButton, kGlyphSettings, theme::kButtonNormal);

  connect(recordAllButton, &QPushButton::clicked, this, &CTollvaneDlg::OnBnClickedRecordAll);
  connect(stopAllButton, &QPushButton::clicked, this, &CTollvaneDlg::OnBnClickedStopAll);
  connect(videoButton, &QPushButton::clicked, this, &CTollvaneDlg::OnBnClickedVideo);
  connect(camerasButton, &QPushButton::clicked, this, &CTollvaneDlg::OnBnClickedCameras);
  connect(settingsButton, &QPushButton::clicked, this, &CTollvaneDlg::OnBnClickedSettings);
  connect(languageButton, &QPushButton::clicked, this, &CTollvaneDlg::OnBnClickedLanguage);
  connect(aboutButton, &QPushButton::clicked, this, &CTollvaneDlg::OnBnClickedAbout);

  // 780 x 380 dialog units at the usual 1.5 / 1.625 pixels per unit.
  resize(1170, 620);
  minTrackWidth = width() * 2 / 3;
  minTrackHeight = height() * 2 / 3;
  setMinimumSize(minTrackWidth, minTrackHeight);
  layoutReady = true;
}

bool CTollvaneDlg::OnInitDialog() {
  if (initialised) return true;
  initialised = true;

  setWindowIcon(appIcon);
  QString caption = LoadDlgText(kDialogId, 0);
  const std::wstring version = GetExeVersionText();
  if (!version.empty()) {
    caption = QStringLiteral("Tollvane ") + QString::fromStdWString(version);
    const std::wstring stamp = GetExeTimestampText();
    if (!stamp.empty()) caption += QStringLiteral(" (") + QString::fromStdWString(stamp) + ")";
  }
  setWindowTitle(caption);
  BuildLayout();

  const std::wstring folder =
      settingsFolderOverride.empty() ? GetSettingsFolder() : settingsFolderOverride;
  logFolder = rtsp::WideToUtf8(folder) + "logs";
  iniPath = folder + L"Tollvane.ini";

  mailSender = std::make_shared<rtsp::MailSender>(
      [this](rtsp::LogLevel level, const std::string& message) {
        AppendLog(LoadResString(20020).toStdWString(), level, message);
      });

  LoadSettingsAtStart();
  mailSender->SetSettings(settings.mail.ToSmtpSettings());

  recorders.clear();
  for (const auto& camera : settings.cameras) recorders.push_back(CreateRecorder(camera));
  notifiers.resize(recorders.size());
  RebuildCameraList();

  std::string started = FormatResStringUtf8(20023, rtsp::WideToUtf8(version).c_str());
  const std::wstring stamp = GetExeTimestampText();
  if (!stamp.empty()) started += FormatResStringUtf8(20024, rtsp::WideToUtf8(stamp).c_str());
  AppendLog(L"", rtsp::LogLevel::Info, started);
  ReportCleanupSettings();
  ReportMailSettings();

  if (settings.autoStart) {
    for (int i = 0; i < static_cast<int>(settings.cameras.size()); ++i) StartRecording(i);
    UpdateCameraList();
  }

  UpdateCleanupTargets();
  {
    std::lock_guard<std::mutex> lock(cleanupMutex);
    cleanupStop = false;
    cleanupRunNow = true;
  }
  cleanupThread = std::thread(&CTollvaneDlg::CleanupThreadMain, this);

  ReopenPreviewWindows();
  UpdateTrayIcon();
  timer.start();
  FlushLogPane();
  return true;
}

void CTollvaneDlg::LoadSettingsAtStart() {
  std::wstring keptAs;
  std::string error;
  const SettingsLoadResult loaded = settings.Load(iniPath, keptAs, error);
  switch (loaded) {
    case SettingsLoadResult::Missing:
      settings.cameras.push_back(MakeDefaultCamera(1));
      // A failed save has already said so (20025); never claim a file exists.
      if (SaveSettings()) {
        AppendLog(L"", rtsp::LogLevel::Info,
                  FormatResStringUtf8(20022, rtsp::WideToUtf8(iniPath).c_str()));
      }
      break;
    case SettingsLoadResult::OtherUsers:
      if (keptAs.empty()) {
        saveBlocked = true;
      } else {
        settings.cameras.push_back(MakeDefaultCamera(1));
      }
      AppendLog(L"", rtsp::LogLevel::Error, error);
      ShowWarningLater(this, Utf8ToCString(error));
      break;
    case SettingsLoadResult::Unreadable: {
      std::string text;
      if (!keptAs.empty()) {
        text = FormatResStringUtf8(20199, error.c_str(), rtsp::WideToUtf8(keptAs).c_str());
        // The old file is safe under its new name: start as on a first start.
        settings.cameras.push_back(MakeDefaultCamera(1));
      } else {
        text = FormatResStringUtf8(20200, error.c_str());
        saveBlocked = true;
      }
      AppendLog(L"", rtsp::LogLevel::Error, text);
      ShowWarningLater(this, Utf8ToCString(text));
      break;
    }
    case SettingsLoadResult::Loaded:
      if (!error.empty()) AppendLog(L"", rtsp::LogLevel::Warn, error);
      break;
  }
  // Another user's settings file in the program folder: said at every start
  // while it is there, and shown when the user's own settings start anew
  // (the cameras the user may look for are in that file).
  const PassedOverSettingsFile& passedOver =
      settingsFolderOverride.empty() ? GetPassedOverSettingsFile() : passedOverOverride;
  if (!passedOver.path.empty()) {
    const std::string text = PassedOverSettingsText(passedOver, iniPath);
    AppendLog(L"", rtsp::LogLevel::Warn, text);
    if (loaded == SettingsLoadResult::Missing) ShowWarningLater(this, Utf8ToCString(text));
  }
  for (const auto& camera : settings.cameras) {
    if (camera.passwordError.empty()) continue;
    AppendLog(camera.name, rtsp::LogLevel::Warn,
              FormatResStringUtf8(20201, camera.passwordError.c_str()));
  }
  if (!settings.mail.passwordError.empty()) {
    AppendLog(LoadResString(20020).toStdWString(), rtsp::LogLevel::Warn,
              FormatResStringUtf8(20201, settings.mail.passwordError.c_str()));
  }
}

void CTollvaneDlg::OnTimer() {
  const auto start = std::chrono::steady_clock::now();
  baseLoopLevel = std::min(baseLoopLevel, QThread::currentThread()->loopLevel());
  OnTimerWork();
  const int64_t spentUs = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start).count();
  ++tickCost.ticks;
  tickCost.totalUs += spentUs;
  tickCost.longestUs = std::max(tickCost.longestUs, spentUs);
}

void CTollvaneDlg::OnTimerWork() {
  FlushLogPane();
  UpdateCleanupTargets();
  const size_t count = std::min(notifiers.size(), recorders.size());
  for (size_t i = 0; i < count; ++i) {
    if (notifiers[i] && !IsRecording(static_cast<int>(i))) StopNotifier(static_cast<int>(i));
  }
  for (auto& recorder : recorders) {
    // A view-only receiver that ended after a stop request: join its thread.
    if (recorder && !recorder->IsRunning() && !recorder->IsRecording()) recorder->Stop();
  }
  UpdateCameraList();
  CountAndPublish();
}

void CTollvaneDlg::CountAndPublish() {
  // Only a camera that writes a file counts as recording: one that retries
  // after a refusal or a full disk is asked to record and does not. One that
  // has just been started and has not had the time to write is neither.
  int recording = 0;
  int starting = 0;
  int notRecording = 0;
  int viewing = 0;
  const uint64_t now = tickClock ? tickClock() : rtsp::TickMs();
  for (int i = 0; i < static_cast<int>(recorders.size()); ++i) {
    if (IsRecording(i)) {
      switch (RecordProgressOf(recorders[i]->GetStatus(), now)) {
        case RecordProgress::kWriting: ++recording; break;
        case RecordProgress::kStarting: ++starting; break;
        case RecordProgress::kNotRecording: ++notRecording; break;
      }
    } else if (IsViewingOnly(i)) {
      ++viewing;
    }
  }
  const bool changed = recording != recordingCount || viewing != viewingCount ||
                       notRecording != notRecordingCount || starting != startingCount;
  if (changed) {
    recordingCount = recording;
    startingCount = starting;
    notRecordingCount = notRecording;
    viewingCount = viewing;
    UpdateTrayIcon();
  }
  // The dot blinks once a second while anything records and stays lit
  // otherwise; the strip repaints the band on a count change and only the
  // pill on a blink.
  blinkOn = recording > 0 ? !blinkOn : true;
  if (headerStrip) {
    headerStrip->SetCounts(recordingCount, viewingCount, notRecordingCount, startingCount);
    headerStrip->SetBlink(blinkOn);
  }

  // A camera that retries will record again once it can: stay awake for it.
  const bool wanted = recording + starting + notRecording > 0;
  if (wanted != keepAwake) {
    keepAwake = wanted;
    if (!keepAwakeLock) keepAwakeLock = std::make_unique<KeepAwake>();
    keepAwakeLock->Set(wanted);
  }
}

std::unique_ptr<rtsp::Recorder> CTollvaneDlg::CreateRecorder(const rtsp::CameraConfig& camera) {
  const std::wstring name = camera.name;
  return std::make_unique<rtsp::Recorder>(
      camera, [this, name](rtsp::LogLevel level, const std::string& message) {
        AppendLog(name, level, message);
      });
}

bool CTollvaneDlg::HasPlaceholderAccount(const rtsp::CameraConfig& camera) {
  return camera.url.size() >= 13 && camera.url.find(kPlaceholderAccount) != std::string::npos;
}

bool CTollvaneDlg::IsRecording(int camera) const {
  const rtsp::Recorder* recorder = RecorderAt(camera);
  return recorder && recorder->IsRunning() && recorder->IsRecording();
}

bool CTollvaneDlg::IsViewingOnly(int camera) const {
  const rtsp::Recorder* recorder = RecorderAt(camera);
  return recorder && recorder->IsRunning() && !recorder->IsRecording();
}

void CTollvaneDlg::StartRecording(int camera) {
  if (camera < 0 || camera >= static_cast<int>(settings.cameras.size())) return;
  rtsp::Recorder* recorder = RecorderAt(camera);
  if (!recorder) return;
  const rtsp::CameraConfig& config = settings.cameras[camera];
  if (HasPlaceholderAccount(config)) {
    AppendLog(config.name, rtsp::LogLevel::Warn, LoadResStringUtf8(20026));
    return;
  }
  if (recorder->IsRunning() && !recorder->IsRecording()) recorder->Stop();
  if (!recorder->IsRunning()) recorder->Start(true);
  if (camera >= static_cast<int>(notifiers.size()) || !notifiers[camera]) StartNotifier(camera);
}

void CTollvaneDlg::StartNotifier(int camera) {
  if (camera < 0 || camera >= static_cast<int>(recorders.size()) ||
      camera >= static_cast<int>(settings.cameras.size())) {
    return;
  }
  if (notifiers.size() < recorders.size()) notifiers.resize(recorders.size());
  StopNotifier(camera);
  std::string message;
  if (!settings.mail.enabled || !settings.cameras[camera].notifyEvents || !IsRecording(camera) ||
      !settings.mail.Validate(message, nullptr)) {
    return;
  }
  const rtsp::CameraConfig config = settings.cameras[camera];
  const std::wstring name = config.name;
  auto notifier = std::make_unique<rtsp::EventNotifier>(
      config, settings.mail.ToNotifySettings(), mailSender,
      [this, name](rtsp::LogLevel level, const std::string& text) { AppendLog(name, level, text); });
  recorders[camera]->Hub()->AddSink(notifier->GetFrameHistory());
  notifier->Start();
  notifiers[camera] = std::move(notifier);
}

void CTollvaneDlg::StopNotifier(int camera) {
  if (camera < 0 || camera >= static_cast<int>(notifiers.size()) || !notifiers[camera]) return;
  std::unique_ptr<rtsp::EventNotifier> notifier = std::move(notifiers[camera]);
  notifier->Stop();
  if (camera < static_cast<int>(recorders.size())) {
    recorders[camera]->Hub()->RemoveSink(notifier->GetFrameHistory());
  }
}

void CTollvaneDlg::StopRecording(int camera) {
  rtsp::Recorder* recorder = RecorderAt(camera);
  if (!recorder) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (rtsp::EventNotifier* notifier = NotifierAt(camera)) notifier->RequestStop();
  recorder->RequestStop();
  StopNotifier(camera);
  recorder->Stop();
  UpdateViewOnlyReceiver(camera);
  QApplication::restoreOverrideCursor();
}

void CTollvaneDlg::StopAll(bool join) {
  for (auto& notifier : notifiers)
    if (notifier) notifier->RequestStop();
  for (auto& recorder : recorders)
    if (recorder) recorder->RequestStop();
  if (!join) return;
  for (size_t i = 0; i < notifiers.size(); ++i) {
    if (!notifiers[i]) continue;
    std::unique_ptr<rtsp::EventNotifier> notifier = std::move(notifiers[i]);
    notifier->Stop();
    if (i < recorders.size() && recorders[i])
      recorders[i]->Hub()->RemoveSink(notifier->GetFrameHistory());
  }
  for (auto& recorder : recorders)
    if (recorder) recorder->Stop();
}

void CTollvaneDlg::OnBnClickedRecordAll() {
  for (int i = 0; i < static_cast<int>(settings.cameras.size()); ++i) StartRecording(i);
  UpdateCameraList();
  emit recordingChanged();
}

void CTollvaneDlg::OnBnClickedStopAll() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  StopAll(true);
  for (int i = 0; i < static_cast<int>(recorders.size()); ++i) UpdateViewOnlyReceiver(i);
  UpdateCameraList();
  QApplication::restoreOverrideCursor();
  emit recordingChanged();
}

void CTollvaneDlg::Shutdown() {
  if (shutDown) return;
  shutDown = true;
  timer.stop();
  if (initialised) {
    SavePreviewWindowStates();
    ClosePreviewWindows(nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(cleanupMutex);
    cleanupStop = true;
  }
  cleanupWake.notify_all();
  if (cleanupThread.joinable()) cleanupThread.join();
  StopAll(true);
  if (mailSender) mailSender->Stop();
  notifiers.clear();
  recorders.clear();
  if (keepAwakeLock) keepAwakeLock->Set(false);
  keepAwake = false;
  // Lines of the last moments (recorders' closing lines) reach the pane too.
  FlushLogPane();
}

void CTollvaneDlg::EndDialog(int result) {
  if (ended) return;
  ended = true;
  endResult = result;
  hide();
  emit dialogEnded(result);
}

bool CTollvaneDlg::SaveSettings() {
  std::string error;
  std::vector<UnsavedPassword> unsaved;
  if (saveBlocked) {
    error = LoadResStringUtf8(20203);
  } else if (settings.Save(iniPath, error, &unsaved)) {
    std::vector<std::pair<std::wstring, std::string>> now;
    for (const UnsavedPassword& password : unsaved) {
      const bool camera = password.camera >= 0 && password.camera < static_cast<int>(settings.cameras.size());
      now.emplace_back(camera ? settings.cameras[password.camera].name : LoadResString(20020).toStdWString(),
                       password.reason);
      if (std::find(unsavedPasswords.begin(), unsavedPasswords.end(), now.back()) == unsavedPasswords.end()) {
        AppendLog(now.back().first, rtsp::LogLevel::Warn, FormatResStringUtf8(61301, password.reason.c_str()));
      }
    }
    unsavedPasswords = std::move(now);
    return true;
  }
  AppendLog(L"", rtsp::LogLevel::Error, FormatResStringUtf8(20025, error.c_str()));
  return false;
}

void CTollvaneDlg::ReportCleanupSettings() {
  const CleanupSettings& c = settings.cleanup;
  std::string rules;
  if (!c.deleteWhenLowSpace && !c.deleteOldFiles) rules = LoadResStringUtf8(20048);
  if (c.deleteWhenLowSpace) {
    rules = FormatResStringUtf8(20049, c.minFreeGB);
    if (c.deleteOldFiles) rules += LoadResStringUtf8(20051);
  }
  if (c.deleteOldFiles) rules += FormatResStringUtf8(20050, static_cast<int>(c.maxAgeDays));
  AppendLog(L"", rtsp::LogLevel::Info, FormatResStringUtf8(20047, rules.c_str()));
}

void CTollvaneDlg::ReportMailSettings() {
  const MailSettings& mail = settings.mail;
  if (!mail.enabled) {
    AppendLog(L"", rtsp::LogLevel::Info, LoadResStringUtf8(20042));
    return;
  }
  std::string message;
  if (!mail.Validate(message, nullptr)) {
    AppendLog(L"", rtsp::LogLevel::Warn, FormatResStringUtf8(20043, message.c_str()));
    return;
  }
  std::string kinds;
  for (int bit = 0; bit < rtsp::kEventKindCount; ++bit) {
    if (!(mail.eventsMask & (1u << bit))) continue;
    if (!kinds.empty()) kinds += LoadResStringUtf8(20045);
    kinds += rtsp::EventKindName(bit);
  }
  if (kinds.empty()) kinds = LoadResStringUtf8(20046);
  AppendLog(L"", rtsp::LogLevel::Info,
            FormatResStringUtf8(20044, mail.to.c_str(), kinds.c_str(),
                                static_cast<int>(mail.intervalMin),
                                static_cast<int>(mail.imageCount)));
}

void CTollvaneDlg::keyPressEvent(QKeyEvent* event) {
  // Escape would close a dialog; the main window stays.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
