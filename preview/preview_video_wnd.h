// The video area of a preview window: paints the newest picture the live
// preview published (on the GUI thread; the preview thread only asks for a
// repaint), black bars around it, and an overlay message until the first
// picture arrives.
#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <memory>

#include "preview/live_preview.h"

class CPreviewVideoWnd : public QWidget {
  Q_OBJECT

 public:
  explicit CPreviewVideoWnd(QWidget* parent);
  void SetPreview(std::shared_ptr<rtsp::LivePreview> preview);
  // Called on the preview thread: at most one repaint request waits.
  void RequestRepaint();
  void SetOverlay(const QString& text);
  const QString& overlay() const { return overlay_; }
  bool HasPicture() const { return picture_.width > 0; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::shared_ptr<rtsp::LivePreview> preview_;
  rtsp::PreviewPicture picture_;  // the GUI thread's own copy
  QString overlay_;
  std::atomic<bool> repaintPending_{false};
};
