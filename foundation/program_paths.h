// Where the program runs from and where its settings live, and the program
// file's facts for the About box and the start-up log. Folders end in "/".
#pragma once

#include <sys/types.h>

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
// A settings file in the program folder that another user made for
// themselves (root's, after a run under sudo) and this user cannot open. It
// is that user's, not this one's: it is neither read nor moved nor
// replaced, and this user's settings live in the user's own folder.
struct PassedOverSettingsFile {
  std::wstring path;  // empty: none was passed over
  uid_t owner = 0;  // who it is; this user may not open it (EACCES)
};

// Decided once per process by ChooseSettingsFolder(GetExeFolder(),
// rtsp::UserConfigFolder() + "/Tollvane/"); safe to call from any thread.
std::wstring GetSettingsFolder();
// What that decision passed over, for the start-up to tell the user.
const PassedOverSettingsFile& GetPassedOverSettingsFile();
// GetSettingsFolder() + "Tollvane.ini".
std::wstring GetIniPath();
// The program file's modification time in local time, "YYYY/MM/DD hh:mm";
// empty when it cannot be read.
std::wstring GetExeTimestampText();
// The program's version as "major.minor.patch"; empty when unknown.
std::wstring GetExeVersionText();

// The settings folder for a program folder and a per-user folder, the first
// that applies: the program folder when it holds a Tollvane.ini of this
// user's or one this user can open; the per-user folder when the program
// folder holds another user's that this user cannot open (passedOver then
// says which) or when the per-user folder holds one; the program folder when
// a file can be created in it; otherwise the per-user folder. The per-user
// folder is created (mode 0700) when it is chosen and missing.
std::wstring ChooseSettingsFolder(const std::wstring& programFolder, const std::wstring& userFolder,
                                  PassedOverSettingsFile* passedOver = nullptr);
// What the user is told of a passed-over file, in the UI language, with the
// settings file used instead and what to do to use the passed-over one.
std::string PassedOverSettingsText(const PassedOverSettingsFile& file, const std::wstring& usedIniPath);
// "1.2.3" (a fourth number is not shown) from a version text; empty when the
// text does not start with three numbers.
std::wstring FormatVersionText(const std::string& version);
