// The automatic cleanup: a thread of the main window that runs the cleanup
// engine about once a minute (the age rule about once an hour, and at once
// when the cameras' patterns or the cleanup settings change), then measures
// each camera's free space for the camera list. It works on copies taken
// under cleanupMutex, so the timer's hand-over never waits for a pass.
#include <chrono>

#include "app/tollvane_dlg.h"
#include "engine/recorder.h"
#include "foundation/time_utils.h"
#include "storage/cleanup.h"
#include "storage/disk_space.h"
#include "storage/recording_pattern.h"

namespace {

constexpr auto kPassSpacing = std::chrono::seconds(60);
constexpr uint64_t kAgeRuleSpacingMs = 3600000;

}  // namespace

void CTollvaneDlg::CleanupThreadMain() {
  rtsp::WarningMemory warnings;
  uint64_t lastAgePassTick = 0;
  bool agePassDone = false;
  std::unique_lock<std::mutex> lock(cleanupMutex);
  while (!cleanupStop) {
    const auto deadline = std::chrono::steady_clock::now() + kPassSpacing;
    cleanupWake.wait_until(lock, deadline, [this] { return cleanupStop || cleanupRunNow; });
    if (cleanupStop) break;

    const bool runNow = cleanupRunNow;
    cleanupRunNow = false;
    const CleanupSettings cleanup = cleanupSettingsCopy;
    const std::vector<std::wstring> patterns = cleanupPatterns;
    const std::vector<std::wstring> recording = cleanupRecordingFiles;
    lock.unlock();

    const uint64_t tick = rtsp::TickMs();
    const bool allowAge = runNow || !agePassDone || tick - lastAgePassTick >= kAgeRuleSpacingMs;
    if (allowAge) {
      agePassDone = true;
      lastAgePassTick = tick;
    }
    if (runNow) warnings.clear();
    rtsp::CleanupResult result;
    rtsp::RunCleanup(
        result, cleanup, patterns, recording, allowAge, false,
        [this](rtsp::LogLevel level, const std::string& message) {
          AppendLog(LoadResString(20021).toStdWString(), level, message);
        },
        &warnings, {}, 0);

    std::vector<double> freeGB(patterns.size(), -1.0);
    for (size_t i = 0; i < patterns.size(); ++i) {
      std::wstring folder, regex;
      if (!rtsp::PatternToFolderAndRegex(patterns[i], folder, regex, nullptr, nullptr)) continue;
      uint64_t freeBytes = 0, totalBytes = 0;
      if (rtsp::GetFreeSpace(rtsp::VolumeOfPath(folder), freeBytes, totalBytes)) {
        freeGB[i] = static_cast<double>(freeBytes) / (1024.0 * 1024.0 * 1024.0);
      }
    }

    lock.lock();
    // The list changed while the pass ran: these figures belong to no row.
    if (cleanupPatterns == patterns) cleanupFreeGB = std::move(freeGB);
  }
}

void CTollvaneDlg::UpdateCleanupTargets() {
  std::vector<std::wstring> patterns;
  std::vector<std::wstring> files;
  const size_t n = std::min(settings.cameras.size(), recorders.size());
  for (size_t i = 0; i < n; ++i) {
    patterns.push_back(settings.cameras[i].output);
    if (recorders[i] && recorders[i]->IsRunning()) {
      std::wstring file = recorders[i]->GetStatus().stats.fileName;
      if (!file.empty()) files.push_back(std::move(file));
    }
  }
  bool changed;
  {
    std::lock_guard<std::mutex> lock(cleanupMutex);
    changed = patterns != cleanupPatterns;
    cleanupSettingsCopy = settings.cleanup;
    cleanupPatterns = std::move(patterns);
    cleanupRecordingFiles = std::move(files);
    if (changed) cleanupRunNow = true;
  }
  if (changed) cleanupWake.notify_all();
}

std::vector<double> CTollvaneDlg::CleanupFreeGB() const {
  std::lock_guard<std::mutex> lock(cleanupMutex);
  return cleanupFreeGB;
}

void CTollvaneDlg::RequestCleanupNow() {
  {
    std::lock_guard<std::mutex> lock(cleanupMutex);
    cleanupSettingsCopy = settings.cleanup;
    cleanupRunNow = true;
  }
  cleanupWake.notify_all();
}
