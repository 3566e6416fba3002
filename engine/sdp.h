// The small part of SDP (RFC 8866) a DESCRIBE reply is read for: each media
// section's first payload type with its encoding, clock rate, channels and
// format parameters, and the control attributes (RFC 2326 C.1.1).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rtsp {

struct SdpMedia {
  std::string media;        // "video", "audio", ... in lower case
  int32_t payloadType = -1; // the first format of the m= line; -1 when it has none
  std::string encoding;     // upper case: H264, H265, HEVC, PCMA, L16, MPEG4-GENERIC...; "" when not given
  int32_t clockRate = 0;    // 0 when not given
  int32_t channels = 1;     // at least 1
  std::string control;      // a=control of the section; "" when absent
  std::map<std::string, std::string> fmtp;  // keys lower case, values trimmed (base64 "=" kept)
};

struct SdpDescription {
  std::string control;  // session-level a=control (before the first m=)
  std::vector<SdpMedia> media;
};

// Fills out afresh; true when at least one media section was found. Line ends
// LF or CR LF, blanks around lines ignored; static payload types 0, 8, 14, 26
// and 33 need no rtpmap; rtpmap and fmtp of other formats than the first are
// ignored.
bool ParseSdp(const std::string& text, SdpDescription& out);

// The URL SETUP goes to: base for "" or "*", an absolute rtsp:// or rtsps://
// control unchanged, else base + "/" + control (one "/" between them).
std::string ResolveControlUrl(const std::string& base, const std::string& control);

}  // namespace rtsp
