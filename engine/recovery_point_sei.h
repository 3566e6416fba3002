// Finds the recovery point message (payload type 6) in an SEI NAL unit of
// H.264 (type 6) or H.265 (prefix SEI, type 39). Cameras that use intra
// refresh instead of IDR pictures mark with it where a decoder can start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtsp {

// nal: the whole NAL unit with its header (1 byte H.264, 2 bytes H.265).
// False for other NAL types and for messages cut short.
bool HasRecoveryPointSei(const uint8_t* nal, size_t size, bool h265);

}  // namespace rtsp
