// Text helpers shared by the whole program. Engine text is UTF-8 in
// std::string; paths, path patterns and camera names are std::wstring (UTF-32
// on Linux); these functions are the borders between them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtsp {

// printf into a std::string in the C locale ("2.5" whatever locale the
// process has); never truncates; an encoding error gives "".
std::string StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StrPrintfV(const char* format, va_list args);

// Ill-formed input is replaced by U+FFFD, never an error; embedded NULs kept.
std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& text);
// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool IsValidUtf8(const std::string& text);
// Appends one code point as UTF-8; surrogates and values past U+10FFFF
// become U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// Removes space, tab, CR and LF at both ends.
std::string Trim(const std::string& text);
// Folds "A".."Z" only, so UTF-8 sequences pass untouched.
std::string ToLowerAscii(std::string text);
bool EqualsNoCase(const std::string& a, const std::string& b);
bool StartsWithNoCase(const std::string& text, const std::string& prefix);
// Every piece between separators, empty pieces kept.
std::vector<std::string> Split(const std::string& text, char separator);
// "%" and two hex digits become that byte; everything else is copied.
std::string PercentDecode(const std::string& text);
// Removes CR, LF and NUL, so a value from outside cannot add a line to a
// header or a settings file.
std::string StripCrLf(const std::string& text);
std::wstring StripCrLf(const std::wstring& text);

// RFC 4648 standard alphabet with "=" padding, no line breaks.
std::string Base64Encode(const void* data, size_t length);
// Lenient: both alphabets, whitespace and "=" skipped anywhere, leftover bits
// dropped. Any other byte ends decoding with false (out keeps what was decoded).
bool Base64Decode(const std::string& text, std::vector<uint8_t>& out);

}  // namespace rtsp
