// CRC-32/MPEG-2 of MPEG-2 PSI sections (ISO/IEC 13818-1 Annex A).
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtsp {

// Polynomial 0x04C11DB7, most significant bit first, initial value
// 0xFFFFFFFF, no reflection, no final inversion.
uint32_t Crc32Mpeg2(const uint8_t* data, size_t length);

}  // namespace rtsp
