// One camera's live stream in a preview window, with its sound. A sink of
// the recorder's hub: the sink calls (on the recorder's thread) only copy
// into queues; a thread of its own decodes the video at the window's size,
// plays the sound, and publishes the newest due picture, which the window
// paints on its own thread. Video and sound follow one playout delay behind
// their capture times, adapted to the latency seen.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/media_sink.h"
#include "preview/audio_output.h"

namespace rtsp {

struct LivePreviewStats {
  int32_t state = 0;  // 0 no stream, 1 waiting for a key frame, 2 playing, 3 stream ended, 4 error
  bool hasImage = false;
  std::string videoError;
  int32_t codec = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool hardware = false;
  double shownFps = 0;
  double receivedFps = 0;
  bool keyframesOnly = false;
  bool cannotKeepUp = false;
  int64_t delayUs = 0;
  bool streamHasAudio = false;
  bool audioPlaying = false;
  int64_t audioDriftUs = 0;
  std::string audioError;
};

// A published picture: 32-bit blue-green-red-x pixels, rows top-down.
struct PreviewPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

class LivePreview : public MediaSink {
 public:
  LivePreview() = default;
  ~LivePreview() override;
  LivePreview(const LivePreview&) = delete;
  LivePreview& operator=(const LivePreview&) = delete;

  // onPicture is called on the preview thread, with no lock held, after a
  // new picture was published (the window asks for a repaint from it).
  void Start(std::function<void()> onPicture, bool hardwareDecoding);
  void Stop();
  LivePreviewStats GetStats() const;

  void SetAudioEnabled(bool enabled);
  void SetVideoVisible(bool visible);
  // Off also ends the forced key-frames-only mode.
  void SetLowLoad(bool lowLoad);
  void SetViewSize(int32_t width, int32_t height);
  void SetVolume(float volume);
  bool AudioEnabled() const { return audioEnabled_.load(); }
  bool LowLoadOrCannotKeepUp() const { return lowLoad_.load() || cannotKeepUp_.load(); }

  // For the window's paint handler: when a newer picture was published, it
  // replaces the one in picture (swapped, not copied; the thread is held up
  // only for the swap). True when picture changed.
  bool TakeNewPicture(PreviewPicture& picture);

  // Tests play the sound elsewhere; set before Start.
  void SetAudioOutputFactory(std::function<std::unique_ptr<AudioOutput>()> factory);

  // MediaSink, called by the hub.
  void OnStreamStart(const StreamInfo& info) override;
  void OnVideo(const uint8_t* data, size_t size, bool keyFrame, bool damaged, int64_t timeUs) override;
  void OnAudio(const uint8_t* data, size_t size, int64_t timeUs) override;
  void OnStreamEnd() override;

  // The lateness of decoded pictures past which decoding counts as not
  // keeping up, and for how long; tests shorten them.
  int64_t behindUs = 1500000;
  int64_t behindForUs = 3000000;

 private:
  struct VideoEntry {
    std::vector<uint8_t> bytes;
    int64_t timeUs;
    bool key;
    bool damaged;
  };
  struct AudioEntry {
    std::vector<uint8_t> bytes;
    int64_t timeUs;
  };
  void TrackLatency(int64_t nowUs, int64_t captureUs);
  void ThreadMain();

  std::function<void()> onPicture_;
  bool hardware_ = true;
  std::function<std::unique_ptr<AudioOutput>()> audioFactory_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool newStream_ = false;
  bool streamEnded_ = false;
  bool videoOverflowed_ = false;
  StreamInfo stream_;
  std::deque<VideoEntry> videoQueue_;
  std::deque<AudioEntry> audioQueue_;
  uint64_t received_ = 0;
  LivePreviewStats stats_;
  int64_t streamStartUs_ = 0;
  int64_t windowMaxUs_ = 0;
  int64_t windowStartUs_ = 0;
  int64_t previousWindowMaxUs_ = 0;

  std::atomic<int32_t> viewWidth_{0};
  std::atomic<int32_t> viewHeight_{0};
  std::atomic<bool> visible_{true};
  std::atomic<bool> lowLoad_{false};
  std::atomic<bool> cannotKeepUp_{false};
  std::atomic<bool> audioEnabled_{false};
  std::atomic<float> volume_{1.0f};

  std::mutex paintMutex_;
  PreviewPicture published_;
  bool publishedNew_ = false;
};

}  // namespace rtsp
