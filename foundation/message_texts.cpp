#include "foundation/message_texts.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "foundation/message_format.h"
#include "foundation/text.h"

namespace rtsp {
extern const unsigned char kMessagesEn[];
extern const unsigned long kMessagesEnSize;
extern const unsigned char kMessagesJa[];
extern const unsigned long kMessagesJaSize;
extern const unsigned char kDialogTextsEn[];
extern const unsigned long kDialogTextsEnSize;
extern const unsigned char kDialogTextsJa[];
extern const unsigned long kDialogTextsJaSize;
}  // namespace rtsp

namespace {

int g_uiLanguage = 0;

using Table = std::unordered_map<unsigned, std::string>;

// Lines are "<id><TAB><text>"; "\n", "\t" and "\\" in the text are escapes,
// so a text with a line break stays on one line of the file. In the dialog
// tables a line "@<dialogId>" opens the lines of one dialog, whose ids are
// control ids (0 is the caption); the key is then dialogId << 16 | controlId.
Table ParseTable(const unsigned char* data, unsigned long size, bool dialogs = false) {
  Table table;
  unsigned dialogId = 0;
  std::string all(reinterpret_cast<const char*>(data), size);
  for (const std::string& rawLine : rtsp::Split(all, '\n')) {
    std::string line = rawLine;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (dialogs && line[0] == '@') {
      dialogId = static_cast<unsigned>(std::strtoul(line.c_str() + 1, nullptr, 10));
      continue;
    }
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    unsigned id = static_cast<unsigned>(std::strtoul(line.substr(0, tab).c_str(), nullptr, 10));
    std::string text;
    const std::string raw = line.substr(tab + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        char next = raw[++i];
        if (next == 'n') text.push_back('\n');
        else if (next == 't') text.push_back('\t');
        else if (next == 'r') text.push_back('\r');
        else text.push_back(next);
      } else {
        text.push_back(raw[i]);
      }
    }
    if (dialogs) {
      if (dialogId != 0 && id <= 0xFFFF) table[dialogId << 16 | id] = text;
    } else if (id != 0) {
      table[id] = text;
    }
  }
  return table;
}

const Table& TableFor(int language) {
  static std::once_flag once;
  static Table english;
  static Table japanese;
  std::call_once(once, [] {
    english = ParseTable(rtsp::kMessagesEn, rtsp::kMessagesEnSize);
    japanese = ParseTable(rtsp::kMessagesJa, rtsp::kMessagesJaSize);
  });
  return language == rtsp::kLangJapanese ? japanese : english;
}

const Table& DialogTableFor(int language) {
  static std::once_flag once;
  static Table english;
  static Table japanese;
  std::call_once(once, [] {
    english = ParseTable(rtsp::kDialogTextsEn, rtsp::kDialogTextsEnSize, true);
    japanese = ParseTable(rtsp::kDialogTextsJa, rtsp::kDialogTextsJaSize, true);
  });
  return language == rtsp::kLangJapanese ? japanese : english;
}

bool StartsWithJa(const char* value) {
  return value && (value[0] == 'j' || value[0] == 'J') && (value[1] == 'a' || value[1] == 'A') &&
         (value[2] == '\0' || value[2] == '_' || value[2] == '-' || value[2] == '.' ||
          value[2] == ':' || value[2] == '@');
}

}  // namespace

int LanguageFromEnvironment() {
  // LANGUAGE is a priority list ("ja:en"); only its first entry decides.
  const char* language = std::getenv("LANGUAGE");
  if (language && *language) return StartsWithJa(language) ? rtsp::kLangJapanese : rtsp::kLangEnglish;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return StartsWithJa(value) ? rtsp::kLangJapanese : rtsp::kLangEnglish;
  }
  return rtsp::kLangEnglish;
}

void ApplyUiLanguage(int setting) {
  if (setting == 0) setting = LanguageFromEnvironment();
  g_uiLanguage = setting == rtsp::kLangJapanese ? rtsp::kLangJapanese : rtsp::kLangEnglish;
}

int GetUiLanguage() { return g_uiLanguage; }

int ParseLanguageSetting(const std::wstring& value) {
  std::string v = rtsp::ToLowerAscii(rtsp::WideToUtf8(value));
  if (v == "ja") return 1;
  if (v == "en") return 2;
  return 0;
}

const wchar_t* LanguageSettingName(int language) {
  if (language == 1) return L"ja";
  if (language == 2) return L"en";
  return L"auto";
}

namespace rtsp {

std::string LoadStringUtf8In(int language, unsigned id) {
  const Table& table = TableFor(language);
  auto it = table.find(id);
  if (it == table.end() || it->second.empty()) return StrPrintf("#%u", id);
  return it->second;
}

std::string LoadDialogTextUtf8In(int language, unsigned dialogId, unsigned controlId) {
  const Table& table = DialogTableFor(language);
  auto it = table.find(dialogId << 16 | (controlId & 0xFFFF));
  if (it == table.end()) return StrPrintf("#%u.%u", dialogId, controlId);
  return it->second;
}

int CurrentTextLanguage() { return g_uiLanguage != 0 ? g_uiLanguage : LanguageFromEnvironment(); }

std::string LoadDialogTextUtf8(unsigned dialogId, unsigned controlId) {
  return LoadDialogTextUtf8In(CurrentTextLanguage(), dialogId, controlId);
}

std::string LoadStringUtf8(unsigned id) { return LoadStringUtf8In(CurrentTextLanguage(), id); }

std::string FormatStringUtf8V(unsigned id, va_list args) {
  return FormatMessageTemplateV(LoadStringUtf8(id).c_str(), args);
}

std::string FormatStringUtf8(unsigned id, ...) {
  va_list args;
  va_start(args, id);
  std::string result = FormatStringUtf8V(id, args);
  va_end(args);
  return result;
}

}  // namespace rtsp
