// A session recording a live camera for the timing tests, keeping every
// access unit its hub hands on and when, and the recording's files held
// against the camera's own log of what it sent (sent_pictures.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/media_sink.h"
#include "engine/media_sink_hub.h"
#include "engine/session_options.h"
#include "notify/frame_history.h"
#include "tests/support/process.h"
#include "tests/support/sent_pictures.h"
#include "tests/support/session_runner.h"

namespace testutil {

// The .ts files of a folder, sorted by name.
std::vector<std::string> Recordings(const std::string& folder);

// The steady clock in µs (CLOCK_MONOTONIC: the clock of the camera's log).
int64_t MonotonicUs();

// The wall clock (NowUs) minus the steady clock, read where the two reads
// lay closest together: a thread preempted between two reads on a busy
// machine would shift every steady time put on the wall clock by that much.
int64_t RealtimeMinusMonotonicUs();

// Keeps every access unit the hub hands on, as the live preview gets them,
// and when it came (steady clock): the recorder takes its arrival time
// before it hands the unit on.
class UnitSink : public rtsp::MediaSink {
 public:
  void OnStreamStart(const rtsp::StreamInfo& info) override { codec = info.videoCodec; }
  void OnVideo(const uint8_t* data, size_t size, bool keyFrame, bool damaged, int64_t timeUs) override;
  void OnAudio(const uint8_t*, size_t, int64_t) override {}
  void OnStreamEnd() override {}
  std::mutex mutex;
  int32_t codec = 0;
  std::vector<rtsp::StoredFrame> units;
  std::vector<int64_t> handedOnUs;  // per unit
};

struct Recording {
  TempDir dir;
  std::shared_ptr<rtsp::MediaSinkHub> hub = std::make_shared<rtsp::MediaSinkHub>();
  std::shared_ptr<UnitSink> units = std::make_shared<UnitSink>();
  std::shared_ptr<rtsp::FrameHistory> history = std::make_shared<rtsp::FrameHistory>(30);
  std::unique_ptr<SessionRunner> runner;

  // Video only, cam_%Y%m%d_%H%M%S.ts files in dir, split by length.
  rtsp::SessionOptions Options(const std::string& url, bool tcp, int segmentSeconds);
  void Start(const rtsp::SessionOptions& options);
  bool WaitForUnits(size_t n, int timeoutMs);
};

// The camera's pictures that a recording must hold, and where it put them.
struct WrittenFile {
  std::string path;
  int64_t nameUs = 0;  // the instant its name gives
  std::vector<WrittenPicture> pictures;
  std::vector<long> sent;  // per picture, its place in the camera's log; -1: none
};

// The instant a file's name gives: cam_YYYYmmdd_HHMMSS[_n].ts, read as the
// writer reads it back.
bool NameInstantUs(const std::string& path, int64_t& us);

// A picture's written time in 90 kHz ticks since 1970: its file's time
// stamps count from the instant the name gives.
int64_t WrittenTicks(const WrittenFile& f, size_t picture);

// Each written picture found in the camera's log by its fingerprint (the
// first place of that print not taken yet: a picture written twice is
// found once).
void FindInLog(const SentLog& log, std::vector<WrittenFile>& files);

}  // namespace testutil
