#include "onvif/search_address_list.h"

#include <gtest/gtest.h>
#include <linux/neighbour.h>

#include "foundation/message_texts.h"

namespace rtsp {
namespace {

uint32_t Ip(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(ParseIPv4(text, a)) << text;
  return a;
}

LocalIPv4Adapter Adapter(const char* address, int prefix, bool gateway, const char* name = "eth0") {
  return LocalIPv4Adapter{Ip(address), prefix, gateway, name};
}

class SearchAddressList : public ::testing::Test {
 protected:
  void SetUp() override { ApplyUiLanguage(kLangEnglish); }
};

TEST_F(SearchAddressList, TypedTextErrors) {
  std::string full4;
  for (int n = 1; n <= 4; ++n) full4 += "10.0." + std::to_string(n) + ".1-255 ";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"192.168.1.20-10", "Invalid range: 192.168.1.20-10"},
      {"192.168.1.10-256", "Invalid range: 192.168.1.10-256"},
      {"192.168.1.10-", "Invalid range: 192.168.1.10-"},
      {"192.168.1.10-2x", "Invalid range: 192.168.1.10-2x"},
      {"192.168.1.10-0020", "Invalid range: 192.168.1.10-0020"},
      {"192.168.77.20-192.168.77.10", "Invalid range: 192.168.77.20-192.168.77.10"},
      {"192.168.77.10-192.168.77.300", "Invalid range: 192.168.77.10-192.168.77.300"},
      {"192.168.77.10-192.168.77", "Invalid range: 192.168.77.10-192.168.77"},
      {"192.168.1", "Not an IP address: 192.168.1"},
      {"10.0.0.300", "Not an IP address: 10.0.0.300"},
      {"192.168.1.1/24", "Not an IP address: 192.168.1.1/24"},
      // Strict dotted form only: no octal-looking parts, no short forms.
      {"192.168.001.010", "Not an IP address: 192.168.001.010"},
      {"10.1", "Not an IP address: 10.1"},
      {"3232235777", "Not an IP address: 3232235777"},
      {"cam_1.local", "Not an IP address: cam_1.local"},
      {"192.168.1.5 カメラ", "Not an IP address: カメラ"},
      {full4 + "10.0.9.1-5", "Up to 1024 addresses can be searched at once"},
      {"10.0.0.1-10.0.4.1", "Up to 1024 addresses can be searched at once"},
      {"0.0.0.0-255.255.255.255", "Up to 1024 addresses can be searched at once"},
      {"", "Enter an IP address"},
      {" ,; \t\r\n", "Enter an IP address"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out = {"stale"};
    std::string error;
    EXPECT_FALSE(ParseSearchAddresses(c.text, out, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_TRUE(out.empty()) << c.text;
  }
}

TEST_F(SearchAddressList, TypedTextAccepted) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"192.168.1.10-12", {"192.168.1.10", "192.168.1.11", "192.168.1.12"}},
      {"192.168.1.5\xE3\x80\x81" "192.168.1.6;192.168.1.7\xEF\xBC\x8C" "192.168.1.8\xE3\x80\x80" "192.168.1.9",
       {"192.168.1.5", "192.168.1.6", "192.168.1.7", "192.168.1.8", "192.168.1.9"}},
      {"192.168.1.5 192.168.1.5,192.168.1.4-5", {"192.168.1.5", "192.168.1.4"}},
      {"cam-1.local", {"cam-1.local"}},
      // A whole end address, also across a /24.
      {"192.168.77.10-192.168.77.12", {"192.168.77.10", "192.168.77.11", "192.168.77.12"}},
      {"192.168.77.254-192.168.78.1", {"192.168.77.254", "192.168.77.255", "192.168.78.0", "192.168.78.1"}},
      {"192.168.77.9-192.168.77.9", {"192.168.77.9"}},
      // A start that is no full address: a host name, not a range.
      {"192.168.1-5", {"192.168.1-5"}},
      {"192.168.1.7-7", {"192.168.1.7"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    std::string error;
    EXPECT_TRUE(ParseSearchAddresses(c.text, out, error)) << c.text << ": " << error;
    EXPECT_EQ(out, c.expected) << c.text;
  }
  std::vector<std::string> out;
  std::string error;
  ASSERT_TRUE(ParseSearchAddresses("192.168.1.10-20", out, error));
  ASSERT_EQ(out.size(), 11u);
  EXPECT_EQ(out.front(), "192.168.1.10");
  EXPECT_EQ(out.back(), "192.168.1.20");
  // Full-address ranges have the limit of the others: 1024 fit.
  ASSERT_TRUE(ParseSearchAddresses("10.0.0.1-10.0.4.0", out, error)) << error;
  EXPECT_EQ(out.size(), kMaxSearchAddresses);
  EXPECT_EQ(out.back(), "10.0.4.0");
}

TEST_F(SearchAddressList, AdaptersFromInterfaceRows) {
  const std::vector<InterfaceAddressRow> rows = {
      {"lo", 1, true, true, Ip("127.0.0.1"), 8},
      {"eth0", 2, true, false, Ip("192.168.1.23"), 24},
      {"eth0", 2, true, false, Ip("169.254.3.4"), 16},
      {"eth1", 3, false, false, Ip("10.0.0.5"), 24},
      {"docker0", 4, true, false, Ip("172.17.0.1"), 16},
      {"tun0", 5, true, false, Ip("127.1.0.1"), 8},
  };
  const std::vector<LocalIPv4Adapter> adapters = SelectAdapters(rows, {2});
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(FormatIPv4(adapters[0].address), "192.168.1.23");
  EXPECT_TRUE(adapters[0].hasGateway);
  EXPECT_EQ(adapters[0].name, "eth0");
  EXPECT_EQ(FormatIPv4(adapters[1].address), "172.17.0.1");
  EXPECT_EQ(adapters[1].prefixLength, 16);
  EXPECT_FALSE(adapters[1].hasGateway);
}

TEST_F(SearchAddressList, ListFromAdaptersAndNeighbours) {
  struct Case {
    const char* name;
    std::vector<LocalIPv4Adapter> adapters;
    std::vector<NeighbourRow> neighbours;
    size_t count;
    std::string first, last, description;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"virtual adapter without gateway dropped",
       {Adapter("192.168.1.23", 24, true), Adapter("172.20.0.1", 20, false, "br0")},
       {{Ip("172.20.0.7"), NUD_REACHABLE, false}},
       253, "192.168.1.1", "192.168.1.254", "192.168.1.0/24", {}, {"192.168.1.23", "172.20.0.7"}},
      {"wide network narrowed to its /24, neighbour in the real subnet added",
       {Adapter("10.1.2.3", 16, true)},
       {{Ip("10.1.7.9"), NUD_REACHABLE, false},
        {Ip("10.1.8.1"), NUD_STALE, true},           // a router
        {Ip("10.1.8.2"), NUD_FAILED, false},         // unreachable
        {Ip("10.1.8.3"), NUD_PERMANENT, false},
        {Ip("10.1.8.4"), NUD_INCOMPLETE, false},
        {Ip("10.1.255.255"), NUD_STALE, false},      // the broadcast address
        {Ip("10.1.0.0"), NUD_STALE, false},          // the network address
        {Ip("224.0.0.251"), NUD_REACHABLE, false},   // multicast
        {Ip("10.2.0.1"), NUD_DELAY, false},          // outside every subnet
        {Ip("10.1.2.77"), NUD_PROBE, false}},        // listed already
       254, "10.1.2.1", "10.1.7.9", "10.1.2.0/24 and 1 recently seen devices", {"10.1.2.254"},
       {"10.1.2.3", "10.1.8.1", "10.1.8.2", "10.1.8.3", "10.1.8.4", "10.1.255.255", "10.1.0.0", "224.0.0.251",
        "10.2.0.1"}},
      {"/31 and /32 add no range, their neighbours still count",
       {Adapter("10.9.0.1", 31, false), Adapter("10.9.1.1", 32, false)},
       {{Ip("10.9.0.0"), NUD_STALE, false}},
       1, "10.9.0.0", "10.9.0.0", " and 1 recently seen devices", {}, {}},
      {"two adapters on one /24 scan it once, both own addresses left out",
       {Adapter("192.168.5.10", 24, false), Adapter("192.168.5.11", 24, false, "wlan0")},
       {},
       252, "192.168.5.1", "192.168.5.254", "192.168.5.0/24", {}, {"192.168.5.10", "192.168.5.11"}},
      {"two networks joined by the ideographic comma",
       {Adapter("192.168.5.10", 24, false), Adapter("10.0.0.2", 25, false)},
       {},
       253 + 125, "192.168.5.1", "10.0.0.126", "192.168.5.0/24\xE3\x80\x81" "10.0.0.0/25", {}, {}},
      {"nothing at all", {}, {}, 0, "", "", "", {}, {}},
  };
  for (const Case& c : cases) {
    std::string description = "old";
    const std::vector<std::string> list = BuildSearchList(c.adapters, c.neighbours, description);
    EXPECT_EQ(list.size(), c.count) << c.name;
    EXPECT_EQ(description, c.description) << c.name;
    if (!list.empty()) {
      EXPECT_EQ(list.front(), c.first) << c.name;
      EXPECT_EQ(list.back(), c.last) << c.name;
    }
    for (const std::string& a : c.present) EXPECT_NE(std::find(list.begin(), list.end(), a), list.end()) << c.name << " " << a;
    for (const std::string& a : c.absent) EXPECT_EQ(std::find(list.begin(), list.end(), a), list.end()) << c.name << " " << a;
  }
}

TEST_F(SearchAddressList, ListNeverPassesTheLimit) {
  std::vector<LocalIPv4Adapter> adapters;
  for (int n = 0; n < 6; ++n) adapters.push_back(Adapter(("10.0." + std::to_string(n) + ".1").c_str(), 24, false));
  std::vector<NeighbourRow> neighbours = {{Ip("10.0.0.9"), NUD_REACHABLE, false}};
  std::string description;
  const std::vector<std::string> list = BuildSearchList(adapters, neighbours, description);
  EXPECT_EQ(list.size(), kMaxSearchAddresses);
  EXPECT_EQ(list.back(), "10.0.4.13");
}

TEST_F(SearchAddressList, DescriptionInJapanese) {
  ApplyUiLanguage(kLangJapanese);
  std::string description;
  BuildSearchList({Adapter("10.1.2.3", 24, true)}, {{Ip("10.1.2.9"), NUD_STALE, false}}, description);
  EXPECT_EQ(description, "10.1.2.0/24");  // the neighbour was in the range already
  BuildSearchList({Adapter("10.1.2.3", 16, true)}, {{Ip("10.1.9.9"), NUD_STALE, false}}, description);
  EXPECT_EQ(description, "10.1.2.0/24 と最近見つかった 1 台の機器");
}

}  // namespace
}  // namespace rtsp
