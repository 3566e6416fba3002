#include "foundation/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <ctime>
#include <iterator>
#include <optional>

#include "foundation/crypto.h"
#include "foundation/file_owner.h"
#include "foundation/files.h"
#include "foundation/ini_file.h"
#include "foundation/message_texts.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/url_password.h"
#include "foundation/whole_file.h"

using rtsp::IniDocument;
using rtsp::IniWriter;

namespace {

// Far beyond any real settings file; a bigger file is damaged, not settings.
constexpr size_t kMaxSettingsFileSize = 16u << 20;
// Each camera gets a thread and a row; a count beyond this is a damaged file,
// and building billions of cameras would exhaust memory.
constexpr int32_t kMaxCameraCount = 1000;
constexpr int32_t kMaxPreviewEntries = 32;
// The AAC bit rates the camera dialog offers.
constexpr int32_t kAudioBitrates[] = {96, 128, 160, 192};

std::wstring W(const std::string& utf8) { return rtsp::Utf8ToWide(utf8); }
std::string U(const std::wstring& wide) { return rtsp::WideToUtf8(wide); }
std::wstring Numbered(const wchar_t* prefix, int n) { return prefix + std::to_wstring(n); }

// ---- reading ---------------------------------------------------------------

bool ReadBool(const IniDocument& ini, const std::wstring& section, const std::wstring& key,
              bool def) {
  return ini.GetInt(section, key, def ? 1 : 0) != 0;
}

// A value outside the range the settings dialogs allow takes the default.
int32_t ReadRanged(const IniDocument& ini, const std::wstring& section, const std::wstring& key,
                   int32_t def, int32_t low, int32_t high) {
  int32_t value = ini.GetInt(section, key, def);
  return value < low || value > high ? def : value;
}

std::string ReadTrimmedUtf8(const IniDocument& ini, const std::wstring& section,
                            const std::wstring& key, const std::wstring& def) {
  return rtsp::Trim(U(ini.GetString(section, key, def)));
}

// "%d<sep>%d..." as swscanf reads it: each number after optional white space,
// with an optional sign; each separator must follow at once. Returns how many
// numbers were read. Large numbers saturate instead of overflowing.
int ScanInts(const std::wstring& text, wchar_t separator, int32_t* values, int count) {
  size_t i = 0;
  for (int n = 0; n < count; ++n) {
    if (n > 0) {
      if (i >= text.size() || text[i] != separator) return n;
      ++i;
    }
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    if (i >= text.size() || text[i] < L'0' || text[i] > L'9') return n;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
      if (value <= INT32_MAX) value = value * 10 + (text[i] - L'0');
    }
    if (negative) value = -value;
    values[n] = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  }
  return count;
}

void ReadMail(const IniDocument& ini, MailSettings& mail) {
  const wchar_t* s = L"Mail";
  mail = MailSettings();
  mail.enabled = ReadBool(ini, s, L"Enabled", false);
  mail.smtpHost = ReadTrimmedUtf8(ini, s, L"SmtpHost", W(kDefaultSmtpHost));
  mail.smtpPort = ReadRanged(ini, s, L"SmtpPort", 465, 1, 65535);
  mail.startTls = rtsp::EqualsNoCase(U(ini.GetString(s, L"Security", L"ssl")), "starttls");
  mail.user = ReadTrimmedUtf8(ini, s, L"User", L"");
  const std::string stored = ReadTrimmedUtf8(ini, s, L"Password", L"");
  if (!stored.empty()) {
    std::string error;
    if (!rtsp::UnprotectSecret(stored, mail.password, error)) {
      mail.password.clear();
      mail.passwordError = error.empty() ? rtsp::LoadStringUtf8(20064) : error;
      mail.storedPassword = stored;
    }
  }
  mail.from = ReadTrimmedUtf8(ini, s, L"From", L"");
  mail.to = ReadTrimmedUtf8(ini, s, L"To", L"");
  mail.eventsMask = ParseEventNames(ini.GetString(s, L"Events", FormatEventNames(63)));
  mail.intervalMin = ReadRanged(ini, s, L"IntervalMin", 5, 0, 1440);
  mail.imageCount = ReadRanged(ini, s, L"ImageCount", 3, 0, 5);
  mail.imageIntervalSec = ReadRanged(ini, s, L"ImageIntervalSec", 1, 1, 10);
  int32_t size[2] = {0, 0};
  if (ScanInts(ini.GetString(s, L"ImageSize", L"1920x1080"), L'x', size, 2) == 2 &&
      size[0] >= 0 && size[0] <= 8192 && size[1] >= 0 && size[1] <= 8192) {
    mail.imageWidth = size[0];
    mail.imageHeight = size[1];
  }
}

void ReadClip(const IniDocument& ini, ClipSettings& clip) {
  clip = ClipSettings();
  clip.outputDir = ini.GetString(L"Clip", L"OutputDir", L"");
  const std::wstring names = ini.GetString(L"Clip", L"Cameras", L"");
  size_t start = 0;
  while (start <= names.size()) {
    size_t bar = names.find(L'|', start);
    if (bar == std::wstring::npos) bar = names.size();
    if (bar > start) clip.cameras.push_back(names.substr(start, bar - start));
    start = bar + 1;
  }
}

// The URL's password: an old file may hold it inside the URL, where it is
// taken as it is (the next save stores it protected); otherwise it comes from
// the section's protected Password key.
void ReadCameraPassword(const IniDocument& ini, const std::wstring& section,
                        rtsp::CameraConfig& camera) {
  std::string withoutPassword, inlinePassword;
  if (rtsp::SplitUrlPassword(camera.url, withoutPassword, inlinePassword)) return;
  const std::string stored = rtsp::Trim(U(ini.GetString(section, L"Password", L"")));
  if (stored.empty()) return;
  std::string plain, error;
  if (rtsp::UnprotectSecret(stored, plain, error)) {
    // A URL without an account has no place for it; the text is kept as
    // stored, so it is written back and returns once the URL names an account.
    if (!rtsp::InsertUrlPassword(camera.url, plain)) camera.storedPassword = stored;
  } else {
    camera.passwordError = error.empty() ? rtsp::LoadStringUtf8(20064) : error;
    camera.storedPassword = stored;
  }
}

rtsp::CameraConfig ReadCamera(const IniDocument& ini, int n) {
  const std::wstring s = Numbered(L"Camera", n);
  rtsp::CameraConfig camera;
  camera.name = ini.GetString(s, L"Name", Numbered(L"CAMERA", n));
  camera.url = U(ini.GetString(s, L"Url", L"rtsp://"));
  ReadCameraPassword(ini, s, camera);
  camera.useTcp = rtsp::EqualsNoCase(U(ini.GetString(s, L"Transport", L"udp")), "tcp");
  camera.timeoutSec = ReadRanged(ini, s, L"TimeoutSec", 5, 1, 60);
  std::optional<std::wstring> output = ini.Find(s, L"Output");
  camera.output = output ? *output : DefaultOutputPattern(n);
  camera.segmentTimeSec = ReadRanged(ini, s, L"SegmentTime", 3600, 1, 86400);
  camera.segmentAtClockTime = ReadBool(ini, s, L"SegmentAtClockTime", true);
  camera.retryDelaySec = ReadRanged(ini, s, L"RetryDelaySec", 5, 1, 3600);
  camera.recordAudio = ReadBool(ini, s, L"RecordAudio", true);
  camera.audioBitrateKbps = ini.GetInt(s, L"AudioBitrate", 96);
  if (std::find(std::begin(kAudioBitrates), std::end(kAudioBitrates), camera.audioBitrateKbps) ==
      std::end(kAudioBitrates)) {
    camera.audioBitrateKbps = 96;
  }
  camera.notifyEvents = ReadBool(ini, s, L"NotifyEvents", true);
  camera.onvifPort = ReadRanged(ini, s, L"OnvifPort", 2020, 1, 65535);
  return camera;
}

void ReadPreview(const IniDocument& ini, std::vector<PreviewWindowState>& windows) {
  windows.clear();
  const int32_t count = std::min(ini.GetInt(L"Preview", L"Count", 0), kMaxPreviewEntries);
  for (int i = 1; i <= count; ++i) {
    PreviewWindowState window;
    window.camera = ini.GetString(L"Preview", Numbered(L"Camera", i), L"");
    if (window.camera.empty()) continue;
    int32_t rect[4] = {0, 0, 0, 0};
    if (ScanInts(ini.GetString(L"Preview", Numbered(L"Rect", i), L""), L',', rect, 4) != 4) continue;
    window.left = rect[0];
    window.top = rect[1];
    window.width = rect[2];
    window.height = rect[3];
    window.audio = ini.GetInt(L"Preview", Numbered(L"Audio", i), 0) != 0;
    window.lowLoad = ini.GetInt(L"Preview", Numbered(L"LowLoad", i), 0) != 0;
    windows.push_back(window);
  }
}

// CameraCount as a count: plain decimal digits and nothing else, within
// 0..kMaxCameraCount. Anything more ("0x3", "1e3", "3 cameras") is no count:
// read as a number it would give 0 or 1 and lose every other camera.
bool ParseCameraCount(const std::wstring& text, int32_t& count) {
  if (text.empty()) return false;
  int64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + (c - L'0');
    if (value > kMaxCameraCount) return false;
  }
  count = static_cast<int32_t>(value);
  return true;
}

// How many cameras to read. A count that cannot be read while camera
// sections exist must not become zero cameras (the next save would then
// delete every camera and its password): the highest numbered section
// decides, and the note says so for the log.
int32_t ReadCameraCount(const IniDocument& ini, std::string& note) {
  const std::optional<std::wstring> text = ini.Find(L"General", L"CameraCount");
  int32_t count = 0;
  if (text && ParseCameraCount(*text, count)) return count;
  int32_t highest = 0;
  for (int32_t n = kMaxCameraCount; n >= 1 && highest == 0; --n) {
    if (ini.HasSection(Numbered(L"Camera", n))) highest = n;
  }
  if (text || highest > 0) {
    note = rtsp::FormatStringUtf8(61217, "[General] CameraCount",
                                  ("\"" + U(text ? *text : L"") + "\"").c_str());
  }
  return highest;
}

void ReadSettings(const IniDocument& ini, AppSettings& settings, std::string& note) {
  settings.autoStart = ReadBool(ini, L"General", L"AutoStart", false);
  settings.trayHintShown = ReadBool(ini, L"General", L"TrayHintShown", false);
  settings.language = ParseLanguageSetting(ini.GetString(L"General", L"Language", L"auto"));

  CleanupSettings& cleanup = settings.cleanup;
  cleanup.deleteWhenLowSpace = ReadBool(ini, L"Cleanup", L"DeleteWhenLowSpace", false);
  cleanup.minFreeGB = rtsp::ParseSettingsDouble(ini.GetString(L"Cleanup", L"MinFreeGB", L"20"));
  if (!std::isfinite(cleanup.minFreeGB) || cleanup.minFreeGB < 1.0 ||
      cleanup.minFreeGB > 100000.0) {
    cleanup.minFreeGB = 20.0;
  }
  cleanup.deleteOldFiles = ReadBool(ini, L"Cleanup", L"DeleteOldFiles", false);
  cleanup.maxAgeDays = ReadRanged(ini, L"Cleanup", L"MaxAgeDays", 60, 1, 36500);

  ReadMail(ini, settings.mail);
  ReadClip(ini, settings.clip);

  const int32_t cameraCount = ReadCameraCount(ini, note);
  settings.cameras.clear();
  for (int n = 1; n <= cameraCount; ++n) settings.cameras.push_back(ReadCamera(ini, n));

  ReadPreview(ini, settings.previewWindows);
}

// ---- writing ---------------------------------------------------------------

// The stored forms of every password, made before anything is written. A
// password that cannot be protected takes the text stored before in its
// place, so one password never keeps the rest of the settings from the file.
struct StoredPasswords {
  std::string mail;
  std::vector<std::string> cameraUrls;  // the URLs without their passwords
  std::vector<std::string> cameras;
};

// The text to store for plain, or kept when plain cannot be protected (the
// reason then goes to unsaved as camera's).
std::string StoredForm(const std::string& plain, const std::string& kept, int camera,
                       std::vector<UnsavedPassword>& unsaved) {
  if (plain.empty()) return kept;
  std::string stored, reason;
  if (rtsp::ProtectSecret(plain, stored, reason)) return stored;
  unsaved.push_back({camera, reason});
  return kept;
}

StoredPasswords ProtectPasswords(const AppSettings& settings, std::vector<UnsavedPassword>& unsaved) {
  StoredPasswords out;
  out.mail = StoredForm(settings.mail.password, settings.mail.storedPassword, -1, unsaved);
  for (size_t i = 0; i < settings.cameras.size(); ++i) {
    const rtsp::CameraConfig& camera = settings.cameras[i];
    std::string url, password;
    rtsp::SplitUrlPassword(camera.url, url, password);
    if (HoldsPlaceholderAccount(camera.url)) {
      // The example account is no secret and needs no key: written as it
      // is, it reads back as the example, and nobody is told that a
      // password they never typed was not saved.
      out.cameraUrls.push_back(camera.url);
      out.cameras.push_back(std::string());
      continue;
    }
    out.cameraUrls.push_back(url);
    out.cameras.push_back(StoredForm(password, camera.storedPassword, static_cast<int>(i), unsaved));
  }
  return out;
}

void Comment(IniWriter& ini, unsigned id) { ini.Comment(W(rtsp::LoadStringUtf8(id))); }

std::wstring BuildSettingsText(const AppSettings& settings, const StoredPasswords& passwords) {
  IniWriter ini;
  ini.Comment(L"Tollvane settings");
  for (unsigned id : {20141u, 20142u, 20143u}) Comment(ini, id);
  ini.Section(L"General");
  ini.Key(L"AutoStart", settings.autoStart);
  ini.Key(L"TrayHintShown", settings.trayHintShown);
  ini.Key(L"Language", LanguageSettingName(settings.language));
  ini.Key(L"CameraCount", static_cast<int64_t>(settings.cameras.size()));

  const CleanupSettings& cleanup = settings.cleanup;
  ini.BlankLine();
  ini.Section(L"Cleanup");
  for (unsigned id : {20144u, 20145u}) Comment(ini, id);
  ini.Key(L"DeleteWhenLowSpace", cleanup.deleteWhenLowSpace);
  ini.Key(L"MinFreeGB", rtsp::FormatSettingsDouble(cleanup.minFreeGB));
  ini.Key(L"DeleteOldFiles", cleanup.deleteOldFiles);
  ini.Key(L"MaxAgeDays", cleanup.maxAgeDays);

  const MailSettings& mail = settings.mail;
  ini.BlankLine();
  ini.Section(L"Mail");
  for (unsigned id : {20146u, 20147u, 20148u, 20149u}) Comment(ini, id);
  ini.Key(L"Enabled", mail.enabled);
  ini.Key(L"SmtpHost", W(mail.smtpHost));
  ini.Key(L"SmtpPort", mail.smtpPort);
  ini.Key(L"Security", mail.startTls ? L"starttls" : L"ssl");
  ini.Key(L"User", W(mail.user));
  ini.Key(L"Password", W(passwords.mail));
  ini.Key(L"From", W(mail.from));
  ini.Key(L"To", W(mail.to));
  ini.Key(L"Events", FormatEventNames(mail.eventsMask));
  ini.Key(L"IntervalMin", mail.intervalMin);
  ini.Key(L"ImageCount", mail.imageCount);
  ini.Key(L"ImageIntervalSec", mail.imageIntervalSec);
  ini.Key(L"ImageSize", W(rtsp::StrPrintf("%dx%d", mail.imageWidth, mail.imageHeight)));

  ini.BlankLine();
  ini.Section(L"Clip");
  Comment(ini, 20193);
  ini.Key(L"OutputDir", settings.clip.outputDir);
  std::wstring names;
  for (const std::wstring& name : settings.clip.cameras) {
    if (!names.empty()) names += L'|';
    names += name;
  }
  ini.Key(L"Cameras", names);

  for (size_t i = 0; i < settings.cameras.size(); ++i) {
    const rtsp::CameraConfig& camera = settings.cameras[i];
    ini.BlankLine();
    ini.Section(Numbered(L"Camera", static_cast<int>(i + 1)));
    ini.Key(L"Name", camera.name);
    ini.Key(L"Url", W(passwords.cameraUrls[i]));
    if (!passwords.cameras[i].empty()) ini.Key(L"Password", W(passwords.cameras[i]));
    ini.Key(L"Transport", camera.useTcp ? L"tcp" : L"udp");
    ini.Key(L"TimeoutSec", camera.timeoutSec);
    ini.Key(L"Output", camera.output);
    ini.Key(L"SegmentTime", camera.segmentTimeSec);
    ini.Key(L"SegmentAtClockTime", camera.segmentAtClockTime);
    ini.Key(L"RetryDelaySec", camera.retryDelaySec);
    ini.Key(L"RecordAudio", camera.recordAudio);
    ini.Key(L"AudioBitrate", camera.audioBitrateKbps);
    ini.Key(L"NotifyEvents", camera.notifyEvents);
    ini.Key(L"OnvifPort", camera.onvifPort);
  }

  ini.BlankLine();
  ini.Section(L"Preview");
  Comment(ini, 20150);
  ini.Key(L"Count", static_cast<int64_t>(settings.previewWindows.size()));
  for (size_t i = 0; i < settings.previewWindows.size(); ++i) {
    const PreviewWindowState& window = settings.previewWindows[i];
    const int n = static_cast<int>(i + 1);
    ini.Key(Numbered(L"Camera", n), window.camera);
    ini.Key(Numbered(L"Rect", n), W(rtsp::StrPrintf("%d,%d,%d,%d", window.left, window.top,
                                                    window.width, window.height)));
    ini.Key(Numbered(L"Audio", n), window.audio);
    ini.Key(Numbered(L"LowLoad", n), window.lowLoad);
  }
  return ini.Text();
}

// Renames an unreadable settings file to "<name>.unreadable-YYYYMMDD-HHMMSS"
// so that defaults saved afterwards cannot destroy what it held.
bool KeepAside(const std::string& path, std::string& keptAs, int& errorCode) {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  const std::string base = path + ".unreadable-" + stamp;
  struct stat st {};
  keptAs = base;
  for (int n = 2; lstat(keptAs.c_str(), &st) == 0; ++n) keptAs = base + "-" + std::to_string(n);
  if (rename(path.c_str(), keptAs.c_str()) != 0) {
    errorCode = errno;
    keptAs.clear();
    return false;
  }
  return true;
}

// Another user's settings file this user cannot open: kept aside where the
// folder allows it (its content stays whole under the new name), and the
// user told whose it is and how to take it over.
SettingsLoadResult KeepOtherUsersAside(const std::string& path, const std::string& folder, uid_t owner,
                                       std::wstring& keptAsPath, std::string& error) {
  const std::string ownerText = rtsp::OwnerText(owner);
  const std::string denied = rtsp::SystemErrorText(EACCES);
  std::string keptAs;
  int code = 0;
  if (KeepAside(path, keptAs, code)) {
    keptAsPath = W(keptAs);
    error = rtsp::FormatStringUtf8(61303, path.c_str(), ownerText.c_str(), denied.c_str(), keptAs.c_str(),
                                   rtsp::ChownCommand({keptAs}).c_str());
  } else {
    // The folder itself may be theirs too: a save also needs it.
    std::vector<std::string> take;
    struct stat st {};
    if (!folder.empty() && stat(folder.c_str(), &st) == 0 && st.st_uid != geteuid()) take.push_back(folder);
    take.push_back(path);
    error = rtsp::FormatStringUtf8(61304, path.c_str(), ownerText.c_str(), denied.c_str(),
                                   rtsp::SystemErrorText(code).c_str(), rtsp::ChownCommand(take).c_str());
  }
  return SettingsLoadResult::OtherUsers;
}

}  // namespace

namespace rtsp {

std::wstring FormatSettingsDouble(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
  if (result.ec != std::errc()) return L"0";
  return Utf8ToWide(std::string(buffer, result.ptr));
}

double ParseSettingsDouble(const std::wstring& text) {
  std::string utf8 = WideToUtf8(text);
  size_t i = 0;
  while (i < utf8.size() && (utf8[i] == ' ' || utf8[i] == '\t')) ++i;
  bool negative = false;
  if (i < utf8.size() && (utf8[i] == '+' || utf8[i] == '-')) negative = utf8[i++] == '-';
  // A second sign ("+-5") is no number, as for strtod.
  if (i < utf8.size() && (utf8[i] == '+' || utf8[i] == '-')) return 0.0;
  double value = 0.0;
  auto result = std::from_chars(utf8.data() + i, utf8.data() + utf8.size(), value,
                                std::chars_format::general);
  if (result.ec == std::errc::invalid_argument) return 0.0;
  // Out of range: from_chars leaves value alone; strtod gives +-HUGE_VAL or 0.
  if (result.ec == std::errc::result_out_of_range) value = HUGE_VAL;
  return negative ? -value : value;
}

}  // namespace rtsp

std::wstring ReadIniString(const wchar_t* section, const wchar_t* key,
                           const wchar_t* defaultValue, const std::wstring& iniPath) {
  if (!defaultValue) defaultValue = L"";
  std::string bytes, error;
  std::wstring text;
  int code = 0;
  if (!rtsp::ReadWholeFile(U(iniPath), kMaxSettingsFileSize, bytes, code) ||
      !rtsp::DecodeIniBytes(bytes, text, error)) {
    return defaultValue;
  }
  IniDocument ini;
  ini.Parse(text);
  return ini.GetString(section, key, defaultValue);
}

SettingsLoadResult AppSettings::Load(const std::wstring& iniPath, std::wstring& keptAsPath,
                                     std::string& error) {
  keptAsPath.clear();
  error.clear();
  const std::string path = U(iniPath);
  std::string bytes, reason;
  std::wstring text;
  int code = 0;
  uid_t owner = 0;
  if (!rtsp::ReadWholeFile(path, kMaxSettingsFileSize, bytes, code)) {
    if (code == ENOENT) return SettingsLoadResult::Missing;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    if (code == EACCES && rtsp::IsOtherUsersClosedFile(path, owner)) {
      return KeepOtherUsersAside(path, folder, owner, keptAsPath, error);
    }
    // The folder itself is another user's and closed (root's, made under
    // sudo): nothing in it can be read, kept aside or replaced.
    if (code == EACCES && !folder.empty() && rtsp::IsOtherUsersClosedFile(folder, owner)) {
      error = rtsp::FormatStringUtf8(61305, folder.c_str(), rtsp::OwnerText(owner).c_str(),
                                     rtsp::SystemErrorText(code).c_str(), rtsp::ChownCommand({folder}, true).c_str());
      return SettingsLoadResult::OtherUsers;
    }
    reason = rtsp::SystemErrorText(code);
  } else if (rtsp::DecodeIniBytes(bytes, text, reason)) {
    IniDocument ini;
    ini.Parse(text);
    // Text without a single section is not a settings file read right (UTF-8
    // behind a UTF-16 mark reads as CJK characters): loading it as "no
    // settings" would let the next save replace every camera and password.
    if (ini.HasAnySection() || text.find_first_not_of(L" \t\r\n") == std::wstring::npos) {
      ReadSettings(ini, *this, error);
      return SettingsLoadResult::Loaded;
    }
    reason = rtsp::SystemErrorText(EILSEQ);
  }

  error = reason;
  std::string keptAs;
  if (KeepAside(path, keptAs, code)) {
    keptAsPath = W(keptAs);
  } else {
    error += "; " + rtsp::SystemErrorText(code);
  }
  return SettingsLoadResult::Unreadable;
}

bool AppSettings::Save(const std::wstring& iniPath, std::string& error,
                       std::vector<UnsavedPassword>* unsaved) const {
  std::vector<UnsavedPassword> notProtected;
  const StoredPasswords passwords = ProtectPasswords(*this, notProtected);
  if (unsaved) *unsaved = std::move(notProtected);
  const std::string bytes = rtsp::EncodeIniBytes(BuildSettingsText(*this, passwords));
  // The file holds protected passwords and the cameras' accounts: the user's only.
  return rtsp::ReplaceFileAtomically(U(iniPath), bytes, 0600, error);
}
