#include "foundation/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {

std::string PathToUtf8(const std::wstring& path) { return WideToUtf8(path); }

bool EnsureParentDirectory(const std::wstring& path, std::string& error) {
  size_t cut = path.find_last_of(L"/\\");
  if (cut == std::wstring::npos) return true;
  std::wstring folder = path.substr(0, cut);
  if (folder.empty()) return true;  // a file directly under "/"
  for (wchar_t& c : folder) {
    if (c == L'\\') c = L'/';
  }
  std::string folderUtf8 = WideToUtf8(folder);
  struct stat st {};
  if (stat(folderUtf8.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;

  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(folderUtf8), ec);
  if (ec || full.native().size() >= 4096) {
    error = FormatStringUtf8(61084, folderUtf8.c_str());
    return false;
  }
  std::filesystem::create_directories(full, ec);
  if (ec) {
    // Another thread may have made it at the same moment.
    if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    error = FormatStringUtf8(61085, full.c_str(), SystemErrorText(ec.value()).c_str());
    return false;
  }
  return true;
}

}  // namespace rtsp
