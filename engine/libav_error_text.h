// libavcodec failures as "<what>: <libav reason> (0x<code>)". A code that is
// a system error (AVERROR(errno)) reads as the system's text in the UI
// language, as every other system error does.
#pragma once

#include <string>

namespace rtsp {

std::string LibavErrorText(const std::string& what, int code);

}  // namespace rtsp
