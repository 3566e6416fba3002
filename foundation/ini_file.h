// The settings file's text format: UTF-16LE with the byte-order mark FF FE,
// CR LF line ends, "[section]" headers, "key=value" lines and "; " comments.
// Read back with the rules of the classic private-profile functions: sections
// and keys match ignoring case, the first section of a name and the first key
// in it count, values are trimmed and lose one pair of surrounding quotes,
// texts are cut at 4095 characters, and a default applies only when a key is
// missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace rtsp {

// Longest text a value is read as (a 4096-character buffer with its NUL).
constexpr size_t kIniMaxValueLength = 4095;

// The bytes of a settings file as text. FF FE: UTF-16LE. Otherwise UTF-8 (an
// optional EF BB BF skipped), the Linux counterpart of a file without a
// byte-order mark read in the system code page. Fails for text that cannot be
// a settings file: an odd UTF-16 byte count, a NUL character (a truncated or
// zero-filled file), an unpaired UTF-16 surrogate or bytes that are not UTF-8
// (a file in a legacy code page). Such a file is never read with replacement
// characters, which the next save would write back for good.
bool DecodeIniBytes(const std::string& bytes, std::wstring& text, std::string& error);

// The text as UTF-16LE with the byte-order mark.
std::string EncodeIniBytes(const std::wstring& text);

// An integer value as GetPrivateProfileIntW reads it: leading white space, an
// optional sign and the decimal digits that follow (none gives 0), in 32-bit
// wrap-around arithmetic.
int32_t ParseProfileInt(const std::wstring& value);

class IniDocument {
 public:
  void Parse(const std::wstring& text);

  // The value as GetPrivateProfileStringW gives it; nullopt when the key is missing.
  std::optional<std::wstring> Find(const std::wstring& section, const std::wstring& key) const;
  bool HasSection(const std::wstring& section) const;
  bool HasAnySection() const { return !sections_.empty(); }
  std::wstring GetString(const std::wstring& section, const std::wstring& key,
                         const std::wstring& defaultValue) const;
  // A missing key or an empty value gives defaultValue, as GetPrivateProfileIntW.
  int32_t GetInt(const std::wstring& section, const std::wstring& key,
                 int32_t defaultValue) const;

 private:
  using Keys = std::unordered_map<std::wstring, std::wstring>;
  std::unordered_map<std::wstring, Keys> sections_;  // names folded to lower case
};

// Builds the text of a settings file line by line. Every text written is
// stripped of CR, LF and NUL first, so that no value can start a new line.
class IniWriter {
 public:
  void Comment(const std::wstring& text);
  void Section(const std::wstring& name);
  void BlankLine();
  void Key(const std::wstring& key, const std::wstring& value);
  void Key(const std::wstring& key, int64_t value);

  const std::wstring& Text() const { return text_; }

 private:
  std::wstring text_;
};

}  // namespace rtsp
