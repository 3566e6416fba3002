#include "app/camera_entry.h"

#include <charconv>
#include <filesystem>

#include "engine/rtsp_url.h"
#include "foundation/file_name_part.h"
#include "foundation/message_texts.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/url_password.h"
#include "onvif/camera_probe_urls.h"
#include "onvif/device_name.h"

namespace {

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f' ||
         c == 0x00A0 || c == 0x3000;
}

std::wstring TrimWide(const std::wstring& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The output must name a file from the root: "/" or, typed the other way,
// "\" first (both are separators in our patterns), and something after it.
bool IsFullPath(const std::wstring& output) {
  return output.size() >= 3 && (output[0] == L'/' || output[0] == L'\\');
}

bool IsPlaceholderAccount(const rtsp::RtspUrl& parsed) {
  return parsed.user + ":" + parsed.password == kPlaceholderAccount;
}

struct NumberField {
  const std::string CameraEntry::*text;
  int control;
  int min;
  int max;
};

// url with password put into its account. "user:@host" (an empty password
// written out) takes it in place of the empty one.
bool InsertPassword(const std::string& url, const std::string& password, std::string& out) {
  out = url;
  if (rtsp::InsertUrlPassword(out, password)) return true;
  const size_t scheme = out.find("://");
  const size_t emptyPassword = out.find(":@");
  if (scheme == std::string::npos || emptyPassword == std::string::npos ||
      emptyPassword < scheme + 3) {
    return false;
  }
  out.erase(emptyPassword, 1);
  return rtsp::InsertUrlPassword(out, password);
}

bool ReadsBackAs(const std::string& url, const std::string& password) {
  rtsp::RtspUrl parsed;
  std::string error;
  return rtsp::ParseRtspUrl(url, parsed, error) && parsed.password == password;
}

}  // namespace

CameraEntry CameraEntryFromConfig(const rtsp::CameraConfig& camera, std::string& keptPassword) {
  CameraEntry entry;
  entry.name = camera.name;
  rtsp::SplitUrlPassword(camera.url, entry.url, keptPassword);
  // A URL written into the file by hand is shown as OK will store it: any
  // control, bidi mark or separator in it percent-encoded, so none reorders
  // the field; the rest, UTF-8 paths included, as it stands.
  entry.url = rtsp::PercentEncodeUrl(entry.url);
  entry.password = rtsp::PercentDecode(keptPassword);
  entry.useTcp = camera.useTcp;
  entry.timeout = std::to_string(camera.timeoutSec);
  entry.output = camera.output;
  entry.segment = std::to_string(camera.segmentTimeSec);
  entry.splitOnClock = camera.segmentAtClockTime;
  entry.retry = std::to_string(camera.retryDelaySec);
  entry.recordAudio = camera.recordAudio;
  entry.bitrate = camera.audioBitrateKbps;
  entry.notifyEvents = camera.notifyEvents;
  entry.onvifPort = std::to_string(camera.onvifPort);
  return entry;
}

bool TakeUrlPassword(std::string& url, std::string& password) {
  std::string without, typed;
  if (!rtsp::SplitUrlPassword(url, without, typed)) return false;
  url = without;
  password = rtsp::PercentDecode(typed);
  return true;
}

bool ComposeCameraUrl(const CameraEntry& entry, const std::string& keptPassword,
                      std::string& url) {
  url = rtsp::Trim(entry.url);
  std::string password = entry.password;
  std::string spelling = keptPassword;
  std::string without, typed;
  if (rtsp::SplitUrlPassword(url, without, typed)) {
    url = without;
    password = rtsp::PercentDecode(typed);
    spelling = typed;
  }
  if (password.empty()) return true;
  // A password keeps the spelling it was stored or typed with, so an
  // unchanged URL comes back byte for byte, as long as that spelling reads
  // back as the password (one typed with "/" in it does not); otherwise it
  // is written percent-encoded.
  std::string withPassword;
  const bool asSpelled = rtsp::PercentDecode(spelling) == password &&
                         InsertPassword(url, spelling, withPassword) &&
                         ReadsBackAs(withPassword, password);
  if (!asSpelled && !(InsertPassword(url, rtsp::EncodeUrlPassword(password), withPassword) &&
                      ReadsBackAs(withPassword, password))) {
    return false;
  }
  // An account of "" with a password authenticates nobody: ask for the user.
  rtsp::RtspUrl parsed;
  std::string error;
  if (!rtsp::ParseRtspUrl(withPassword, parsed, error) || parsed.user.empty()) return false;
  url = withPassword;
  return true;
}

bool ParseWholeNumber(const std::string& text, int min, int max, int& value) {
  std::string trimmed = rtsp::Trim(text);
  if (!trimmed.empty() && trimmed[0] == '+') trimmed.erase(0, 1);
  if (trimmed.empty()) return false;
  long long number = 0;
  const char* end = trimmed.data() + trimmed.size();
  const auto result = std::from_chars(trimmed.data(), end, number);
  if (result.ec != std::errc() || result.ptr != end) return false;
  if (number < min || number > max) return false;
  value = static_cast<int>(number);
  return true;
}

bool CheckCameraEntry(const CameraEntry& entry, const std::string& keptPassword,
                      const std::vector<std::wstring>& otherNames, rtsp::CameraConfig& camera,
                      CameraEntryRefusal& refusal) {
  auto refuse = [&](int control, std::string message) {
    refusal.control = control;
    refusal.message = std::move(message);
    return false;
  };

  static const NumberField kNumbers[] = {
      {&CameraEntry::timeout, 1103, 1, 60},
      {&CameraEntry::segment, 1106, 1, 86400},
      {&CameraEntry::retry, 1108, 1, 3600},
      {&CameraEntry::onvifPort, 1112, 1, 65535},
  };
  int values[4] = {};
  for (size_t i = 0; i < std::size(kNumbers); ++i) {
    const NumberField& field = kNumbers[i];
    if (!ParseWholeNumber(entry.*field.text, field.min, field.max, values[i])) {
      return refuse(field.control, rtsp::FormatStringUtf8(20198, field.min, field.max));
    }
  }

  const std::wstring name = TrimWide(entry.name);
  if (name.empty()) return refuse(1100, rtsp::LoadStringUtf8(20066));
  for (const std::wstring& other : otherNames) {
    if (TrimWide(other) == name) {
      return refuse(1100, rtsp::FormatStringUtf8(20207, rtsp::WideToUtf8(name).c_str()));
    }
  }

  // The URL as typed must parse before the password is put into it.
  std::string typedUrl = rtsp::Trim(entry.url);
  std::string typedPassword;
  TakeUrlPassword(typedUrl, typedPassword);
  rtsp::RtspUrl parsed;
  std::string error;
  if (!rtsp::ParseRtspUrl(typedUrl, parsed, error)) {
    return refuse(1101, rtsp::LoadStringUtf8(20194) + "\n" + error);
  }
  std::string url;
  if (!ComposeCameraUrl(entry, keptPassword, url)) {
    return refuse(1101, rtsp::LoadStringUtf8(20197));
  }
  // Stored as requests carry it: what typed text may hide (controls, bidi
  // marks, separators, spaces, bytes that are no UTF-8) percent-encoded,
  // UTF-8 kept as typed, the account decoding to the same user and password.
  url = rtsp::PercentEncodeUrl(url);
  if (!rtsp::ParseRtspUrl(url, parsed, error)) {
    return refuse(1101, rtsp::LoadStringUtf8(20194) + "\n" + error);
  }
  if (IsPlaceholderAccount(parsed)) return refuse(1101, rtsp::LoadStringUtf8(20196));

  const std::wstring output = TrimWide(entry.output);
  if (!IsFullPath(output)) {
    return refuse(1104, rtsp::FormatStringUtf8(20195, rtsp::WideToUtf8(ExampleOutputPattern(name)).c_str()));
  }

  camera.name = name;
  camera.url = url;
  camera.useTcp = entry.useTcp;
  camera.timeoutSec = values[0];
  camera.output = output;
  camera.segmentTimeSec = values[1];
  camera.segmentAtClockTime = entry.splitOnClock;
  camera.retryDelaySec = values[2];
  camera.recordAudio = entry.recordAudio;
  camera.audioBitrateKbps = entry.bitrate > 0 ? entry.bitrate : 96;
  camera.notifyEvents = entry.notifyEvents;
  camera.onvifPort = values[3];
  // A password entered now replaces one that could not be read back; the
  // stored text stays until the new one is stored in its place (the save
  // writes it back while the new one cannot be protected). A password the
  // user took away takes its stored text with it.
  std::string without, password;
  if (rtsp::SplitUrlPassword(url, without, password)) {
    camera.passwordError.clear();
  } else if (!keptPassword.empty()) {
    camera.storedPassword.clear();
  }
  return true;
}

void SearchAccountFromEntry(const CameraEntry& entry, const std::string& keptPassword,
                            std::string& user, std::string& password) {
  user.clear();
  password.clear();
  std::string url;
  if (!ComposeCameraUrl(entry, keptPassword, url)) return;
  rtsp::RtspUrl parsed;
  std::string error;
  if (!rtsp::ParseRtspUrl(url, parsed, error) || parsed.user == "USER") return;
  user = parsed.user;
  password = parsed.password;
}

std::wstring BrowseOutputPattern(const std::wstring& folder, const std::wstring& name) {
  std::wstring pattern = folder;
  if (pattern.empty() || pattern.back() != L'/') pattern += L'/';
  for (wchar_t c : rtsp::NameForFileName(TrimWide(name))) {
    if (c == L'%') pattern += L'%';
    pattern += c;
  }
  return pattern + L"_%Y%m%d_%H%M_%S.ts";
}

std::wstring ExampleOutputPattern(const std::wstring& name) { return BrowseOutputPattern(RecordingsRoot(), name); }

std::wstring BrowseStartFolder() {
  std::filesystem::path folder = RecordingsRoot();
  std::error_code error;
  while (!std::filesystem::is_directory(folder, error) && folder.has_relative_path()) folder = folder.parent_path();
  return folder.wstring();
}

std::wstring SearchResultName(const std::wstring& model) { return rtsp::CleanDeviceName(model); }
