// The cleanup engine: deletes recordings by the free-space rule (per volume,
// the oldest first until the free space reaches a floor) and the age rule
// (last written more than a number of days ago). The files being recorded
// and the newest file of every camera are always kept. A preview run deletes
// nothing and reports what a real run would delete.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/settings.h"

namespace rtsp {

// The outcome of one run.
struct CleanupResult {
  uint32_t filesChosen = 0;     // deleted, or that would be deleted in a preview
  uint64_t bytesChosen = 0;     // their sizes added up
  uint32_t filesFailed = 0;     // deletions that failed
  uint32_t lowVolumeCount = 0;  // volumes below the floor when measured
  bool belowFloor = false;      // a volume is still (or would still be) below the floor
};

// When a warning was last logged (file time) by key: "space:" + volume,
// "low:" + volume, "delete:" + path. Owned by the caller; a condition that
// persists is logged again at most once an hour.
using WarningMemory = std::map<std::wstring, uint64_t>;

// (folder, bytes free to the user out, total bytes out) -> success; on failure
// errno holds the reason.
using FreeSpaceFunction =
    std::function<bool(const std::wstring& folder, uint64_t& freeBytes, uint64_t& totalBytes)>;

// One cleanup run over the cameras' output patterns. recordingFiles are the
// files the recorders are writing. allowAgeRule lets the caller run the age
// rule less often than the free-space rule. warnings may be null (every
// warning is logged). An empty freeSpace means GetFreeSpace; now is a file
// time (100-ns units since 1601), 0 for the current time.
void RunCleanup(CleanupResult& result, const CleanupSettings& settings,
                const std::vector<std::wstring>& patterns,
                const std::vector<std::wstring>& recordingFiles, bool allowAgeRule, bool preview,
                const LogCallback& log, WarningMemory* warnings, const FreeSpaceFunction& freeSpace,
                uint64_t now);

// The floor in bytes for a floor in GB, saturated: not a number or not above
// 0 gives 0, a floor beyond what 64 bits hold gives the largest value.
uint64_t FloorBytesFromGB(double gigabytes);
// The age cut-off: now minus the days in file-time units, saturated, so that
// no number of days can wrap around into recent files; 0 when the span
// reaches back past the start of file time.
uint64_t AgeCutOff(uint64_t now, int32_t maxAgeDays);

}  // namespace rtsp
