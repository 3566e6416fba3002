#include "notify/render_snapshots.h"

#include <algorithm>
#include <limits>

#include "foundation/message_texts.h"
#include "notify/jpeg_encoder.h"
#include "preview/video_decoder.h"

namespace rtsp {

namespace {

struct Attempt {
  bool failed = false;
  bool usedHardware = false;
};

// One pass over the clip with a fresh decoder.
Attempt RenderOnce(const FrameClip& clip, const std::vector<int64_t>& times, int32_t width,
                   int32_t height, int32_t quality, bool hardware,
                   std::vector<SnapshotImage>& images, std::string& error) {
  Attempt attempt;
  images.clear();
  VideoDecoder decoder;
  if (!decoder.Open(clip.codec, hardware, error)) {
    attempt.failed = true;
    return attempt;
  }
  decoder.SetMaxOutputSize(width, height);
  size_t next = 0;
  int64_t lastUsed = std::numeric_limits<int64_t>::min();
  const ImageCallback onImage = [&](const DecodedImage& picture) {
    while (!attempt.failed && next < times.size() && picture.timeUs >= times[next]) {
      if (picture.timeUs != lastUsed) {
        SnapshotImage image;
        image.requestedTimeUs = times[next];
        image.frameTimeUs = picture.timeUs;
        image.width = picture.width;
        image.height = picture.height;
        if (!EncodeJpeg(picture.pixels, picture.width, picture.height, quality, image.jpeg,
                        error)) {
          attempt.failed = true;
          break;
        }
        images.push_back(std::move(image));
        lastUsed = picture.timeUs;
      }
      ++next;
    }
  };
  // A damaged unit is not decoded, nor anything after it up to the next key
  // frame: those pictures would show the damage.
  bool skipping = false;
  for (const StoredFrame& frame : clip.frames) {
    if (attempt.failed || next >= times.size()) break;
    if (frame.damaged) {
      skipping = true;
      continue;
    }
    if (skipping && !frame.keyframe) continue;
    skipping = false;
    if (!decoder.Decode(frame.bytes.data(), frame.bytes.size(), frame.timeUs, onImage, error)) {
      attempt.failed = true;
    }
  }
  if (!attempt.failed && next < times.size() && !decoder.Drain(onImage, error)) {
    attempt.failed = true;
  }
  attempt.usedHardware = decoder.IsHardware();
  decoder.Close();
  return attempt;
}

}  // namespace

bool RenderSnapshots(const FrameClip& clip, const std::vector<int64_t>& requestedTimesUs,
                     int32_t width, int32_t height, int32_t quality, bool preferHardware,
                     std::vector<SnapshotImage>& images, std::string& error) {
  images.clear();
  if (requestedTimesUs.empty()) return true;
  if (clip.frames.empty()) {
    error = LoadStringUtf8(61169);
    return false;
  }
  if (clip.codec != 1 && clip.codec != 2) {
    error = LoadStringUtf8(61170);
    return false;
  }
  std::vector<int64_t> times = requestedTimesUs;
  std::sort(times.begin(), times.end());

  for (const bool hardware : {true, false}) {
    if (hardware && !preferHardware) continue;
    const Attempt attempt =
        RenderOnce(clip, times, width, height, quality, hardware, images, error);
    if (!attempt.failed) {
      if (images.empty()) {
        error = LoadStringUtf8(61171);
        return false;
      }
      return true;
    }
    // A hardware attempt that ended up decoding in software would only fail
    // the same way again.
    if (hardware && !attempt.usedHardware) break;
  }
  images.clear();
  return false;
}

}  // namespace rtsp
