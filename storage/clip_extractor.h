// Clip extraction: copies the part of one camera's recordings that covers a
// time range into one new transport-stream file, without decoding. Every
// picture is taken at its written time, which its file's name and time stamp
// give (engine/recording_timestamps.h), not at the time the name alone gives:
// the files are taken in the order of their first pictures, those whose
// pictures meet the range are cut by the pictures' times, the clip starts
// with PAT, PMT and the last key frame at or before the start and ends before
// the first video PES after the end. It starts at 126000 ticks (1.4 s), joins
// consecutive files on one time line (keeping gaps of 3 s or more), and
// numbers the continuity counters of every PID afresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/recording_range.h"
#include "storage/ts_reader.h"

namespace rtsp {

struct ClipResult {
  uint64_t bytesWritten = 0;
  int64_t firstVideoUs = 0;  // instant of the first video PES in the clip
  int64_t lastVideoUs = 0;   // instant of the last video PES copied
  int32_t filesUsed = 0;     // recordings that contributed a piece
};

// The part [startOffset, endOffset) of one recording that goes into the clip.
// The recording is opened again for copying, so that a clip over many short
// segments never holds more than one of them open.
struct ClipPiece {
  RecordingSpan span;
  RecordingLayout layout;
  uint64_t startOffset = 0;
  uint64_t endOffset = 0;
};

// (bytes of the recordings read, bytes to read in total) after every block
// copied; false stops. The last call has done equal to total also where the
// clip is smaller (sound a join leaves out). Never falls back.
using ClipProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Extracts [fromUs, toUs] of the spans (one camera, any order) into a new
// file at outputPath. Errors: 61217, 61218, 61221, 61080 or the folder
// messages, 61082, 61222 (stopped by the progress callback or the stop
// flag). A failed or stopped extraction leaves no clip file. The stop flag
// is also seen while the recordings are being measured, before any copying.
bool ExtractClip(const std::vector<RecordingSpan>& spans, int64_t fromUs, int64_t toUs,
                 const std::wstring& outputPath, const ClipProgress& progress,
                 const std::atomic<bool>* stop, ClipResult& result, std::string& error);
bool ExtractClip(const std::vector<RecordingSpan>& spans, int64_t fromUs, int64_t toUs,
                 const std::wstring& outputPath, const ClipProgress& progress, ClipResult& result,
                 std::string& error);

}  // namespace rtsp
