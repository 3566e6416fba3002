// Examining one likely camera: ONVIF identity and profiles with the user's
// account (WS-Security digest), then an RTSP DESCRIBE of each stream URL.
// The password leaves only as a digest: a stream that offers Basic alone is
// left unverified rather than sent the password in base64.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "onvif/camera_search_types.h"
#include "onvif/ws_discovery.h"

namespace rtsp {

void ProbeCamera(DiscoveredCamera& out, const std::string& address, const std::vector<uint16_t>& openPorts,
                 const ProbeMatch* probeMatch, const SearchRequest& request, const std::atomic<bool>* cancel);

// The RTSP status of a DESCRIBE of the stream with the account, or -1 when no
// reply was read (error set). sdp receives the reply body. basicOnly, when
// given, is set when the camera refused with a Basic challenge alone.
int ProbeDescribe(const DiscoveredStream& stream, const std::string& user, const std::string& password,
                  int timeoutMs, const std::atomic<bool>* cancel, std::string& sdp, std::string& error,
                  bool* basicOnly = nullptr);

}  // namespace rtsp
