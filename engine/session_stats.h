// What a running session reports about itself; the recorder publishes a copy
// in its status.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp {

// A running session reports its statistics this often.
constexpr uint64_t kStatsPeriodMs = 500;

struct SessionStats {
  std::string videoCodec;  // "H.264" or "H.265"; empty until PLAY succeeded
  std::string audio;       // the audio path text while the audio track is active
  std::string transport;   // "TCP" or "UDP"; empty until PLAY succeeded
  bool connected = false;  // from the start of the receive loop to the session's end
  int64_t accessUnits = 0;
  int64_t keyFrames = 0;
  int64_t aacFrames = 0;
  double frameRate = 0.0;  // access units per second over the last window
  int64_t fileBytes = 0;   // bytes written to recording files by this session
  int64_t lostPackets = 0; // RTP packets of both tracks lost, or thrown away as strays
  std::wstring fileName;   // the recording file opened last; empty when none
  std::string warning;     // what is wrong with a stream that still streams; empty when nothing
  // The longest pass of the receive loop so far, from the end of its wait to
  // its end, in microseconds: how long the socket buffers went unread. The
  // CPU time of the longest pass tells work from waiting (disk, scheduler).
  int64_t longestPassUs = 0;
  int64_t longestPassCpuUs = 0;
};

}  // namespace rtsp
