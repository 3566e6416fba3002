// Names of clip files: the camera's name and the time range, such as
// "Front_Door_1_20261002_153600-154300.ts".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace rtsp {

// "20261002_153600-154300" (local time); the end carries its date too when it
// falls on another day: "20261002_235000-20261003_001000".
std::wstring ClipRangeText(int64_t fromUs, int64_t toUs);
// The camera name with control characters and \ / : * ? " < > | made "_";
// "Camera" for an empty name.
std::wstring ClipSafeName(const std::wstring& cameraName);
// folder/safe name_range.ts, or with _2 .. _999 before ".ts" while a file of
// that name exists or alsoTaken holds for it (names given to other clips of
// the same request). The last one is used even if it exists: creating the
// clip then fails rather than overwrite.
std::wstring ClipOutputPath(const std::wstring& folder, const std::wstring& cameraName,
                            const std::wstring& rangeText,
                            const std::function<bool(const std::wstring& path)>& alsoTaken = nullptr);

}  // namespace rtsp
