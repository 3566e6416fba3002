// Checks of MPEG transport stream files with Debian's ffmpeg and ffprobe:
// decoding errors, continuity-counter faults, codecs, frame and key-frame
// counts and time stamps per stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

struct TsStreamSummary {
  int index = -1;
  std::string codecName;      // "h264", "hevc", "aac"
  std::string codecType;      // "video", "audio"
  int64_t decodedFrames = -1; // ffprobe -count_frames nb_read_frames
  int64_t packets = 0;        // demuxed packets (one per access unit / AAC frame)
  int64_t keyPackets = 0;     // packets flagged as key frames
  std::vector<int64_t> pts;   // 90 kHz PTS of every packet in file order
};

struct TsCheckResult {
  bool toolsRan = false;      // false: ffmpeg/ffprobe could not be run; see toolError
  std::string toolError;
  std::string decodeErrors;   // output of `ffmpeg -v error -i FILE -f null -`
  int decodeExitCode = -1;
  std::vector<std::string> continuityErrors;  // "Continuity check failed" lines
  std::vector<TsStreamSummary> streams;

  const TsStreamSummary* Stream(const std::string& codecType) const;
};

// `ffmpeg -v error -i FILE -f null -`: empty output and exit code 0 for a
// clean file. ownTimeBase: frames are handed on at the file's own 90 kHz time
// base instead of ffmpeg's guessed constant frame rate, so frames that are
// not evenly spaced (placed by their arrival) are not taken for a fault when
// two of them round to the same frame slot.
std::string FfmpegDecodeErrors(const std::string& path, int* exitCode = nullptr,
                               bool ownTimeBase = false);
// Codec names, types and decoded frame counts per stream.
bool ProbeStreams(const std::string& path, std::vector<TsStreamSummary>& streams,
                  std::string& error);
// Adds packet counts, key packets and PTS lists to streams from ProbeStreams.
bool ProbePackets(const std::string& path, std::vector<TsStreamSummary>& streams,
                  std::string& error);
// The "Continuity check failed" lines of `ffprobe -v debug` reading every packet.
std::vector<std::string> ContinuityErrors(const std::string& path);
// All of the above.
TsCheckResult CheckTs(const std::string& path, bool ownTimeBase = false);

// The PES packets of a file as this program writes them (PAT/PMT skipped),
// read straight from the transport packets.
struct TsPesInfo {
  int pid = -1;
  int64_t pts = -1;
  int64_t dts = -1;           // the PTS when the header carries none
  size_t headerBytes = 0;     // 14 with a PTS alone, 19 with a DTS too
  bool randomAccess = false;  // the first packet's random_access_indicator
  size_t payloadBytes = 0;    // elementary stream bytes after the PES header
};
std::vector<TsPesInfo> ListPes(const std::string& path);

// What a written file must hold; -1 and "" mean "not checked".
struct TsExpectation {
  std::string videoCodec;       // "h264" or "hevc"; a video stream is always required
  int64_t videoFrames = -1;     // demuxed and decoded video frames
  int64_t keyFrames = -1;
  std::string audioCodec;       // "aac", or "" for no audio stream at all
  int64_t audioFrames = -1;
  // Files made from lossy input hold damaged pictures the decoder complains
  // about; their frame counts are then checked on packets only.
  bool allowDecodeErrors = false;
};

// Fails with a readable description when the file does not hold what was
// expected, shows decoding or continuity errors, or has a PTS that does not
// rise strictly within a stream.
::testing::AssertionResult TsFileMatches(const std::string& path, const TsExpectation& expected);
// The same on a result of CheckTs(path) already at hand.
::testing::AssertionResult TsFileMatches(const TsCheckResult& result, const std::string& path,
                                         const TsExpectation& expected);

}  // namespace testutil
