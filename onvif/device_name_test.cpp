#include "onvif/device_name.h"

#include <gtest/gtest.h>

namespace rtsp {
namespace {

TEST(DeviceName, CleanedToPlainTextOfASensibleLength) {
  const std::string cut = std::string(63, 'M') + "\xE2\x80\xA6";  // 63 characters and "…"
  struct Case {
    std::string in, out;
  } cases[] = {
      {"DS-2CD2043", "DS-2CD2043"},
      {"  \xE3\x80\x80" "Front door\xC2\xA0 ", "Front door"},  // blanks at both ends, inner ones kept
      {"IPC-\x1B[31mX\r\n9\t", "IPC-[31mX9"},               // escape sequence, line break, tab
      {std::string("A\0B", 3) + "\x7F" "C\xC2\x85" "D\xC2\x9B" "E", "ABCDE"},  // NUL, DEL, C1 controls
      {"cam\xE2\x80\xAEgpj.exe\xE2\x80\xA8x\xE2\x81\xA6y\xE2\x80\x8F", "camgpj.exexy"},  // bidi marks, separator
      {"\xFF" "cam\xC0\xAF", "\xEF\xBF\xBD" "cam\xEF\xBF\xBD\xEF\xBF\xBD"},  // not UTF-8, an overlong "/"
      {"\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9", "\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9"},  // カメラ unchanged
      {std::string(64, 'M'), std::string(64, 'M')},
      {std::string(10000, 'M'), cut},
      {std::string(63, 'M') + "\x1B\x1B\x1B" "M", std::string(64, 'M')},  // counted after cleaning
      {"\r\n\x1B", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanDeviceName(c.in), c.out) << c.in;
  // Both forms agree: the wide one is what a camera's name field takes.
  EXPECT_EQ(CleanDeviceName(std::wstring(L"  IPC-\x1B[31mX\r\n9 ")), L"IPC-[31mX9");
}

}  // namespace
}  // namespace rtsp
