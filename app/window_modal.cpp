#include "app/window_modal.h"

#include <QDialog>
#include <QFileDialog>
#include <QStringList>

int ExecWindowModal(QDialog& dialog) {
  // exec() keeps a modality set before it; left alone it blocks every window
  // of the program, the tray icon's included.
  dialog.setWindowModality(Qt::WindowModal);
  return dialog.exec();
}

QString PickFolder(QWidget* parent, const QString& start) {
  QFileDialog dialog(parent, QString(), start);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (ExecWindowModal(dialog) != QDialog::Accepted) return QString();
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}
