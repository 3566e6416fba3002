// The audio transcoder as a camera drives it: an SDP (ParseSdp, Probe, Open),
// then RTP payloads with time jumps, losses and markers, flushes and resets.
// Every output must be one complete ADTS frame, and the times of converted
// PCM never go back within a run.
//
// Input: 2-byte SDP length, the SDP text, then commands of one byte each:
//   0..199  push: 2-byte payload length, 2-byte signed time step, payload;
//           the command's low bits give the marker (1) and a loss (2);
//           pushes stop after 16 KiB of payloads
//   200..249 flush     250..255 reset and open again (16 of both at most)
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/adts.h"
#include "engine/audio_transcoder.h"
#include "engine/sdp.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool Take(size_t n, const uint8_t*& out) {
    if (size - pos < n) return false;
    out = data + pos;
    pos += n;
    return true;
  }
  bool U16(uint32_t& v) {
    const uint8_t* p = nullptr;
    if (!Take(2, p)) return false;
    v = static_cast<uint32_t>(p[0]) << 8 | p[1];
    return true;
  }
};

void Check(const rtsp::AudioTranscoder& t, const std::vector<rtsp::AudioFrame>& frames, bool& started,
           long double& lastUs) {
  const bool pcm = t.kind() == rtsp::kAudioPcma || t.kind() == rtsp::kAudioPcmu || t.kind() == rtsp::kAudioL16;
  for (const rtsp::AudioFrame& f : frames) {
    size_t header = 0;
    if (!rtsp::IsCompleteAdtsFrame(f.bytes.data(), f.bytes.size(), header) || header >= f.bytes.size()) {
      __builtin_trap();
    }
    if (f.subUs < 0 || f.subUs >= 1000000) __builtin_trap();
    if (!pcm) continue;
    const long double us = static_cast<long double>(f.time) * 1000000.0L / t.inputRate() + f.subUs;
    if (started && !f.discontinuity && us < lastUs) __builtin_trap();
    started = true;
    lastUs = us;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  uint32_t sdpLength = 0;
  const uint8_t* sdpBytes = nullptr;
  if (!in.U16(sdpLength) || !in.Take(sdpLength, sdpBytes)) return 0;
  rtsp::SdpDescription sdp;
  if (!rtsp::ParseSdp(std::string(reinterpret_cast<const char*>(sdpBytes), sdpLength), sdp)) return 0;
  const rtsp::SdpMedia* media = nullptr;
  for (const rtsp::SdpMedia& m : sdp.media) {
    if (m.media == "audio") {
      media = &m;
      break;
    }
  }
  if (!media) return 0;
  std::string error;
  const bool usable = rtsp::AudioTranscoder::Probe(*media, error);
  rtsp::AudioTranscoder t;
  if (t.Open(*media, 96, error) != usable) __builtin_trap();  // Probe and Open agree
  if (!usable) return 0;

  std::vector<rtsp::AudioFrame> out;
  bool started = false;
  long double lastUs = 0;
  int64_t time = 0;
  // Bounded work per input: a few seconds of audio at most (one packet may
  // still be the largest a camera can send).
  size_t pushed = 0;
  // Each flush or reset opens the encoder again (a few milliseconds); a
  // session does that once per run, so a handful per input is plenty.
  int restarts = 0;
  for (int commands = 0; commands < 256 && in.pos < in.size && pushed < 16384; ++commands) {
    const uint8_t command = data[in.pos++];
    out.clear();
    if (command >= 200 && ++restarts > 16) continue;
    if (command >= 250) {
      t.Reset();
      if (!t.Open(*media, 96, error)) __builtin_trap();
      started = false;
      continue;
    }
    if (command >= 200) {
      if (!t.Flush(out, error)) __builtin_trap();
      Check(t, out, started, lastUs);
      continue;
    }
    uint32_t length = 0, step = 0;
    const uint8_t* payload = nullptr;
    if (!in.U16(length) || !in.U16(step) || !in.Take(length, payload)) break;
    time += static_cast<int16_t>(step);
    pushed += length;
    if (!t.Push(payload, length, time, command & 1, command & 2, out, error)) __builtin_trap();
    Check(t, out, started, lastUs);
  }
  out.clear();
  if (!t.Flush(out, error)) __builtin_trap();
  Check(t, out, started, lastUs);
  return 0;
}
