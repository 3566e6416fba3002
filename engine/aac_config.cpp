#include "engine/aac_config.h"

#include "engine/adts.h"
#include "foundation/message_texts.h"

namespace rtsp {

bool BitReader::Read(int bits, uint32_t& value) {
  if (bits < 0 || bits > 32 || static_cast<size_t>(bits) > bitsLeft()) return false;
  uint64_t v = 0;
  for (int i = 0; i < bits; ++i, ++position_) {
    v = (v << 1) | ((data_[position_ >> 3] >> (7 - (position_ & 7))) & 1);
  }
  value = static_cast<uint32_t>(v);
  return true;
}

bool ReadAudioObjectType(BitReader& reader, uint32_t& objectType) {
  uint32_t type = 0;
  if (!reader.Read(5, type)) return false;
  if (type == 31) {
    uint32_t extension = 0;
    if (!reader.Read(6, extension)) return false;
    type = 32 + extension;
  }
  objectType = type;
  return true;
}

bool ReadSamplingFrequency(BitReader& reader, uint32_t& index, int32_t& rate) {
  uint32_t i = 0;
  if (!reader.Read(4, i)) return false;
  if (i == 15) {
    uint32_t explicitRate = 0;
    if (!reader.Read(24, explicitRate)) return false;
    index = i;
    rate = static_cast<int32_t>(explicitRate);
    return true;
  }
  index = i;
  rate = AacSampleRateFromIndex(static_cast<int>(i));
  return true;
}

bool ParseAudioSpecificConfig(const uint8_t* data, size_t size, AacConfig& config, std::string& error) {
  config = AacConfig();
  BitReader reader(data, size);
  uint32_t objectType = 0, index = 0, channelConfiguration = 0;
  int32_t rate = 0;
  bool sbr = false, frameLength960 = false;
  bool complete = ReadAudioObjectType(reader, objectType) && ReadSamplingFrequency(reader, index, rate) &&
                  reader.Read(4, channelConfiguration);
  if (complete && (objectType == 5 || objectType == 29)) {
    // Explicit SBR/PS signalling: the extension rate is the output rate; the
    // core that ADTS describes follows as a second object type.
    sbr = true;
    uint32_t extensionIndex = 0;
    int32_t extensionRate = 0;
    complete = ReadSamplingFrequency(reader, extensionIndex, extensionRate) &&
               ReadAudioObjectType(reader, objectType);
  }
  if (complete && objectType >= 1 && objectType <= 4) {
    uint32_t flag = 0;
    complete = reader.Read(1, flag);
    frameLength960 = flag != 0;
  }
  if (!complete) {
    error = FormatStringUtf8(61178);
    return false;
  }
  if (objectType < 1 || objectType > 4) {
    error = FormatStringUtf8(61179, static_cast<int>(objectType));
    return false;
  }
  if (index == 15) index = static_cast<uint32_t>(AacSampleRateIndex(rate));
  if (rate < 1 || static_cast<int32_t>(index) < 0 || index > 12) {
    error = FormatStringUtf8(61180, static_cast<int>(rate));
    return false;
  }
  if (channelConfiguration < 1 || channelConfiguration > 7) {
    error = FormatStringUtf8(61181, static_cast<int>(channelConfiguration));
    return false;
  }
  config.objectType = objectType;
  config.sampleRate = rate;
  config.frequencyIndex = index;
  config.channelConfiguration = channelConfiguration;
  config.sbr = sbr;
  config.frameLength960 = frameLength960;
  return true;
}

}  // namespace rtsp
