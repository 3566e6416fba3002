#include "onvif/search_network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "foundation/text.h"

namespace rtsp {

namespace {

int PrefixOf(uint32_t mask) {
  int bits = 0;
  while (bits < 32 && (mask & (0x80000000u >> bits)) != 0) ++bits;
  return bits;
}

// One netlink dump request; each reply message goes to visit. A kernel that
// does not answer within a second ends the read (the caller gets less).
bool NetlinkDump(uint16_t type, const void* payload, size_t payloadSize,
                 const std::function<void(const nlmsghdr*)>& visit) {
  const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (s < 0) return false;
  timeval timeout{1, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::vector<char> request(NLMSG_SPACE(payloadSize), 0);
  nlmsghdr* header = reinterpret_cast<nlmsghdr*>(request.data());
  header->nlmsg_len = NLMSG_LENGTH(payloadSize);
  header->nlmsg_type = type;
  header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  header->nlmsg_seq = 1;
  std::memcpy(NLMSG_DATA(header), payload, payloadSize);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(s, request.data(), header->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    close(s);
    return false;
  }
  std::vector<char> buffer(32768);
  bool ok = false;
  for (bool done = false; !done;) {
    const ssize_t n = recv(s, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    size_t left = static_cast<size_t>(n);
    for (const nlmsghdr* m = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(m, left);
         m = NLMSG_NEXT(m, left)) {
      if (m->nlmsg_type == NLMSG_DONE) {
        ok = true;
        done = true;
        break;
      }
      if (m->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      visit(m);
    }
  }
  close(s);
  return ok;
}

}  // namespace

uint32_t PrefixMask(int prefixLength) {
  if (prefixLength <= 0) return 0;
  return prefixLength >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefixLength);
}

bool InAdapterSubnet(const LocalIPv4Adapter& adapter, uint32_t address) {
  if (adapter.prefixLength < 8 || adapter.prefixLength > 32) return false;
  const uint32_t mask = PrefixMask(adapter.prefixLength);
  const uint32_t base = adapter.address & mask;
  if ((address & mask) != base) return false;
  // The network and broadcast addresses name no host, except on a /31 link
  // (RFC 3021), whose two addresses are both hosts, and a /32.
  return adapter.prefixLength > 30 || (address != base && address != (base | ~mask));
}

std::string FormatIPv4(uint32_t a) {
  return StrPrintf("%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

bool ParseIPv4(const std::string& text, uint32_t& address) {
  in_addr parsed{};
  if (text.find('\0') != std::string::npos || inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  address = ntohl(parsed.s_addr);
  return true;
}

std::vector<LocalIPv4Adapter> SelectAdapters(const std::vector<InterfaceAddressRow>& rows,
                                             const std::set<int>& gatewayInterfaces) {
  std::vector<LocalIPv4Adapter> out;
  for (const InterfaceAddressRow& row : rows) {
    if (!row.up || row.loopback) continue;
    if ((row.address >> 24) == 127 || (row.address >> 16) == 0xA9FE) continue;
    LocalIPv4Adapter adapter;
    adapter.address = row.address;
    adapter.prefixLength = row.prefixLength;
    adapter.hasGateway = gatewayInterfaces.count(row.ifIndex) != 0;
    adapter.name = row.name;
    adapter.interfaceIndex = row.ifIndex;
    out.push_back(std::move(adapter));
  }
  return out;
}

std::vector<InterfaceAddressRow> ReadInterfaceAddresses() {
  std::vector<InterfaceAddressRow> rows;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return rows;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddressRow row;
    row.name = i->ifa_name ? i->ifa_name : "";
    row.ifIndex = static_cast<int>(if_nametoindex(i->ifa_name));
    row.up = (i->ifa_flags & IFF_UP) != 0 && (i->ifa_flags & IFF_RUNNING) != 0;
    row.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    row.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if (i->ifa_netmask != nullptr && i->ifa_netmask->sa_family == AF_INET) {
      row.prefixLength = PrefixOf(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr));
    }
    rows.push_back(std::move(row));
  }
  freeifaddrs(list);
  return rows;
}

std::set<int> ReadGatewayInterfaces() {
  std::set<int> out;
  rtmsg query{};
  query.rtm_family = AF_INET;
  NetlinkDump(RTM_GETROUTE, &query, sizeof(query), [&](const nlmsghdr* m) {
    if (m->nlmsg_type != RTM_NEWROUTE) return;
    const rtmsg* route = reinterpret_cast<const rtmsg*>(NLMSG_DATA(m));
    if (route->rtm_family != AF_INET || route->rtm_table != RT_TABLE_MAIN) return;
    int length = static_cast<int>(RTM_PAYLOAD(m));
    bool gateway = false;
    int oif = 0;
    for (const rtattr* a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
      if (a->rta_type == RTA_GATEWAY || a->rta_type == RTA_VIA) gateway = true;
      if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) std::memcpy(&oif, RTA_DATA(a), sizeof(int));
      // "nexthop via A dev X nexthop via B dev Y": no gateway or interface of
      // the route itself, one rtnexthop with its own attributes per path.
      if (a->rta_type == RTA_MULTIPATH) {
        int left = static_cast<int>(RTA_PAYLOAD(a));
        const rtnexthop* hop = reinterpret_cast<const rtnexthop*>(RTA_DATA(a));
        while (left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
               hop->rtnh_len <= left) {
          int hopLength = static_cast<int>(hop->rtnh_len) - static_cast<int>(RTNH_LENGTH(0));
          bool hopGateway = false;
          for (const rtattr* h = reinterpret_cast<const rtattr*>(RTNH_DATA(hop)); RTA_OK(h, hopLength);
               h = RTA_NEXT(h, hopLength)) {
            if (h->rta_type == RTA_GATEWAY || h->rta_type == RTA_VIA) hopGateway = true;
          }
          if (hopGateway && hop->rtnh_ifindex > 0) out.insert(hop->rtnh_ifindex);
          left -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len));
          hop = RTNH_NEXT(hop);
        }
      }
    }
    if (gateway && oif > 0) out.insert(oif);
  });
  return out;
}

bool ReadNeighbourTable(std::vector<NeighbourRow>& out) {
  out.clear();
  ndmsg query{};
  query.ndm_family = AF_INET;
  return NetlinkDump(RTM_GETNEIGH, &query, sizeof(query), [&](const nlmsghdr* m) {
    if (m->nlmsg_type != RTM_NEWNEIGH) return;
    const ndmsg* neighbour = reinterpret_cast<const ndmsg*>(NLMSG_DATA(m));
    if (neighbour->ndm_family != AF_INET) return;
    int length = static_cast<int>(m->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(ndmsg)));
    const rtattr* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(neighbour) +
                                                      NLMSG_ALIGN(sizeof(ndmsg)));
    for (; RTA_OK(a, length); a = RTA_NEXT(a, length)) {
      if (a->rta_type != NDA_DST || RTA_PAYLOAD(a) < 4) continue;
      uint32_t address = 0;
      std::memcpy(&address, RTA_DATA(a), 4);
      NeighbourRow row;
      row.address = ntohl(address);
      row.state = neighbour->ndm_state;
      row.router = (neighbour->ndm_flags & NTF_ROUTER) != 0;
      out.push_back(row);
    }
  });
}

std::vector<LocalIPv4Adapter> GetLocalIPv4Adapters() {
  return SelectAdapters(ReadInterfaceAddresses(), ReadGatewayInterfaces());
}

}  // namespace rtsp
