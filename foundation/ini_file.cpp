#include "foundation/ini_file.h"

#include <cerrno>

#include "foundation/files.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// White space that the private-profile reader trims around names and values
// (Ctrl-Z included, an end-of-file mark of old editors).
bool IsProfileSpace(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f' ||
         c == 0x1A;
}

std::wstring TrimProfile(const std::wstring& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsProfileSpace(text[begin])) ++begin;
  while (end > begin && IsProfileSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::wstring FoldName(std::wstring name) {
  for (wchar_t& c : name) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return name;
}

void AppendUtf16Le(std::string& out, char16_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

bool DecodeUtf16Le(const std::string& bytes, size_t start, std::wstring& text) {
  if ((bytes.size() - start) % 2 != 0) return false;
  text.clear();
  text.reserve((bytes.size() - start) / 2);
  auto unitAt = [&](size_t i) -> char16_t {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  for (size_t i = start; i < bytes.size(); i += 2) {
    char16_t unit = unitAt(i);
    if (unit == 0) return false;
    char32_t c = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      char16_t low = unitAt(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) return false;  // an unpaired surrogate
    text.push_back(static_cast<wchar_t>(c));
  }
  return true;
}

// The value as the private-profile functions hand it out: one pair of
// matching quotes around it removed, then cut to the buffer's length.
std::wstring ProfileValue(const std::wstring& stored) {
  std::wstring value = stored;
  if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  if (value.size() > kIniMaxValueLength) value.resize(kIniMaxValueLength);
  return value;
}

std::wstring CommentText(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\0') continue;
    out.push_back(c == L'\r' || c == L'\n' ? L' ' : c);
  }
  return out;
}

}  // namespace

bool DecodeIniBytes(const std::string& bytes, std::wstring& text, std::string& error) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (DecodeUtf16Le(bytes, 2, text)) return true;
    error = SystemErrorText(EILSEQ);
    return false;
  }
  size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  const std::string utf8 = bytes.substr(start);
  if (utf8.find('\0') != std::string::npos || !IsValidUtf8(utf8)) {
    error = SystemErrorText(EILSEQ);
    return false;
  }
  text = Utf8ToWide(utf8);
  return true;
}

std::string EncodeIniBytes(const std::wstring& text) {
  std::string out("\xFF\xFE", 2);
  out.reserve(2 + text.size() * 2);
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c >= 0x10000) {
      c -= 0x10000;
      AppendUtf16Le(out, static_cast<char16_t>(0xD800 + (c >> 10)));
      AppendUtf16Le(out, static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      AppendUtf16Le(out, static_cast<char16_t>(c));
    }
  }
  return out;
}

int32_t ParseProfileInt(const std::wstring& value) {
  size_t i = 0;
  while (i < value.size() && static_cast<uint32_t>(value[i]) <= L' ') ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == L'+' || value[i] == L'-')) negative = value[i++] == L'-';
  uint32_t total = 0;
  for (; i < value.size() && value[i] >= L'0' && value[i] <= L'9'; ++i) {
    total = total * 10u + static_cast<uint32_t>(value[i] - L'0');
  }
  if (negative) total = 0u - total;
  return static_cast<int32_t>(total);
}

void IniDocument::Parse(const std::wstring& text) {
  sections_.clear();
  Keys* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(L"\r\n", pos);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = TrimProfile(text.substr(pos, end - pos));
    pos = end;
    if (pos < text.size() && text[pos] == L'\r') ++pos;
    if (pos < text.size() && text[pos] == L'\n') ++pos;

    if (line.empty() || line[0] == L';') continue;
    if (line[0] == L'[') {
      size_t close = line.rfind(L']');
      if (close == std::wstring::npos) continue;
      auto [it, inserted] = sections_.try_emplace(FoldName(TrimProfile(line.substr(1, close - 1))));
      // Only the first section of a name is ever looked at.
      current = inserted ? &it->second : nullptr;
      continue;
    }
    if (!current) continue;
    size_t equals = line.find(L'=');
    std::wstring key = equals == std::wstring::npos ? line : TrimProfile(line.substr(0, equals));
    std::wstring value = equals == std::wstring::npos ? L"" : TrimProfile(line.substr(equals + 1));
    current->try_emplace(FoldName(key), std::move(value));  // the first key counts
  }
}

std::optional<std::wstring> IniDocument::Find(const std::wstring& section,
                                              const std::wstring& key) const {
  auto s = sections_.find(FoldName(section));
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.find(FoldName(key));
  if (k == s->second.end()) return std::nullopt;
  return ProfileValue(k->second);
}

bool IniDocument::HasSection(const std::wstring& section) const {
  return sections_.count(FoldName(section)) != 0;
}

std::wstring IniDocument::GetString(const std::wstring& section, const std::wstring& key,
                                    const std::wstring& defaultValue) const {
  std::optional<std::wstring> value = Find(section, key);
  return value ? *value : defaultValue;
}

int32_t IniDocument::GetInt(const std::wstring& section, const std::wstring& key,
                            int32_t defaultValue) const {
  std::optional<std::wstring> value = Find(section, key);
  if (!value || value->empty()) return defaultValue;
  return ParseProfileInt(*value);
}

void IniWriter::Comment(const std::wstring& text) { text_ += L"; " + CommentText(text) + L"\r\n"; }

void IniWriter::Section(const std::wstring& name) {
  text_ += L"[" + StripCrLf(name) + L"]\r\n";
}

void IniWriter::BlankLine() { text_ += L"\r\n"; }

void IniWriter::Key(const std::wstring& key, const std::wstring& value) {
  text_ += StripCrLf(key) + L"=" + StripCrLf(value) + L"\r\n";
}

void IniWriter::Key(const std::wstring& key, int64_t value) {
  Key(key, Utf8ToWide(std::to_string(value)));
}

}  // namespace rtsp
