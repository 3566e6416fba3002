// Recordings for the storage tests, written by the real segment writer
// (rtsp::TsFileWriter) from frames with made-up capture times, so that a test
// can lay out hours of recordings in a moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_media.h"

namespace testutil {

struct MediaFrame {
  Bytes data;  // Annex B access unit
  bool keyFrame = false;
};

struct RecordingPlan {
  std::wstring pattern;      // absolute output pattern
  int segmentSeconds = 3600;
  bool splitOnClock = false;
  int videoStreamType = 27;  // 27 H.264, 36 H.265
  std::vector<MediaFrame> video;  // repeated in a cycle
  int64_t startUs = 0;       // capture time of the first frame
  int64_t frameUs = 40000;   // between video frames
  int64_t frames = 0;        // video frames to write
  std::vector<Bytes> audio;  // ADTS frames, repeated; empty: no audio track
  int64_t audioFrameUs = 21333;  // 1024 samples at 48 kHz
  // Sound written after the last picture, up to this long after it (a
  // recording stopped while sound was still queued).
  int64_t audioAfterUs = 0;
};

// Writes the plan; files (optional) receives every file the writer opened, in
// order. False with the writer's message.
bool WriteRecordings(const RecordingPlan& plan, std::vector<std::wstring>* files, std::string& error);

// Access units that are not real pictures (the reader does not decode): a key
// frame of keyBytes every gop frames, others of frameBytes.
std::vector<MediaFrame> SyntheticVideo(int gop, size_t keyBytes, size_t frameBytes);
// One ADTS frame of the given length with a valid header and silent payload.
Bytes SyntheticAdtsFrame(size_t bytes);
// The access units of a real encoded stream (see test_media.h).
std::vector<MediaFrame> FramesOf(TestCodec codec, const Bytes& annexB);

}  // namespace testutil
