// WS-Discovery (April 2005) for ONVIF network video transmitters: one
// multicast Probe from every local IPv4 adapter and the ProbeMatch replies,
// kept by the address they came from.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "onvif/search_address_list.h"
#include "onvif/search_network.h"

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

// Addresses one search takes from WS-Discovery, and XAddrs kept per device:
// a flood of replies cannot grow the result past what a search examines.
constexpr size_t kMaxDiscoveredDevices = kMaxSearchAddresses;
constexpr size_t kMaxKeptXAddrs = 16;

// The receive loop alone, over sockets the caller made (also used by the
// tests). The Probe goes out with a multicast TTL of 1, so only devices on
// the link can hear it: a reply counts only when its sender lies in the
// subnet of an adapter of the interface it arrived on. Anything else (a
// forged sender, a host behind a router) is ignored. The sockets must have
// IP_PKTINFO set before the first reply arrives.
std::map<std::string, ProbeMatch> CollectProbeMatches(const std::vector<int>& sockets,
                                                      const std::vector<LocalIPv4Adapter>& adapters, int timeoutMs,
                                                      const std::atomic<bool>* cancel);

}  // namespace rtsp
