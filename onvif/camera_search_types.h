// What a camera search is asked and what it reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtsp {

struct SearchRequest {
  std::vector<std::string> addresses;  // from ParseSearchAddresses; empty: this PC's networks
  std::string user;                    // camera account for ONVIF and RTSP; may be empty
  std::string password;
  int32_t connectTimeoutMs = 1500;     // port-scan wait per connect (at least 100)
};

struct DiscoveredStream {
  std::string url;       // rtsp:// without account
  std::string name;      // profile name (or token), or "stream1"/"stream2"
  std::string encoding;  // "H264"... from the profile or the SDP; may be empty
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRateLimit = 0;
  bool verified = false;  // DESCRIBE with the account answered 200
};

struct DiscoveredCamera {
  std::string address;              // as in the address list
  std::vector<uint16_t> openPorts;  // ascending
  bool rtspAnswered = false;
  uint16_t onvifPort = 0;
  std::string manufacturer;
  std::string model;
  std::string firmwareVersion;
  std::string status;  // a finished text; empty when a stream is verified and the account was taken
  std::vector<DiscoveredStream> streams;
};

}  // namespace rtsp
