#include "app/recording_folder.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>

#include <algorithm>

#include "app/message_box.h"
#include "app/res_string.h"
#include "foundation/time_utils.h"

QString RecordingFolder(const std::wstring& outputPattern, int64_t unixUs) {
  std::wstring path = rtsp::ExpandTimePattern(outputPattern, unixUs);
  // The recorder takes a "\" typed in a pattern as "/": this is the folder it writes to.
  std::replace(path.begin(), path.end(), L'\\', L'/');
  const size_t cut = path.rfind(L'/');
  if (cut == std::wstring::npos) return QString();
  return QString::fromStdWString(path.substr(0, cut == 0 ? 1 : cut));
}

void ShowRecordingFolder(QWidget* parent, const std::wstring& outputPattern) {
  const QString folder = RecordingFolder(outputPattern, rtsp::NowUs());
  if (folder.isEmpty()) return;
  if (!QFileInfo(folder).isDir()) {
    TollvaneMessageBox(parent, FormatResString(20161, qUtf8Printable(folder)), QMessageBox::Information);
    return;
  }
  // A local-file URL: the folder name is never read as a command or an option.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
    TollvaneMessageBox(parent, FormatResString(20220, qUtf8Printable(folder)), QMessageBox::Warning);
  }
}
