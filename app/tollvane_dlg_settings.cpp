// The main window's settings and video menus and the side dialogs they open:
// each dialog runs modally, and what the user confirms is stored in the
// settings, saved, and handed to the engines it concerns.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>

#include "app/about_dlg.h"
#include "app/camera_list_dlg.h"
#include "app/tollvane_dlg.h"
#include "app/window_modal.h"
#include "engine/media_sink_hub.h"
#include "engine/recorder.h"
#include "foundation/text.h"
#include "notify/event_notifier.h"
#include "notify/mail_dlg.h"
#include "notify/mail_sender.h"
#include "notify/test_snapshot.h"
#include "storage/cleanup_dlg.h"
#include "storage/clip_dlg.h"

namespace {

// Item ids of the two button menus.
enum MenuItem : int {
  kItemCleanup = 6,
  kItemMail = 7,
  kItemAutoStart = 8,
  kItemClip = 13,
};

QAction* AddItem(QMenu& menu, int id, unsigned textId) {
  QAction* action = menu.addAction(LoadResString(textId));
  action->setData(id);
  return action;
}

// Shows the menu at a point and returns the id of the chosen item, 0 when
// it was dismissed.
int RunMenu(QMenu& menu, const QPoint& at) {
  QAction* chosen = menu.exec(at);
  return chosen ? chosen->data().toInt() : 0;
}

}  // namespace

void CTollvaneDlg::OnBnClickedSettings() {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("settingsMenu"));
  AddItem(menu, kItemCleanup, 20157);
  AddItem(menu, kItemMail, 20158);
  menu.addSeparator();
  QAction* autoStart = AddItem(menu, kItemAutoStart, 20159);
  autoStart->setCheckable(true);
  autoStart->setChecked(settings.autoStart);
  // Below the button, right-aligned to its right edge.
  const QPoint corner = settingsButton->mapToGlobal(QPoint(settingsButton->width(), settingsButton->height()));
  switch (RunMenu(menu, corner - QPoint(menu.sizeHint().width(), 0))) {
    case kItemCleanup:
      EditCleanup();
      break;
    case kItemMail:
      EditMail();
      break;
    case kItemAutoStart:
      settings.autoStart = !settings.autoStart;
      SaveSettings();
      break;
    default:
      break;
  }
}

void CTollvaneDlg::OnBnClickedVideo() {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("videoMenu"));
  AddItem(menu, kItemClip, 20176);
  // Below the button, left-aligned to its left edge.
  if (RunMenu(menu, videoButton->mapToGlobal(QPoint(0, videoButton->height()))) == kItemClip) OpenClipDialog();
}

void CTollvaneDlg::EditCleanup() {
  std::vector<std::wstring> patterns;
  for (const rtsp::CameraConfig& camera : settings.cameras) patterns.push_back(camera.output);
  CCleanupDlg dlg(settings.cleanup, patterns, this);
  if (ExecWindowModal(dlg) != QDialog::Accepted) return;
  settings.cleanup = dlg.settings;
  SaveSettings();
  ReportCleanupSettings();
  // A pass with the new rules starts at once, also when nothing changed.
  RequestCleanupNow();
}

rtsp::SnapshotProvider CTollvaneDlg::TestSnapshotProvider() const {
  const size_t count = std::min(recorders.size(), settings.cameras.size());
  for (size_t i = 0; i < count; ++i) {
    if (!recorders[i] || recorders[i]->GetStatus().state != rtsp::RecorderState::Streaming) continue;
    // The hub, not the recorder: a camera removed or an exit while the
    // dialog is open cannot pull it away from the test.
    std::shared_ptr<rtsp::MediaSinkHub> hub = recorders[i]->Hub();
    const std::string name = rtsp::WideToUtf8(settings.cameras[i].name);
    return [hub, name](int32_t width, int32_t height, rtsp::MailAttachment& picture, std::string& message,
                       const std::atomic<bool>& cancel) {
      return rtsp::CaptureTestSnapshot(hub, name, width, height, picture, message, cancel);
    };
  }
  return nullptr;
}

void CTollvaneDlg::EditMail() {
  CMailDlg dlg(settings.mail, TestSnapshotProvider(), this);
  if (ExecWindowModal(dlg) != QDialog::Accepted) return;
  settings.mail = dlg.settings;
  SaveSettings();
  if (mailSender) mailSender->SetSettings(settings.mail.ToSmtpSettings());
  ReportMailSettings();
  // Every notifier starts again with the new settings (only for recording
  // cameras with event mail, and only when the settings allow it).
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (auto& notifier : notifiers) {
    if (notifier) notifier->RequestStop();
  }
  for (size_t i = 0; i < notifiers.size(); ++i) StopNotifier(static_cast<int>(i));
  for (size_t i = 0; i < settings.cameras.size(); ++i) StartNotifier(static_cast<int>(i));
  QApplication::restoreOverrideCursor();
}

void CTollvaneDlg::OpenClipDialog() {
  CClipDlg dlg(settings.cameras, settings.clip,
               [this](const std::wstring& source, rtsp::LogLevel level, const std::string& message) {
                 AppendLog(source, level, message);
               },
               this);
  ExecWindowModal(dlg);
  // The folder and cameras are kept however the dialog ended.
  settings.clip = dlg.settings;
  SaveSettings();
}

void CTollvaneDlg::OnBnClickedCameras() {
  // The dialog adds, edits and removes through the camera commands, which
  // rebuild the list themselves.
  CCameraListDlg dlg(this, SelectedCameraRow(), this);
  dlg.DoModal();
}

void CTollvaneDlg::OnBnClickedAbout() {
  CAboutDlg dlg(this);
  ExecWindowModal(dlg);
}
