// One camera's access units (and ADTS AAC frames) written as a series of
// MPEG-TS segment files named by the camera's output pattern.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ts_muxer.h"

namespace rtsp {

// A picture's times in 90 kHz ticks since 1970 UTC, the file's own clock, so
// a camera's step is written to the tick: its presentation time, and its
// decoding time (rising from picture to picture, never after pts; the same
// for a stream without B-frames).
struct VideoTime {
  int64_t pts = 0;
  int64_t dts = 0;
  static VideoTime AtUs(int64_t us);  // both at one time given in µs
};

struct TsFileWriterConfig {
  // An absolute path pattern for ExpandTimePattern; "\" counts as "/".
  std::wstring outputPattern;
  int32_t segmentSeconds = 3600;  // 0 or less means 3600
  bool splitOnClock = false;      // split at the local clock's period boundaries
};

// A file opens at the first key frame and is named by that frame's capture
// time, never overwriting an existing file ("_1" to "_99" are tried). Every
// file starts with PAT, PMT and a key frame whose PTS is 1.4 s plus the
// frame's lag behind the instant its name gives (recording_timestamps.h), so
// the file's time stamps tell each picture's written time. A new file
// starts at a key frame once the segment length is reached. Packets are
// gathered in memory and written after every key frame or every 256 KiB.
// A finished file is synced and closed by the process's FileCloser, so a slow
// disk never holds the session's thread at a split; Close waits for all of
// this writer's files. Not thread-safe: one writer belongs to one session
// thread.
class TsFileWriter {
 public:
  explicit TsFileWriter(const TsFileWriterConfig& config);
  ~TsFileWriter();  // Close, errors dropped
  TsFileWriter(const TsFileWriter&) = delete;
  TsFileWriter& operator=(const TsFileWriter&) = delete;

  // Called on the writer's thread after a file was created, and after a file
  // was closed cleanly (data on disk) with the bytes written to it; a file
  // finished at a split is reported by the first call after its close has
  // completed (at the latest by Close). A file whose write, flush, sync or
  // close failed gets no onFileClosed: the failure is returned as an error
  // instead, by that call.
  std::function<void(const std::wstring& path)> onFileOpened;
  std::function<void(const std::wstring& path, uint64_t bytes)> onFileClosed;

  // TsMuxer::kStreamTypeH264 (27) or kStreamTypeH265 (36); set before the
  // first frame.
  void SetVideoStreamType(int type);
  // 15 (ADTS AAC) records audio, 0 none. Audio and video are then interleaved
  // by capture time.
  void EnableAudio(int streamType);

  // False with a finished message (61080 to 61085) on failure; after a
  // write failure the writer takes nothing more and returns that failure
  // again. The file carries both times; where they are equal it carries the
  // one time alone.
  bool WriteVideo(const uint8_t* data, size_t size, bool keyFrame, VideoTime time,
                  std::string& error);
  // timeUs: capture time in microseconds since 1970 UTC.
  bool WriteAudio(const uint8_t* adts, size_t size, int64_t timeUs, std::string& error);

  // Writes out everything queued, flushes the file to disk and closes it,
  // and returns once every file of this writer is closed. False with the
  // message when that failed (or when a write had failed before). Closing
  // twice is harmless.
  bool Close(std::string& error);

  // The system error code of the failure returned last (ENOSPC for a full
  // disk), 0 when none or when it was no system error.
  int failureCode() const { return failureCode_; }
  const std::wstring& failurePath() const { return failurePath_; }  // the file it concerned
  // The last file received nothing before its first write failed and was
  // removed again: a full disk leaves no empty files behind.
  bool emptyFileRemoved() const { return emptyFileRemoved_; }

  const std::wstring& path() const { return path_; }  // the open (or last) file
  bool fileOpen() const { return fd_ >= 0; }
  uint64_t fileBytes() const { return fileBytes_; }
  uint64_t totalBytes() const { return totalBytes_; }  // all files of this writer
  uint64_t videoFrames() const { return split_.videoFrames; }  // in the current file
  uint64_t audioFrames() const { return audioFrames_; }

 private:
  struct QueuedEntry {
    std::vector<uint8_t> bytes;
    int64_t time = 0;    // 90 kHz ticks since 1970
    int64_t decode = 0;  // video: its decoding time; audio: time
    bool keyFrame = false;
  };

  // Closes handed to the FileCloser and their results, shared with its
  // threads (the writer waits for them, so they never outlive it).
  struct Closes {
    struct Result {
      std::wstring path;
      uint64_t bytes = 0;
      int errorCode = 0;
    };
    std::mutex mutex;
    std::condition_variable changed;
    int pending = 0;
    uint64_t submitted = 0;  // sequence number of the next file handed over
    uint64_t reported = 0;   // sequence number of the next file to report
    std::map<uint64_t, Result> results;  // finished, by sequence number
  };

  // firstTime: the first picture's presentation time in 90 kHz ticks.
  bool OpenFile(int64_t firstTime, std::string& error);
  void ReportCloses();  // onFileClosed or the failure of every finished close
  void WaitForCloses();
  bool CloseFile(std::string& error);
  bool Drain(bool force, std::string& error);
  bool WriteVideoFrame(const uint8_t* data, size_t size, bool keyFrame, int64_t time,
                       int64_t decode, std::string& error);
  bool WriteAudioFrame(const uint8_t* data, size_t size, int64_t time, std::string& error);
  void FlushAudioPes();
  bool FlushBuffer(std::string& error);
  bool Fail(int code, std::string& error);
  void NoteFailure(const std::wstring& path, int code);

  std::wstring outputPattern_;
  int64_t segmentTicks_;
  bool splitOnClock_;
  TsMuxer muxer_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  std::wstring path_;
  bool audioEnabled_ = false;
  std::deque<QueuedEntry> videoQueue_, audioQueue_;
  std::vector<uint8_t> audioPes_;
  int64_t audioPesPts_ = 0;
  int64_t lastAudioTs_ = -1;
  uint64_t audioFrames_ = 0;
  // What decides where a file starts, moved on by every video frame (times
  // in 90 kHz ticks).
  struct Split {
    bool open = false;
    int64_t base = 0;       // the time the file's time line starts at
    int64_t lastVideo = 0;  // decoding time of the last video frame written
    // Start of the local clock period of the latest frame (capture time, µs).
    bool havePeriod = false;
    int64_t lastPeriodStartUs = 0;
    bool clockBoundaryPassed = false;
    uint64_t videoFrames = 0;  // in the current file
  };
  // Moves s on by one video frame as writing it does; true when the frame
  // opens a file.
  bool StepSplit(Split& s, bool keyFrame, int64_t time, int64_t decode) const;
  Split split_;
  int64_t firstTs_ = 0;       // 90 kHz time stamp of the file's first picture
  int64_t lastVideoTs_ = -1;  // 90 kHz decoding time stamp of the last video frame
  uint64_t fileBytes_ = 0;
  uint64_t totalBytes_ = 0;
  // Set by a failed write, flush or close; every later call returns it.
  bool failed_ = false;
  std::string failure_;
  int failureCode_ = 0;
  std::wstring failurePath_;
  bool emptyFileRemoved_ = false;
  std::shared_ptr<Closes> closes_ = std::make_shared<Closes>();
};

}  // namespace rtsp
