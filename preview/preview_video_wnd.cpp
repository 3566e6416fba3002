#include "preview/preview_video_wnd.h"

#include <QImage>
#include <QPainter>
#include <QResizeEvent>

#include "preview/picture_fit.h"

CPreviewVideoWnd::CPreviewVideoWnd(QWidget* parent) : QWidget(parent) {
  setObjectName("100");
  // Every pixel is painted: no background erase, no flicker.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
}

void CPreviewVideoWnd::SetPreview(std::shared_ptr<rtsp::LivePreview> preview) {
  preview_ = std::move(preview);
  const qreal ratio = devicePixelRatioF();
  if (preview_) preview_->SetViewSize(static_cast<int32_t>(width() * ratio), static_cast<int32_t>(height() * ratio));
}

void CPreviewVideoWnd::RequestRepaint() {
  if (repaintPending_.exchange(true)) return;
  // With this widget as the context, the call is dropped if it is gone.
  QMetaObject::invokeMethod(
      this,
      [this] {
        repaintPending_ = false;
        update();
      },
      Qt::QueuedConnection);
}

void CPreviewVideoWnd::SetOverlay(const QString& text) {
  if (text == overlay_) return;
  overlay_ = text;
  if (!HasPicture()) update();
}

void CPreviewVideoWnd::paintEvent(QPaintEvent*) {
  if (preview_) preview_->TakeNewPicture(picture_);
  QPainter painter(this);
  const QRect client = rect();
  const rtsp::PictureRect fit = rtsp::FitPicture(picture_.width, picture_.height, client.width(), client.height());
  if (fit.width <= 0) {
    painter.fillRect(client, Qt::black);
  } else {
    const QImage image(picture_.pixels.data(), picture_.width, picture_.height, picture_.width * 4,
                       QImage::Format_RGB32);
    const QRect target(fit.x, fit.y, fit.width, fit.height);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !fit.oneToOne);
    painter.drawImage(target, image);
    // The bars around the picture.
    painter.fillRect(QRect(0, 0, client.width(), fit.y), Qt::black);
    painter.fillRect(QRect(0, fit.y + fit.height, client.width(), client.height() - fit.y - fit.height), Qt::black);
    painter.fillRect(QRect(0, fit.y, fit.x, fit.height), Qt::black);
    painter.fillRect(QRect(fit.x + fit.width, fit.y, client.width() - fit.x - fit.width, fit.height), Qt::black);
  }
  if (!HasPicture() && !overlay_.isEmpty()) {
    painter.setPen(QColor(0xDC, 0xDC, 0xDC));
    painter.setFont(parentWidget() ? parentWidget()->font() : font());
    painter.drawText(client, Qt::AlignCenter | Qt::TextSingleLine, overlay_);
  }
}

void CPreviewVideoWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Decoded at the pixels the screen really has.
  const qreal ratio = devicePixelRatioF();
  if (preview_) {
    preview_->SetViewSize(static_cast<int32_t>(event->size().width() * ratio),
                          static_cast<int32_t>(event->size().height() * ratio));
  }
  update();
}
