// Message texts by id in the UI language (English or Japanese), as UTF-8.
// Window texts have ids from 20001 on, engine messages from 61001 on.
#pragma once

#include <cstdarg>
#include <string>

namespace rtsp {

// The texts' language: 1 Japanese, 2 English.
enum UiLanguageId { kLangAuto = 0, kLangJapanese = 1, kLangEnglish = 2 };

// The language texts come out in: the UI language, or before
// ApplyUiLanguage the one the locale asks for (as for any thread).
int CurrentTextLanguage();
// The text of id, or "#<id>" when the id has no text.
std::string LoadStringUtf8(unsigned id);
// The text of id used as a printf template; "%s" takes UTF-8 text.
std::string FormatStringUtf8(unsigned id, ...);
std::string FormatStringUtf8V(unsigned id, va_list args);
// The text of id in a given language (1 or 2), for tests and the terms text.
std::string LoadStringUtf8In(int language, unsigned id);
// A text of a dialog template (resources/dialogs/<dialogId>.<lang>.txt):
// control 0 is the caption; "#<dialog>.<control>" when the text is missing.
// An empty text in the file stays empty.
std::string LoadDialogTextUtf8(unsigned dialogId, unsigned controlId);
std::string LoadDialogTextUtf8In(int language, unsigned dialogId, unsigned controlId);

}  // namespace rtsp

// Chooses the UI language once at start-up: 0 automatic (from the POSIX
// locale: LANGUAGE, LC_ALL, LC_MESSAGES, LANG; "ja" means Japanese), 1, 2.
void ApplyUiLanguage(int setting);
// The effective UI language: 1 or 2; 0 before ApplyUiLanguage.
int GetUiLanguage();
// "ja" -> 1, "en" -> 2 (case ignored), anything else -> 0.
int ParseLanguageSetting(const std::wstring& value);
// 1 -> "ja", 2 -> "en", anything else -> "auto".
const wchar_t* LanguageSettingName(int language);
// The language the POSIX locale asks for (1 or 2).
int LanguageFromEnvironment();
