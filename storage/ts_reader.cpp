#include "storage/ts_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/recording_timestamps.h"
#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

// How far below 2^33 a difference still counts as a small step back.
constexpr int64_t kNegativeWindowTicks = 54000000;  // 10 minutes of 90 kHz
constexpr int64_t kStartLookBackUs = 30000000;

int PacketPid(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }
bool PayloadUnitStart(const uint8_t* p) { return (p[1] & 0x40) != 0; }

// Where the payload of a packet begins, or 0 when it has none.
size_t PayloadOffset(const uint8_t* p) {
  const int control = (p[3] >> 4) & 3;
  if (!(control & 1)) return 0;
  if (!(control & 2)) return 4;
  const size_t offset = 5 + size_t(p[4]);
  return offset < kTsPacketSize ? offset : 0;
}

int64_t ReadTimestamp(const uint8_t* b) {
  return (int64_t((b[0] >> 1) & 0x07) << 30) | (int64_t(b[1]) << 22) | (int64_t(b[2] >> 1) << 15) |
         (int64_t(b[3]) << 7) | int64_t(b[4] >> 1);
}

// The section of a PSI packet, after its pointer_field; 0 when the section
// would start too late to hold a table header and one entry.
size_t SectionStart(const uint8_t* p) {
  const size_t payload = PayloadOffset(p);
  if (payload == 0) return 0;
  const size_t start = payload + 1 + p[payload];
  return start <= 176 ? start : 0;
}

// End of the entries of a section: where its CRC begins, bounded by the packet.
size_t SectionEntriesEnd(const uint8_t* p, size_t start) {
  const size_t length = (size_t(p[start + 1] & 0x0F) << 8) | p[start + 2];
  const size_t end = start + 3 + length;
  return std::min(end >= 4 ? end - 4 : 0, kTsPacketSize);
}

bool IsVideoStreamType(uint8_t type) {
  // MPEG-1, MPEG-2, MPEG-4 part 2, H.264, H.265.
  return type == 1 || type == 2 || type == 16 || type == 27 || type == 36;
}

}  // namespace

int64_t TsTicksBetween(int64_t a, int64_t b) {
  int64_t d = (b - a) % kTsClockWrap;
  if (d < 0) d += kTsClockWrap;
  if (d >= kTsClockWrap - kNegativeWindowTicks) d -= kTsClockWrap;
  return d;
}

bool ParsePesTimestamp(const uint8_t* p, int pid, int64_t& timestamp, bool& keyFrame) {
  if (p[0] != 0x47 || PacketPid(p) != pid || !PayloadUnitStart(p)) return false;
  const int control = (p[3] >> 4) & 3;
  if (!(control & 1)) return false;
  size_t offset = 4;
  bool randomAccess = false;
  if (control & 2) {
    offset = 5 + size_t(p[4]);
    // Room for a header with both time stamps.
    if (offset + 19 > kTsPacketSize) return false;
    randomAccess = p[4] > 0 && (p[5] & 0x40) != 0;
  }
  const uint8_t* pes = p + offset;
  if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return false;
  const uint8_t flags = pes[7] & 0xC0;
  if (!(flags & 0x80)) return false;
  timestamp = flags == 0xC0 ? ReadTimestamp(pes + 14) : ReadTimestamp(pes + 9);
  keyFrame = randomAccess;
  return true;
}

RecordingReader::~RecordingReader() { Close(); }

void RecordingReader::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RecordingReader::ReadError(int code, std::string& error) const {
  error = FormatStringUtf8(61217, WideToUtf8(path_).c_str(), SystemErrorText(unsigned(code)).c_str());
  return false;
}

bool RecordingReader::Open(const std::wstring& path, std::string& error) {
  Close();
  path_ = path;
  size_ = 0;
  // Without O_NONBLOCK, opening a FIFO put in place of a recording would wait
  // for a writer that never comes; a device could block as well.
  fd_ = open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) return ReadError(errno, error);
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    int code = errno;
    Close();
    return ReadError(code, error);
  }
  if (!S_ISREG(st.st_mode)) {
    Close();
    error = FormatStringUtf8(61218, WideToUtf8(path).c_str());
    return false;
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  size_ = uint64_t(st.st_size) / kTsPacketSize * kTsPacketSize;
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

bool RecordingReader::ReadAt(uint64_t offset, uint8_t* buffer, size_t length, size_t& bytesRead,
                             std::string& error) {
  bytesRead = 0;
  if (stop_ && stop_->load(std::memory_order_relaxed)) {
    error = FormatStringUtf8(61222);
    return false;
  }
  if (offset >= size_) return true;
  const size_t want = size_t(std::min<uint64_t>(length, size_ - offset));
  while (bytesRead < want) {
    ssize_t n = pread(fd_, buffer + bytesRead, want - bytesRead, off_t(offset + bytesRead));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadError(errno, error);
    }
    if (n == 0) break;
    bytesRead += size_t(n);
  }
  bytesRead = bytesRead / kTsPacketSize * kTsPacketSize;
  return true;
}

void RecordingReader::SizeLargeBuffer() {
  // A short recording (a split every few seconds) needs no 1 MiB buffer.
  large_.resize(size_t(std::min<uint64_t>(kLargeReadBytes, std::max<uint64_t>(size_, kTsPacketSize))));
}

bool RecordingReader::ReadLayout(RecordingLayout& layout, std::string& error) {
  layout = RecordingLayout();
  SizeLargeBuffer();
  size_t got = 0;
  if (!ReadAt(0, large_.data(), large_.size(), got, error)) return false;
  for (size_t at = 0; at + kTsPacketSize <= got; at += kTsPacketSize) {
    const uint8_t* p = large_.data() + at;
    if (p[0] != 0x47) break;
    if (PayloadOffset(p) == 0) continue;
    const int pid = PacketPid(p);
    if (layout.videoPid >= 0) {
      int64_t ts = 0;
      bool key = false;
      if (ParsePesTimestamp(p, layout.videoPid, ts, key)) {
        layout.baseTs = ts;
        layout.originTs = RecordingOriginTs(ts);
        return true;
      }
      continue;
    }
    if (!PayloadUnitStart(p)) continue;
    if (pid == 0 && layout.pmtPid < 0) {
      const size_t s = SectionStart(p);
      if (s == 0 || p[s] != 0x00) continue;
      const size_t end = SectionEntriesEnd(p, s);
      for (size_t e = s + 8; e + 4 <= end; e += 4) {
        const int program = (p[e] << 8) | p[e + 1];
        if (program == 0) continue;  // the network PID, not a program
        layout.pmtPid = ((p[e + 2] & 0x1F) << 8) | p[e + 3];
        break;
      }
    } else if (layout.pmtPid >= 0 && pid == layout.pmtPid) {
      const size_t s = SectionStart(p);
      if (s == 0 || p[s] != 0x02) continue;
      const size_t end = SectionEntriesEnd(p, s);
      const size_t programInfo = (size_t(p[s + 10] & 0x0F) << 8) | p[s + 11];
      int first = -1;
      for (size_t e = s + 12 + programInfo; e + 5 <= end;) {
        const int esPid = ((p[e + 1] & 0x1F) << 8) | p[e + 2];
        if (first < 0) first = esPid;
        if (IsVideoStreamType(p[e])) {
          layout.videoPid = esPid;
          break;
        }
        e += 5 + ((size_t(p[e + 3] & 0x0F) << 8) | p[e + 4]);
      }
      if (layout.videoPid < 0 && first >= 0) layout.videoPid = first;
    }
  }
  error = FormatStringUtf8(61218, WideToUtf8(path_).c_str());
  return false;
}

int64_t RecordingReader::FirstVideoTime(const RecordingLayout& layout) {
  return TsTicksToUs(TsTicksBetween(layout.originTs, layout.baseTs));
}

bool RecordingReader::LastVideoTime(const RecordingLayout& layout, int64_t& timeUs, std::string& error) {
  timeUs = FirstVideoTime(layout);
  uint64_t at = size_ <= kSearchWindowBytes ? 0 : (size_ - kSearchWindowBytes) / kTsPacketSize * kTsPacketSize;
  SizeLargeBuffer();
  bool any = false;
  int64_t latest = 0;
  while (at < size_) {
    size_t got = 0;
    if (!ReadAt(at, large_.data(), large_.size(), got, error)) return false;
    if (got == 0) break;
    for (size_t i = 0; i + kTsPacketSize <= got; i += kTsPacketSize) {
      int64_t ts = 0;
      bool key = false;
      if (!ParsePesTimestamp(large_.data() + i, layout.videoPid, ts, key)) continue;
      const int64_t t = TsTicksToUs(TsTicksBetween(layout.originTs, ts));
      if (!any || t > latest) latest = t;
      any = true;
    }
    at += got;
  }
  // The first picture counts too where the last 16 MiB hold no picture.
  timeUs = any ? std::max(latest, timeUs) : timeUs;
  return true;
}

bool RecordingReader::NextVideoTime(const RecordingLayout& layout, uint64_t offset, uint64_t window,
                                    bool& found, uint64_t& packetOffset, int64_t& timeUs,
                                    std::string& error) {
  found = false;
  probe_.resize(kProbeReadBytes);
  const uint64_t limit = std::min(size_, offset + window);
  for (uint64_t at = offset; at < limit;) {
    size_t got = 0;
    if (!ReadAt(at, probe_.data(), size_t(std::min<uint64_t>(probe_.size(), limit - at)), got, error)) {
      return false;
    }
    if (got == 0) break;
    for (size_t i = 0; i + kTsPacketSize <= got; i += kTsPacketSize) {
      int64_t ts = 0;
      bool key = false;
      if (!ParsePesTimestamp(probe_.data() + i, layout.videoPid, ts, key)) continue;
      found = true;
      packetOffset = at + i;
      timeUs = TsTicksToUs(TsTicksBetween(layout.originTs, ts));
      return true;
    }
    at += got;
  }
  return true;
}

bool RecordingReader::SeekToTime(const RecordingLayout& layout, int64_t timeUs, uint64_t& offset,
                                 std::string& error) {
  offset = 0;
  const uint64_t packets = size_ / kTsPacketSize;
  if (packets < 2) return true;
  uint64_t low = 0, high = packets;
  while (high - low > 1) {
    const uint64_t middle = low + (high - low) / 2;
    bool found = false;
    uint64_t at = 0;
    int64_t t = 0;
    if (!NextVideoTime(layout, middle * kTsPacketSize, kSearchWindowBytes, found, at, t, error)) return false;
    if (found && t <= timeUs) {
      low = middle;
    } else {
      high = middle;
    }
  }
  offset = low * kTsPacketSize;
  return true;
}

bool RecordingReader::FindStartOffset(const RecordingLayout& layout, int64_t timeUs, uint64_t& offset,
                                      std::string& error) {
  offset = 0;
  if (timeUs < 1) return true;
  SizeLargeBuffer();
  for (int64_t lookBack = kStartLookBackUs;; lookBack = lookBack > timeUs / 4 ? timeUs : lookBack * 4) {
    uint64_t from = 0;
    if (lookBack < timeUs && !SeekToTime(layout, timeUs - lookBack, from, error)) return false;
    bool haveCandidate = false, havePat = false;
    uint64_t candidate = 0, pat = 0;
    bool passed = false;
    for (uint64_t at = from; at < size_ && !passed;) {
      size_t got = 0;
      if (!ReadAt(at, large_.data(), large_.size(), got, error)) return false;
      if (got == 0) break;
      for (size_t i = 0; i + kTsPacketSize <= got; i += kTsPacketSize) {
        const uint8_t* p = large_.data() + i;
        if (p[0] == 0x47 && PacketPid(p) == 0 && PayloadUnitStart(p)) {
          pat = at + i;
          havePat = true;
          continue;
        }
        int64_t ts = 0;
        bool key = false;
        if (!ParsePesTimestamp(p, layout.videoPid, ts, key)) continue;
        if (TsTicksToUs(TsTicksBetween(layout.originTs, ts)) > timeUs) {
          passed = true;
          break;
        }
        if (key) {
          // Recordings put PAT and PMT in front of every key frame, so the
          // clip opens with the tables and then the picture.
          candidate = havePat ? pat : at + i;
          haveCandidate = true;
        }
      }
      at += got;
    }
    if (haveCandidate || from == 0) {
      offset = haveCandidate ? candidate : 0;
      return true;
    }
  }
}

bool RecordingReader::FindEndOffset(const RecordingLayout& layout, int64_t timeUs, uint64_t& offset,
                                    std::string& error) {
  uint64_t at = 0;
  if (!SeekToTime(layout, timeUs, at, error)) return false;
  while (true) {
    bool found = false;
    uint64_t packet = 0;
    int64_t t = 0;
    if (!NextVideoTime(layout, at, kSearchWindowBytes, found, packet, t, error)) return false;
    if (!found) {
      offset = size_;
      return true;
    }
    if (t > timeUs) {
      offset = packet;
      return true;
    }
    at = packet + kTsPacketSize;
  }
}

}  // namespace rtsp
