#include "foundation/file_name_part.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace rtsp {
namespace {

TEST(FileNamePart, SeparatorsAndControlsBecomeUnderscores) {
  const struct { std::wstring name; std::wstring expected; } cases[] = {
      {L"Front door", L"Front door"},
      {L"../../etc/passwd", L".._.._etc_passwd"},
      {L"a\\b", L"a_b"},
      {L"line\nbreak\rtab\t", L"line_break_tab_"},
      {std::wstring(L"nul\0x", 5), L"nul_x"},
      {L"del\x7F c1\x85 ls\x2028", L"del_ c1_ ls_"},
      {L"玄関カメラ", L"玄関カメラ"},
      {L"Cam 50% : *?", L"Cam 50% : *?"},  // legal in Linux file names; kept
      {L"", L"Camera"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameForFileName(c.name), c.expected) << WideToUtf8(c.name);
  }
  EXPECT_EQ(NameForFileName(L"", L"X"), L"X");
}

TEST(FileNamePart, LongNamesAreCutAtACharacterBoundary) {
  EXPECT_EQ(NameForFileName(std::wstring(300, L'a')), std::wstring(100, L'a'));
  // 3-byte characters: 33 fit in 100 bytes, a 34th would need 102.
  const std::wstring kana(50, L'カ');
  EXPECT_EQ(NameForFileName(kana), std::wstring(33, L'カ'));
  EXPECT_LE(WideToUtf8(NameForFileName(kana)).size(), 100u);
  // A 4-byte character that would cross the limit is left out whole.
  const std::wstring mixed = std::wstring(98, L'a') + L"\U0001F4F7";
  EXPECT_EQ(NameForFileName(mixed), std::wstring(98, L'a'));
  EXPECT_TRUE(IsValidUtf8(WideToUtf8(NameForFileName(mixed))));
}

}  // namespace
}  // namespace rtsp
