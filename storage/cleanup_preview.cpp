#include "storage/cleanup_preview.h"

#include <charconv>
#include <cmath>

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "storage/disk_space.h"
#include "storage/recording_pattern.h"

namespace rtsp {
namespace {

constexpr double kGB = 1073741824.0;

bool ReadSpace(const FreeSpaceFunction& freeSpace, const std::wstring& volume, uint64_t& freeBytes,
               uint64_t& totalBytes) {
  return freeSpace ? freeSpace(volume, freeBytes, totalBytes) : GetFreeSpace(volume, freeBytes, totalBytes);
}

// What a message template says before its first "%s": the fixed words in
// front of every instance.
std::string PrefixBeforeArgument(unsigned id) {
  const std::string text = LoadStringUtf8(id);
  const size_t at = text.find("%s");
  return at == std::string::npos ? text : text.substr(0, at);
}

}  // namespace

std::map<std::wstring, std::wstring> CollectRecordingVolumes(const std::vector<std::wstring>& patterns) {
  std::map<std::wstring, std::wstring> volumes;
  for (const std::wstring& pattern : patterns) {
    std::wstring folder, regex;
    if (!PatternToFolderAndRegex(pattern, folder, regex, nullptr, nullptr)) continue;
    const std::wstring volume = VolumeOfPath(folder);
    // Linux has no drive letters: the mount point is the label.
    volumes.emplace(volume, volume);
  }
  return volumes;
}

std::string FreeSpaceReport(const std::map<std::wstring, std::wstring>& volumes,
                            const FreeSpaceFunction& freeSpace) {
  std::string report = LoadStringUtf8(20087) + "\n";
  for (const auto& [volume, label] : volumes) {
    uint64_t freeBytes = 0, totalBytes = 0;
    const std::string l = WideToUtf8(label);
    if (ReadSpace(freeSpace, volume, freeBytes, totalBytes)) {
      report += FormatStringUtf8(20088, l.c_str(), double(freeBytes) / kGB, double(totalBytes) / kGB);
    } else {
      report += FormatStringUtf8(20089, l.c_str());
    }
    report += "\n";
  }
  if (volumes.empty()) report += LoadStringUtf8(20090);
  return report;
}

bool ParseFloorGB(const std::string& text, double& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  // from_chars reads the C locale's notation whatever locale the windows set.
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v) || v < 1 || v > 100000) {
    return false;
  }
  value = v;
  return true;
}

bool FloorAboveHalfOfAVolume(double floorGB, const std::map<std::wstring, std::wstring>& volumes,
                             const FreeSpaceFunction& freeSpace, FloorQuestion& question) {
  const double floorBytes = floorGB * kGB;
  for (const auto& [volume, label] : volumes) {
    uint64_t freeBytes = 0, totalBytes = 0;
    if (!ReadSpace(freeSpace, volume, freeBytes, totalBytes) || totalBytes == 0) continue;
    if (floorBytes > double(totalBytes) / 2) {
      question.label = label;
      question.totalGB = double(totalBytes) / kGB;
      return true;
    }
  }
  return false;
}

CleanupPreview RunCleanupPreview(const CleanupSettings& settings, const std::vector<std::wstring>& patterns,
                                 const FreeSpaceFunction& freeSpace, uint64_t now) {
  CleanupPreview preview;
  const std::string prefix = PrefixBeforeArgument(61118);
  // Every message is collected; only the per-file lines are shown.
  auto log = [&](LogLevel, const std::string& line) {
    if (line.compare(0, prefix.size(), prefix) == 0) preview.files.push_back(line.substr(prefix.size()));
  };
  RunCleanup(preview.result, settings, patterns, {}, true, true, log, nullptr, freeSpace, now);
  return preview;
}

std::string CleanupPreviewSummary(const CleanupPreview& preview) {
  std::string text;
  if (preview.result.filesChosen > 0) {
    text = FormatStringUtf8(20095, unsigned(preview.result.filesChosen), double(preview.result.bytesChosen) / kGB);
    const size_t shown = std::min<size_t>(preview.files.size(), 8);
    for (size_t i = 0; i < shown; ++i) text += LoadStringUtf8(20096) + preview.files[i] + "\n";
    if (preview.files.size() > 8) text += FormatStringUtf8(20097, int(preview.files.size() - 8));
  } else {
    text = LoadStringUtf8(20094);
  }
  if (preview.result.belowFloor) text += LoadStringUtf8(20098);
  text += LoadStringUtf8(20099);
  return text;
}

}  // namespace rtsp
