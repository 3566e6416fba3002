#include "app/message_box.h"

#include "app/theme.h"
#include "app/window_modal.h"

QMessageBox::StandardButton TollvaneMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton) {
  QMessageBox box(icon, QStringLiteral("Tollvane"), text, buttons, parent);
  box.setObjectName(QStringLiteral("messageBox"));
  if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
  ApplyDarkTheme(&box);
  return static_cast<QMessageBox::StandardButton>(ExecWindowModal(box));
}
