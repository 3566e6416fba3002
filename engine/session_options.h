// What one RTSP session needs from a camera's settings. The recorder builds a
// fresh copy for every attempt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rtsp {

class MediaSinkHub;

struct SessionOptions {
  std::string url;             // rtsp:// URL, account included (never logged as is)
  bool useTcp = false;         // RTP/RTCP interleaved on the RTSP connection
  int32_t timeoutMs = 5000;    // connect, reply and no-video time-out; below 1 means 5000
  bool recordAudio = true;     // set up and convert the camera's audio
  int32_t aacKbps = 96;        // AAC bit rate of converted audio
  std::wstring outputPattern;  // file-name pattern; empty: viewing only, no file
  int32_t segmentSeconds = 3600;
  bool splitOnClock = true;
  std::shared_ptr<MediaSinkHub> hub;  // receives the live stream; may be empty
};

}  // namespace rtsp
