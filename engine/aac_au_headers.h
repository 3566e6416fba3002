// The AU-header section of an RFC 3640 (MPEG4-GENERIC) RTP payload: which
// access units, of which sizes, follow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtsp {

// Field widths in bits, from the SDP's fmtp (RFC 3640 section 4.1).
struct AuHeaderLayout {
  uint32_t sizeLength = 0;
  uint32_t indexLength = 0;
  uint32_t indexDeltaLength = 0;
  uint32_t ctsDeltaLength = 0;
  uint32_t dtsDeltaLength = 0;
  bool randomAccessIndication = false;
  uint32_t streamStateIndication = 0;
  uint32_t auxiliaryDataSizeLength = 0;
};

// Reads the AU-headers-length, the AU headers (only their sizes are kept) and
// skips the auxiliary section; dataOffset is where the first access unit
// starts. A header that runs past the AU-headers-length or the payload ends
// the list. False when the payload cannot hold its own header sections.
bool ParseAuHeaders(const uint8_t* payload, size_t size, const AuHeaderLayout& layout,
                    std::vector<uint32_t>& sizes, size_t& dataOffset);

}  // namespace rtsp
