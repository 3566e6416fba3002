// What the camera settings dialog holds, as typed, and the checks that turn it
// into a camera's settings. No window code: the dialog only moves texts
// between its controls and these records.
#pragma once

#include <string>
#include <vector>

#include "foundation/camera_config.h"

// The dialog's fields. The URL field never shows the password: it lives in
// its own field, in plain text, and goes back into the URL on OK.
struct CameraEntry {
  std::wstring name;        // 1100
  std::string url;          // 1101, UTF-8, normally without the password
  std::string password;     // 1114, plain (not percent-encoded)
  bool useTcp = false;      // 1102 index 1
  std::string timeout;      // 1103, as typed
  std::wstring output;      // 1104
  std::string segment;      // 1106
  bool splitOnClock = true; // 1107
  std::string retry;        // 1108
  bool recordAudio = true;  // 1109
  int bitrate = 0;          // 1110 item data; 0 when no item is chosen
  bool notifyEvents = true; // 1111
  std::string onvifPort;    // 1112 (checked even while its edit is disabled)
};

// Why OK was refused: the finished message (UTF-8, UI language) and the
// control to put the focus on.
struct CameraEntryRefusal {
  int control = 0;
  std::string message;
};

// The fields shown for a camera: the URL without its password and with
// what could hide or reorder text percent-encoded (rtsp::PercentEncodeUrl), the password
// decoded into its own field; keptPassword receives the password as the URL
// wrote it (for ComposeCameraUrl).
CameraEntry CameraEntryFromConfig(const rtsp::CameraConfig& camera, std::string& keptPassword);

// A password typed into the URL field is taken out of it (the URL keeps its
// user name) and becomes the password field's text, decoded. True when one
// was taken; url and password are unchanged otherwise.
bool TakeUrlPassword(std::string& url, std::string& password);

// The URL with the password field put back into its account, percent-encoded
// where needed. keptPassword is the password as the stored URL wrote it:
// while the field still holds that password, its original spelling is used,
// so an unchanged URL comes back byte for byte. False when there is a
// password but the URL names no user to attach it to.
bool ComposeCameraUrl(const CameraEntry& entry, const std::string& keptPassword,
                      std::string& url);

// A whole number in [min, max] (C locale; blanks around it and a sign allowed).
bool ParseWholeNumber(const std::string& text, int min, int max, int& value);

// The checks of OK, in the dialog's order: the number fields and their ranges,
// the name (not empty, and none of otherNames, the other cameras' names:
// the name tells cameras apart in the log, the preview windows and the clip
// choices, exactly as written, so only blanks around it do not count), the URL (it must parse and must not still hold the example
// account; a password needs a user name), the output (a full path). On
// success camera receives every field of the dialog (trimmed texts, the URL
// with its password, made safe by rtsp::PercentEncodeUrl) and keeps the
// rest.
bool CheckCameraEntry(const CameraEntry& entry, const std::string& keptPassword,
                      const std::vector<std::wstring>& otherNames, rtsp::CameraConfig& camera,
                      CameraEntryRefusal& refusal);

// The account the camera search starts with: the URL's user and password
// unless the URL does not parse or its user is the example "USER"; empty
// otherwise.
void SearchAccountFromEntry(const CameraEntry& entry, const std::string& keptPassword,
                            std::string& user, std::string& password);

// The output pattern "Browse..." proposes: folder + "/" + the name made fit
// for a file name ("Camera" when empty; "%" doubled so the pattern keeps it)
// + "_%Y%m%d_%H%M_%S.ts".
std::wstring BrowseOutputPattern(const std::wstring& folder, const std::wstring& name);

// The example a refused "Save to" shows: what "Browse..." gives for the
// recordings root, where it opens. No camera's default folder (each number
// has a folder of its own below the root, which may hold a removed camera's
// recordings or be the very folder that did not answer).
std::wstring ExampleOutputPattern(const std::wstring& name);

// Where the folder picker of "Browse..." opens: the recordings root, or the
// nearest folder above it that exists (the root is made by the first
// recording).
std::wstring BrowseStartFolder();

// A name a camera search found (the camera's model text) made fit for the
// name field: rtsp::CleanDeviceName, as the search list shows it.
std::wstring SearchResultName(const std::wstring& model);
