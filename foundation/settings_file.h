// The settings file Tollvane.ini: AppSettings::Load and AppSettings::Save
// (declared in settings.h) and single-key reads before the settings exist.
#pragma once

#include <string>

// One text of the settings file as the private-profile functions read it;
// defaultValue when the key, or the whole file, is missing or unreadable.
std::wstring ReadIniString(const wchar_t* section, const wchar_t* key,
                           const wchar_t* defaultValue, const std::wstring& iniPath);

namespace rtsp {

// Numbers in the settings file are written and read in the C locale whatever
// locale the process runs in.
// MinFreeGB as "%g" writes it.
std::wstring FormatSettingsDouble(double value);
// A text as the runtime's string-to-double reads it: leading white space, the
// longest number at the start; no number gives 0.
double ParseSettingsDouble(const std::wstring& text);

}  // namespace rtsp
