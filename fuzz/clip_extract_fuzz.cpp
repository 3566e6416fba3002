// Recordings damaged on disk, read by the recording reader and cut into a
// clip: every offset the reader gives is a whole packet inside the file; a
// clip that is made holds exactly the bytes counted for it, in whole
// packets, with the continuity counters of every PID running on; a failed
// clip leaves no file.
//
// Input: 1 byte (where the bytes are split into two consecutive recordings;
// 0 for one), 4 bytes of clip start and 4 of clip length (ms after the first
// recording's start), 4 bytes of the second recording's start (ms), then the
// recordings' bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "storage/clip_extractor.h"
#include "storage/ts_reader.h"

namespace {

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::string Folder() {
  static const std::string folder = [] {
    // In memory where there is a tmpfs: every run writes its recordings anew.
    char shm[] = "/dev/shm/tollvane-clip-fuzz-XXXXXX";
    char tmp[] = "/tmp/tollvane-clip-fuzz-XXXXXX";
    const char* made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    return std::string(made ? made : "/tmp");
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

// The reader's searches on one recording.
void Probe(const std::wstring& path, int64_t fromUs, int64_t toUs) {
  rtsp::RecordingReader reader;
  std::string error;
  if (!reader.Open(path, error)) return;
  const uint64_t size = reader.size();
  if (size % rtsp::kTsPacketSize != 0) __builtin_trap();
  rtsp::RecordingLayout layout;
  if (!reader.ReadLayout(layout, error)) return;
  int64_t lastUs = 0;
  if (reader.LastVideoTime(layout, lastUs, error) && lastUs < 0) __builtin_trap();
  uint64_t offset = 0;
  if (reader.SeekToTime(layout, fromUs, offset, error)) CheckOffset(offset, size);
  if (reader.FindStartOffset(layout, fromUs, offset, error)) CheckOffset(offset, size);
  if (reader.FindEndOffset(layout, toUs, offset, error)) CheckOffset(offset, size);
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
  for (const rtsp::RecordingSpan& span : spans) Probe(span.path, fromUs - span.startUs, toUs - span.startUs);

  const std::string clipPath = folder + "/clip.ts";
  std::remove(clipPath.c_str());
  uint64_t counted = 0, lastDone = 0;
  auto progress = [&](uint64_t done, uint64_t total) {
    if (done < lastDone || done > total) __builtin_trap();
    lastDone = done;
    counted = total;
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
  if (clip.size() != counted || lastDone != counted) __builtin_trap();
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
  return 0;
}
