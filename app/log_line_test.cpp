#include "app/log_line.h"

#include <gtest/gtest.h>

namespace {

struct tm At(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(LogLine, Format) {
  struct Case {
    const char* name;
    rtsp::LogLevel level;
    std::string source;
    std::string message;
    std::string expected;
  } cases[] = {
      {"no source", rtsp::LogLevel::Info, "", "started", "[2026/01/02 03:04:05] INFO started"},
      {"camera source", rtsp::LogLevel::Warn, "Gate 1", "lost",
       "[2026/01/02 03:04:05] WARN [Gate 1] lost"},
      {"debug", rtsp::LogLevel::Debug, "Mail", "250 OK", "[2026/01/02 03:04:05] DEBUG [Mail] 250 OK"},
      {"error", rtsp::LogLevel::Error, "", "x", "[2026/01/02 03:04:05] ERROR x"},
      // A peer's text cannot start a line of its own in the file.
      {"line break from a peer", rtsp::LogLevel::Warn, "cam", "bad\r\n[2026/01/01 00:00:00] INFO fake",
       "[2026/01/02 03:04:05] WARN [cam] bad  [2026/01/01 00:00:00] INFO fake"},
      {"escape and tab", rtsp::LogLevel::Info, "a\tb", "\x1b[31mred\x7f",
       "[2026/01/02 03:04:05] INFO [a b]  [31mred "},
      {"C1 control, Japanese kept", rtsp::LogLevel::Info, "カメラ", "x\xc2\x85y 録画",
       "[2026/01/02 03:04:05] INFO [カメラ] x y 録画"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogLine(At(2026, 1, 2, 3, 4, 5), c.level, c.source, c.message), c.expected)
        << c.name;
  }
}

}  // namespace
