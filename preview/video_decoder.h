// H.264 / H.265 access units in, 32-bit pictures out: libavcodec decodes
// (through VA-API when the machine has a render device and the caller asks
// for it, in software otherwise) and libswscale turns each picture into
// top-down blue-green-red-x pixels of the chosen size, with the colour matrix
// and range the stream declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVBufferRef;
struct SwsContext;

namespace rtsp {

// One delivered picture. The pixels belong to the decoder and are valid only
// during the callback: width * height * 4 bytes, rows top-down, stride
// width * 4, bytes blue, green, red and one without meaning.
struct DecodedImage {
  int32_t width;
  int32_t height;
  const uint8_t* pixels;
  int64_t timeUs;  // the time given to Decode for the access unit it came from
};

using ImageCallback = std::function<void(const DecodedImage&)>;

// The size a picture is delivered at: with a box (both values positive) the
// display shape (aperture and pixel aspect) scaled to touch the box, also
// upwards; without one the aperture itself. Both values even and at least 2.
struct OutputSize {
  int32_t width = 0;
  int32_t height = 0;
};
OutputSize ComputeOutputSize(int32_t apertureWidth, int32_t apertureHeight, int32_t aspectNum,
                             int32_t aspectDen, int32_t boxWidth, int32_t boxHeight);

// One thread per decoder; not copyable.
class VideoDecoder {
 public:
  VideoDecoder();
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // codec 1 H.264, 2 H.265. useHardware asks for VA-API; without a usable
  // render device the decoder runs in software and says so in IsHardware.
  // Always starts with Close; a failure leaves the decoder closed.
  bool Open(int32_t codec, bool useHardware, std::string& error);
  // Safe to call repeatedly. The box and the pixel buffer survive.
  void Close();

  // Feeds one Annex B access unit and delivers every picture it releases, in
  // output order, before it returns. A unit the decoder rejects as broken (a
  // picture before its parameter sets, a damaged slice) is not a failure: the
  // decoder then takes nothing but a key frame, and delivers nothing until
  // one decodes cleanly. False only when the decoder itself fails.
  bool Decode(const uint8_t* data, size_t size, int64_t timeUs, const ImageCallback& onImage,
              std::string& error);
  // Delivers the pictures still held. Afterwards the decoder is empty and
  // takes a new stream from its next key frame. True at once when closed.
  bool Drain(const ImageCallback& onImage, std::string& error);

  // The bounding box of delivered pictures; 0 or below means none. Takes
  // effect at the next picture; callable before Open.
  void SetMaxOutputSize(int32_t width, int32_t height);

  bool IsOpen() const { return context_ != nullptr; }
  // Pictures come through VA-API (false until the decoder has chosen, and
  // whenever it fell back to software).
  bool IsHardware() const { return hardware_; }
  // The displayed picture size of the stream (after cropping); 0 before the
  // first picture.
  int32_t PictureWidth() const { return pictureWidth_; }
  int32_t PictureHeight() const { return pictureHeight_; }
  // Skipping everything until the next key frame (after a rejected unit,
  // a damaged picture or a drain).
  bool WaitingForKeyFrame() const { return waitForKey_; }

  // Whether a decoder can start at an Annex B unit: an H.264 IDR or H.265
  // IRAP picture, or a recovery point SEI in front of its picture.
  static bool HasKeyPicture(int32_t codec, const uint8_t* data, size_t size);

 private:
  static bool OnlyPictureData(const uint8_t* data, size_t size);
  bool SendAndReceive(const AVPacket* packet, const ImageCallback& onImage, std::string& error);
  bool ReceiveFrames(const ImageCallback& onImage, bool draining, std::string& error);
  bool Deliver(AVFrame* frame, const ImageCallback& onImage, std::string& error);
  bool Convert(const AVFrame* frame, const ImageCallback& onImage, std::string& error);
  friend struct DecoderFormatChoice;  // libavcodec's format callback

  int32_t codec_ = 0;
  AVCodecContext* context_ = nullptr;
  AVBufferRef* hwDevice_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* transferFrame_ = nullptr;  // VA-API surfaces read back to memory
  bool hardware_ = false;
  bool waitForKey_ = false;
  int lenientChecks_ = 0;  // libavcodec's error checks without "refuse"

  int32_t pictureWidth_ = 0;
  int32_t pictureHeight_ = 0;
  int32_t maxWidth_ = 0;
  int32_t maxHeight_ = 0;

  // The converter and what it was made for; rebuilt when any of it changes.
  SwsContext* sws_ = nullptr;
  struct ConverterKey {
    int srcWidth = 0, srcHeight = 0, srcFormat = -1;
    int dstWidth = 0, dstHeight = 0;
    int matrix = 0;
    bool fullRange = false;
    bool operator==(const ConverterKey&) const = default;
  } swsKey_;

  std::vector<uint8_t> pixels_;
};

}  // namespace rtsp
