// The sound of a live preview: decodes the camera's ADTS AAC frames and plays
// them on the preview's playout schedule (capture time plus the playout
// delay). The pace is held by playing up to 2 % faster or slower through our
// own resampler, faster too while the playout delay falls; sound more than
// 60 ms late is cut, sound more than 60 ms early waits. Used by one preview
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "preview/aac_decoder.h"
#include "preview/audio_output.h"
#include "preview/rate_resampler.h"

namespace rtsp {

class AudioPlayer {
 public:
  // Without an output the player plays through PulseAudio.
  explicit AudioPlayer(std::unique_ptr<AudioOutput> output = nullptr);
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Decodes one frame and queues its sound.
  bool PushAac(const uint8_t* data, size_t size, int64_t captureUs, std::string& error);
  // Queues decoded sound; each piece keeps its own rate and channels, so a
  // format change never plays old sound at the new format.
  bool QueuePcm(std::vector<int16_t> samples, int32_t rate, int32_t channels, int64_t captureUs, std::string& error);
  // Hands due sound to the output and corrects the pace.
  bool Update(int64_t nowUs, int64_t playoutDelayUs, std::string& error);
  void SetVolume(float volume);
  // A new stream, or sound turned off: no output stream, nothing queued.
  void Reset();
  void Close();

  // An output stream exists (it may still be coming up).
  bool HasVoice() const { return output_->HasStream(); }
  // The output stream plays what it is given: it took sound, and it has not
  // stopped taking it.
  bool Playing() const { return playing_ && output_->Ready(); }
  // Microseconds from handing sound to the output to its being heard (0
  // without a working stream); the preview's delay makes room for it.
  int64_t OutputLatencyUs() const { return output_->Ready() ? output_->LatencyUs() : 0; }
  int64_t lastDriftUs() const { return lastDriftUs_; }
  double ratio() const { return ratio_; }
  size_t queuedEntries() const { return queue_.size(); }

  // After a failed start of the output, the next attempt waits this long.
  static constexpr int64_t kRetryUs = 3000000;
  // An output that takes none of the sound waiting in it for this long, or
  // sound that is all too late to be played for this long, is a failure.
  static constexpr int64_t kStallUs = 2000000;

 private:
  struct Entry {
    std::vector<int16_t> samples;
    int32_t rate;
    int32_t channels;
    int64_t captureUs;
  };
  bool OpenFor(const Entry& entry, int64_t nowUs, std::string& error);
  // False with a message when the output stopped taking sound.
  bool CheckPlayed(int64_t nowUs, std::string& error);
  bool Submit(Entry& entry, std::string& error);

  std::unique_ptr<AudioOutput> output_;
  AacDecoder decoder_;
  RateResampler resampler_;
  std::deque<Entry> queue_;
  std::vector<int16_t> scratch_;
  std::vector<int16_t> resampled_;
  float volume_ = 1.0f;
  double ratio_ = 1.0;
  double smoothedDrift_ = 0;
  bool smoothing_ = false;
  int64_t lastDriftUs_ = 0;
  int64_t retryAtUs_ = 0;  // no new output stream before this time
  // Of the current output stream: sound written to it, the part of that the
  // device has taken, and when that part last grew (or nothing waited).
  int64_t submittedUs_ = 0;
  uint64_t submittedFrames_ = 0;
  int64_t playedUs_ = 0;
  int64_t playedSinceUs_ = 0;
  bool playing_ = false;
  int64_t lateSinceUs_ = 0;  // since when every piece of sound came too late
  int64_t lastDelayUs_ = 0;    // the playout delay of the previous update
  int64_t delaySeenAtUs_ = 0;  // and when it was given
};

}  // namespace rtsp
