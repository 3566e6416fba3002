// Folder creation and paths for the system; the system's error texts come
// with it, as every file error needs them.
#pragma once

#include <string>

#include "foundation/system_error_text.h"

namespace rtsp {

// Creates the folder part of a file path with all missing parents. "\" in the
// path counts as a separator too (patterns typed by the user may use it).
bool EnsureParentDirectory(const std::wstring& path, std::string& error);

// Paths go to the system as UTF-8.
std::string PathToUtf8(const std::wstring& path);

}  // namespace rtsp
