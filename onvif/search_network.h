// This PC's IPv4 networks as the camera search sees them: the usable
// adapter addresses (getifaddrs, with gateways from the routing table) and
// the kernel's neighbour table, both read over the system's interfaces and
// reduced by pure functions the tests drive with given rows.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace rtsp {

struct LocalIPv4Adapter {
  uint32_t address = 0;      // host byte order
  int32_t prefixLength = 0;  // on-link prefix, 0..32
  bool hasGateway = false;   // a route through this interface has a gateway
  std::string name;          // the interface name
  int interfaceIndex = 0;    // the kernel's index of that interface
};

// One IPv4 address of an interface, as getifaddrs lists it.
struct InterfaceAddressRow {
  std::string name;
  int ifIndex = 0;
  bool up = false;        // administratively up and the link running
  bool loopback = false;
  uint32_t address = 0;   // host byte order
  int32_t prefixLength = 0;
};

// One IPv4 row of the neighbour table.
struct NeighbourRow {
  uint32_t address = 0;  // host byte order
  uint16_t state = 0;    // NUD_* of <linux/neighbour.h>
  bool router = false;   // NTF_ROUTER
};

// Up, not loopback, not 127/8 nor 169.254/16; rows in order. An adapter has
// a gateway when its interface index is in gatewayInterfaces.
std::vector<LocalIPv4Adapter> SelectAdapters(const std::vector<InterfaceAddressRow>& rows,
                                             const std::set<int>& gatewayInterfaces);

// Reads the system: empty (or shorter) lists when it gives nothing.
std::vector<InterfaceAddressRow> ReadInterfaceAddresses();
// Indexes of interfaces with an IPv4 route via a gateway, each next hop of a
// multipath route counted for its own interface.
std::set<int> ReadGatewayInterfaces();
bool ReadNeighbourTable(std::vector<NeighbourRow>& out);

std::vector<LocalIPv4Adapter> GetLocalIPv4Adapters();

// True when address lies in the adapter's subnet (real prefix, 8 to 32
// bits) and is a host there: up to a /30, neither the subnet's network nor
// its broadcast address.
bool InAdapterSubnet(const LocalIPv4Adapter& adapter, uint32_t address);

// The netmask of a prefix length (0 to 32; outside that range clamped).
uint32_t PrefixMask(int prefixLength);
// "%u.%u.%u.%u" of a host-order address.
std::string FormatIPv4(uint32_t address);
// Strict dotted form only (inet_pton: four decimal parts, no leading zeros,
// no short forms); host byte order.
bool ParseIPv4(const std::string& text, uint32_t& address);

}  // namespace rtsp
