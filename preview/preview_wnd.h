// The window that shows one camera live: the video area above a control bar
// with the Audio box, the volume slider, the Low load box, four PTZ arrows
// and a status line. It owns the live preview (attached to the camera
// recorder's hub) and the PTZ controller, refreshes its status every 500 ms,
// and deletes itself when closed.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "preview/live_preview.h"
#include "preview/ptz_controller.h"

namespace rtsp {
class Recorder;
}
class CPreviewVideoWnd;
class CPtzButton;

class CPreviewWnd : public QWidget {
  Q_OBJECT

 public:
  CPreviewWnd(rtsp::Recorder* recorder, const std::wstring& cameraName, bool audioOn, bool lowLoad);
  ~CPreviewWnd() override;

  // Called once the window is gone (from its destructor, after its threads
  // stopped and its sink left the hub).
  void SetCloseCallback(std::function<void(CPreviewWnd*)> callback) { closeCallback_ = std::move(callback); }
  // Builds and shows the window at topLeft; an empty size gives an 800 x 450
  // video area. Deletes itself when closed once this succeeded.
  bool Create(const QPoint& topLeft, const QSize& size);
  // The restored (normal) geometry as Create takes it (the frame's top-left,
  // the inside's size) and the sound and low-load switches; false before
  // Create.
  bool GetWindowState(QRect& normal, bool& audio, bool& lowLoad) const;

  rtsp::Recorder* recorder() const { return recorder_; }
  const std::wstring& cameraName() const { return cameraName_; }
  bool PlaysSound() const { return preview_ && preview_->AudioEnabled(); }
  // The status text shown (for tests and the log).
  QString StatusText() const;
  CPreviewVideoWnd* videoWindow() const { return video_; }
  void UpdateStatus();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowStatusText();
  void OnPtzButton(int direction, bool pressed);
  // Shift held: full speed.
  void StartPtzMove(int direction, bool fast);
  void StopPtzMove();
  void LayoutControls();
  bool HandleArrowKey(QEvent* event);

  std::function<void(CPreviewWnd*)> closeCallback_;
  rtsp::Recorder* recorder_;
  std::wstring cameraName_;
  bool audioOn_;
  bool lowLoad_;
  std::shared_ptr<rtsp::LivePreview> preview_;
  std::unique_ptr<rtsp::PtzController> ptz_;
  CPreviewVideoWnd* video_ = nullptr;
  QCheckBox* audio_ = nullptr;
  QSlider* volume_ = nullptr;
  QCheckBox* lowLoadBox_ = nullptr;
  QLabel* ptzLabel_ = nullptr;
  std::array<CPtzButton*, 4> ptzButtons_{};
  QLabel* status_ = nullptr;
  // The whole status line; the label shows it cut to its width with "…"
  // and the whole of it as its tip.
  QString statusText_;
  QTimer timer_;
  // A released arrow key stops the move only when no press of it follows
  // within this time: X's auto-repeat sends release and press pairs, and
  // a busy program may see the release before the press has arrived (then
  // neither is marked as a repeat).
  static constexpr int kKeyReleaseWaitMs = 120;
  QTimer keyReleaseTimer_;
  // The controls' row, and below it the status line on a row of its own,
  // as wide as the window: beside the controls it would be cut at the
  // default width before its delay.
  int barHeight_ = 60;
  int activeDirection_ = -1;
  bool ptzReady_ = false;
  bool created_ = false;
};
