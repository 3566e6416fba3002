#include "storage/clip_worker.h"

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "storage/recording_range.h"

namespace rtsp {
namespace {

std::string LocalText(int64_t us, const wchar_t* pattern) { return WideToUtf8(ExpandTimePattern(pattern, us)); }

bool EngineExtract(const std::vector<RecordingSpan>& spans, int64_t fromUs, int64_t toUs,
                   const std::wstring& outputPath, const ClipProgress& progress, const std::atomic<bool>* stop,
                   ClipResult& result, std::string& error) {
  return ExtractClip(spans, fromUs, toUs, outputPath, progress, stop, result, error);
}

}  // namespace

ClipWorker::ClipWorker(Extract extract) : extract_(extract ? std::move(extract) : Extract(EngineExtract)) {}

ClipWorker::~ClipWorker() {
  RequestStop();
  Join();
}

bool ClipWorker::Start(std::vector<ClipJob> jobs, int64_t fromUs, int64_t toUs, Progress progress, Done done,
                       Log log) {
  if (thread_.joinable()) return false;
  jobs_ = std::move(jobs);
  fromUs_ = fromUs;
  toUs_ = toUs;
  progress_ = std::move(progress);
  done_ = std::move(done);
  log_ = std::move(log);
  stop_.store(false);
  thread_ = std::thread(&ClipWorker::Run, this);
  return true;
}

void ClipWorker::Join() {
  if (thread_.joinable()) thread_.join();
}

void ClipWorker::Run() {
  for (size_t i = 0; i < jobs_.size() && !stop_.load(); ++i) RunJob(i);
  if (done_) done_();
}

void ClipWorker::RunJob(size_t index) {
  ClipJob& job = jobs_[index];
  if (progress_) progress_(-1, index);
  std::vector<RecordingSpan> spans;
  job.ok = FindRecordingsForRange(job.outputPattern, fromUs_, toUs_, spans, &stop_, job.error);
  if (job.ok) {
    const size_t count = jobs_.size();
    int32_t last = -1;
    auto onProgress = [&](uint64_t done, uint64_t total) {
      const uint64_t per = total == 0 ? 1000 : done * 1000 / total;
      const int32_t overall = static_cast<int32_t>((per + index * 1000) / count);
      // Only changes go out: at most about 1000 reports over the whole run.
      if (overall != last) {
        last = overall;
        if (progress_) progress_(overall, index);
      }
      return !stop_.load();
    };
    job.ok = extract_(spans, fromUs_, toUs_, job.outputPath, onProgress, &stop_, job.result, job.error);
  }
  if (!log_) return;
  if (job.ok) {
    log_(job.cameraName, LogLevel::Info,
         FormatStringUtf8(20190, WideToUtf8(job.outputPath).c_str(), double(job.result.bytesWritten) / 1048576.0,
                          LocalText(job.result.firstVideoUs, L"%Y/%m/%d %H:%M:%S").c_str(),
                          LocalText(job.result.lastVideoUs, L"%H:%M:%S").c_str()));
  } else if (!stop_.load()) {
    log_(job.cameraName, LogLevel::Warn, FormatStringUtf8(20191, job.error.c_str()));
  }
}

}  // namespace rtsp
