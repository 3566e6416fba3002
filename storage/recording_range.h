// The recordings of one camera that cover a time range, found by the date and
// time their names carry.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace rtsp {

// One recording file in time order.
struct RecordingSpan {
  std::wstring path;
  int64_t startUs = 0;     // start instant from the file name (local time)
  uint64_t sizeBytes = 0;  // from the folder listing
};

// The recordings of the pattern whose interval (from their own start to the
// next file's start) meets [fromUs, toUs], in time order. Errors: 61219 (the
// pattern carries no date and time), 61220 (nothing in the range), 61222 (the
// stop flag was set while the folders were read).
bool FindRecordingsForRange(const std::wstring& pattern, int64_t fromUs, int64_t toUs,
                            std::vector<RecordingSpan>& spans, const std::atomic<bool>* stop,
                            std::string& error);
bool FindRecordingsForRange(const std::wstring& pattern, int64_t fromUs, int64_t toUs,
                            std::vector<RecordingSpan>& spans, std::string& error);

}  // namespace rtsp
