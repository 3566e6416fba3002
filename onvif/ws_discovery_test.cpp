#include "onvif/ws_discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <thread>

#include "foundation/time_utils.h"
#include "onvif/xml_reader.h"
#include "tests/support/ws_discovery_peer.h"

namespace rtsp {
namespace {

std::string Match(const std::string& scopes, const std::string& xaddrs) {
  return "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><d:ProbeMatches "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><d:ProbeMatch><d:Scopes>" +
         scopes + "</d:Scopes><d:XAddrs>" + xaddrs + "</d:XAddrs></d:ProbeMatch></d:ProbeMatches></e:Body></e:Envelope>";
}

TEST(WsDiscovery, ProbeMessage) {
  const std::string id = "uuid:" + MakeUuid();
  EXPECT_TRUE(std::regex_match(id, std::regex("uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
  EXPECT_NE(MakeUuid(), MakeUuid());
  const std::string probe = BuildProbeMessage(id + "&");
  XmlNode root;
  std::string error;
  ASSERT_TRUE(ParseXml(probe, root, error)) << error;
  EXPECT_EQ(root.FindText("MessageID"), id + "&");
  EXPECT_EQ(root.FindText("To"), "urn:schemas-xmlsoap-org:ws:2005:04:discovery");
  EXPECT_EQ(root.FindText("Action"), "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe");
  EXPECT_EQ(root.FindText("Types"), "dn:NetworkVideoTransmitter");
  EXPECT_EQ(root.Find("Scopes"), nullptr);
  EXPECT_EQ(probe.find("> "), std::string::npos);
  EXPECT_NE(probe.find("xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""), std::string::npos);
  EXPECT_NE(probe.find("xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""), std::string::npos);
}

TEST(WsDiscovery, ProbeMatchReplies) {
  struct Case {
    const char* name;
    std::string text;
    bool parsed;
    std::vector<std::string> xaddrs;
    std::string model, hardware;
  } cases[] = {
      {"recorded reply", testutil::ProbeMatchText("http://10.0.0.5/onvif/device_service", "uuid:x"), true,
       {"http://10.0.0.5/onvif/device_service"}, "Front Door", "TV-IP-310"},
      {"two addresses, space and line break", Match("", "http://a/x http://b/y\r\n\thttp://c/z"), true,
       {"http://a/x", "http://b/y", "http://c/z"}, "", ""},
      {"empty XAddrs not listed", Match("onvif://www.onvif.org/name/x", " \n"), false, {}, "", ""},
      {"last name wins, prefix in any case, '%2' at the end stays",
       Match("onvif://www.onvif.org/name/A ONVIF://WWW.ONVIF.ORG/NAME/B%20c%2 onvif://www.onvif.org/hardwarex/q",
             "http://a/x"),
       true, {"http://a/x"}, "B c%2", ""},
      {"not XML", "garbage <<<", false, {}, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<ProbeMatch> out(1);  // kept: out is appended to
    EXPECT_EQ(ParseProbeMatches(c.text, out), c.parsed) << c.name;
    ASSERT_EQ(out.size(), c.parsed ? 2u : 1u) << c.name;
    if (!c.parsed) continue;
    EXPECT_EQ(out[1].xaddrs, c.xaddrs) << c.name;
    EXPECT_EQ(out[1].name, c.model) << c.name;
    EXPECT_EQ(out[1].hardware, c.hardware) << c.name;
  }
}

int LoopbackSocket(const char* address, uint16_t& port) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  EXPECT_EQ(setsockopt(s, IPPROTO_IP, IP_PKTINFO, &one, sizeof(one)), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t length = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return s;
}

void SendFrom(const char* from, uint16_t toPort, const std::string& text) {
  uint16_t unused = 0;
  const int s = LoopbackSocket(from, unused);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(toPort);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  close(s);
}

// Loopback playing the adapter the replies come in on.
LocalIPv4Adapter Loopback(int prefix, int interfaceIndex = static_cast<int>(if_nametoindex("lo"))) {
  LocalIPv4Adapter a;
  a.address = 0x7F000001;
  a.prefixLength = prefix;
  a.name = "lo";
  a.interfaceIndex = interfaceIndex;
  return a;
}

TEST(WsDiscovery, FirstUsableReplyPerSender) {
  uint16_t port = 0;
  const int s = LoopbackSocket("127.0.0.1", port);
  SendFrom("127.0.0.2", port, "not xml");
  SendFrom("127.0.0.2", port, Match("onvif://www.onvif.org/name/first", "http://a/1"));
  SendFrom("127.0.0.2", port, Match("onvif://www.onvif.org/name/second", "http://a/2"));
  SendFrom("127.0.0.3", port, Match("", "http://b/1"));
  // The loop listens to its deadline; a loaded machine needs more than the
  // shortest wait to get through four datagrams.
  const auto found = CollectProbeMatches({s}, {Loopback(8)}, 1500, nullptr).devices;
  close(s);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.at("127.0.0.2").name, "first");
  EXPECT_EQ(found.at("127.0.0.3").xaddrs.front(), "http://b/1");
  EXPECT_TRUE(CollectProbeMatches({}, {Loopback(8)}, 5000, nullptr).devices.empty());
}

// A reply counts only from the subnet of an adapter of the interface it came
// in on; a device's XAddrs are kept to a few.
TEST(WsDiscovery, RepliesCountOnlyFromTheSubnetOfTheReceivingInterface) {
  const int lo = static_cast<int>(if_nametoindex("lo"));
  std::string many;
  for (int port = 1000; port < 4800; ++port) many += "http://x:" + std::to_string(port) + "/ ";
  struct Case {
    const char* name;
    std::vector<LocalIPv4Adapter> adapters;
    std::set<std::string> listed;
  } cases[] = {
      {"the interface's /24", {Loopback(24)}, {"127.0.0.2", "127.0.0.3"}},
      {"the interface's /8", {Loopback(8)}, {"127.0.0.2", "127.0.0.3", "127.0.1.2", "127.0.0.255"}},
      {"the same subnet on another interface", {Loopback(8, lo + 1000)}, {}},
      {"another interface's subnet beside this one's /24", {Loopback(8, lo + 1000), Loopback(24)},
       {"127.0.0.2", "127.0.0.3"}},
      {"no adapter", {}, {}},
  };
  for (const Case& c : cases) {
    uint16_t port = 0;
    const int s = LoopbackSocket("127.0.0.1", port);
    SendFrom("127.0.0.2", port, Match("", "http://a/1"));
    SendFrom("127.0.0.3", port, Match("", many));
    SendFrom("127.0.1.2", port, Match("", "http://c/1"));    // outside the /24
    SendFrom("127.0.0.255", port, Match("", "http://d/1"));  // the /24's broadcast
    const DiscoveryResult result = CollectProbeMatches({s}, c.adapters, 1500, nullptr);
    close(s);
    EXPECT_TRUE(result.offNetwork.empty()) << c.name;  // loopback senders are no factory addresses
    const auto& found = result.devices;
    std::set<std::string> listed;
    for (const auto& [address, match] : found) listed.insert(address);
    EXPECT_EQ(listed, c.listed) << c.name;
    if (found.count("127.0.0.3") != 0) {
      ASSERT_EQ(found.at("127.0.0.3").xaddrs.size(), kMaxKeptXAddrs) << c.name;
      EXPECT_EQ(found.at("127.0.0.3").xaddrs.front(), "http://x:1000/") << c.name;
    }
  }
}

// Who may be probed, who is only listed, and who is not believed at all.
TEST(WsDiscovery, ReplySendersByAddressAndReceivingInterface) {
  auto ip = [](const char* text) {
    uint32_t a = 0;
    EXPECT_TRUE(ParseIPv4(text, a)) << text;
    return a;
  };
  auto adapter = [&](const char* address, int prefix, int interfaceIndex) {
    LocalIPv4Adapter a;
    a.address = ip(address);
    a.prefixLength = prefix;
    a.interfaceIndex = interfaceIndex;
    return a;
  };
  // eth0 (2): 192.168.77.5/24 and 10.20.0.5/16; wlan0 (3): 172.16.8.2/24;
  // tun0 (4): a /31 link.
  const std::vector<LocalIPv4Adapter> adapters = {adapter("192.168.77.5", 24, 2), adapter("10.20.0.5", 16, 2),
                                                  adapter("172.16.8.2", 24, 3), adapter("10.99.0.0", 31, 4)};
  constexpr const char* kOn = "on the network";
  constexpr const char* kOff = "off the network";
  constexpr const char* kIgnored = "ignored";
  auto name = [&](ReplySender kind) {
    return kind == ReplySender::kOnNetwork ? kOn : kind == ReplySender::kOffNetwork ? kOff : kIgnored;
  };
  struct Case {
    const char* sender;
    int interfaceIndex;
    std::string kind;
    const char* network;  // of the receiving adapter named, or ""
  } cases[] = {
      {"192.168.77.10", 2, kOn, "192.168.77.0/24"},
      {"10.20.200.1", 2, kOn, "10.20.0.0/16"},      // the second address of the interface
      {"10.99.0.1", 4, kOn, "10.99.0.0/31"},        // both ends of a /31 are hosts
      {"10.99.0.0", 4, kOn, "10.99.0.0/31"},
      {"192.168.77.0", 2, kIgnored, ""},            // the network address
      {"192.168.77.255", 2, kIgnored, ""},          // the broadcast address
      {"192.168.77.10", 0, kIgnored, ""},           // no receiving interface known
      {"192.168.77.10", 9, kIgnored, ""},           // an interface without adapter
      {"192.168.0.64", 2, kOff, "192.168.77.0/24"},  // factory addresses, private or link-local
      {"192.168.1.108", 3, kOff, "172.16.8.0/24"},
      {"10.0.0.100", 2, kOff, "192.168.77.0/24"},
      {"172.31.255.1", 2, kOff, "192.168.77.0/24"},
      {"169.254.10.20", 2, kOff, "192.168.77.0/24"},
      {"172.16.8.9", 2, kIgnored, ""},              // the subnet of another interface
      {"10.20.0.0", 3, kIgnored, ""},
      {"172.32.0.1", 2, kIgnored, ""},              // public
      {"8.8.8.8", 2, kIgnored, ""},
      {"192.0.2.7", 2, kIgnored, ""},               // documentation
      {"100.64.0.1", 2, kIgnored, ""},              // shared address space
      {"127.0.0.2", 2, kIgnored, ""},
      {"224.0.0.251", 2, kIgnored, ""},
      {"255.255.255.255", 2, kIgnored, ""},
      {"0.0.0.0", 2, kIgnored, ""},
  };
  for (const Case& c : cases) {
    const LocalIPv4Adapter* receiving = &adapters.front();
    EXPECT_EQ(name(ClassifyReplySender(adapters, c.interfaceIndex, ip(c.sender), &receiving)), c.kind)
        << c.sender << " on " << c.interfaceIndex;
    std::string network;
    if (receiving) network = FormatIPv4(receiving->address & PrefixMask(receiving->prefixLength)) + "/" +
                             std::to_string(receiving->prefixLength);
    EXPECT_EQ(network, c.network) << c.sender << " on " << c.interfaceIndex;
  }
}

// A host that never stops replying cannot hold the loop past its deadline
// nor past a stop request.
TEST(WsDiscovery, ChattyHostCannotHoldTheLoop) {
  uint16_t port = 0;
  const int s = LoopbackSocket("127.0.0.1", port);
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    uint16_t unused = 0;
    const int out = LoopbackSocket("127.0.0.9", unused);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const std::string reply = Match("", "http://flood/x");
    const uint64_t end = TickMs() + 20000;
    while (flooding && TickMs() < end) {
      sendto(out, reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    close(out);
  });
  uint64_t start = TickMs();
  auto found = CollectProbeMatches({s}, {Loopback(8)}, 300, nullptr).devices;
  const uint64_t byDeadline = TickMs() - start;
  std::atomic<bool> cancel{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  start = TickMs();
  CollectProbeMatches({s}, {Loopback(8)}, 15000, &cancel);
  const uint64_t byCancel = TickMs() - start;
  stopper.join();
  flooding = false;
  flood.join();
  close(s);
  EXPECT_EQ(found.size(), 1u);
  EXPECT_LT(byDeadline, 5000u);
  EXPECT_LT(byCancel, 5000u);
}

}  // namespace
}  // namespace rtsp
