// One line of the program log, as the log file and the pane show it:
// "[YYYY/MM/DD hh:mm:ss] LEVEL [source] message".
#pragma once

#include <ctime>
#include <string>

#include "foundation/log.h"

// "DEBUG", "INFO", "WARN" or "ERROR".
const char* LogLevelName(rtsp::LogLevel level);
// The line for a local time; the source in brackets only when not empty.
// Control characters of the source and the message (line breaks, tabs,
// escape sequences from a camera or a server) become blanks, so one entry is
// always one line and a peer cannot forge lines of its own.
std::string FormatLogLine(const struct tm& local, rtsp::LogLevel level, const std::string& source,
                          const std::string& message);
// text with every C0 control, DEL and C1 control replaced by a blank.
std::string WithoutControlCharacters(const std::string& text);
