#include "app/new_camera.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/settings.h"
#include "storage/recording_pattern.h"
#include "storage/recording_scan.h"

namespace {

// The folder a pattern records into, "\" read as "/" as the recorder reads
// it; empty for a pattern that names none.
std::wstring PatternFolder(const std::wstring& pattern) {
  std::wstring folder, expression;
  if (!rtsp::PatternToFolderAndRegex(pattern, folder, expression, nullptr, nullptr)) return std::wstring();
  std::replace(folder.begin(), folder.end(), L'\\', L'/');
  while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
  return folder;
}

// What the GUI thread and the scan share; the scan may outlive the wait.
struct Proposal {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  rtsp::CameraConfig camera;  // the answer, or the candidate being looked at
  std::atomic<bool> stop{false};
};

}  // namespace

rtsp::CameraConfig MakeNewCamera(const std::vector<rtsp::CameraConfig>& cameras,
                                 const std::function<bool(const rtsp::CameraConfig& candidate)>& holdsRecordings) {
  std::vector<std::wstring> folders;
  for (const rtsp::CameraConfig& camera : cameras) folders.push_back(PatternFolder(camera.output));
  // Each camera rules out at most one number by name and one by folder, and
  // each number the disk rules out is a folder that holds recordings: the
  // search ends.
  for (int n = 1;; ++n) {
    rtsp::CameraConfig candidate = MakeDefaultCamera(n);
    const bool named = std::any_of(cameras.begin(), cameras.end(),
                                   [&](const rtsp::CameraConfig& camera) { return camera.name == candidate.name; });
    const std::wstring folder = PatternFolder(candidate.output);
    if (named || std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    if (holdsRecordings && holdsRecordings(candidate)) continue;
    return candidate;
  }
}

rtsp::CameraConfig ProposeNewCamera(const std::vector<rtsp::CameraConfig>& cameras, int timeoutMs) {
  auto proposal = std::make_shared<Proposal>();
  // Until the scan says more: the first candidate free in the list.
  proposal->camera = MakeNewCamera(cameras, nullptr);
  std::thread scan([proposal, cameras] {
    rtsp::CameraConfig chosen = MakeNewCamera(cameras, [&proposal](const rtsp::CameraConfig& candidate) {
      {
        std::lock_guard<std::mutex> lock(proposal->mutex);
        proposal->camera = candidate;
      }
      std::vector<rtsp::CleanupFile> files;
      rtsp::CollectRecordings({candidate.output}, files, &proposal->stop);
      return !files.empty() && !proposal->stop;
    });
    std::lock_guard<std::mutex> lock(proposal->mutex);
    proposal->camera = std::move(chosen);
    proposal->done = true;
    proposal->finished.notify_all();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(proposal->mutex);
  while (!proposal->done && std::chrono::steady_clock::now() < deadline) {
    proposal->finished.wait_for(lock, std::chrono::milliseconds(20));
    lock.unlock();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    lock.lock();
  }
  const bool done = proposal->done;
  proposal->stop = true;
  rtsp::CameraConfig camera = proposal->camera;
  lock.unlock();
  // A scan held up by the disk ends on its own and frees what it shares.
  if (done) {
    scan.join();
  } else {
    scan.detach();
  }
  return camera;
}
