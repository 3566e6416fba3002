// The clip dialog's worker: extracts one clip per job, one camera after
// another, on a thread of its own. It reports progress and its end through
// callbacks (the dialog turns them into queued calls) and stops within one
// copied block once asked. No windows, so it can be race-checked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "storage/clip_extractor.h"

namespace rtsp {

struct ClipJob {
  std::wstring cameraName;     // also the log source of the job's lines
  std::wstring outputPattern;  // the camera's recording pattern
  std::wstring outputPath;     // the clip file to make
  bool ok = false;
  std::string error;           // the engine's message on failure
  ClipResult result;
};

class ClipWorker {
 public:
  // (overall progress in thousandths, or -1 while job's recordings are looked
  // for; job index). Called on the worker thread.
  using Progress = std::function<void(int32_t overall, size_t job)>;
  // Called on the worker thread as its very last step.
  using Done = std::function<void()>;
  // (source, level, message): the job's camera name as the source.
  using Log = std::function<void(const std::wstring& source, LogLevel level, const std::string& message)>;

  // Copies one camera's part of the range into its clip file: the clip
  // engine's ExtractClip, given the worker's stop flag. A caller may pass its
  // own (a test holds a copy with it until it has ended the dialog).
  using Extract = std::function<bool(const std::vector<RecordingSpan>& spans, int64_t fromUs, int64_t toUs,
                                     const std::wstring& outputPath, const ClipProgress& progress,
                                     const std::atomic<bool>* stop, ClipResult& result, std::string& error)>;

  // Empty extract: the clip engine's.
  explicit ClipWorker(Extract extract = nullptr);
  // Stops and joins a worker still running.
  ~ClipWorker();
  ClipWorker(const ClipWorker&) = delete;
  ClipWorker& operator=(const ClipWorker&) = delete;

  // Takes the jobs over and starts; false while an earlier run is not joined.
  bool Start(std::vector<ClipJob> jobs, int64_t fromUs, int64_t toUs, Progress progress, Done done, Log log);
  void RequestStop() { stop_.store(true); }
  bool StopRequested() const { return stop_.load(); }
  bool Joinable() const { return thread_.joinable(); }
  void Join();
  // The jobs with their results; only after Join (the worker writes them).
  const std::vector<ClipJob>& jobs() const { return jobs_; }
  // The camera names of the jobs: fixed while the worker runs.
  const std::wstring& CameraName(size_t job) const { return jobs_[job].cameraName; }
  size_t JobCount() const { return jobs_.size(); }

 private:
  void Run();
  void RunJob(size_t index);

  Extract extract_;
  std::vector<ClipJob> jobs_;
  int64_t fromUs_ = 0;
  int64_t toUs_ = 0;
  Progress progress_;
  Done done_;
  Log log_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace rtsp
