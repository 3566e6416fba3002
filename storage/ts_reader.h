// Reading recorded MPEG transport streams without decoding: where the video
// is, its time stamps, and the byte offsets that belong to a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtsp {

constexpr size_t kTsPacketSize = 188;
constexpr int64_t kTsClockWrap = int64_t(1) << 33;  // time stamps are 33-bit, 90 kHz
// Large reads (5,600 packets), probing reads (256 packets), and the farthest
// any search reads ahead (16 MiB).
constexpr size_t kLargeReadBytes = 1052800;
constexpr size_t kProbeReadBytes = 48128;
constexpr uint64_t kSearchWindowBytes = 16777216;

// b - a in 90 kHz ticks, modulo 2^33. Differences just below 2^33 (within
// ten minutes) are taken as small negative ones; everything else counts
// forward, so a file of up to 24 hours is measured correctly past the 13.26
// hours where a signed 33-bit reading would turn negative.
int64_t TsTicksBetween(int64_t a, int64_t b);
// Ticks to microseconds (x 100 / 9, truncated towards zero).
inline int64_t TsTicksToUs(int64_t ticks) { return ticks * 100 / 9; }

// A PES start on the PID with a PTS: the time stamp (the DTS when both are
// present, else the PTS) and whether the packet is marked as a random access
// point (a key frame).
bool ParsePesTimestamp(const uint8_t* packet, int pid, int64_t& timestamp, bool& keyFrame);

// What a recording's first packets tell. A time within the file is measured
// from originTs, the time stamp that stands for the instant the file's name
// gives (engine/recording_timestamps.h): that instant plus the time within
// the file is when the picture was written.
struct RecordingLayout {
  int32_t pmtPid = -1;
  int32_t videoPid = -1;
  int64_t baseTs = 0;    // 90 kHz time stamp of the file's first video PES
  int64_t originTs = 0;  // the time stamp of the name's instant
};

// One open recording. The file may still be growing: its size is taken once
// at Open, in whole packets. Only regular files are opened: anything else (a
// FIFO or device put in place of a recording) fails at once with 61218. Every
// error is a finished message (61217, 61218); a set stop flag fails the next
// read with 61222.
class RecordingReader {
 public:
  RecordingReader() = default;
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  bool Open(const std::wstring& path, std::string& error);
  void Close();
  void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

  // Reads up to length bytes at offset (never past the size), rounded down to
  // whole packets; 0 bytes at or past the end.
  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t length, size_t& bytesRead, std::string& error);
  bool ReadLayout(RecordingLayout& layout, std::string& error);
  // The time within the file of its first video PES (µs).
  static int64_t FirstVideoTime(const RecordingLayout& layout);
  // The latest video time within the file (µs), from the last 16 MiB; the
  // first video time when there is none.
  bool LastVideoTime(const RecordingLayout& layout, int64_t& timeUs, std::string& error);
  // A packet offset from which the next video time is not after timeUs (or 0).
  bool SeekToTime(const RecordingLayout& layout, int64_t timeUs, uint64_t& offset, std::string& error);
  // Where a clip starting at timeUs begins: the PAT in front of the last key
  // frame at or before it (0 for the file start).
  bool FindStartOffset(const RecordingLayout& layout, int64_t timeUs, uint64_t& offset, std::string& error);
  // Where a clip ending at timeUs ends: the first video PES after it, or the
  // file size.
  bool FindEndOffset(const RecordingLayout& layout, int64_t timeUs, uint64_t& offset, std::string& error);

  const std::wstring& path() const { return path_; }
  uint64_t size() const { return size_; }

 private:
  // Scans forward from offset for the next video PES start with a time stamp,
  // reading probe-sized blocks, at most window bytes.
  bool NextVideoTime(const RecordingLayout& layout, uint64_t offset, uint64_t window, bool& found,
                     uint64_t& packetOffset, int64_t& timeUs, std::string& error);
  bool ReadError(int code, std::string& error) const;
  // Large reads: kLargeReadBytes, or the whole file when it is smaller.
  void SizeLargeBuffer();

  int fd_ = -1;
  std::wstring path_;
  uint64_t size_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  std::vector<uint8_t> large_;
  std::vector<uint8_t> probe_;
};

}  // namespace rtsp
