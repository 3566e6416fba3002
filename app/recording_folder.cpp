#include "app/recording_folder.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>
#include <QWidget>

#include "app/res_string.h"
#include "foundation/time_utils.h"

QString RecordingFolder(const std::wstring& outputPattern, int64_t unixUs) {
  const std::wstring path = rtsp::ExpandTimePattern(outputPattern, unixUs);
  const size_t cut = path.find_last_of(L"/\\");
  if (cut == std::wstring::npos) return QString();
  return QString::fromStdWString(path.substr(0, cut == 0 ? 1 : cut));
}

void ShowRecordingFolder(QWidget* parent, const std::wstring& outputPattern) {
  const QString folder = RecordingFolder(outputPattern, rtsp::NowUs());
  if (folder.isEmpty()) return;
  if (!QFileInfo(folder).isDir()) {
    QMessageBox::information(parent, QStringLiteral("Tollvane"), FormatResString(20161, qUtf8Printable(folder)));
    return;
  }
  // A local-file URL: the folder name is never read as a command or an option.
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
