// What a camera sent, by its own log, and what a recording holds, picture by
// picture, so a test can hold the files against the camera and not against
// the recorder's counters. A written picture is known by the bytes of its
// last slice NAL unit, which the recorder copies unchanged from the camera:
// tests/integration/sent_pictures.py logs the same fingerprint of every
// picture it sends, with its RTP time and the moment it went out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

struct SentPicture {
  int64_t rtpTime = 0;  // unwrapped from the log's 32-bit times (the first as logged)
  bool key = false;     // an IDR (H.264) or IRAP (H.265) picture
  uint64_t print = 0;
  int64_t sentUs = 0;   // CLOCK_MONOTONIC, the clock of std::chrono::steady_clock
};

struct SentLog {
  std::vector<int64_t> playsUs;  // each client's PLAY, once handled
  std::vector<SentPicture> pictures;
};

// Reads the log of rtsp_camera.py --sent-pictures.
bool ReadSentLog(const std::string& path, SentLog& log, std::string& error);

struct WrittenPicture {
  int64_t pts = -1;
  int64_t dts = -1;
  bool key = false;     // the container's key-frame flag
  uint64_t print = 0;   // 0: no slice found
};

// The video packets of a recording in file order, by ffprobe.
bool ReadWrittenPictures(const std::string& path, bool h265,
                         std::vector<WrittenPicture>& pictures, std::string& error);

// The fingerprint of an Annex B access unit: that of its last slice NAL
// unit; 0 without a slice.
uint64_t AccessUnitPrint(const uint8_t* data, size_t size, bool h265);

}  // namespace testutil
