#include "engine/recorder.h"

#include <chrono>
#include <limits>
#include <system_error>
#include <utility>

#include "engine/media_sink_hub.h"
#include "engine/rtsp_session.h"
#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/tcp.h"
#include "foundation/time_utils.h"

namespace rtsp {

namespace {

constexpr int kRetrySliceMs = 100;  // stop latency of the retry wait

// Settings can hold any int; the products are taken in 64 bits and capped so
// a large value means "very long", never a negative or wrapped wait.
int32_t SecondsToMs(int32_t seconds) {
  const int64_t ms = static_cast<int64_t>(seconds) * 1000;
  if (ms > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(ms);
}

}  // namespace

Recorder::Recorder(const CameraConfig& cameraConfig, LogCallback&& logCallback)
    : config(cameraConfig),
      log(std::move(logCallback)),
      hub(std::make_shared<MediaSinkHub>()) {}

Recorder::~Recorder() {
  stop = true;
  if (thread.joinable()) thread.join();
}

void Recorder::Log(LogLevel level, const std::string& message) const {
  if (log) log(level, message);
}

SessionOptions Recorder::BuildSessionOptions(const CameraConfig& config, bool record,
                                             const std::shared_ptr<MediaSinkHub>& hub) {
  SessionOptions options;
  options.url = config.url;
  options.useTcp = config.useTcp;
  options.timeoutMs = SecondsToMs(config.timeoutSec);
  options.recordAudio = config.recordAudio;
  options.aacKbps = config.audioBitrateKbps;
  if (record) options.outputPattern = config.output;  // empty: nothing is written
  options.segmentSeconds = config.segmentTimeSec;
  options.splitOnClock = config.segmentAtClockTime;
  options.hub = hub;
  return options;
}

void Recorder::Start(bool recordFiles) {
  if (running.load()) return;
  if (thread.joinable()) thread.join();  // the previous worker has ended
  record = recordFiles;
  {
    std::lock_guard<std::mutex> lock(mutex);
    status.viewOnly = !recordFiles;
    status.failedThisRun = false;
  }
  stop = false;
  running = true;
  try {
    thread = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error& e) {
    // The system refused a thread (limits, memory): the camera shows the
    // reason and stays stopped instead of taking the program down.
    running = false;
    const std::string reason = SystemErrorText(static_cast<unsigned long>(e.code().value()));
    {
      std::lock_guard<std::mutex> lock(mutex);
      status.state = RecorderState::Stopped;
      status.lastError = reason;
      status.lastErrorTimeUs = NowUs();
    }
    Log(LogLevel::Error, reason);
  }
}

void Recorder::RequestStop() { stop = true; }

void Recorder::Stop() {
  stop = true;
  if (thread.joinable()) thread.join();
}

RecorderStatus Recorder::GetStatus() const {
  std::lock_guard<std::mutex> lock(mutex);
  return status;
}

void Recorder::SetState(RecorderState state) {
  std::lock_guard<std::mutex> lock(mutex);
  status.state = state;
  status.streamingSinceMs = 0;
}

void Recorder::OnStats(const SessionStats& stats) {
  std::lock_guard<std::mutex> lock(mutex);
  status.stats = stats;
  if (stats.connected && status.state == RecorderState::Connecting) {
    status.state = RecorderState::Streaming;
    status.streamingSinceMs = TickMs();
  }
}

void Recorder::ThreadMain() {
  NetStartup();
  const bool recording = record.load();
  // The settings file may hold 0 or a negative delay; a camera that fails at
  // once must still not be hammered with attempts.
  const int32_t retryDelaySec = config.retryDelaySec < 1 ? 1 : config.retryDelaySec;
  bool first = true;
  while (!stop.load()) {
    SetState(RecorderState::Connecting);
    Log(LogLevel::Info, FormatStringUtf8(recording ? 61090 : 61091));
    std::string error;
    {
      RtspSession session(BuildSessionOptions(config, recording, hub), LogCallback(log));
      session.statsCallback = [this](const SessionStats& stats) { OnStats(stats); };
      if (!first) {
        std::lock_guard<std::mutex> lock(mutex);
        ++status.reconnects;
      }
      first = false;
      session.Run(stop, error);
    }  // sockets and file are closed here
    if (stop.load()) break;
    if (error.empty()) error = FormatStringUtf8(61092);
    {
      std::lock_guard<std::mutex> lock(mutex);
      status.lastError = error;
      status.lastErrorTimeUs = NowUs();
      status.state = RecorderState::WaitingToReconnect;
      status.streamingSinceMs = 0;
      status.failedThisRun = true;
    }
    Log(recording ? LogLevel::Error : LogLevel::Warn,
        FormatStringUtf8(61093, error.c_str(), static_cast<int>(retryDelaySec)));
    const int64_t slices = static_cast<int64_t>(retryDelaySec) * (1000 / kRetrySliceMs);
    for (int64_t i = 0; i < slices && !stop.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetrySliceMs));
    }
  }
  SetState(RecorderState::Stopped);
  Log(LogLevel::Info, FormatStringUtf8(recording ? 61094 : 61095));
  NetCleanup();
  running = false;  // the very last action: the owner may join from now on
}

}  // namespace rtsp
