// Where the program runs from and where its settings live, and the program
// file's facts for the About box and the start-up log. Folders end in "/".
#pragma once

#include <string>

// The running program's full path (/proc/self/exe); empty when it cannot be
// read or is 4096 bytes or longer.
std::wstring GetExePath();
// The program path from a /proc/<pid>/exe link text. When the file was
// replaced while the program ran (an update), the kernel reads
// "<path> (deleted)": the new file at <path> is the program then.
std::wstring ExePathFromLink(const std::string& link);
// GetExePath() up to and including its last "/"; empty without one.
std::wstring GetExeFolder();
// Decided once per process by ChooseSettingsFolder(GetExeFolder(),
// rtsp::UserConfigFolder() + "/Tollvane/"); safe to call from any thread.
std::wstring GetSettingsFolder();
// GetSettingsFolder() + "Tollvane.ini".
std::wstring GetIniPath();
// The program file's modification time in local time, "YYYY/MM/DD hh:mm";
// empty when it cannot be read.
std::wstring GetExeTimestampText();
// The program's version as "major.minor.patch"; empty when unknown.
std::wstring GetExeVersionText();

// The settings folder for a program folder and a per-user folder: the program
// folder when it holds Tollvane.ini or a file can be created in it, otherwise
// the per-user folder, created (mode 0700) when missing.
std::wstring ChooseSettingsFolder(const std::wstring& programFolder, const std::wstring& userFolder);
// "1.2.3" (a fourth number is not shown) from a version text; empty when the
// text does not start with three numbers.
std::wstring FormatVersionText(const std::string& version);
