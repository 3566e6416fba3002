#include "storage/cleanup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>

#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "storage/deletion_pool.h"
#include "storage/disk_space.h"
#include "storage/recording_pattern.h"
#include "storage/recording_scan.h"
#include "storage/safe_delete.h"

namespace rtsp {

namespace {

constexpr uint64_t kOneHour = 36000000000ULL;    // 100-ns units
constexpr uint64_t kOneDay = 864000000000ULL;    // 100-ns units
constexpr int64_t kFileTimeEpochSeconds = 11644473600LL;
constexpr double kGB = 1073741824.0;
constexpr double kMB = 1048576.0;
// Both rules hand this many files at a time to the deletion threads: a few
// day folders' worth, so that several folders are worked on at once, and
// progress is still logged as it goes. The free-space rule asks the file
// system again after each such batch, and after every deletion once the
// estimate is near the floor (this near, or a sixteenth of the way from where
// it started).
constexpr size_t kBatch = 4096;
constexpr uint64_t kNearFloorBytes = 64ULL << 20;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// What deleting a file gives back: its whole blocks, or its size when that is
// more (or when another name keeps the blocks in use).
uint64_t Freed(uint64_t size, uint64_t blockBytes) { return std::max(size, blockBytes); }

// What the scan saw the file occupy: the preview's figure, and the real run's
// plan for a batch.
uint64_t ScannedFreed(const CleanupFile& file) {
  return Freed(file.size, file.facts.links <= 1 ? file.facts.allocatedBytes : 0);
}

std::string LocalTimeText(uint64_t fileTime) {
  const int64_t seconds = static_cast<int64_t>(fileTime / 10000000ULL) - kFileTimeEpochSeconds;
  time_t t = static_cast<time_t>(seconds);
  tm fields{};
  if (!localtime_r(&t, &fields)) return "?";
  return StrPrintf("%04u-%02u-%02u %02u:%02u", unsigned(fields.tm_year + 1900), unsigned(fields.tm_mon + 1),
                   unsigned(fields.tm_mday), unsigned(fields.tm_hour), unsigned(fields.tm_min));
}

class CleanupRun {
 public:
  CleanupRun(CleanupResult& result, bool preview, const LogCallback& log, WarningMemory* warnings,
             const FreeSpaceFunction& freeSpace, uint64_t now)
      : result_(result),
        preview_(preview),
        log_(log),
        warnings_(warnings),
        freeSpace_(freeSpace),
        now_(now),
        pool_(DeletionPool::DefaultThreads()) {}

  void Run(const CleanupSettings& settings, const std::vector<std::wstring>& patterns,
           const std::vector<std::wstring>& recordingFiles, bool ageRule);

 private:
  struct LowVolume {
    std::wstring volume;
    uint64_t freeBytes;
  };

  void Log(LogLevel level, const std::string& message) const {
    if (log_) log_(level, message);
  }
  void WarnOnce(const std::wstring& key, const std::string& message);
  void Forget(const std::wstring& key) {
    if (warnings_) warnings_->erase(key);
  }
  std::string Describe(const CleanupFile& file, const std::string& reason) const;
  void CountChosen(size_t index, const std::string& description, uint64_t freedBytes);
  void ReportFailure(size_t index, const std::string& description, int code);
  // freedBytes: what the deletion gave back (what it would, in a preview).
  bool DeleteOrReportFile(size_t index, const std::string& reason, uint64_t& freedBytes);
  // Deletes the files together (real runs only) and reports each in their
  // order. No file is started once stopAtFreed bytes are freed; which ones
  // were dealt with is left in batchOutcomes_.
  void DeleteBatch(const std::vector<size_t>& indices, const std::string& reason, uint64_t stopAtFreed,
                   uint64_t& freedBytes, unsigned& deleted);
  void FreeSpaceRule(const LowVolume& low);

  CleanupResult& result_;
  const bool preview_;
  const LogCallback& log_;
  WarningMemory* warnings_;
  const FreeSpaceFunction& freeSpace_;
  const uint64_t now_;

  uint64_t floor_ = 0;
  std::vector<std::wstring> patternVolume_;       // by pattern index; empty: not usable
  std::map<std::wstring, std::wstring> volumes_;  // volume -> folder of its first pattern
  std::map<std::wstring, uint64_t> chosenOnVolume_;
  std::vector<CleanupFile> files_;
  DeletionPool pool_;
  std::vector<const CleanupFile*> batchFiles_;
  std::vector<DeleteOutcome> batchOutcomes_;
  std::vector<bool> protected_;
  std::vector<bool> chosen_;
};

void CleanupRun::WarnOnce(const std::wstring& key, const std::string& message) {
  if (warnings_) {
    if (warnings_->count(key)) return;
    (*warnings_)[key] = now_;
  }
  Log(LogLevel::Warn, message);
}

std::string CleanupRun::Describe(const CleanupFile& file, const std::string& reason) const {
  const std::string path = WideToUtf8(file.path);
  return FormatStringUtf8(61117, path.c_str(), double(file.size) / kMB, LocalTimeText(file.lastWrite).c_str(),
                          reason.c_str());
}

void CleanupRun::CountChosen(size_t index, const std::string& description, uint64_t freedBytes) {
  const CleanupFile& file = files_[index];
  Log(LogLevel::Info, FormatStringUtf8(preview_ ? 61118 : 61119, description.c_str()));
  chosen_[index] = true;
  ++result_.filesChosen;
  result_.bytesChosen = SaturatingAdd(result_.bytesChosen, file.size);
  const std::wstring& volume = patternVolume_[file.cameraIndex];
  chosenOnVolume_[volume] = SaturatingAdd(chosenOnVolume_[volume], freedBytes);
}

void CleanupRun::ReportFailure(size_t index, const std::string& description, int code) {
  WarnOnce(L"delete:" + files_[index].path,
           FormatStringUtf8(61120, description.c_str(), SystemErrorText(unsigned(code)).c_str()));
  ++result_.filesFailed;
}

bool CleanupRun::DeleteOrReportFile(size_t index, const std::string& reason, uint64_t& freedBytes) {
  const CleanupFile& file = files_[index];
  // The preview counts the blocks the scan saw, so that it names the same
  // files a real run deletes.
  freedBytes = ScannedFreed(file);
  const std::string description = Describe(file, reason);
  if (!preview_) {
    batchFiles_.assign(1, &file);
    pool_.DeleteBatch(batchFiles_, UINT64_MAX, batchOutcomes_);
    const DeleteOutcome& outcome = batchOutcomes_[0];
    if (!outcome.deleted) {
      ReportFailure(index, description, outcome.errorCode);
      return false;
    }
    freedBytes = Freed(file.size, outcome.freedBytes);
  }
  CountChosen(index, description, freedBytes);
  return true;
}

void CleanupRun::DeleteBatch(const std::vector<size_t>& indices, const std::string& reason,
                             uint64_t stopAtFreed, uint64_t& freedBytes, unsigned& deleted) {
  freedBytes = 0;
  deleted = 0;
  batchFiles_.clear();
  for (size_t index : indices) batchFiles_.push_back(&files_[index]);
  pool_.DeleteBatch(batchFiles_, stopAtFreed, batchOutcomes_);
  for (size_t k = 0; k < indices.size(); ++k) {
    const size_t index = indices[k];
    const DeleteOutcome& outcome = batchOutcomes_[k];
    if (!outcome.attempted) continue;
    const std::string description = Describe(files_[index], reason);
    if (!outcome.deleted) {
      ReportFailure(index, description, outcome.errorCode);
      continue;
    }
    const uint64_t freed = Freed(files_[index].size, outcome.freedBytes);
    CountChosen(index, description, freed);
    freedBytes = SaturatingAdd(freedBytes, freed);
    ++deleted;
  }
}

void CleanupRun::FreeSpaceRule(const LowVolume& low) {
  std::vector<size_t> candidates;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (protected_[i] || chosen_[i]) continue;
    if (patternVolume_[files_[i].cameraIndex] != low.volume) continue;
    candidates.push_back(i);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [this](size_t a, size_t b) { return files_[a].lastWrite < files_[b].lastWrite; });

  const std::wstring& folder = volumes_[low.volume];
  const uint64_t start = SaturatingAdd(low.freeBytes, chosenOnVolume_[low.volume]);
  uint64_t estimate = start;
  const uint32_t chosenBefore = result_.filesChosen;
  const std::string reason = FormatStringUtf8(61122);
  // The estimate counts what each deletion gives back. The file system is
  // asked again only where a measurement could end the loop sooner: once
  // the estimate is near the floor, and every kBatch deletions for room that
  // others freed meanwhile. A measurement is taken only when it is larger.
  const uint64_t gap = floor_ > start ? floor_ - start : 0;
  const uint64_t nearFloor = floor_ - std::min(floor_, std::max<uint64_t>(gap / 16, kNearFloorBytes));
  unsigned sinceMeasured = 0;
  std::vector<bool> tried(candidates.size(), false);
  size_t next = 0;
  std::vector<size_t> batch, batchAt;  // file indices, and their places in candidates
  while (estimate < floor_) {
    while (next < candidates.size() && tried[next]) ++next;
    if (next == candidates.size()) break;
    // Below the near-floor mark the next files are deleted together while,
    // by the scan's figures, the estimate stays below the mark after all of
    // them: one at a time, each of them would be deleted as well. Should the
    // files have grown since the scan, the batch stops at the mark and the
    // files it left are taken up again in their turn.
    batch.clear();
    batchAt.clear();
    uint64_t planned = estimate;
    for (size_t at = next; !preview_ && at < candidates.size() && batch.size() < kBatch; ++at) {
      if (tried[at]) continue;
      const uint64_t after = SaturatingAdd(planned, ScannedFreed(files_[candidates[at]]));
      if (after >= nearFloor) break;
      planned = after;
      batch.push_back(candidates[at]);
      batchAt.push_back(at);
    }
    uint64_t freed = 0;
    unsigned deleted = 0;
    if (batch.size() >= 2) {
      DeleteBatch(batch, reason, nearFloor - estimate, freed, deleted);
      for (size_t k = 0; k < batch.size(); ++k) tried[batchAt[k]] = batchOutcomes_[k].attempted;
    } else {
      tried[next] = true;
      if (DeleteOrReportFile(candidates[next], reason, freed)) deleted = 1;
    }
    if (deleted == 0) continue;
    estimate = SaturatingAdd(estimate, freed);
    sinceMeasured += deleted;
    if (!preview_ && estimate < floor_ && (estimate >= nearFloor || sinceMeasured >= kBatch)) {
      sinceMeasured = 0;
      uint64_t measured = 0, total = 0;
      if (freeSpace_(folder, measured, total) && measured > estimate) estimate = measured;
    }
  }

  const std::string volumeText = WideToUtf8(low.volume);
  const unsigned count = result_.filesChosen - chosenBefore;
  if (count > 0) {
    Log(LogLevel::Info, FormatStringUtf8(preview_ ? 61123 : 61124, volumeText.c_str(), double(start) / kGB,
                                         double(floor_) / kGB, count, double(estimate) / kGB));
  }
  if (estimate < floor_) {
    result_.belowFloor = true;
    WarnOnce(L"low:" + low.volume, FormatStringUtf8(preview_ ? 61126 : 61125, volumeText.c_str(),
                                                     double(estimate) / kGB, double(floor_) / kGB));
  } else {
    Forget(L"low:" + low.volume);
  }
}

void CleanupRun::Run(const CleanupSettings& settings, const std::vector<std::wstring>& patterns,
                     const std::vector<std::wstring>& recordingFiles, bool ageRule) {
  if (warnings_) {
    for (auto it = warnings_->begin(); it != warnings_->end();) {
      if (it->second > now_ || now_ - it->second >= kOneHour) {
        it = warnings_->erase(it);
      } else {
        ++it;
      }
    }
  }
  floor_ = FloorBytesFromGB(settings.minFreeGB);

  patternVolume_.assign(patterns.size(), std::wstring());
  for (size_t i = 0; i < patterns.size(); ++i) {
    std::wstring folder, expression;
    if (!PatternToFolderAndRegex(patterns[i], folder, expression, nullptr, nullptr)) continue;
    if (!IsDirectory(folder)) continue;
    patternVolume_[i] = VolumeOfPath(folder);
    volumes_.emplace(patternVolume_[i], folder);
  }

  std::vector<LowVolume> lowVolumes;
  if (settings.deleteWhenLowSpace) {
    for (const auto& [volume, folder] : volumes_) {
      uint64_t freeBytes = 0, total = 0;
      errno = 0;
      if (!freeSpace_(folder, freeBytes, total)) {
        // Without a figure nothing is deleted for space on this volume: a
        // guess could empty a disk that has plenty of room.
        const int code = errno;
        WarnOnce(L"space:" + volume, FormatStringUtf8(61116, WideToUtf8(volume).c_str(),
                                                       SystemErrorText(unsigned(code)).c_str()));
        continue;
      }
      Forget(L"space:" + volume);
      if (freeBytes < floor_) {
        lowVolumes.push_back({volume, freeBytes});
      } else {
        Forget(L"low:" + volume);
      }
    }
  }
  result_.lowVolumeCount = static_cast<uint32_t>(lowVolumes.size());
  if (lowVolumes.empty() && !ageRule) return;

  CollectRecordings(patterns, files_);
  protected_.assign(files_.size(), false);
  chosen_.assign(files_.size(), false);

  // The recorder names its file from the same pattern, so the path matches the
  // listed one (names compared as Linux spells them); the file's identity
  // catches another spelling of the same path.
  std::set<std::wstring> recordingPaths;
  std::set<std::pair<uint64_t, uint64_t>> recordingIds;
  for (const std::wstring& path : recordingFiles) {
    if (path.empty()) continue;
    std::wstring normal = path;
    for (wchar_t& c : normal) {
      if (c == L'\\') c = L'/';
    }
    recordingPaths.insert(normal);
    struct stat st {};
    if (stat(WideToUtf8(normal).c_str(), &st) == 0) {
      recordingIds.insert({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
    }
  }
  std::map<uint64_t, size_t> newest;  // camera index -> file index
  for (size_t i = 0; i < files_.size(); ++i) {
    const CleanupFile& file = files_[i];
    if (recordingPaths.count(file.path) || recordingIds.count({file.facts.device, file.facts.inode})) {
      protected_[i] = true;
    }
    auto it = newest.find(file.cameraIndex);
    if (it == newest.end() || file.lastWrite > files_[it->second].lastWrite) newest[file.cameraIndex] = i;
  }
  for (const auto& entry : newest) protected_[entry.second] = true;

  if (ageRule) {
    const uint64_t cutOff = AgeCutOff(now_, settings.maxAgeDays);
    const std::string reason = FormatStringUtf8(61121, int(settings.maxAgeDays));
    std::vector<size_t> old;
    for (size_t i = 0; i < files_.size(); ++i) {
      if (protected_[i] || files_[i].lastWrite >= cutOff) continue;
      old.push_back(i);
    }
    // A real run deletes them in batches, reported in order as they finish.
    for (size_t first = 0; first < old.size(); first += kBatch) {
      const std::vector<size_t> batch(old.begin() + first, old.begin() + std::min(old.size(), first + kBatch));
      uint64_t freed = 0;
      unsigned deleted = 0;
      if (!preview_) {
        DeleteBatch(batch, reason, UINT64_MAX, freed, deleted);
        continue;
      }
      for (size_t index : batch) DeleteOrReportFile(index, reason, freed);
    }
  }
  for (const LowVolume& low : lowVolumes) FreeSpaceRule(low);
}

}  // namespace

uint64_t FloorBytesFromGB(double gigabytes) {
  if (!(gigabytes > 0)) return 0;  // also not a number
  const double bytes = gigabytes * kGB;
  if (bytes >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(bytes);
}

uint64_t AgeCutOff(uint64_t now, int32_t maxAgeDays) {
  if (maxAgeDays < 1) return 0;
  const uint64_t days = static_cast<uint64_t>(maxAgeDays);
  const uint64_t span = days > UINT64_MAX / kOneDay ? UINT64_MAX : days * kOneDay;
  return now > span ? now - span : 0;
}

void RunCleanup(CleanupResult& result, const CleanupSettings& settings,
                const std::vector<std::wstring>& patterns,
                const std::vector<std::wstring>& recordingFiles, bool allowAgeRule, bool preview,
                const LogCallback& log, WarningMemory* warnings, const FreeSpaceFunction& freeSpace,
                uint64_t now) {
  result = CleanupResult();
  const bool ageRule = settings.deleteOldFiles && allowAgeRule && settings.maxAgeDays >= 1;
  if (!settings.deleteWhenLowSpace && !ageRule) return;
  const FreeSpaceFunction measure = freeSpace ? freeSpace : FreeSpaceFunction(GetFreeSpace);
  if (now == 0) now = NowFileTime();
  CleanupRun run(result, preview, log, warnings, measure, now);
  run.Run(settings, patterns, recordingFiles, ageRule);
}

}  // namespace rtsp
