// Where the live audio goes: a sound server connection and one playback
// stream of one PCM format. Used by one thread; nothing here blocks: the
// connection and the stream come up over later Poll calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rtsp {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Connects on first use and asks for a stream of this format (16-bit
  // interleaved). False with a message when that fails at once.
  virtual bool Open(int32_t rate, int32_t channels, std::string& error) = 0;
  // Ends the stream; the connection stays.
  virtual void CloseStream() = 0;
  // Ends the stream and the connection.
  virtual void Close() = 0;
  // Runs pending work of the connection. False with a message when the
  // connection or the stream failed; both are then closed.
  virtual bool Poll(std::string& error) = 0;
  // A stream was asked for (it may still be coming up), of this format.
  virtual bool HasStream() const = 0;
  virtual int32_t rate() const = 0;
  virtual int32_t channels() const = 0;
  // The stream takes sound now.
  virtual bool Ready() const = 0;
  // Microseconds of this stream's sound the device has taken from it so far
  // (its read position); what was written beyond it still waits in the
  // stream.
  virtual int64_t PlayedUs() const = 0;
  // Microseconds from the device taking sound to its being heard.
  virtual int64_t LatencyUs() const = 0;
  virtual bool Write(const int16_t* samples, size_t frames, std::string& error) = 0;
};

// The PulseAudio client (also served by PipeWire's PulseAudio service).
std::unique_ptr<AudioOutput> MakePulseAudioOutput();

}  // namespace rtsp
