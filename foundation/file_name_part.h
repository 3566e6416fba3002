// A camera name made fit to stand inside a file name. Names come from the
// user and from a network camera's model text, so they may hold separators,
// control characters or be very long.
#pragma once

#include <cstddef>
#include <string>

namespace rtsp {

// The name with "/", "\" (both are separators in our path patterns), control
// characters (C0, DEL, C1) and the line and paragraph separators made "_",
// cut at a character boundary to at most maxUtf8Bytes bytes of UTF-8, so that
// with a time stamp and an extension it stays under the 255-byte limit of a
// file name. An empty result becomes fallback.
std::wstring NameForFileName(const std::wstring& name, const std::wstring& fallback = L"Camera",
                             size_t maxUtf8Bytes = 100);

}  // namespace rtsp
