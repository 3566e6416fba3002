#include "app/recording_folder.h"

#include <algorithm>

#include "app/folder_opener.h"
#include "foundation/time_utils.h"

QString RecordingFolder(const std::wstring& outputPattern, int64_t unixUs) {
  std::wstring path = rtsp::ExpandTimePattern(outputPattern, unixUs);
  // The recorder takes a "\" typed in a pattern as "/": this is the folder it writes to.
  std::replace(path.begin(), path.end(), L'\\', L'/');
  const size_t cut = path.rfind(L'/');
  if (cut == std::wstring::npos) return QString();
  return QString::fromStdWString(path.substr(0, cut == 0 ? 1 : cut));
}

FolderOpener* ShowRecordingFolder(QWidget* parent, const std::wstring& outputPattern) {
  const QString folder = RecordingFolder(outputPattern, rtsp::NowUs());
  if (folder.isEmpty()) return nullptr;
  return FolderOpener::Show(parent, folder);
}
