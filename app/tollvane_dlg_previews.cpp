// The main window's preview windows: at most one per camera, opened on
// request and at start-up where they were at the last exit, closed with their
// camera or the program. A camera that is not recorded is received ("viewing
// only") exactly while a window shows it.
//
// The windows reopened at start-up are shown before the main window, which a
// window manager then stacks on top of them (and focuses): once the main
// window is on screen they are raised above it again, in the order they were
// opened, and the last one is activated where the window manager allows it.
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <algorithm>

#include "app/res_string.h"
#include "app/tollvane_dlg.h"
#include "engine/recorder.h"
#include "preview/preview_wnd.h"

namespace {

// How often a receiver that is still ending is looked at again while a
// window waits for it to start anew.
constexpr int kRestartPollMs = 100;

bool OnSomeScreen(const QRect& rect) {
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen->geometry().intersects(rect)) return true;
  }
  return false;
}

}  // namespace

void CTollvaneDlg::OpenPreview(int camera, const PreviewWindowState* saved) {
  if (camera < 0 || camera >= static_cast<int>(recorders.size()) ||
      camera >= static_cast<int>(settings.cameras.size())) {
    return;
  }
  rtsp::Recorder* recorder = recorders[camera].get();
  if (!recorder) return;
  for (CPreviewWnd* window : previewWindows) {
    if (window->recorder() != recorder) continue;
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
    return;
  }
  const rtsp::CameraConfig& config = settings.cameras[camera];
  if (HasPlaceholderAccount(config)) {
    AppendLog(config.name, rtsp::LogLevel::Warn, LoadResStringUtf8(20026));
    return;
  }
  // A new window plays sound only when no other does, so at most one window
  // starts with sound unless the saved states say otherwise.
  bool audio = true;
  if (saved) {
    audio = saved->audio;
  } else {
    for (const CPreviewWnd* window : previewWindows) {
      if (window->PlaysSound()) audio = false;
    }
  }
  const bool lowLoad = saved && saved->lowLoad;
  auto* window = new CPreviewWnd(recorder, config.name, audio, lowLoad);
  window->SetCloseCallback([this, recorder](CPreviewWnd* closed) {
    previewWindows.erase(std::remove(previewWindows.begin(), previewWindows.end(), closed),
                         previewWindows.end());
    // Shutdown stops every recorder itself right after.
    if (shutDown) return;
    for (size_t i = 0; i < recorders.size(); ++i) {
      if (recorders[i].get() != recorder) continue;
      UpdateViewOnlyReceiver(static_cast<int>(i));
      UpdateCameraList();
      return;
    }
  });

  QPoint topLeft;
  QSize size;  // empty: the window's default size
  const QRect savedRect = saved ? QRect(saved->left, saved->top, saved->width, saved->height) : QRect();
  if (saved && saved->width > 0 && saved->height > 0 && OnSomeScreen(savedRect)) {
    topLeft = savedRect.topLeft();
    size = savedRect.size();
  } else {
    // Cascaded from the main window's corner, one caption height apart.
    const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const int k = caption * static_cast<int>(previewWindows.size()) + 40;
    topLeft = frameGeometry().topLeft() + QPoint(k, k);
  }
  if (!window->Create(topLeft, size)) {
    window->SetCloseCallback(nullptr);
    delete window;
    AppendLog(L"", rtsp::LogLevel::Error, LoadResStringUtf8(20027));
    return;
  }
  previewWindows.push_back(window);
  UpdateViewOnlyReceiver(camera);
  UpdateCameraList();
}

void CTollvaneDlg::ReopenPreviewWindows() {
  const std::vector<PreviewWindowState> saved = settings.previewWindows;
  for (const PreviewWindowState& entry : saved) {
    for (size_t i = 0; i < settings.cameras.size(); ++i) {
      if (settings.cameras[i].name != entry.camera) continue;
      const size_t before = previewWindows.size();
      OpenPreview(static_cast<int>(i), &entry);
      if (previewWindows.size() > before) previewsToRaise.push_back(previewWindows.back());
      break;
    }
  }
  if (isVisible()) QTimer::singleShot(0, this, &CTollvaneDlg::RaiseReopenedPreviews);
}

void CTollvaneDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The show event comes before the window is mapped: raising now would
  // come before the window manager puts this window on top.
  if (!previewsToRaise.empty()) QTimer::singleShot(0, this, &CTollvaneDlg::RaiseReopenedPreviews);
}

void CTollvaneDlg::RaiseReopenedPreviews() {
  CPreviewWnd* last = nullptr;
  for (const QPointer<CPreviewWnd>& window : previewsToRaise) {
    if (!window) continue;  // closed meanwhile
    window->raise();
    last = window;
  }
  previewsToRaise.clear();
  if (last) last->activateWindow();
}

void CTollvaneDlg::SavePreviewWindowStates() {
  std::vector<PreviewWindowState> states;
  for (const CPreviewWnd* window : previewWindows) {
    QRect normal;
    bool audio = false;
    bool lowLoad = false;
    if (!window->GetWindowState(normal, audio, lowLoad)) continue;
    PreviewWindowState state;
    state.camera = window->cameraName();
    state.left = normal.left();
    state.top = normal.top();
    state.width = normal.width();
    state.height = normal.height();
    state.audio = audio;
    state.lowLoad = lowLoad;
    states.push_back(std::move(state));
  }
  settings.previewWindows = std::move(states);
  SaveSettings();
}

void CTollvaneDlg::ClosePreviewWindows(const rtsp::Recorder* only) {
  // A copy: each deletion runs the close callback, which edits previewWindows.
  std::vector<CPreviewWnd*> closing;
  for (CPreviewWnd* window : previewWindows) {
    if (!only || window->recorder() == only) closing.push_back(window);
  }
  // Deleted at once, not later: their threads stop and their sinks leave the
  // hub before the caller may stop or delete the recorder.
  for (CPreviewWnd* window : closing) delete window;
}

void CTollvaneDlg::UpdateViewOnlyReceiver(int camera) {
  rtsp::Recorder* recorder = RecorderAt(camera);
  if (!recorder) return;
  const bool shown = std::any_of(previewWindows.begin(), previewWindows.end(),
                                 [recorder](const CPreviewWnd* w) { return w->recorder() == recorder; });
  if (!shown) {
    // The timer joins it once its thread has ended; a recording is never
    // touched here.
    if (recorder->IsRunning() && !recorder->IsRecording()) recorder->RequestStop();
    return;
  }
  if (!recorder->IsRunning()) {
    recorder->Start(false);
  } else if (recorder->StopRequested()) {
    // The window was opened again while its receiver is still ending: that
    // receiver will end anyway and the window would get no pictures. Look
    // again shortly (joining here would hold the window up to a second) and
    // start it anew once it has ended.
    QTimer::singleShot(kRestartPollMs, this, [this, recorder] {
      for (size_t i = 0; i < recorders.size(); ++i) {
        if (recorders[i].get() == recorder) UpdateViewOnlyReceiver(static_cast<int>(i));
      }
      UpdateCameraList();
    });
  }
}
