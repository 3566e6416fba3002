// The small parsers of camera audio: RFC 3640 AU headers at every field
// width, the AudioSpecificConfig, fmtp numbers and hexadecimal, and the ADTS
// header written and read back.
//
// Input: 8 bytes of field widths (size, index, index delta, CTS delta, DTS
// delta, random access, stream state, auxiliary), then the bytes every
// parser reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/aac_au_headers.h"
#include "engine/aac_config.h"
#include "engine/adts.h"
#include "engine/fmtp_values.h"
#include "engine/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  rtsp::AuHeaderLayout layout;
  layout.sizeLength = data[0] % 34;  // 0 to 33: one beyond what a layout may hold
  layout.indexLength = data[1] % 34;
  layout.indexDeltaLength = data[2] % 34;
  layout.ctsDeltaLength = data[3] % 34;
  layout.dtsDeltaLength = data[4] % 34;
  layout.randomAccessIndication = data[5] & 1;
  layout.streamStateIndication = data[6] % 34;
  layout.auxiliaryDataSizeLength = data[7] % 34;
  const uint8_t* body = data + 8;
  const size_t length = size - 8;

  std::vector<uint32_t> sizes;
  size_t offset = 0;
  if (rtsp::ParseAuHeaders(body, length, layout, sizes, offset)) {
    if (offset > length) __builtin_trap();
    // Each header takes at least one bit of the 16-bit AU-headers-length.
    if (sizes.size() > 65535) __builtin_trap();
  }

  rtsp::AacConfig config;
  std::string error;
  if (rtsp::ParseAudioSpecificConfig(body, length, config, error)) {
    if (config.objectType < 1 || config.objectType > 4) __builtin_trap();
    if (config.channelConfiguration < 1 || config.channelConfiguration > 7) __builtin_trap();
    if (rtsp::AacSampleRateFromIndex(static_cast<int>(config.frequencyIndex)) != config.sampleRate) __builtin_trap();
    // Its ADTS header reads back as one frame of the right length.
    const size_t payload = length % (rtsp::kMaxAdtsPayload + 1);
    std::vector<uint8_t> frame(rtsp::kAdtsHeaderSize + payload);
    rtsp::BuildAdtsHeader(frame.data(), config.objectType, config.frequencyIndex, config.channelConfiguration,
                          payload);
    size_t header = 0;
    if (!rtsp::IsCompleteAdtsFrame(frame.data(), frame.size(), header) || header != rtsp::kAdtsHeaderSize) {
      __builtin_trap();
    }
    if (((frame[2] >> 2) & 0xF) != config.frequencyIndex || (frame[2] >> 6) + 1u != config.objectType) {
      __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();
  }
  size_t header = 0;
  if (rtsp::IsCompleteAdtsFrame(body, length, header) && (header != 7 && header != 9)) __builtin_trap();

  // The same bytes as fmtp values.
  const std::string text(reinterpret_cast<const char*>(body), length);
  rtsp::SdpMedia media;
  media.fmtp["config"] = text;
  media.fmtp["sizelength"] = text;
  (void)rtsp::FmtpInt(media, "sizelength", 13);
  if (rtsp::FmtpInt(media, "absent", 7) != 7) __builtin_trap();
  std::vector<uint8_t> bytes;
  if (rtsp::HexDecode(rtsp::FmtpText(media, "config"), bytes) && bytes.empty()) __builtin_trap();
  return 0;
}
