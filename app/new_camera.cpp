#include "app/new_camera.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/message_texts.h"
#include "foundation/settings.h"
#include "foundation/text.h"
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

// The candidate without its folder, which could not be looked into.
NewCameraProposal WithoutFolder(rtsp::CameraConfig camera) {
  NewCameraProposal proposal;
  proposal.unknownFolder = PatternFolder(camera.output);
  camera.output.clear();
  proposal.camera = std::move(camera);
  return proposal;
}

// What the GUI thread and the looks share; the looks may outlive the wait.
struct Proposal {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  // The answer once done; until then the candidate being looked at, without
  // its folder: what may be proposed when the look does not end in time.
  NewCameraProposal answer;
  std::atomic<bool> stop{false};
};

}  // namespace

FolderLook LookForRecordings(const rtsp::CameraConfig& candidate, const std::atomic<bool>& stop) {
  const std::wstring folder = PatternFolder(candidate.output);
  if (folder.empty()) return FolderLook::kUnknown;
  // The recording scan passes over a folder it cannot open; here only a
  // folder that is not there yet counts as free.
  const int fd = open(rtsp::WideToUtf8(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FolderLook::kFree : FolderLook::kUnknown;
  close(fd);
  std::vector<rtsp::CleanupFile> files;
  rtsp::CollectRecordings({candidate.output}, files, &stop);
  if (stop) return FolderLook::kUnknown;
  return files.empty() ? FolderLook::kFree : FolderLook::kHoldsRecordings;
}

NewCameraProposal MakeNewCamera(const std::vector<rtsp::CameraConfig>& cameras,
                                const std::function<FolderLook(const rtsp::CameraConfig& candidate)>& look) {
  std::vector<std::wstring> folders;
  for (const rtsp::CameraConfig& camera : cameras) folders.push_back(PatternFolder(camera.output));
  // Each camera rules out at most one number by name and one by folder, and
  // each number the disk rules out is a folder that holds recordings: the
  // search ends.
  for (int n = 1;; ++n) {
    rtsp::CameraConfig candidate = MakeDefaultCamera(n);
    // The first start's example account is no password the user gave: a
    // camera the user adds starts with an empty address.
    candidate.url = "rtsp://";
    const bool named = std::any_of(cameras.begin(), cameras.end(),
                                   [&](const rtsp::CameraConfig& camera) { return camera.name == candidate.name; });
    const std::wstring folder = PatternFolder(candidate.output);
    if (named || std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    switch (look(candidate)) {
      case FolderLook::kFree: {
        NewCameraProposal proposal;
        proposal.camera = std::move(candidate);
        return proposal;
      }
      case FolderLook::kHoldsRecordings:
        continue;
      case FolderLook::kUnknown:
        return WithoutFolder(std::move(candidate));
    }
  }
}

NewCameraProposal ProposeNewCamera(const std::vector<rtsp::CameraConfig>& cameras, int timeoutMs,
                                   const FolderLookFunction& look) {
  auto proposal = std::make_shared<Proposal>();
  // Until the first look begins: the first candidate the list leaves free.
  proposal->answer = MakeNewCamera(cameras, [](const rtsp::CameraConfig&) { return FolderLook::kUnknown; });
  std::thread scan([proposal, cameras, look] {
    NewCameraProposal chosen = MakeNewCamera(cameras, [&](const rtsp::CameraConfig& candidate) {
      {
        std::lock_guard<std::mutex> lock(proposal->mutex);
        proposal->answer = WithoutFolder(candidate);
      }
      return proposal->stop ? FolderLook::kUnknown : look(candidate, proposal->stop);
    });
    std::lock_guard<std::mutex> lock(proposal->mutex);
    proposal->answer = std::move(chosen);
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
  NewCameraProposal answer = proposal->answer;
  if (!done) answer.lookTimedOutMs = timeoutMs;
  lock.unlock();
  // A look held up by the disk ends on its own and frees what it shares.
  if (done) {
    scan.join();
  } else {
    scan.detach();
  }
  return answer;
}

std::string NoFolderNote(const NewCameraProposal& proposal) {
  if (proposal.unknownFolder.empty()) return std::string();
  const std::string name = rtsp::WideToUtf8(proposal.camera.name);
  const std::string folder = rtsp::WideToUtf8(proposal.unknownFolder);
  if (proposal.lookTimedOutMs > 0) {
    return rtsp::FormatStringUtf8(20282, name.c_str(), folder.c_str(), (proposal.lookTimedOutMs + 999) / 1000);
  }
  return rtsp::FormatStringUtf8(20283, name.c_str(), folder.c_str());
}
