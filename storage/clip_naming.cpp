#include "storage/clip_naming.h"

#include <sys/stat.h>

#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "storage/recording_scan.h"

namespace rtsp {

namespace {

bool NameExists(const std::wstring& path) {
  struct stat st {};
  return lstat(WideToUtf8(path).c_str(), &st) == 0;
}

}  // namespace

std::wstring ClipRangeText(int64_t fromUs, int64_t toUs) {
  const std::wstring start = ExpandTimePattern(L"%Y%m%d_%H%M%S", fromUs);
  const bool sameDay = ExpandTimePattern(L"%Y%m%d", fromUs) == ExpandTimePattern(L"%Y%m%d", toUs);
  const std::wstring end = ExpandTimePattern(sameDay ? L"%H%M%S" : L"%Y%m%d_%H%M%S", toUs);
  return start + L"-" + end;
}

std::wstring ClipSafeName(const std::wstring& cameraName) {
  if (cameraName.empty()) return L"Camera";
  std::wstring safe = cameraName;
  for (wchar_t& c : safe) {
    if (c < 32 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' ||
        c == L'<' || c == L'>' || c == L'|') {
      c = L'_';
    }
  }
  return safe;
}

std::wstring ClipOutputPath(const std::wstring& folder, const std::wstring& cameraName,
                            const std::wstring& rangeText,
                            const std::function<bool(const std::wstring& path)>& alsoTaken) {
  const std::wstring base = JoinPath(folder, ClipSafeName(cameraName) + L"_" + rangeText);
  auto taken = [&](const std::wstring& path) { return NameExists(path) || (alsoTaken && alsoTaken(path)); };
  std::wstring path = base + L".ts";
  for (int i = 2; i <= 999 && taken(path); ++i) {
    path = base + L"_" + std::to_wstring(i) + L".ts";
  }
  return path;
}

}  // namespace rtsp
