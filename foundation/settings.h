// Everything the user configures, with its defaults, and the rules that belong
// to the records: the default camera, the event-kind list text, the check of
// the mail settings and their conversion into the mail engines' records.
// The settings file that stores AppSettings is in settings_file.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/camera_config.h"
#include "foundation/message_texts.h"
#include "foundation/notify_settings.h"
#include "foundation/smtp_settings.h"

// 0 automatic, 1 Japanese, 2 English (rtsp::kLangAuto, kLangJapanese, kLangEnglish).
using UiLanguage = int32_t;

// Used when the settings file names no SMTP server. A reserved name
// (RFC 2606), so an unconfigured program never reaches anybody's server.
inline constexpr const char* kDefaultSmtpHost = "smtp.example.com";

// The account inside the first default camera's example URL; a URL that still
// holds it has not been set up by the user.
inline constexpr const char* kPlaceholderAccount = "USER:PASSWORD";
// Whether url's account (user and password) is that example account.
bool HoldsPlaceholderAccount(const std::string& url);

struct CleanupSettings {
  bool deleteWhenLowSpace = false;
  double minFreeGB = 20.0;
  bool deleteOldFiles = false;
  int32_t maxAgeDays = 60;

  bool operator==(const CleanupSettings&) const = default;
};

struct ClipSettings {
  std::wstring outputDir;             // empty: the clip dialog picks its default
  std::vector<std::wstring> cameras;  // camera names; empty: all cameras

  bool operator==(const ClipSettings&) const = default;
};

struct PreviewWindowState {
  std::wstring camera;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool audio = false;
  bool lowLoad = false;

  bool operator==(const PreviewWindowState&) const = default;
};

struct MailSettings {
  bool enabled = false;
  std::string smtpHost = kDefaultSmtpHost;
  int32_t smtpPort = 465;
  bool startTls = false;  // false: TLS from the first byte
  std::string user;
  std::string password;  // plain text, in memory only
  std::string from;      // empty: the user name is the sender
  std::string to;        // separated by space, tab, CR, LF, "," or ";"
  uint32_t eventsMask = 63;
  int32_t intervalMin = 5;
  int32_t imageCount = 3;
  int32_t imageIntervalSec = 1;
  int32_t imageWidth = 1920;
  int32_t imageHeight = 1080;
  // Why the stored password could not be unprotected, and the stored text
  // itself, written back while password is empty, and in place of a new
  // password that cannot be protected, so that it is not lost.
  std::string passwordError;
  std::string storedPassword;

  // Checks server, sender, recipients and password in that order and stops at
  // the first failure. field (may be null) tells which control to focus:
  // 0 server, 1 sender, 2 recipients, 3 password. message is left alone on
  // success.
  bool Validate(std::string& message, int* field) const;
  rtsp::SmtpSettings ToSmtpSettings() const;
  rtsp::NotifySettings ToNotifySettings() const;

  bool operator==(const MailSettings&) const = default;
};

// What AppSettings::Load found.
enum class SettingsLoadResult {
  Loaded,
  Missing,     // no settings file; nothing was changed
  Unreadable,  // the file exists but cannot be read or decoded; see Load
  // The file, or its folder, is another user's and this user cannot open
  // it (root's, after a run under sudo); handled as Unreadable, but error is
  // the whole text for the user: whose it is and what to do.
  OtherUsers,
};

// A password that a save could not protect: the file got the text it held
// before in its place (storedPassword, possibly none), and the password
// stays in memory only.
struct UnsavedPassword {
  int camera = -1;  // index in AppSettings::cameras; -1: the mail password
  std::string reason;

  bool operator==(const UnsavedPassword&) const = default;
};

struct AppSettings {
  bool autoStart = false;
  bool trayHintShown = false;
  UiLanguage language = rtsp::kLangAuto;
  CleanupSettings cleanup;
  MailSettings mail;
  ClipSettings clip;
  std::vector<rtsp::CameraConfig> cameras;
  std::vector<PreviewWindowState> previewWindows;

  // Reads the whole settings file. On Missing, Unreadable and OtherUsers the
  // record is not touched. On Unreadable and OtherUsers the file has been
  // renamed to keptAsPath (empty when even that failed) so that the next Save
  // cannot overwrite it; error holds the reason (Unreadable; the caller logs
  // both) or the finished text (OtherUsers). On Loaded, error is empty or tells
  // what was read in another way than the file says (an unreadable camera
  // count taken from the camera sections), for the log.
  SettingsLoadResult Load(const std::wstring& iniPath, std::wstring& keptAsPath,
                          std::string& error);
  // Writes the whole file and replaces the old one atomically; on failure the
  // old file is left as it was. While another process or thread saves into
  // the same folder, this save fails rather than replacing it unnoticed.
  // A password that cannot be protected (no usable key) does not stop the
  // save: the file keeps the text it held for it, and unsaved (when given)
  // lists each such password with the reason.
  bool Save(const std::wstring& iniPath, std::string& error,
            std::vector<UnsavedPassword>* unsaved = nullptr) const;

  bool operator==(const AppSettings&) const = default;
};

// The camera that a new settings file, or an added camera n, starts from.
rtsp::CameraConfig MakeDefaultCamera(int n);
// The output pattern of MakeDefaultCamera(n):
// RecordingsRoot() + "/CAMERA<n>/Camera<n>_%Y%m%d_%H%M_%S.ts".
std::wstring DefaultOutputPattern(int n);
// The folder the default patterns record under: the user's videos folder +
// "/Tollvane" (no trailing "/").
std::wstring RecordingsRoot();

// The keys of the set bits 0..5 in bit order, joined by "," (other bits ignored).
std::wstring FormatEventNames(uint32_t mask);
// The mask of a comma-separated key list; case and spaces around keys are
// ignored, unknown words are skipped, an empty list gives 0.
uint32_t ParseEventNames(const std::wstring& list);
