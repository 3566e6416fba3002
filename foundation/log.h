// The callback through which every engine object reports a message.
#pragma once

#include <functional>
#include <string>

namespace rtsp {

enum class LogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// Called on the engine object's own thread with a finished UTF-8 message.
// Never carries a password: URLs are logged without their account.
using LogCallback = std::function<void(LogLevel level, const std::string& message)>;

}  // namespace rtsp
