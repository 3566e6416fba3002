#include "app/log_line.h"

#include "foundation/text.h"

const char* LogLevelName(rtsp::LogLevel level) {
  static const char* const kNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};
  const int index = static_cast<int>(level);
  return index >= 0 && index < 4 ? kNames[index] : "ERROR";
}

std::string WithoutControlCharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += ' ';  // U+0080..U+009F in UTF-8
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string FormatLogLine(const struct tm& local, rtsp::LogLevel level, const std::string& source,
                          const std::string& message) {
  std::string line = rtsp::StrPrintf("[%04d/%02d/%02d %02d:%02d:%02d] %s ", local.tm_year + 1900,
                                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                     local.tm_sec, LogLevelName(level));
  if (!source.empty()) line += "[" + WithoutControlCharacters(source) + "] ";
  line += WithoutControlCharacters(message);
  return line;
}
