#include "preview/preview_wnd.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QResizeEvent>

#include "app/res_string.h"
#include "app/theme.h"
#include "app/theme_glyphs.h"
#include "engine/media_sink_hub.h"
#include "engine/recorder.h"
#include "foundation/text.h"
#include "preview/preview_video_wnd.h"
#include "preview/ptz_button.h"

namespace {

struct Direction {
  float pan;
  float tilt;
  int key;
  unsigned glyph;
};
// Left, right, up, down.
constexpr Direction kDirections[4] = {
    {-1, 0, Qt::Key_Left, kGlyphLeft},
    {1, 0, Qt::Key_Right, kGlyphRight},
    {0, 1, Qt::Key_Up, kGlyphUp},
    {0, -1, Qt::Key_Down, kGlyphDown},
};

constexpr int kMargin = 8;
constexpr int kControlHeight = 22;
constexpr int kControlRowHeight = 34;
constexpr int kRowGap = 4;

int DirectionOfKey(int key) {
  for (int i = 0; i < 4; ++i) {
    if (kDirections[i].key == key) return i;
  }
  return -1;
}

}  // namespace

CPreviewWnd::CPreviewWnd(rtsp::Recorder* recorder, const std::wstring& cameraName, bool audioOn, bool lowLoad)
    : recorder_(recorder), cameraName_(cameraName), audioOn_(audioOn), lowLoad_(lowLoad) {}

CPreviewWnd::~CPreviewWnd() {
  timer_.stop();
  if (ptz_) {
    ptz_->Stop();
    ptz_.reset();
  }
  if (preview_) {
    recorder_->Hub()->RemoveSink(preview_);
    preview_->Stop();
    if (video_) video_->SetPreview(nullptr);
  }
  if (closeCallback_) closeCallback_(this);
}

bool CPreviewWnd::Create(const QPoint& topLeft, const QSize& size) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("PreviewWindow");
  setWindowTitle(FormatResString(20124, rtsp::WideToUtf8(cameraName_).c_str()));

  video_ = new CPreviewVideoWnd(this);
  audio_ = new QCheckBox(LoadResString(20125), this);
  audio_->setObjectName("101");
  volume_ = new QSlider(Qt::Horizontal, this);
  volume_->setObjectName("102");
  volume_->setRange(0, 100);
  volume_->setValue(100);
  volume_->setTickPosition(QSlider::NoTicks);
  lowLoadBox_ = new QCheckBox(LoadResString(20126), this);
  lowLoadBox_->setObjectName("103");
  ptzLabel_ = new QLabel(LoadResString(20127), this);
  ptzLabel_->setObjectName("105");
  ptzLabel_->setTextFormat(Qt::PlainText);
  ptzLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int i = 0; i < 4; ++i) {
    ptzButtons_[i] = new CPtzButton(i, [this](int d, bool pressed) { OnPtzButton(d, pressed); }, this);
    SetButtonGlyph(ptzButtons_[i], kDirections[i].glyph, theme::kButtonNormal);
    ptzButtons_[i]->setEnabled(false);
  }
  status_ = new QLabel(this);
  status_->setObjectName("104");
  status_->setTextFormat(Qt::PlainText);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  audio_->setChecked(audioOn_);

  preview_ = std::make_shared<rtsp::LivePreview>();
  video_->SetPreview(preview_);
  preview_->SetAudioEnabled(audioOn_);
  CPreviewVideoWnd* video = video_;
  preview_->Start([video] { video->RequestRepaint(); }, true);
  if (lowLoad_) {
    preview_->SetLowLoad(true);
    lowLoadBox_->setChecked(true);
  }
  recorder_->Hub()->AddSink(preview_);
  // The window logs no PTZ lines: problems show in its status line.
  ptz_ = std::make_unique<rtsp::PtzController>(recorder_->Config(), nullptr);
  ptz_->Start();

  connect(volume_, &QSlider::valueChanged, this, [this](int v) { preview_->SetVolume(static_cast<float>(v) / 100); });
  connect(audio_, &QCheckBox::toggled, this, [this](bool on) { preview_->SetAudioEnabled(on); });
  connect(lowLoadBox_, &QCheckBox::toggled, this, [this](bool on) { preview_->SetLowLoad(on); });
  // Arrow keys drive the camera wherever the focus is in this window.
  installEventFilter(this);
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
  ApplyDarkTheme(this);
  setWindowIcon(AppIcon());

  setMinimumSize(560, 260);
  if (size.width() > 0 && size.height() > 0) {
    resize(size);
  } else {
    resize(800, 450 + barHeight_);
  }
  move(topLeft);
  LayoutControls();
  UpdateStatus();
  connect(&timer_, &QTimer::timeout, this, &CPreviewWnd::UpdateStatus);
  timer_.start(500);
  keyReleaseTimer_.setSingleShot(true);
  keyReleaseTimer_.setInterval(kKeyReleaseWaitMs);
  connect(&keyReleaseTimer_, &QTimer::timeout, this, &CPreviewWnd::StopPtzMove);
  show();
  created_ = true;
  return true;
}

bool CPreviewWnd::GetWindowState(QRect& normal, bool& audio, bool& lowLoad) const {
  if (!created_) return false;
  const QRect inner = (isMinimized() || isMaximized() || isFullScreen()) ? normalGeometry() : geometry();
  // Create places the frame's top-left (as move() does) and sizes the inside:
  // the same pair comes back here, so a window saved and reopened does not
  // creep by its frame at each start.
  normal = inner.translated(pos() - geometry().topLeft());
  audio = preview_ && preview_->AudioEnabled();
  lowLoad = preview_ && preview_->LowLoadOrCannotKeepUp();
  return true;
}

QString CPreviewWnd::StatusText() const { return statusText_; }

void CPreviewWnd::ShowStatusText() {
  const QString shown = status_->fontMetrics().elidedText(statusText_, Qt::ElideRight, status_->width());
  if (status_->text() != shown) status_->setText(shown);
  status_->setToolTip(shown == statusText_ ? QString() : statusText_);
}

void CPreviewWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!isMinimized()) LayoutControls();
}

void CPreviewWnd::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    if (preview_) preview_->SetVideoVisible(!isMinimized());
    if (isMinimized()) StopPtzMove();
  } else if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
    StopPtzMove();  // a key release would go to another window
  }
}

void CPreviewWnd::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  StopPtzMove();
  if (preview_) preview_->SetVideoVisible(false);
}

void CPreviewWnd::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (preview_) preview_->SetVideoVisible(!isMinimized());
}

void CPreviewWnd::LayoutControls() {
  const int w = width();
  const int h = height();
  const int bar = std::min(barHeight_, h);
  video_->setGeometry(0, 0, w, h - bar);
  const int y = h - bar + (kControlRowHeight - kControlHeight) / 2;
  const QFontMetrics metrics(font());
  const int a = 24 + metrics.horizontalAdvance(audio_->text());
  const int l = 24 + metrics.horizontalAdvance(lowLoadBox_->text());
  audio_->setGeometry(kMargin, y, a, kControlHeight);
  volume_->setGeometry(kMargin + a, y, 100, kControlHeight);
  lowLoadBox_->setGeometry(a + 3 * kMargin + 100, y, l, kControlHeight);
  const int labelX = a + 5 * kMargin + 100 + l;
  const int labelW = 4 + metrics.horizontalAdvance(ptzLabel_->text());
  ptzLabel_->setGeometry(labelX, y, labelW, kControlHeight);
  int x = labelX + labelW + 2;
  for (CPtzButton* button : ptzButtons_) {
    button->setGeometry(x, y, 26, kControlHeight);
    x += 26 + 2;
  }
  status_->setGeometry(kMargin, y + kControlHeight + kRowGap, std::max(0, w - 2 * kMargin), kControlHeight);
  ShowStatusText();
}

void CPreviewWnd::UpdateStatus() {
  if (!preview_) return;
  const rtsp::LivePreviewStats stats = preview_->GetStats();
  const rtsp::RecorderStatus recorder = recorder_->GetStatus();
  QString overlay, status;
  if (stats.state == 4) {
    overlay = LoadResString(20128);
    status = overlay + ": " + Utf8ToCString(stats.videoError);
  } else if (recorder.state == rtsp::RecorderState::Stopped) {
    overlay = status = LoadResString(20129);
  } else if (recorder.state == rtsp::RecorderState::Connecting) {
    overlay = status = LoadResString(20130);
  } else if (recorder.state == rtsp::RecorderState::WaitingToReconnect) {
    overlay = status = LoadResString(20131);
  } else if (stats.state == 2) {
    status = FormatResString(20133, stats.codec == 2 ? "H.265" : "H.264", stats.width, stats.height,
                             stats.hardware ? "GPU" : "CPU", stats.shownFps,
                             static_cast<double>(stats.delayUs) / 1e6);
    if (!recorder_->IsRecording()) status += LoadResString(20134);
    if (stats.cannotKeepUp) status += LoadResString(20135);
    if (stats.streamHasAudio) {
      if (!stats.audioError.empty() && preview_->AudioEnabled()) status += LoadResString(20137);
    } else {
      status += LoadResString(20136);
    }
  } else {
    overlay = status = LoadResString(20132);
  }

  const rtsp::PtzState ptz = ptz_ ? ptz_->GetState() : rtsp::PtzState();
  const bool ready = ptz.status == 2;
  if (ready != ptzReady_) {
    ptzReady_ = ready;
    for (CPtzButton* button : ptzButtons_) button->setEnabled(ready);
  }
  if (!ready) activeDirection_ = -1;
  if (ptz.status == 1) {
    status += LoadResString(20138);
  } else if (ptz.status == 3) {
    status += LoadResString(20139);
  } else if (ptz.moving) {
    status += LoadResString(20140);
  }
  if (statusText_ != status) {
    statusText_ = status;
    ShowStatusText();
  }
  video_->SetOverlay(overlay);
  const bool lowOrBehind = preview_->LowLoadOrCannotKeepUp();
  if (lowLoadBox_->isChecked() != lowOrBehind) {
    const QSignalBlocker block(lowLoadBox_);  // the box follows; it does not switch anything here
    lowLoadBox_->setChecked(lowOrBehind);
  }
}

void CPreviewWnd::OnPtzButton(int direction, bool pressed) {
  if (pressed) {
    StartPtzMove(direction, QApplication::keyboardModifiers() & Qt::ShiftModifier);
  } else {
    StopPtzMove();
  }
}

void CPreviewWnd::StartPtzMove(int direction, bool fast) {
  if (!ptz_ || !ptzReady_ || direction < 0 || direction > 3 || direction == activeDirection_) return;
  activeDirection_ = direction;
  const float speed = fast ? 1.0f : 0.6f;
  ptz_->Move(speed * kDirections[direction].pan, speed * kDirections[direction].tilt, 0);
}

void CPreviewWnd::StopPtzMove() {
  keyReleaseTimer_.stop();
  if (!ptz_ || activeDirection_ < 0) return;
  activeDirection_ = -1;
  ptz_->StopMove();
}

bool CPreviewWnd::HandleArrowKey(QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const int direction = DirectionOfKey(key->key());
  if (direction < 0) return false;
  // Auto-repeat sends release and press pairs while a key is held: they
  // neither stop nor restart the move, also when they arrive apart.
  if (key->isAutoRepeat()) return true;
  if (event->type() == QEvent::KeyPress) {
    if (keyReleaseTimer_.isActive()) {
      keyReleaseTimer_.stop();
      if (direction == activeDirection_) return true;  // the key is still held
      StopPtzMove();  // it was let go, and another one pressed
    }
    StartPtzMove(direction, key->modifiers() & Qt::ShiftModifier);
  } else if (direction == activeDirection_) {
    keyReleaseTimer_.start();
  } else {
    StopPtzMove();
  }
  return true;
}

bool CPreviewWnd::eventFilter(QObject* watched, QEvent* event) {
  if (HandleArrowKey(event)) return true;
  return QWidget::eventFilter(watched, event);
}
