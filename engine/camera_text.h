// Text a camera sends (session ids, reason phrases, URLs) goes into our own
// request headers and log lines. A control character in it could end a
// header line early or forge a log line, so it is taken out first; an
// account a camera echoes inside a URL is kept out of the log.
#pragma once

#include <cstddef>
#include <string>

namespace rtsp {

// text without bytes 0x00-0x1F and 0x7F (tab included); UTF-8 passes unchanged.
std::string StripControlChars(const std::string& text);

// Longest piece of camera text in one log line or status text: an SDP with
// thousands of sections or a reason phrase of megabytes must not make a log
// line of that size.
constexpr size_t kMaxLoggedCameraText = 512;

// StripControlChars, then cut to at most maxBytes at a UTF-8 character
// boundary with "..." appended when something was cut. For log lines and
// messages only, never for text that goes back to the camera.
std::string CameraTextForLog(const std::string& text, size_t maxBytes = kMaxLoggedCameraText);

// "scheme://user:pass@host/path" -> "scheme://host/path"; other text unchanged.
std::string UrlWithoutAccount(const std::string& url);

}  // namespace rtsp
