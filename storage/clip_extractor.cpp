#include "storage/clip_extractor.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "storage/clip_output_file.h"

namespace rtsp {

namespace {

// Output time of the clip's first video PES: 1.4 s, like a recording.
constexpr int64_t kClipStartTs = 126000;
// A later file's first picture follows the last one written by the
// recording's own picture step, or by this much when no step was seen...
constexpr int64_t kJoinStepTicks = 3000;
// ...unless the recordings really have a gap of at least this much.
constexpr int64_t kKeepGapTicks = 270000;

int64_t Mod33(int64_t v) {
  v %= kTsClockWrap;
  return v < 0 ? v + kTsClockWrap : v;
}

int64_t ReadTs(const uint8_t* b) {
  return (int64_t((b[0] >> 1) & 0x07) << 30) | (int64_t(b[1]) << 22) | (int64_t(b[2] >> 1) << 15) |
         (int64_t(b[3]) << 7) | int64_t(b[4] >> 1);
}

// Keeps the 4-bit prefix; marker bits set.
void WriteTs(uint8_t* b, int64_t v) {
  b[0] = uint8_t((b[0] & 0xF0) | ((v >> 29) & 0x0E) | 1);
  b[1] = uint8_t(v >> 22);
  b[2] = uint8_t(((v >> 14) & 0xFE) | 1);
  b[3] = uint8_t(v >> 7);
  b[4] = uint8_t(((v << 1) & 0xFE) | 1);
}

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

enum class PacketVerdict { kCopy, kDrop, kNoSync };

// Rewrites the time line of the packets while they are copied.
class ClipCopier {
 public:
  explicit ClipCopier(ClipResult& result) : result_(result) {}

  void StartPiece(const ClipPiece& piece) {
    piece_ = &piece;
    offsetSet_ = false;
    pieceVideoTs_ = -1;
    dropping_.clear();
  }
  // Rewrites one packet in place, or drops it: the packets of a sound PES
  // that a join would place at or before the sound already written.
  PacketVerdict Packet(uint8_t* p);

 private:
  void SetOffset(int64_t t);
  // Output time of a time stamp of the piece, not wrapped.
  int64_t OutputTs(int64_t t) const { return TsTicksBetween(kClipStartTs, t + offset_) + kClipStartTs; }

  ClipResult& result_;
  const ClipPiece* piece_ = nullptr;
  uint8_t continuity_[8192] = {};
  bool haveOutputStart_ = false;
  // Output time 126000 stands for the first piece's name instant plus
  // startTicks_, the instant outputStartUs_.
  int64_t startNameUs_ = 0;
  int64_t startTicks_ = 0;
  int64_t outputStartUs_ = 0;
  int64_t largestVideoTs_ = -1; // largest output video time so far, not wrapped
  int64_t pieceVideoTs_ = -1;   // output time of the piece's last picture, not wrapped
  int64_t videoStep_ = 0;       // the last step between two pictures of one piece
  bool videoWritten_ = false;
  bool offsetSet_ = false;
  int64_t offset_ = 0;          // added to every time of the piece, modulo 2^33
  // Other streams (sound): the last PES time written, and whether the
  // current PES is being dropped.
  std::map<int, int64_t> lastOtherTs_;
  std::set<int> dropping_;
};

void ClipCopier::SetOffset(int64_t t) {
  const ClipPiece& piece = *piece_;
  if (!haveOutputStart_) {
    haveOutputStart_ = true;
    startNameUs_ = piece.span.startUs;
    startTicks_ = TsTicksBetween(piece.layout.originTs, t);
    outputStartUs_ = startNameUs_ + TsTicksToUs(startTicks_);
    offset_ = Mod33(kClipStartTs - t);
  } else {
    // Where the piece's first picture lies by its written time, and where it
    // follows straight on from the last picture written. Names count whole
    // seconds, so the distance between two names is whole ticks.
    const int64_t wall = (piece.span.startUs - startNameUs_) * 9 / 100 - startTicks_ + kClipStartTs +
                         TsTicksBetween(piece.layout.originTs, piece.layout.baseTs);
    const int64_t continuous = largestVideoTs_ + (videoStep_ > 0 ? videoStep_ : kJoinStepTicks);
    const int64_t position = largestVideoTs_ < 0 || wall - continuous >= kKeepGapTicks ? wall : continuous;
    offset_ = Mod33(position - piece.layout.baseTs);
  }
  offsetSet_ = true;
}

PacketVerdict ClipCopier::Packet(uint8_t* p) {
  if (p[0] != 0x47) return PacketVerdict::kNoSync;
  const int pid = ((p[1] & 0x1F) << 8) | p[2];
  const int control = (p[3] >> 4) & 3;
  const bool tables = pid == 0 || pid == piece_->layout.pmtPid;

  size_t payload = 0;
  if (control == 1) payload = 4;
  if (control == 3) payload = 5 + size_t(p[4]);
  // A PES header that would cross the packet end is copied as it is.
  const bool pesStart = !tables && (p[1] & 0x40) && payload != 0 && payload + 14 <= kTsPacketSize &&
                        p[payload] == 0 && p[payload + 1] == 0 && p[payload + 2] == 1 &&
                        (p[payload + 7] & 0x80);
  const bool hasDts = pesStart && (p[payload + 7] & 0xC0) == 0xC0 && payload + 19 <= kTsPacketSize;
  if (pesStart && !offsetSet_) SetOffset(hasDts ? ReadTs(p + payload + 14) : ReadTs(p + payload + 9));
  if (!tables && pid != piece_->layout.videoPid) {
    // Sound never goes back in time, also where one file joins the next.
    if (pesStart) {
      const int64_t out = OutputTs(ReadTs(p + payload + 9));
      auto last = lastOtherTs_.find(pid);
      if (last != lastOtherTs_.end() && out <= last->second) {
        dropping_.insert(pid);
      } else {
        dropping_.erase(pid);
        lastOtherTs_[pid] = out;
      }
    }
    if (!dropping_.empty() && dropping_.count(pid) != 0) return PacketVerdict::kDrop;
  }

  if (control & 1) {
    p[3] = uint8_t((p[3] & 0xF0) | continuity_[pid]);
    continuity_[pid] = uint8_t((continuity_[pid] + 1) & 0x0F);
  }
  if (tables || !offsetSet_) return PacketVerdict::kCopy;

  if ((control & 2) && p[4] > 6 && (p[5] & 0x10)) {
    const int64_t base = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) |
                         (int64_t(p[9]) << 1) | (p[10] >> 7);
    const int64_t moved = Mod33(base + offset_);
    p[6] = uint8_t(moved >> 25);
    p[7] = uint8_t(moved >> 17);
    p[8] = uint8_t(moved >> 9);
    p[9] = uint8_t(moved >> 1);
    p[10] = uint8_t(((moved & 1) << 7) | (p[10] & 0x7F));
  }
  if (!pesStart) return PacketVerdict::kCopy;

  const int64_t pts = ReadTs(p + payload + 9);
  WriteTs(p + payload + 9, Mod33(pts + offset_));
  int64_t decodeTime = pts;
  if (hasDts) {
    decodeTime = ReadTs(p + payload + 14);
    WriteTs(p + payload + 14, Mod33(decodeTime + offset_));
  }
  if (pid == piece_->layout.videoPid) {
    const int64_t sinceStart = TsTicksBetween(kClipStartTs, decodeTime + offset_);
    if (!videoWritten_) {
      videoWritten_ = true;
      result_.firstVideoUs = outputStartUs_ + TsTicksToUs(sinceStart);
    }
    const int64_t out = sinceStart + kClipStartTs;
    if (pieceVideoTs_ >= 0 && out > pieceVideoTs_) videoStep_ = out - pieceVideoTs_;
    pieceVideoTs_ = out;
    largestVideoTs_ = std::max(largestVideoTs_, out);
    result_.lastVideoUs =
        piece_->span.startUs + TsTicksToUs(TsTicksBetween(piece_->layout.originTs, decodeTime));
  }
  return PacketVerdict::kCopy;
}

// One recording with the instants of its first and last pictures.
struct MeasuredSpan {
  RecordingSpan span;
  RecordingLayout layout;
  int64_t firstUs = 0;
  int64_t lastUs = 0;
};

// Reads where a recording's pictures lie; readable is false for an empty file.
bool Measure(const RecordingSpan& span, const std::atomic<bool>* stop, MeasuredSpan& measured,
             bool& readable, std::string& error) {
  readable = false;
  RecordingReader reader;
  reader.SetStopFlag(stop);
  if (!reader.Open(span.path, error)) return false;
  if (reader.size() == 0) return true;
  measured.span = span;
  int64_t lastUs = 0;
  if (!reader.ReadLayout(measured.layout, error) || !reader.LastVideoTime(measured.layout, lastUs, error)) {
    return false;
  }
  measured.firstUs = span.startUs + RecordingReader::FirstVideoTime(measured.layout);
  measured.lastUs = span.startUs + lastUs;
  readable = true;
  return true;
}

// The part of a recording whose pictures meet the range: from the key frame
// at or before fromUs (the file's start where its pictures begin after it) to
// the last picture at or before toUs. Every file is cut so: one that began
// before the file before it ended (older recordings whose clock moved back)
// gives no pictures from before the range either. keep is false when nothing
// of the file goes into the clip.
bool PlanPiece(const MeasuredSpan& m, int64_t fromUs, int64_t toUs, const std::atomic<bool>* stop,
               ClipPiece& piece, bool& keep, std::string& error) {
  keep = false;
  RecordingReader reader;
  reader.SetStopFlag(stop);
  if (!reader.Open(m.span.path, error)) return false;
  piece.span = m.span;
  piece.layout = m.layout;
  if (!reader.FindStartOffset(piece.layout, fromUs - m.span.startUs, piece.startOffset, error)) return false;
  if (!reader.FindEndOffset(piece.layout, toUs - m.span.startUs, piece.endOffset, error)) return false;
  keep = piece.startOffset < piece.endOffset;
  return true;
}

}  // namespace

bool ExtractClip(const std::vector<RecordingSpan>& spans, int64_t fromUs, int64_t toUs,
                 const std::wstring& outputPath, const ClipProgress& progress, ClipResult& result,
                 std::string& error) {
  return ExtractClip(spans, fromUs, toUs, outputPath, progress, nullptr, result, error);
}

bool ExtractClip(const std::vector<RecordingSpan>& spans, int64_t fromUs, int64_t toUs,
                 const std::wstring& outputPath, const ClipProgress& progress,
                 const std::atomic<bool>* stop, ClipResult& result, std::string& error) {
  result = ClipResult();
  std::vector<MeasuredSpan> measured;
  for (const RecordingSpan& span : spans) {
    if (Stopped(stop)) {
      error = FormatStringUtf8(61222);
      return false;
    }
    MeasuredSpan m;
    bool readable = false;
    if (!Measure(span, stop, m, readable, error)) return false;
    if (readable) measured.push_back(std::move(m));
  }
  // The files in the order of their pictures: names cut to the second (or
  // the minute) may share an instant, and "_10" sorts before "_2". Files of
  // the same first instant (recordings from before their names' lag was
  // written) keep the order of their names.
  std::stable_sort(measured.begin(), measured.end(),
                   [](const MeasuredSpan& a, const MeasuredSpan& b) { return a.firstUs < b.firstUs; });
  std::vector<ClipPiece> pieces;
  uint64_t total = 0;
  for (const MeasuredSpan& m : measured) {
    if (m.lastUs < fromUs || m.firstUs > toUs) continue;
    if (Stopped(stop)) {
      error = FormatStringUtf8(61222);
      return false;
    }
    ClipPiece piece;
    bool keep = false;
    if (!PlanPiece(m, fromUs, toUs, stop, piece, keep, error)) return false;
    if (!keep) continue;
    total += piece.endOffset - piece.startOffset;
    pieces.push_back(std::move(piece));
  }
  if (pieces.empty()) {
    error = FormatStringUtf8(61221);
    return false;
  }

  ClipOutputFile clip;
  if (!clip.Create(outputPath, error)) return false;
  ClipCopier copier(result);
  uint64_t largestPiece = kTsPacketSize;
  for (const ClipPiece& piece : pieces) largestPiece = std::max(largestPiece, piece.endOffset - piece.startOffset);
  std::vector<uint8_t> block(size_t(std::min<uint64_t>(kLargeReadBytes, largestPiece)));
  // The bar counts the recordings' bytes read, not the clip's bytes written:
  // the total is known before copying, while the sound a join leaves out is
  // only found while copying, so a count of bytes written would end short.
  uint64_t done = 0;
  auto goOn = [&] { return (!progress || progress(done, total)) && !Stopped(stop); };
  for (const ClipPiece& piece : pieces) {
    const uint64_t pieceEnd = done + (piece.endOffset - piece.startOffset);
    RecordingReader reader;
    reader.SetStopFlag(stop);
    if (!reader.Open(piece.span.path, error)) return false;
    copier.StartPiece(piece);
    for (uint64_t at = piece.startOffset; at < piece.endOffset;) {
      size_t got = 0;
      const size_t want = size_t(std::min<uint64_t>(block.size(), piece.endOffset - at));
      if (!reader.ReadAt(at, block.data(), want, got, error)) return false;
      if (got == 0) break;
      size_t kept = 0;
      for (size_t i = 0; i < got; i += kTsPacketSize) {
        const PacketVerdict verdict = copier.Packet(block.data() + i);
        if (verdict == PacketVerdict::kNoSync) {
          error = FormatStringUtf8(61218, WideToUtf8(piece.span.path).c_str());
          return false;
        }
        if (verdict == PacketVerdict::kDrop) continue;
        if (kept != i) std::memmove(block.data() + kept, block.data() + i, kTsPacketSize);
        kept += kTsPacketSize;
      }
      if (kept > 0 && !clip.Write(block.data(), kept, error)) return false;
      result.bytesWritten += kept;
      done += got;
      at += got;
      if (!goOn()) {
        error = FormatStringUtf8(61222);
        return false;
      }
    }
    if (done < pieceEnd) {
      // The recording was cut short after it was measured: what is gone
      // counts as done, so the bar still ends at its total.
      done = pieceEnd;
      if (!goOn()) {
        error = FormatStringUtf8(61222);
        return false;
      }
    }
    ++result.filesUsed;
  }
  return clip.Finish(error);
}

}  // namespace rtsp
