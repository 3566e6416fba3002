// Text a camera sends (session ids, reason phrases, URLs) goes into our own
// request headers and log lines. A control character in it could end a
// header line early or forge a log line, so it is taken out first; an
// account a camera echoes inside a URL is kept out of the log.
#pragma once

#include <string>

namespace rtsp {

// text without bytes 0x00-0x1F and 0x7F (tab included); UTF-8 passes unchanged.
std::string StripControlChars(const std::string& text);

// "scheme://user:pass@host/path" -> "scheme://host/path"; other text unchanged.
std::string UrlWithoutAccount(const std::string& url);

}  // namespace rtsp
