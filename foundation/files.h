// System error texts and folder creation.
#pragma once

#include <string>

namespace rtsp {

// "<system text> (code=<code>)" for an errno value; an unknown code gives
// " (code=<code>)".
std::string SystemErrorText(unsigned long code);

// Creates the folder part of a file path with all missing parents. "\" in the
// path counts as a separator too (patterns typed by the user may use it).
bool EnsureParentDirectory(const std::wstring& path, std::string& error);

// Paths go to the system as UTF-8.
std::string PathToUtf8(const std::wstring& path);

}  // namespace rtsp
