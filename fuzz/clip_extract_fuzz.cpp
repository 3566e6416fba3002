// Recordings damaged on disk, read by the recording reader and cut into a
// clip: every offset the reader gives is a whole packet inside the file; the
// progress counts the recordings' bytes read and ends at its total; a clip
// that is made holds no more than that, in whole packets (a join leaves out
// sound that would go back), with the continuity counters of every PID
// running on and the sound's time only going forward; a failed clip leaves
// no file.
//
// Input: 1 byte (where the bytes are split into two consecutive recordings;
// 0 for one), 4 bytes of clip start and 4 of clip length (ms after the first
// recording's start), 4 bytes of the second recording's start (ms), then the
// recordings' bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "storage/clip_extractor.h"
#include "storage/ts_reader.h"

namespace {

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::string folderMade;  // removed with its files when the process ends

void RemoveFolder() {
  for (const char* name : {"/a.ts", "/b.ts", "/clip.ts"}) std::remove((folderMade + name).c_str());
  rmdir(folderMade.c_str());
}

std::string Folder() {
  static const std::string folder = [] {
    // In memory where there is a tmpfs: every run writes its recordings anew.
    char shm[] = "/dev/shm/tollvane-clip-fuzz-XXXXXX";
    char tmp[] = "/tmp/tollvane-clip-fuzz-XXXXXX";
    const char* made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    if (!made) return std::string("/tmp");
    folderMade = made;
    std::atexit(RemoveFolder);
    return folderMade;
  }();
  return folder;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

std::string ReadFile(const std::string& path, bool& exists) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  exists = f != nullptr;
  if (!f) return bytes;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
  std::fclose(f);
  return bytes;
}

void CheckOffset(uint64_t offset, uint64_t size) {
  if (offset % rtsp::kTsPacketSize != 0 || offset > size) __builtin_trap();
}

// The reader's searches on one recording; its layout, when it has one.
bool Probe(const std::wstring& path, int64_t fromUs, int64_t toUs, rtsp::RecordingLayout& layout) {
  rtsp::RecordingReader reader;
  std::string error;
  if (!reader.Open(path, error)) return false;
  const uint64_t size = reader.size();
  if (size % rtsp::kTsPacketSize != 0) __builtin_trap();
  if (!reader.ReadLayout(layout, error)) return false;
  int64_t lastUs = 0;
  if (reader.LastVideoTime(layout, lastUs, error) && lastUs < rtsp::RecordingReader::FirstVideoTime(layout)) {
    __builtin_trap();
  }
  uint64_t offset = 0;
  if (reader.SeekToTime(layout, fromUs, offset, error)) CheckOffset(offset, size);
  if (reader.FindStartOffset(layout, fromUs, offset, error)) CheckOffset(offset, size);
  if (reader.FindEndOffset(layout, toUs, offset, error)) CheckOffset(offset, size);
  return true;
}

// The time of every sound PES start in the clip rises on its PID (measured
// from the clip's start as the copy does, across the 33-bit wrap), where all
// recordings name the same video and table PIDs, so what is sound is the
// same throughout the clip.
void CheckSoundGoesForward(const std::string& clip, const rtsp::RecordingLayout& layout) {
  constexpr int64_t kClipStartTs = 126000;
  std::map<int, int64_t> last;
  for (size_t at = 0; at < clip.size(); at += rtsp::kTsPacketSize) {
    const auto* p = reinterpret_cast<const uint8_t*>(clip.data() + at);
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    if (pid == 0 || pid == layout.pmtPid || pid == layout.videoPid) continue;
    const int control = (p[3] >> 4) & 3;
    const size_t payload = control == 1 ? 4 : control == 3 ? 5 + size_t(p[4]) : 0;
    // A PES header that crosses the packet end is copied as it is.
    if (!(p[1] & 0x40) || payload == 0 || payload + 14 > rtsp::kTsPacketSize || p[payload] != 0 ||
        p[payload + 1] != 0 || p[payload + 2] != 1 || !(p[payload + 7] & 0x80)) {
      continue;
    }
    const uint8_t* ts = p + payload + 9;
    const int64_t pts = (int64_t((ts[0] >> 1) & 0x07) << 30) | (int64_t(ts[1]) << 22) |
                        (int64_t(ts[2] >> 1) << 15) | (int64_t(ts[3]) << 7) | int64_t(ts[4] >> 1);
    const int64_t out = rtsp::TsTicksBetween(kClipStartTs, pts);
    const auto it = last.find(pid);
    if (it != last.end() && out <= it->second) __builtin_trap();
    last[pid] = out;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13) return 0;
  const uint8_t split = data[0];
  const int64_t fromUs = static_cast<int64_t>(static_cast<int32_t>(U32(data + 1))) * 1000;
  const int64_t toUs = fromUs + static_cast<int64_t>(U32(data + 5) % 7200000) * 1000;
  const int64_t secondStartUs = static_cast<int64_t>(U32(data + 9) % 7200000) * 1000;
  data += 13;
  size -= 13;

  const std::string folder = Folder();
  const size_t firstSize = split == 0 ? size : size * split / 256;
  std::vector<rtsp::RecordingSpan> spans;
  const std::string first = folder + "/a.ts";
  const std::string second = folder + "/b.ts";
  if (!WriteFile(first, data, firstSize)) return 0;
  spans.push_back({rtsp::Utf8ToWide(first), 0, firstSize});
  if (split != 0) {
    if (!WriteFile(second, data + firstSize, size - firstSize)) return 0;
    spans.push_back({rtsp::Utf8ToWide(second), secondStartUs, size - firstSize});
  }
  rtsp::RecordingLayout layout;
  bool oneLayout = true;
  for (size_t i = 0; i < spans.size(); ++i) {
    rtsp::RecordingLayout own;
    const bool read = Probe(spans[i].path, fromUs - spans[i].startUs, toUs - spans[i].startUs, own);
    if (i == 0) layout = own;
    oneLayout = oneLayout && read && own.pmtPid == layout.pmtPid && own.videoPid == layout.videoPid;
  }

  const std::string clipPath = folder + "/clip.ts";
  std::remove(clipPath.c_str());
  uint64_t total = 0, lastDone = 0;
  bool reported = false;
  auto progress = [&](uint64_t done, uint64_t ofTotal) {
    if (done < lastDone || done > ofTotal || (reported && ofTotal != total)) __builtin_trap();
    reported = true;
    lastDone = done;
    total = ofTotal;
    return true;
  };
  rtsp::ClipResult result;
  std::string error;
  const bool ok = rtsp::ExtractClip(spans, fromUs, toUs, rtsp::Utf8ToWide(clipPath), progress, result, error);
  bool exists = false;
  const std::string clip = ReadFile(clipPath, exists);
  if (!ok) {
    if (exists || error.empty()) __builtin_trap();
    return 0;
  }
  if (!exists || clip.size() != result.bytesWritten || clip.size() % rtsp::kTsPacketSize != 0) __builtin_trap();
  if (!reported || lastDone != total || clip.size() > total) __builtin_trap();
  std::map<int, int> next;
  for (size_t at = 0; at < clip.size(); at += rtsp::kTsPacketSize) {
    const auto* p = reinterpret_cast<const uint8_t*>(clip.data() + at);
    if (p[0] != 0x47) __builtin_trap();
    if (!(p[3] & 0x10)) continue;  // no payload: the counter does not move
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    const auto it = next.find(pid);
    if (it != next.end() && (p[3] & 0x0F) != it->second) __builtin_trap();
    next[pid] = ((p[3] & 0x0F) + 1) & 0x0F;
  }
  if (oneLayout) CheckSoundGoesForward(clip, layout);
  return 0;
}
