// One camera's engine object: a worker thread that runs one RTSP session after
// another until it is told to stop, waiting the camera's retry delay between
// them, and a status record the windows poll. It records (segment files) or
// only receives ("viewing only"), chosen at Start. Its hub, made at
// construction and never replaced, receives the live stream; preview windows
// and event notifiers attach their sinks to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/session_options.h"
#include "engine/session_stats.h"
#include "engine/start_points.h"
#include "engine/write_queue.h"
#include "foundation/camera_config.h"
#include "foundation/log.h"

namespace rtsp {

class MediaSinkHub;

// Shown in the camera list as "Stopped", "Connecting", "Recording" or
// "Viewing only" (Streaming, by viewOnly) and "Waiting to reconnect".
enum class RecorderState : int32_t {
  Stopped = 0,
  Connecting = 1,
  Streaming = 2,
  WaitingToReconnect = 3,
};

struct RecorderStatus {
  RecorderState state = RecorderState::Stopped;
  SessionStats stats;        // latest statistics of the running or last session
  std::string lastError;     // last failed attempt's message; kept across later successes
  int64_t lastErrorTimeUs = 0;
  int32_t reconnects = 0;    // attempts after the first of each run; never reset
  bool viewOnly = false;     // the last Start was without recording
  bool failedThisRun = false;  // an attempt since the last Start has failed
  uint64_t streamingSinceMs = 0;  // TickMs when the current session began to stream; 0 when it does not
};

// How long a session that streams in record mode takes at most to show its
// first file: the first picture a file can start at (a camera that sends
// none for StartPoints::kMissingAfterUs is warned about), its time in the
// write queue, and one statistics period until the status names the file.
constexpr uint64_t kFirstFileDueMs =
    static_cast<uint64_t>(StartPoints::kMissingAfterUs / 1000) + kWriteDelayMs + kStatsPeriodMs;

class Recorder {
 public:
  Recorder(const CameraConfig& config, LogCallback&& log);
  // Asks the worker to stop and joins it.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // No effect while running (the mode of a running recorder is not changed).
  // Otherwise joins the ended previous worker and starts a new one. When the
  // system cannot start a thread, the status says why and the recorder stays
  // stopped.
  void Start(bool record);
  // Sets the stop request and returns at once (stop many, then join each).
  void RequestStop();
  // Sets the stop request and joins the worker: returns once the session has
  // sent TEARDOWN (or its wait ended) and the thread is gone.
  void Stop();

  RecorderStatus GetStatus() const;
  bool IsRunning() const { return running.load(); }
  bool IsRecording() const { return record.load(); }
  // A stop was asked for and the worker may still be ending.
  bool StopRequested() const { return stop.load(); }
  const std::shared_ptr<MediaSinkHub>& Hub() const { return hub; }
  // The camera's settings it was made with (a preview's PTZ uses the account).
  const CameraConfig& Config() const { return config; }

  // The options of one attempt, built from the camera's settings.
  static SessionOptions BuildSessionOptions(const CameraConfig& config, bool record,
                                            const std::shared_ptr<MediaSinkHub>& hub);

 private:
  void ThreadMain();
  void OnStats(const SessionStats& stats);
  void SetState(RecorderState state);
  void Log(LogLevel level, const std::string& message) const;

  const CameraConfig config;
  const LogCallback log;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  std::atomic<bool> record{true};
  mutable std::mutex mutex;    // guards status only; never held while calling out
  RecorderStatus status;
  const std::shared_ptr<MediaSinkHub> hub;
};

}  // namespace rtsp
