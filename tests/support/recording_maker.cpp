#include "tests/support/recording_maker.h"

#include <algorithm>
#include <memory>

#include "engine/ts_file_writer.h"

namespace testutil {

bool WriteRecordings(const RecordingPlan& plan, std::vector<std::wstring>* files, std::string& error) {
  if (plan.video.empty()) {
    error = "the plan has no video frames";
    return false;
  }
  rtsp::TsFileWriterConfig config;
  config.outputPattern = plan.pattern;
  config.segmentSeconds = plan.segmentSeconds;
  config.splitOnClock = plan.splitOnClock;
  rtsp::TsFileWriter writer(config);
  writer.SetVideoStreamType(plan.videoStreamType);
  if (!plan.audio.empty()) writer.EnableAudio(15);
  if (files) {
    writer.onFileOpened = [files](const std::wstring& path) { files->push_back(path); };
  }
  const int64_t endUs = plan.startUs + plan.frames * plan.frameUs;
  int64_t audioUs = plan.startUs;
  size_t audioIndex = 0;
  for (int64_t i = 0; i < plan.frames; ++i) {
    const int64_t t = plan.startUs + i * plan.frameUs;
    // Audio up to this picture's time goes first, as a camera sends it.
    while (!plan.audio.empty() && audioUs <= t && audioUs < endUs) {
      const Bytes& frame = plan.audio[audioIndex++ % plan.audio.size()];
      if (!writer.WriteAudio(frame.data(), frame.size(), audioUs, error)) return false;
      audioUs += plan.audioFrameUs;
    }
    const MediaFrame& frame = plan.video[size_t(i) % plan.video.size()];
    if (!writer.WriteVideo(frame.data.data(), frame.data.size(), frame.keyFrame,
                           rtsp::VideoTime::AtUs(t), error)) {
      return false;
    }
  }
  const int64_t lastPictureUs = endUs - plan.frameUs;
  while (!plan.audio.empty() && plan.audioAfterUs > 0 && audioUs <= lastPictureUs + plan.audioAfterUs) {
    const Bytes& frame = plan.audio[audioIndex++ % plan.audio.size()];
    if (!writer.WriteAudio(frame.data(), frame.size(), audioUs, error)) return false;
    audioUs += plan.audioFrameUs;
  }
  return writer.Close(error);
}

std::vector<MediaFrame> SyntheticVideo(int gop, size_t keyBytes, size_t frameBytes) {
  std::vector<MediaFrame> frames;
  for (int i = 0; i < gop; ++i) {
    MediaFrame f;
    f.keyFrame = i == 0;
    const size_t size = std::max<size_t>(f.keyFrame ? keyBytes : frameBytes, 6);
    f.data.assign(size, 0x5A);
    f.data[0] = f.data[1] = f.data[2] = 0;
    f.data[3] = 1;
    f.data[4] = f.keyFrame ? 0x65 : 0x41;  // H.264 IDR or non-IDR slice
    f.data[5] = uint8_t(i);
    frames.push_back(std::move(f));
  }
  return frames;
}

Bytes SyntheticAdtsFrame(size_t bytes) {
  if (bytes < 7) bytes = 7;
  Bytes f(bytes, 0);
  // MPEG-4, no CRC, AAC LC, 48 kHz, 2 channels, frame length, full buffer.
  f[0] = 0xFF;
  f[1] = 0xF1;
  f[2] = 0x4C;
  f[3] = uint8_t(0x80 | ((bytes >> 11) & 0x03));
  f[4] = uint8_t(bytes >> 3);
  f[5] = uint8_t(((bytes & 0x07) << 5) | 0x1F);
  f[6] = 0xFC;
  return f;
}

std::vector<MediaFrame> FramesOf(TestCodec codec, const Bytes& annexB) {
  std::vector<MediaFrame> frames;
  for (const TestAccessUnit& unit : SplitAccessUnits(codec, annexB)) {
    MediaFrame f;
    f.keyFrame = unit.keyFrame;
    f.data = JoinAnnexB(unit.nals);
    frames.push_back(std::move(f));
  }
  return frames;
}

}  // namespace testutil
