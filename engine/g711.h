// ITU-T G.711 expansions: A-law (PCMA) and mu-law (PCMU) codes to 16-bit PCM.
#pragma once

#include <cstdint>

namespace rtsp {

// A-law values reach +-32256, mu-law values +-32124.
int16_t DecodeALaw(uint8_t code);
int16_t DecodeMuLaw(uint8_t code);

}  // namespace rtsp
