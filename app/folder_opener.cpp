#include "app/folder_opener.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>

#include "app/message_box.h"
#include "app/res_string.h"

FolderOpener* FolderOpener::Show(QWidget* parent, const QString& folder) {
  if (!QFileInfo(folder).isDir()) {
    TollvaneMessageBox(parent, FormatResString(20161, qUtf8Printable(folder)), QMessageBox::Information);
    return nullptr;
  }
  auto* opener = new FolderOpener(parent, folder);
  opener->Start();
  return opener;
}

FolderOpener::FolderOpener(QWidget* parent, const QString& folder)
    : QObject(QCoreApplication::instance()), window_(parent), folder_(folder) {}

void FolderOpener::Start() {
  connect(&process_, &QProcess::finished, this,
          [this](int code, QProcess::ExitStatus status) { Report(status == QProcess::NormalExit && code == 0); });
  connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // Only a start that failed is not followed by finished. Reported from the
    // event loop, so that a caller has connected to finished by then.
    if (error == QProcess::FailedToStart) {
      QMetaObject::invokeMethod(this, [this] { Report(false); }, Qt::QueuedConnection);
    }
  });
  // xdg-open may run the file manager in the foreground, and the file
  // manager may outlive this program: it gets no pipes of ours to write to.
  process_.setStandardInputFile(QProcess::nullDevice());
  process_.setStandardOutputFile(QProcess::nullDevice());
  process_.setStandardErrorFile(QProcess::nullDevice());
  // A local-file URL: the folder's name is never read as an option.
  const QUrl url = QUrl::fromLocalFile(QFileInfo(folder_).absoluteFilePath());
  process_.start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

void FolderOpener::Report(bool shown) {
  if (reported_) return;
  reported_ = true;
  if (!shown) {
    TollvaneMessageBox(window_.data(), FormatResString(20220, qUtf8Printable(folder_)), QMessageBox::Warning);
  }
  emit finished(shown);
  deleteLater();
}
