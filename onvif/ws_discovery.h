// WS-Discovery (April 2005) for ONVIF network video transmitters: one
// multicast Probe from every local IPv4 adapter and the ProbeMatch replies,
// kept by the address they came from.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace rtsp {

struct ProbeMatch {
  std::vector<std::string> xaddrs;  // device service addresses as announced, never empty
  std::string name;                 // from the onvif://www.onvif.org/name/ scope, decoded
  std::string hardware;             // from the onvif://www.onvif.org/hardware/ scope, decoded
};

// 16 random bytes as 8-4-4-4-12 lower-case hex digits.
std::string MakeUuid();
// The Probe for dn:NetworkVideoTransmitter, without whitespace between tags.
std::string BuildProbeMessage(const std::string& messageId);
// Appends every ProbeMatch with at least one XAddr; true when one was appended.
bool ParseProbeMatches(const std::string& text, std::vector<ProbeMatch>& out);

// Probes from every adapter and listens for max(100, timeoutMs) ms, ending
// early on cancel. The result maps the sender's dotted address to its first
// usable reply. Socket failures only leave adapters out.
std::map<std::string, ProbeMatch> DiscoverOnvifDevices(int timeoutMs, const std::atomic<bool>* cancel);

// The receive loop alone, over sockets the caller made; for the tests.
std::map<std::string, ProbeMatch> CollectProbeMatches(const std::vector<int>& sockets, int timeoutMs,
                                                      const std::atomic<bool>* cancel);

}  // namespace rtsp
