// One camera's settings, shared by the settings file, the recorder and the
// dialogs. Plain record; copies are member-wise.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp {

struct CameraConfig {
  std::wstring name = L"CAMERA1";  // display name, also the log source
  std::string url;                 // UTF-8 "rtsp://" URL with the account inside
  bool useTcp = false;             // RTP interleaved over the RTSP connection
  int32_t timeoutSec = 5;          // connect, reply and no-video time-out
  std::wstring output;             // path pattern of the recording files
  int32_t segmentTimeSec = 3600;
  bool segmentAtClockTime = true;  // split at boundaries of the local clock
  int32_t retryDelaySec = 5;
  bool recordAudio = true;
  int32_t audioBitrateKbps = 96;   // AAC bit rate for transcoded audio
  bool notifyEvents = true;        // mail this camera's ONVIF events
  int32_t onvifPort = 2020;

  // The URL's password is stored protected in the settings file. When the
  // stored text cannot be unprotected (another user, a lost key), the URL is
  // read without it, the reason is kept here for the log, and the text itself
  // is kept so that it is written back until a new password is stored in
  // its place (a new one that cannot be protected leaves it in the file).
  std::string passwordError;
  std::string storedPassword;

  bool operator==(const CameraConfig&) const = default;
};

}  // namespace rtsp
