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

// A device that answered on a link of this PC from an address outside every
// network of this PC: a camera that still has its factory address, or the
// address of another site. It is shown so that the user can give it an
// address here; nothing is ever sent to it.
struct OffNetworkDevice {
  ProbeMatch match;
  std::string network;  // the receiving adapter's network, "192.168.1.0/24"
};

struct DiscoveryResult {
  std::map<std::string, ProbeMatch> devices;  // on this PC's networks: may be probed
  std::map<std::string, OffNetworkDevice> offNetwork;
};

// Probes from every adapter and listens for max(100, timeoutMs) ms, ending
// early on cancel. Both maps are keyed by the sender's dotted address and
// keep its first usable reply. Socket failures only leave adapters out.
DiscoveryResult DiscoverOnvifDevices(int timeoutMs, const std::atomic<bool>* cancel);

// Addresses one search takes from WS-Discovery, and XAddrs kept per device:
// a flood of replies cannot grow the result past what a search examines.
constexpr size_t kMaxDiscoveredDevices = kMaxSearchAddresses;
constexpr size_t kMaxKeptXAddrs = 16;
// Devices listed off the networks. A few unconfigured cameras share a switch
// at a time; a host that forges senders must not fill the list.
constexpr size_t kMaxOffNetworkDevices = 32;

// What the sender of a reply is to the search. The Probe goes out with a
// multicast TTL of 1, so only devices on the link can hear it.
//   kOnNetwork: a host of the subnet of an adapter of the interface the reply
//     came in on; the search may probe it.
//   kOffNetwork: outside the subnet of every adapter of this PC, in a private
//     or link-local range (where factory addresses are); listed, never probed.
//   kIgnored: anything else: no interface known, the network or broadcast
//     address of a subnet, another interface's subnet, a public, reserved or
//     documentation address (forged, or a host behind a router).
enum class ReplySender { kOnNetwork, kOffNetwork, kIgnored };
// receiving: the first adapter of that interface (for kOnNetwork and
// kOffNetwork).
ReplySender ClassifyReplySender(const std::vector<LocalIPv4Adapter>& adapters, int interfaceIndex, uint32_t sender,
                                const LocalIPv4Adapter** receiving);

// The receive loop alone, over sockets the caller made (also used by the
// tests). The sockets must have IP_PKTINFO set before the first reply
// arrives.
DiscoveryResult CollectProbeMatches(const std::vector<int>& sockets, const std::vector<LocalIPv4Adapter>& adapters,
                                    int timeoutMs, const std::atomic<bool>* cancel);

}  // namespace rtsp
