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
  int64_t startUs = 0;     // the instant the file name gives (local time)
  uint64_t sizeBytes = 0;  // from the folder listing
};

// The recordings of the pattern that may hold pictures of [fromUs, toUs], in
// the order of their names' instants (then of their paths). A file's pictures
// begin at or after its name's instant and end before the next file's first
// picture (older recordings: at most 10 s after it), which lies less than
// the name's resolution (a second, or the minute or hour of a pattern
// without seconds) after the next later name's instant. So a file is kept
// when its name's instant is not after toUs and that bound is after fromUs;
// files that share a name's instant ("_1") are kept or passed over together.
// ExtractClip then cuts by the pictures' own times. Errors: 61219 (the
// pattern carries no date and time), 61220 (nothing in the range), 61222
// (the stop flag was set while the folders were read).
bool FindRecordingsForRange(const std::wstring& pattern, int64_t fromUs, int64_t toUs,
                            std::vector<RecordingSpan>& spans, const std::atomic<bool>* stop,
                            std::string& error);
bool FindRecordingsForRange(const std::wstring& pattern, int64_t fromUs, int64_t toUs,
                            std::vector<RecordingSpan>& spans, std::string& error);

}  // namespace rtsp
