#include "preview/ptz_button.h"

#include <QMouseEvent>

CPtzButton::CPtzButton(int direction, std::function<void(int, bool)> onPress, QWidget* parent)
    : QPushButton(parent), direction_(direction), onPress_(std::move(onPress)) {
  setObjectName(QString::number(110 + direction));
  setFocusPolicy(Qt::NoFocus);
}

void CPtzButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && isEnabled()) {
    held_ = true;
    if (onPress_) onPress_(direction_, true);
  }
  QPushButton::mousePressEvent(event);
}

void CPtzButton::mouseReleaseEvent(QMouseEvent* event) {
  // Qt delivers the release here even when the mouse left the button.
  if (event->button() == Qt::LeftButton) Release();
  QPushButton::mouseReleaseEvent(event);
}

void CPtzButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange && !isEnabled()) Release();
  QPushButton::changeEvent(event);
}

bool CPtzButton::event(QEvent* event) {
  // Qt forgets the pressed widget here and the modal window gets the mouse:
  // the release will not come, and a window that was not active sees no
  // activation change either.
  if (event->type() == QEvent::WindowBlocked) Release();
  return QPushButton::event(event);
}

void CPtzButton::hideEvent(QHideEvent* event) {
  Release();
  QPushButton::hideEvent(event);
}

void CPtzButton::Release() {
  if (!held_) return;
  held_ = false;
  if (onPress_) onPress_(direction_, false);
}
