// What the cleanup dialog shows: the drives that hold recordings with their
// free space, the check of the typed floor, the confirmation of a floor
// above half a drive, and the preview of what a pass with the entered rules
// would delete.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "storage/cleanup.h"

namespace rtsp {

// Volume (mount point) -> label, ascending by volume; one entry per volume
// whatever the number of cameras on it. Patterns that cannot be split into a
// folder and names are left out; the folder need not exist.
std::map<std::wstring, std::wstring> CollectRecordingVolumes(const std::vector<std::wstring>& patterns);

// The "Free space on the recording drives:" report, lines ending in "\n".
std::string FreeSpaceReport(const std::map<std::wstring, std::wstring>& volumes,
                            const FreeSpaceFunction& freeSpace);

// A floor typed in GB: blanks around it allowed, decimal or exponent
// notation, the whole text a number from 1 to 100000.
bool ParseFloorGB(const std::string& text, double& value);

// The first volume, in key order, of which the floor is more than half;
// volumes whose size cannot be read are skipped. False when there is none.
struct FloorQuestion {
  std::wstring label;
  double totalGB = 0;
};
bool FloorAboveHalfOfAVolume(double floorGB, const std::map<std::wstring, std::wstring>& volumes,
                             const FreeSpaceFunction& freeSpace, FloorQuestion& question);

// A pass in preview mode with the entered rules: only each camera's newest
// file is protected (the dialog does not know what is being recorded).
struct CleanupPreview {
  CleanupResult result;
  std::vector<std::string> files;  // the text after "Would delete " of each chosen file
};
CleanupPreview RunCleanupPreview(const CleanupSettings& settings, const std::vector<std::wstring>& patterns,
                                 const FreeSpaceFunction& freeSpace, uint64_t now);

// The summary for the information box: at most 8 files listed, then
// "and N more"; whether a volume stays below the floor; "Preview only".
std::string CleanupPreviewSummary(const CleanupPreview& preview);

}  // namespace rtsp
