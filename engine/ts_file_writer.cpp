#include "engine/ts_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/file_closer.h"
#include "engine/recording_timestamps.h"
#include "engine/ticks_90k.h"
#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/name_instant.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"

namespace rtsp {

namespace {

constexpr int64_t kAudioLeadTicks = 126000;  // sound up to 1.4 s before a file's first picture
constexpr size_t kFlushBytes = 262144;      // gather 256 KiB before a write
constexpr size_t kMaxWriteBytes = 16777216; // a single write call stays below 16 MiB
constexpr size_t kMaxAudioPesBytes = 2930;
constexpr int64_t kMaxAudioPesTicks = 18000;  // 200 ms
constexpr int64_t kBackJumpTicks = 45000;    // 0.5 s
constexpr int64_t kBackJumpGapTicks = 3600;  // 40 ms
constexpr size_t kHoldEntries = 256;
constexpr int64_t kHoldSpanTicks = 90000;    // 1 s

}  // namespace

VideoTime VideoTime::AtUs(int64_t us) {
  const int64_t t = UsToTicks(us);
  return VideoTime{t, t};
}

TsFileWriter::TsFileWriter(const TsFileWriterConfig& config)
    : outputPattern_(config.outputPattern),
      segmentTicks_(int64_t(config.segmentSeconds > 0 ? config.segmentSeconds : 3600) * 90000),
      splitOnClock_(config.splitOnClock) {}

TsFileWriter::~TsFileWriter() {
  std::string ignored;
  Close(ignored);
}

void TsFileWriter::SetVideoStreamType(int type) { muxer_.SetVideoStreamType(type); }

void TsFileWriter::EnableAudio(int streamType) {
  muxer_.SetAudioStreamType(streamType);
  audioEnabled_ = streamType != 0;
}

bool TsFileWriter::WriteVideo(const uint8_t* data, size_t size, bool keyFrame, VideoTime time,
                              std::string& error) {
  ReportCloses();
  if (failed_) {
    error = failure_;
    return false;
  }
  if (!audioEnabled_) return WriteVideoFrame(data, size, keyFrame, time.pts, time.dts, error);
  videoQueue_.push_back(
      QueuedEntry{std::vector<uint8_t>(data, data + size), time.pts, time.dts, keyFrame});
  return Drain(false, error);
}

bool TsFileWriter::WriteAudio(const uint8_t* adts, size_t size, int64_t timeUs,
                              std::string& error) {
  ReportCloses();
  if (failed_) {
    error = failure_;
    return false;
  }
  if (!audioEnabled_) return true;
  const int64_t t = UsToTicks(timeUs);
  audioQueue_.push_back(QueuedEntry{std::vector<uint8_t>(adts, adts + size), t, t, false});
  return Drain(false, error);
}

bool TsFileWriter::Close(std::string& error) {
  ReportCloses();
  bool ok = true;
  if (!failed_) ok = Drain(true, error);
  videoQueue_.clear();
  audioQueue_.clear();
  if (fd_ >= 0) {
    std::string closeError;
    if (!CloseFile(closeError) && ok) {
      error = closeError;
      ok = false;
    }
  }
  WaitForCloses();
  ReportCloses();
  if (failed_ && ok) {
    error = failure_;
    ok = false;
  }
  buffer_.clear();
  audioPes_.clear();
  return ok;
}

bool TsFileWriter::StepSplit(Split& s, bool keyFrame, int64_t t, int64_t d) const {
  if (splitOnClock_) {
    // Periods are counted from local midnight: 3600 gives every full hour,
    // 900 every quarter, and any length restarts at midnight. The period is
    // taken from the capture time, so a frame's file matches its picture.
    const int64_t dUs = TicksToUs(d);
    const int64_t pos = LocalTimeOfDayUs(dUs) % TicksToUs(segmentTicks_);
    const int64_t periodStart = dUs - pos;
    if (!s.havePeriod) {
      s.havePeriod = true;
      s.lastPeriodStartUs = periodStart;
    } else if (periodStart > s.lastPeriodStartUs) {
      s.clockBoundaryPassed = true;
      s.lastPeriodStartUs = periodStart;
    } else if (periodStart < s.lastPeriodStartUs && d < s.lastVideo - kBackJumpTicks) {
      // The camera's clock jumped back: follow it. Small steps back (capture
      // time corrections) neither pass a boundary nor undo one.
      s.lastPeriodStartUs = periodStart;
    }
  }
  bool opens = false;
  if (!s.open) {
    if (!keyFrame) return false;  // a file starts with a key frame
    opens = true;
  } else if (keyFrame && s.videoFrames > 0) {
    opens = splitOnClock_ ? s.clockBoundaryPassed : t - s.base >= segmentTicks_;
  }
  if (opens) {
    s.open = true;
    s.base = t;
    s.lastVideo = d;
    s.videoFrames = 0;
    s.clockBoundaryPassed = false;
  }
  // Decoding order rules the time line: a picture's presentation time may lie
  // before the one written before it (a B-frame), its decoding time not.
  if (s.videoFrames > 0 && d < s.lastVideo - kBackJumpTicks) {
    // The time jumped back: go on 40 ms after the previous frame.
    s.base += (d - s.lastVideo) - kBackJumpGapTicks;
  }
  s.lastVideo = d;
  ++s.videoFrames;
  return opens;
}

bool TsFileWriter::WriteVideoFrame(const uint8_t* data, size_t size, bool keyFrame, int64_t t,
                                   int64_t d, std::string& error) {
  Split next = split_;
  next.open = fd_ >= 0;
  const bool opens = StepSplit(next, keyFrame, t, d);
  if (!next.open) {
    split_ = next;  // the clock period is followed before the first file
    return true;
  }
  if (opens) {
    if (fd_ >= 0 && !CloseFile(error)) return false;
    if (!OpenFile(t, error)) return false;
  }
  split_ = next;

  int64_t dts = d - split_.base + firstTs_;
  if (dts <= lastVideoTs_) dts = lastVideoTs_ + 1;  // strictly increasing
  lastVideoTs_ = dts;
  // The file's time line starts at the first picture's presentation time,
  // which audio is placed by; its decoding time may lie up to a second
  // before, still above 0.
  const int64_t pts = d == t ? dts : std::max(t - split_.base + firstTs_, dts);

  muxer_.WriteVideoPes(data, size, pts, dts, keyFrame, buffer_);

  if (keyFrame || buffer_.size() >= kFlushBytes) return FlushBuffer(error);
  return true;
}

bool TsFileWriter::WriteAudioFrame(const uint8_t* data, size_t size, int64_t t,
                                   std::string& error) {
  if (fd_ < 0) return true;
  int64_t ts = t - split_.base;
  if (ts < -kAudioLeadTicks) return true;  // before the file's time line
  ts += firstTs_;
  if (ts <= lastAudioTs_) return true;  // audio time must rise strictly

  if (audioPes_.empty()) {
    audioPesPts_ = ts;
  } else if (audioPes_.size() + size > kMaxAudioPesBytes || ts - audioPesPts_ >= kMaxAudioPesTicks) {
    muxer_.WriteAudioPes(audioPes_.data(), audioPes_.size(), audioPesPts_, buffer_);
    audioPes_.clear();
    audioPesPts_ = ts;
  }
  audioPes_.insert(audioPes_.end(), data, data + size);
  lastAudioTs_ = ts;
  ++audioFrames_;

  if (buffer_.size() >= kFlushBytes) return FlushBuffer(error);
  return true;
}

bool TsFileWriter::Drain(bool force, std::string& error) {
  auto hold = [force](const std::deque<QueuedEntry>& queue) {
    if (force || queue.size() >= kHoldEntries) return false;
    const int64_t span = queue.back().time - queue.front().time;
    return span < kHoldSpanTicks && span > -kHoldSpanTicks;
  };
  for (;;) {
    const bool haveVideo = !videoQueue_.empty();
    const bool haveAudio = !audioQueue_.empty();
    if (!haveVideo && !haveAudio) return true;
    bool takeAudio;
    if (haveVideo && haveAudio) {
      // Video in decoding order, as a player reads it.
      takeAudio = audioQueue_.front().time < videoQueue_.front().decode;  // ties: video
    } else if (haveAudio) {
      if (hold(audioQueue_)) return true;
      takeAudio = true;
    } else {
      if (hold(videoQueue_)) return true;
      takeAudio = false;
    }
    std::deque<QueuedEntry>& queue = takeAudio ? audioQueue_ : videoQueue_;
    QueuedEntry entry = std::move(queue.front());
    queue.pop_front();
    const bool ok =
        takeAudio ? WriteAudioFrame(entry.bytes.data(), entry.bytes.size(), entry.time, error)
                  : WriteVideoFrame(entry.bytes.data(), entry.bytes.size(), entry.keyFrame,
                                    entry.time, entry.decode, error);
    if (!ok) return false;
  }
}

bool TsFileWriter::OpenFile(int64_t firstTime, std::string& error) {
  // The name tells the first picture's second; its place within that second
  // stays in ticks (below).
  const int64_t firstUs = TicksToUs(firstTime);
  std::wstring name = ExpandTimePattern(outputPattern_, firstUs);
  std::replace(name.begin(), name.end(), L'\\', L'/');
  if (name.empty() || name[0] != L'/') {
    // A relative pattern would land wherever the program was started.
    error = FormatStringUtf8(61084, WideToUtf8(name).c_str());
    return false;
  }
  if (!EnsureParentDirectory(name, error)) return false;

  const size_t slash = name.rfind(L'/');
  const size_t dot = name.rfind(L'.');
  std::wstring stem = name, extension;
  if (dot != std::wstring::npos && dot > slash) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }

  int fd = -1;
  std::wstring created;
  for (int n = 0; n <= 99 && fd < 0; ++n) {
    std::wstring candidate = n == 0 ? name : stem + L"_" + std::to_wstring(n) + extension;
    const std::string candidateUtf8 = WideToUtf8(candidate);
    do {
      // A new file only: an existing recording is never overwritten.
      fd = open(candidateUtf8.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      created = candidate;
    } else if (errno != EEXIST) {
      const int code = errno;
      failureCode_ = code;
      failurePath_ = candidate;
      error = FormatStringUtf8(61080, candidateUtf8.c_str(), SystemErrorText(code).c_str());
      return false;
    }
  }
  if (fd < 0) {
    error = FormatStringUtf8(61081, WideToUtf8(name).c_str());
    return false;
  }

  fd_ = fd;
  path_ = created;
  // The time stamps count from the name's instant (recording_timestamps.h).
  // That instant is a whole second, so a whole number of ticks: the lag is
  // taken in ticks from the picture's own time. Through microseconds a time
  // that is not a multiple of 9 ticks would lose one, and the step from the
  // last file's end to this file's first picture with it.
  int64_t nameUs = 0;
  const int64_t lag =
      NameInstantUs(outputPattern_, firstUs, nameUs) ? firstTime - UsToTicks(nameUs) : -1;
  firstTs_ = kRecordingNameTs + (lag >= 0 && lag <= kMaxNameLagTicks ? lag : 0);
  muxer_.Reset();
  lastVideoTs_ = lastAudioTs_ = -1;
  audioPes_.clear();
  fileBytes_ = 0;
  emptyFileRemoved_ = false;
  if (onFileOpened) onFileOpened(path_);
  return true;
}

bool TsFileWriter::CloseFile(std::string& error) {
  if (fd_ < 0) return true;
  bool ok = !failed_;
  if (ok) {
    FlushAudioPes();
    ok = FlushBuffer(error);
  }
  const int fd = fd_;
  fd_ = -1;
  buffer_.clear();
  audioPes_.clear();
  if (!ok) {
    close(fd);  // the failure is already reported
    error = failure_;
    return false;
  }
  // The sync, which may take seconds, happens on the closer's thread; the
  // outcome comes back through closes_.
  uint64_t sequence;
  {
    std::lock_guard<std::mutex> lock(closes_->mutex);
    ++closes_->pending;
    sequence = closes_->submitted++;
  }
  FileCloser::Shared().Submit(
      fd, [closes = closes_, sequence, path = path_, bytes = fileBytes_](int code) {
        std::lock_guard<std::mutex> lock(closes->mutex);
        closes->results[sequence] = Closes::Result{path, bytes, code};
        --closes->pending;
        closes->changed.notify_all();
      });
  return true;
}

void TsFileWriter::ReportCloses() {
  // Files are reported in the order they were finished, whichever pool
  // thread completed first.
  std::vector<Closes::Result> results;
  {
    std::lock_guard<std::mutex> lock(closes_->mutex);
    for (auto it = closes_->results.find(closes_->reported); it != closes_->results.end();
         it = closes_->results.find(closes_->reported)) {
      results.push_back(std::move(it->second));
      closes_->results.erase(it);
      ++closes_->reported;
    }
  }
  for (const Closes::Result& r : results) {
    if (r.errorCode != 0) {
      NoteFailure(r.path, r.errorCode);
    } else if (onFileClosed) {
      onFileClosed(r.path, r.bytes);
    }
  }
}

void TsFileWriter::WaitForCloses() {
  std::unique_lock<std::mutex> lock(closes_->mutex);
  closes_->changed.wait(lock, [this] { return closes_->pending == 0; });
}

void TsFileWriter::FlushAudioPes() {
  if (audioPes_.empty()) return;
  muxer_.WriteAudioPes(audioPes_.data(), audioPes_.size(), audioPesPts_, buffer_);
  audioPes_.clear();
}

bool TsFileWriter::FlushBuffer(std::string& error) {
  if (buffer_.empty()) return true;
  if (fd_ < 0) {
    buffer_.clear();
    return true;
  }
  size_t done = 0;
  while (done < buffer_.size()) {
    const size_t chunk = std::min(buffer_.size() - done, kMaxWriteBytes);
    const ssize_t n = write(fd_, buffer_.data() + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      fileBytes_ += done;
      totalBytes_ += done;
      buffer_.clear();  // nothing is retried
      // Cut a packet torn by the failed write off, so the file stays valid up
      // to its last whole packet.
      const uint64_t whole = fileBytes_ / TsMuxer::kPacketSize * TsMuxer::kPacketSize;
      if (whole != fileBytes_ && ftruncate(fd_, static_cast<off_t>(whole)) == 0) {
        totalBytes_ -= fileBytes_ - whole;
        fileBytes_ = whole;
      }
      // A file that got nothing (a full disk refuses its first write) is
      // removed: every retry on a full disk would leave an empty file behind.
      if (fileBytes_ == 0 && unlink(WideToUtf8(path_).c_str()) == 0) emptyFileRemoved_ = true;
      return Fail(code, error);
    }
    done += static_cast<size_t>(n);
  }
  fileBytes_ += done;
  totalBytes_ += done;
  buffer_.clear();
  return true;
}

bool TsFileWriter::Fail(int code, std::string& error) {
  NoteFailure(path_, code);
  error = failure_;
  return false;
}

void TsFileWriter::NoteFailure(const std::wstring& path, int code) {
  if (failed_) return;  // the first failure is the one reported
  failed_ = true;
  failureCode_ = code;
  failurePath_ = path;
  failure_ = FormatStringUtf8(61082, WideToUtf8(path).c_str(),
                              SystemErrorText(static_cast<unsigned long>(code)).c_str());
}

}  // namespace rtsp
