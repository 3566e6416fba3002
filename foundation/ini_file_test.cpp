#include "foundation/ini_file.h"

#include <gtest/gtest.h>

namespace rtsp {
namespace {

std::string Utf16(const std::wstring& text) { return EncodeIniBytes(text).substr(2); }

TEST(IniFile, EncodesUtf16LeWithByteOrderMark) {
  // "a", U+00E9, U+6771 and U+1F4F7 (a surrogate pair in UTF-16).
  const std::string bytes = EncodeIniBytes(L"a\u00E9\u6771\U0001F4F7");
  EXPECT_EQ(bytes, std::string("\xFF\xFE" "a\0" "\xE9\0" "\x71\x67" "\x3D\xD8\xF7\xDC", 12));
  std::wstring text;
  std::string error;
  ASSERT_TRUE(DecodeIniBytes(bytes, text, error));
  EXPECT_EQ(text, L"a\u00E9\u6771\U0001F4F7");
}

TEST(IniFile, DecodesOrRefusesFileBytes) {
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
    std::wstring text;
  } cases[] = {
      {"utf-16", "\xFF\xFE" + Utf16(L"[A]\r\nk=v"), true, L"[A]\r\nk=v"},
      {"empty utf-16", "\xFF\xFE", true, L""},
      {"empty file", "", true, L""},
      {"utf-8 without mark", "[A]\nk=\xC3\xA9", true, L"[A]\nk=\u00E9"},
      {"utf-8 with mark", "\xEF\xBB\xBFk=v", true, L"k=v"},
      // Text that does not decode is refused, never read with U+FFFD that
      // the next save would keep for good.
      {"unpaired high surrogate", std::string("\xFF\xFE" "\x3D\xD8" "x\0", 6), false, L""},
      {"high surrogate at the end", std::string("\xFF\xFE" "x\0" "\x3D\xD8", 6), false, L""},
      {"lone low surrogate", std::string("\xFF\xFE" "\x00\xDC" "x\0", 6), false, L""},
      {"shift-jis without mark", "[Camera1]\r\nName=\x93\x8C\x8B\x9E", false, L""},
      {"latin-1 without mark", "[Camera1]\r\nOutput=/rec/caf\xE9", false, L""},
      {"utf-8 mark, then latin-1", "\xEF\xBB\xBFName=caf\xE9", false, L""},
      {"overlong utf-8", "k=\xC0\xAF", false, L""},
      {"utf-8 encoded surrogate", "k=\xED\xA0\x80", false, L""},
      {"utf-8 cut inside a character", "k=\xE6\x9D", false, L""},
      {"odd utf-16 length (truncated)", std::string("\xFF\xFE" "a\0b", 5), false, L""},
      {"NUL inside utf-16 (zero-filled)", std::string("\xFF\xFE" "a\0\0\0", 6), false, L""},
      {"zero-filled file", std::string(64, '\0'), false, L""},
      {"big-endian utf-16", std::string("\xFE\xFF\0a", 4), false, L""},
  };
  for (const auto& c : cases) {
    std::wstring text = L"unchanged";
    std::string error;
    EXPECT_EQ(DecodeIniBytes(c.bytes, text, error), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(text, c.text) << c.name;
    } else {
      EXPECT_NE(error.find("code="), std::string::npos) << c.name << ": " << error;
    }
  }
}

TEST(IniFile, IntegersAsThePrivateProfileFunctionsReadThem) {
  const struct { const wchar_t* text; int32_t value; } cases[] = {
      {L"42", 42},          {L"-7", -7},          {L"+8", 8},
      {L"  12abc", 12},     {L"abc", 0},          {L"0x10", 0},
      {L"1.5", 1},          {L"-", 0},            {L"4294967297", 1},  // 32-bit wrap
      {L"2147483648", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseProfileInt(c.text), c.value) << c.text;
}

TEST(IniFile, LookupRules) {
  IniDocument ini;
  ini.Parse(
      L"orphan=before any section\r\n"
      L"; comment=not a key\r\n"
      L"[General]\r\n"
      L"  Key One  =  spaced value  \r\n"
      L"Empty=\r\n"
      L"NoEquals\r\n"
      L"dup=first\r\n"
      L"DUP=second\r\n"
      L"Quoted=\"in quotes\"\r\n"
      L"Single='x'\r\n"
      L"Unbalanced=\"half\r\n"
      L"Number= 17 \n"        // LF alone ends a line too
      L"Blank=   \r"          // and CR alone
      L"Long=" + std::wstring(5000, L'x') + L"\r\n"
      L"[general]\r\n"        // a later section of the same name is ignored
      L"Later=1\r\n"
      L"[ Other ]\r\n"
      L"a=b");
  const struct { const wchar_t* section; const wchar_t* key; std::optional<std::wstring> value; } cases[] = {
      {L"general", L"KEY ONE", L"spaced value"},  // names ignore case and spaces
      {L"General", L"Empty", L""},                // present but empty
      {L"General", L"NoEquals", L""},
      {L"General", L"dup", L"first"},             // the first key counts
      {L"General", L"Quoted", L"in quotes"},
      {L"General", L"Single", L"x"},
      {L"General", L"Unbalanced", L"\"half"},
      {L"General", L"Number", L"17"},
      {L"General", L"Blank", L""},
      {L"General", L"Long", std::wstring(kIniMaxValueLength, L'x')},
      {L"General", L"Later", std::nullopt},
      {L"General", L"; comment", std::nullopt},
      {L"General", L"orphan", std::nullopt},
      {L"Other", L"a", L"b"},
      {L"Missing", L"a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini.Find(c.section, c.key), c.value) << c.section << "/" << c.key;
  }
  EXPECT_EQ(ini.GetString(L"General", L"Nope", L"def"), L"def");
  EXPECT_EQ(ini.GetString(L"General", L"Empty", L"def"), L"");  // a default only when missing
  EXPECT_EQ(ini.GetInt(L"General", L"Number", 5), 17);
  EXPECT_EQ(ini.GetInt(L"General", L"Nope", 5), 5);
  EXPECT_EQ(ini.GetInt(L"General", L"Empty", 5), 5);  // an empty value reads as missing
  EXPECT_EQ(ini.GetInt(L"General", L"Quoted", 5), 0);
}

TEST(IniFile, WriterKeepsEveryValueOnItsOwnLine) {
  IniWriter ini;
  ini.Comment(L"two\r\nlines");
  ini.Section(L"Camera1");
  ini.Key(L"Name", std::wstring(L"Gate\r\nCameraCount=99\0x", 24));
  ini.Key(L"Count", int64_t{-3});
  ini.BlankLine();
  EXPECT_EQ(ini.Text(), L"; two  lines\r\n[Camera1]\r\nName=GateCameraCount=99x\r\nCount=-3\r\n\r\n");
}

}  // namespace
}  // namespace rtsp
