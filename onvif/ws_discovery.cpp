#include "onvif/ws_discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/crypto.h"
#include "foundation/tcp.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "onvif/xml_reader.h"

namespace rtsp {

namespace {

constexpr char kSoapEnvelope[] = "http://www.w3.org/2003/05/soap-envelope";
constexpr char kAddressing2004[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr char kDiscovery2005[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr char kOnvifNetwork[] = "http://www.onvif.org/ver10/network/wsdl";
// WS-Discovery 2005 sends multicast Probes to this fixed target.
constexpr char kDiscoveryTarget[] = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr char kProbeAction[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";
constexpr char kNameScope[] = "onvif://www.onvif.org/name/";
constexpr char kHardwareScope[] = "onvif://www.onvif.org/hardware/";
constexpr char kMulticastGroup[] = "239.255.255.250";
constexpr uint16_t kDiscoveryPort = 3702;

std::vector<std::string> SplitWhite(const std::string& text) {
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

// The interface a datagram came in on (0 when the datagram does not say).
int ReceivingInterface(const msghdr& message) {
  int interfaceIndex = 0;
  for (const cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(c))) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO && c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof(info));
      interfaceIndex = info.ipi_ifindex;
    }
  }
  return interfaceIndex;
}

bool InRange(uint32_t address, uint32_t base, int prefix) { return (address & PrefixMask(prefix)) == base; }

// RFC 1918 private networks and the IPv4 link-local range (169.254/16,
// where a camera without any configured address puts itself).
bool PrivateOrLinkLocal(uint32_t address) {
  return InRange(address, 0x0A000000u, 8) || InRange(address, 0xAC100000u, 12) ||
         InRange(address, 0xC0A80000u, 16) || InRange(address, 0xA9FE0000u, 16);
}

// Within the adapter's subnet at all, its network and broadcast addresses
// included.
bool InSubnetRange(const LocalIPv4Adapter& adapter, uint32_t address) {
  return InRange(address, adapter.address & PrefixMask(adapter.prefixLength), adapter.prefixLength);
}

std::string NetworkText(const LocalIPv4Adapter& adapter) {
  return FormatIPv4(adapter.address & PrefixMask(adapter.prefixLength)) + StrPrintf("/%d", adapter.prefixLength);
}

}  // namespace

ReplySender ClassifyReplySender(const std::vector<LocalIPv4Adapter>& adapters, int interfaceIndex, uint32_t sender,
                                const LocalIPv4Adapter** receiving) {
  if (receiving) *receiving = nullptr;
  if (interfaceIndex <= 0) return ReplySender::kIgnored;
  const LocalIPv4Adapter* first = nullptr;
  for (const LocalIPv4Adapter& a : adapters) {
    if (a.interfaceIndex != interfaceIndex) continue;
    if (first == nullptr) first = &a;
    if (InAdapterSubnet(a, sender)) {
      if (receiving) *receiving = &a;
      return ReplySender::kOnNetwork;
    }
  }
  if (first == nullptr || !PrivateOrLinkLocal(sender)) return ReplySender::kIgnored;
  // A sender of one of our subnets that is not a host of the receiving
  // interface is a forgery or a misrouted packet, not a new camera.
  for (const LocalIPv4Adapter& a : adapters) {
    if (InSubnetRange(a, sender)) return ReplySender::kIgnored;
  }
  if (receiving) *receiving = first;
  return ReplySender::kOffNetwork;
}

std::string MakeUuid() {
  const std::string hex = RandomHex(16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::string BuildProbeMessage(const std::string& messageId) {
  std::string m = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  m += std::string("<e:Envelope xmlns:e=\"") + kSoapEnvelope + "\" xmlns:w=\"" + kAddressing2004 +
       "\" xmlns:d=\"" + kDiscovery2005 + "\" xmlns:dn=\"" + kOnvifNetwork + "\">";
  m += "<e:Header><w:MessageID>" + XmlEscape(messageId) + "</w:MessageID>";
  m += std::string("<w:To e:mustUnderstand=\"true\">") + kDiscoveryTarget + "</w:To>";
  m += std::string("<w:Action e:mustUnderstand=\"true\">") + kProbeAction + "</w:Action></e:Header>";
  m += "<e:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></e:Body></e:Envelope>";
  return m;
}

bool ParseProbeMatches(const std::string& text, std::vector<ProbeMatch>& out) {
  XmlNode root;
  std::string error;
  if (!ParseXml(text, root, error)) return false;
  std::vector<const XmlNode*> matches;
  if (root.name == "ProbeMatch") matches.push_back(&root);
  root.FindAll("ProbeMatch", matches);
  bool appended = false;
  for (const XmlNode* node : matches) {
    ProbeMatch match;
    match.xaddrs = SplitWhite(node->FindText("XAddrs"));
    if (match.xaddrs.empty()) continue;
    for (const std::string& scope : SplitWhite(node->FindText("Scopes"))) {
      if (StartsWithNoCase(scope, kNameScope)) {
        match.name = PercentDecode(scope.substr(sizeof(kNameScope) - 1));
      } else if (StartsWithNoCase(scope, kHardwareScope)) {
        match.hardware = PercentDecode(scope.substr(sizeof(kHardwareScope) - 1));
      }
    }
    out.push_back(std::move(match));
    appended = true;
  }
  return appended;
}

DiscoveryResult CollectProbeMatches(const std::vector<int>& sockets, const std::vector<LocalIPv4Adapter>& adapters,
                                    int timeoutMs, const std::atomic<bool>* cancel) {
  DiscoveryResult result;
  if (sockets.empty()) return result;
  const uint64_t deadline = TickMs() + static_cast<uint64_t>(std::max(100, timeoutMs));
  std::vector<char> buffer(65536);
  std::vector<pollfd> fds;
  for (int s : sockets) fds.push_back(pollfd{s, POLLIN, 0});
  auto stopped = [&] { return (cancel && cancel->load()) || TickMs() >= deadline; };
  while (!stopped()) {
    const int wait = static_cast<int>(std::min<uint64_t>(100, deadline - TickMs()));
    for (pollfd& p : fds) p.revents = 0;
    if (poll(fds.data(), fds.size(), wait) <= 0) continue;
    for (const pollfd& p : fds) {
      if ((p.revents & POLLIN) == 0) continue;
      // Drain what has queued up, but look at the clock and the stop flag
      // after every datagram: a host that keeps replying must not hold the
      // search past its time.
      while (!stopped()) {
        sockaddr_in from{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        iovec data{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof(from);
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t n = recvmsg(p.fd, &message, 0);
        if (n <= 0) break;
        if (from.sin_family != AF_INET) continue;
        const uint32_t sender = ntohl(from.sin_addr.s_addr);
        const LocalIPv4Adapter* receiving = nullptr;
        const ReplySender kind = ClassifyReplySender(adapters, ReceivingInterface(message), sender, &receiving);
        if (kind == ReplySender::kIgnored) continue;
        const std::string key = FormatIPv4(sender);
        const bool onNetwork = kind == ReplySender::kOnNetwork;
        if (onNetwork ? (result.devices.count(key) != 0 || result.devices.size() >= kMaxDiscoveredDevices)
                      : (result.offNetwork.count(key) != 0 || result.offNetwork.size() >= kMaxOffNetworkDevices)) {
          continue;
        }
        std::vector<ProbeMatch> matches;
        if (!ParseProbeMatches(std::string(buffer.data(), static_cast<size_t>(n)), matches)) continue;
        ProbeMatch& first = matches.front();
        if (first.xaddrs.size() > kMaxKeptXAddrs) first.xaddrs.resize(kMaxKeptXAddrs);
        if (onNetwork) {
          result.devices.emplace(key, std::move(first));
        } else {
          result.offNetwork.emplace(key, OffNetworkDevice{std::move(first), NetworkText(*receiving)});
        }
      }
    }
  }
  return result;
}

DiscoveryResult DiscoverOnvifDevices(int timeoutMs, const std::atomic<bool>* cancel) {
  NetStartup();
  const std::string probe = BuildProbeMessage("uuid:" + MakeUuid());
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kDiscoveryPort);
  inet_pton(AF_INET, kMulticastGroup, &group.sin_addr);

  std::vector<int> sockets;
  const std::vector<LocalIPv4Adapter> adapters = GetLocalIPv4Adapters();
  for (const LocalIPv4Adapter& adapter : adapters) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) continue;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(adapter.address);
    in_addr interfaceAddress{};
    interfaceAddress.s_addr = htonl(adapter.address);
    // The receiving interface of every reply, from before the first can arrive.
    const int one = 1;
    if (setsockopt(s, IPPROTO_IP, IP_PKTINFO, &one, sizeof(one)) != 0 ||
        bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof(interfaceAddress)) != 0) {
      close(s);
      continue;
    }
    const unsigned char ttl = 1;
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    sendto(s, probe.data(), probe.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&group), sizeof(group));
    sockets.push_back(s);
  }
  DiscoveryResult result = CollectProbeMatches(sockets, adapters, timeoutMs, cancel);
  for (int s : sockets) close(s);
  return result;
}

}  // namespace rtsp
