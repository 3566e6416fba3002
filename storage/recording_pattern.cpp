#include "storage/recording_pattern.h"

#include <algorithm>

namespace rtsp {

namespace {

// The characters that mean something in an ECMAScript expression.
bool IsRegexSpecial(wchar_t c) {
  switch (c) {
    case L'\\': case L'^': case L'$': case L'.': case L'|': case L'?': case L'*':
    case L'+': case L'(': case L')': case L'[': case L']': case L'{': case L'}':
      return true;
    default:
      return false;
  }
}

// The recorder opens the expanded pattern as it stands, and the kernel takes
// "//" and "/./" as one separator and "name/.." as nothing (the recorder made
// the folder "name" itself, so no link is involved). The scan matches paths
// as they are on disk, so the variable part is brought to that form; a ".."
// that climbs above it stays on the folder, where the kernel resolves it.
// Fails when the last component is not a file name.
bool NormalizeVariablePart(const std::wstring& raw, std::wstring& folder, std::wstring& variable) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  std::wstring last;
  while (start <= raw.size()) {
    size_t slash = raw.find(L'/', start);
    if (slash == std::wstring::npos) slash = raw.size();
    last = raw.substr(start, slash - start);
    start = slash + 1;
    if (last.empty() || last == L".") continue;
    if (last == L"..") {
      if (parts.empty()) {
        folder += folder.back() == L'/' ? L".." : L"/..";
      } else {
        parts.pop_back();
      }
      continue;
    }
    parts.push_back(last);
  }
  if (parts.empty() || last.empty() || last == L"." || last == L"..") return false;
  variable.clear();
  for (const std::wstring& part : parts) {
    if (!variable.empty()) variable += L'/';
    variable += part;
  }
  return true;
}

}  // namespace

bool PatternToFolderAndRegex(const std::wstring& pattern, std::wstring& folder, std::wstring& regex,
                             int* folderLevels, std::wstring* letters) {
  folder.clear();
  regex.clear();
  if (letters) letters->clear();
  if (folderLevels) *folderLevels = 0;

  // Users may type Windows-style separators; "/" is the one the system knows.
  std::wstring text = pattern;
  for (wchar_t& c : text) {
    if (c == L'\\') c = L'/';
  }
  size_t cut = text.rfind(L'/');
  if (cut == std::wstring::npos || cut + 1 == text.size()) return false;
  // The fixed folder ends before the first folder component holding a specifier.
  size_t firstPercent = text.find(L'%');
  if (firstPercent != std::wstring::npos && firstPercent < cut) {
    if (firstPercent == 0) return false;
    cut = text.rfind(L'/', firstPercent - 1);
    if (cut == std::wstring::npos) return false;
  }
  folder = cut == 0 ? std::wstring(L"/") : text.substr(0, cut);
  if (folder[0] != L'/') return false;

  std::wstring variable;
  if (!NormalizeVariablePart(text.substr(cut + 1), folder, variable)) return false;
  size_t suffix = variable.rfind(L'.');
  size_t lastSeparator = variable.rfind(L'/');
  if (suffix == std::wstring::npos ||
      (lastSeparator != std::wstring::npos && suffix < lastSeparator)) {
    suffix = variable.size();
  }

  int levels = 0;
  for (size_t i = 0; i <= variable.size(); ++i) {
    // The segment writer puts "_1" .. "_99" before the extension when a name
    // already exists; those files belong to the camera too.
    if (i == suffix) regex += L"(?:_\\d{1,2})?";
    if (i == variable.size()) break;
    wchar_t c = variable[i];
    if (c == L'/') ++levels;
    if (c != L'%') {
      if (IsRegexSpecial(c)) regex += L'\\';
      regex += c;
      continue;
    }
    if (i + 1 >= variable.size()) return false;
    wchar_t spec = variable[++i];
    switch (spec) {
      case L'%': regex += L'%'; continue;
      case L'Y': regex += L"(\\d{4})"; break;
      case L'm': case L'd': case L'H': case L'M': case L'S': case L'y':
        regex += L"(\\d{2})";
        break;
      case L'j': regex += L"(\\d{3})"; break;
      default: return false;
    }
    if (letters) letters->push_back(spec);
  }
  if (folderLevels) *folderLevels = levels;
  return true;
}

}  // namespace rtsp
