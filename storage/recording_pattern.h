// What a camera's output path pattern tells about its recordings: the fixed
// folder they live under, an expression for the path below it, and the
// recording time written into each name by the date and time specifiers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtsp {

// Splits an output pattern such as "/rec/%Y%m/cam1_%d_%H%M%S.ts" into the
// fixed folder to scan ("/rec") and an ECMAScript expression for the path
// below it ("(\d{4})(\d{2})/cam1_(\d{2})_..."). "\" counts as a separator
// too. folderLevels (optional) receives the number of sub-folder levels of the
// variable part, letters (optional) the specifier letters in capture order.
// Fails for a pattern that cannot be used: no separator, a separator last, an
// unknown specifier, a "%" at the end, or a folder that is not absolute (a
// relative folder would depend on the program's working folder). In the
// variable part "//" and "/./" count as one separator and "name/.." as
// nothing, as the kernel reads the paths the recorder opens; a ".." above the
// variable part is left on the folder.
bool PatternToFolderAndRegex(const std::wstring& pattern, std::wstring& folder, std::wstring& regex,
                             int* folderLevels, std::wstring* letters);

}  // namespace rtsp
