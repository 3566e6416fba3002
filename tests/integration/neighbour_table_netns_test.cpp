// The kernel's neighbour table as the automatic camera search reads it, in a
// network of the test's own (a user and network namespace): a veth end
// 10.5.0.1/16 with a default route, a network without a gateway
// (10.88.0.1/24), and neighbour entries written with `ip neigh` in the
// states the kernel keeps. The address timers of both links are stretched to
// an hour, so no entry moves on (probe -> failed, reachable -> stale) while a
// test looks at it.
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/message_texts.h"
#include "onvif/search_address_list.h"
#include "onvif/search_network.h"
#include "tests/support/net_namespace.h"

namespace rtsp {
namespace {

struct Entry {
  const char* address;
  const char* dev;
  std::vector<std::string> how;  // what follows "dev <dev>" in `ip neigh add`
  uint16_t state;
  bool router;
};

// Every state `ip neigh add` can leave in place. The failed entry comes last:
// failed entries are what the kernel's garbage collector takes first.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
      {"10.5.7.2", "tvn", {"lladdr", "02:00:00:05:07:02", "nud", "reachable"}, NUD_REACHABLE, false},
      {"10.5.7.3", "tvn", {"lladdr", "02:00:00:05:07:03", "nud", "stale"}, NUD_STALE, false},
      {"10.5.7.4", "tvn", {"lladdr", "02:00:00:05:07:04", "nud", "probe"}, NUD_PROBE, false},
      {"10.5.7.5", "tvn", {"lladdr", "02:00:00:05:07:05", "nud", "reachable", "router"}, NUD_REACHABLE, true},
      {"10.5.7.6", "tvn", {"lladdr", "02:00:00:05:07:06", "nud", "permanent"}, NUD_PERMANENT, false},
      {"10.5.7.7", "tvn", {"lladdr", "02:00:00:05:07:07", "nud", "noarp"}, NUD_NOARP, false},
      {"10.5.7.8", "tvn", {"nud", "incomplete"}, NUD_INCOMPLETE, false},
      {"10.6.0.9", "tvn", {"lladdr", "02:00:00:06:00:09", "nud", "reachable"}, NUD_REACHABLE, false},
      {"10.88.0.5", "tvx", {"lladdr", "02:00:00:88:00:05", "nud", "stale"}, NUD_STALE, false},
      {"10.5.7.9", "tvn", {"nud", "failed"}, NUD_FAILED, false},
  };
  return entries;
}

class NeighbourTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplyUiLanguage(kLangEnglish);
    std::string error;
    if (!testutil::EnterUserNetNamespace(error)) {
      GTEST_SKIP() << "network namespaces cannot be made here, skipped: " << error;
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"link", "add", "tvn", "type", "veth", "peer", "name", "tvp"},
             {"addr", "add", "10.5.0.1/16", "dev", "tvn"},
             {"link", "set", "tvn", "up"},
             {"link", "set", "tvp", "up"},
             {"route", "add", "default", "via", "10.5.0.254", "dev", "tvn"},
             {"link", "add", "tvx", "type", "veth", "peer", "name", "tvy"},
             {"addr", "add", "10.88.0.1/24", "dev", "tvx"},
             {"link", "set", "tvx", "up"},
             {"link", "set", "tvy", "up"},
             {"ntable", "change", "name", "arp_cache", "dev", "tvn", "retrans", "3600000", "base_reachable", "3600000"},
             {"ntable", "change", "name", "arp_cache", "dev", "tvx", "retrans", "3600000", "base_reachable",
              "3600000"}}) {
      ASSERT_TRUE(testutil::Ip(args, error)) << error;
    }
  }

  // The links take their neighbours with them.
  void TearDown() override {
    std::string ignored;
    testutil::Ip({"link", "del", "tvn"}, ignored);
    testutil::Ip({"link", "del", "tvx"}, ignored);
    testutil::Ip({"link", "del", "tvz"}, ignored);
  }

  void AddEntries() {
    for (const Entry& e : Entries()) {
      std::vector<std::string> args = {"neigh", "add", e.address, "dev", e.dev};
      args.insert(args.end(), e.how.begin(), e.how.end());
      std::string error;
      ASSERT_TRUE(testutil::Ip(args, error)) << error;
    }
  }
};

// Every IPv4 row with its own state and router flag; the IPv6 rows the links
// made for themselves stay out.
TEST_F(NeighbourTable, ReadsEveryIPv4RowAsTheKernelKeepsIt) {
  AddEntries();
  std::vector<NeighbourRow> rows;
  ASSERT_TRUE(ReadNeighbourTable(rows));
  std::map<std::string, NeighbourRow> byAddress;
  for (const NeighbourRow& row : rows) {
    EXPECT_TRUE(byAddress.emplace(FormatIPv4(row.address), row).second) << "twice: " << FormatIPv4(row.address);
  }
  for (const Entry& e : Entries()) {
    const auto found = byAddress.find(e.address);
    ASSERT_NE(found, byAddress.end()) << e.address;
    EXPECT_EQ(found->second.state, e.state) << e.address;
    EXPECT_EQ(found->second.router, e.router) << e.address;
  }
  EXPECT_EQ(rows.size(), Entries().size());
}

// A table larger than one netlink reply: every row of every part is read.
TEST_F(NeighbourTable, ReadsATableThatSpansSeveralReplies) {
  // Permanent entries: the garbage collector never takes them.
  const std::string batch = testing::TempDir() + "neighbours_" + std::to_string(getpid()) + ".txt";
  FILE* f = fopen(batch.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::set<std::string> added;
  for (int i = 0; i < 300; ++i) {
    const std::string address = "10.5." + std::to_string(100 + i / 200) + "." + std::to_string(1 + i % 200);
    fprintf(f, "neigh add %s dev tvn lladdr 02:00:00:00:%02x:%02x nud permanent\n", address.c_str(), i / 256,
            i % 256);
    added.insert(address);
  }
  fclose(f);
  std::string error;
  const bool ok = testutil::Ip({"-batch", batch}, error);
  unlink(batch.c_str());
  ASSERT_TRUE(ok) << error;

  std::vector<NeighbourRow> rows;
  ASSERT_TRUE(ReadNeighbourTable(rows));
  std::set<std::string> read;
  for (const NeighbourRow& row : rows) {
    read.insert(FormatIPv4(row.address));
    EXPECT_EQ(row.state, NUD_PERMANENT) << FormatIPv4(row.address);
  }
  EXPECT_EQ(read, added);
  EXPECT_EQ(rows.size(), 300u);
}

// The automatic list: the gateway network narrowed to its /24, then the
// recently seen neighbours of its real /16 (reachable, stale, probe), not
// the router, the permanent, noarp, incomplete or failed entries, not a
// neighbour outside every network, nor one of the network without a gateway.
TEST_F(NeighbourTable, AutomaticListAddsRecentNeighboursOfTheGatewayNetwork) {
  const std::vector<LocalIPv4Adapter> adapters = GetLocalIPv4Adapters();
  ASSERT_EQ(adapters.size(), 2u);
  const auto tvn = std::find_if(adapters.begin(), adapters.end(), [](const auto& a) { return a.name == "tvn"; });
  const auto tvx = std::find_if(adapters.begin(), adapters.end(), [](const auto& a) { return a.name == "tvx"; });
  ASSERT_NE(tvn, adapters.end());
  ASSERT_NE(tvx, adapters.end());
  EXPECT_EQ(FormatIPv4(tvn->address), "10.5.0.1");
  EXPECT_EQ(tvn->prefixLength, 16);
  EXPECT_TRUE(tvn->hasGateway);
  EXPECT_EQ(tvx->prefixLength, 24);
  EXPECT_FALSE(tvx->hasGateway);
  EXPECT_EQ(ReadGatewayInterfaces(), std::set<int>{static_cast<int>(if_nametoindex("tvn"))});

  AddEntries();
  std::string description;
  const std::vector<std::string> list = BuildLocalSearchList(description);
  EXPECT_EQ(description, "10.5.0.0/24 and 3 recently seen devices");
  ASSERT_EQ(list.size(), 253u + 3u);
  EXPECT_EQ(list.front(), "10.5.0.2");
  EXPECT_EQ(list[252], "10.5.0.254");
  // The neighbours follow the network, in the table's own order.
  EXPECT_EQ(std::set<std::string>(list.begin() + 253, list.end()),
            (std::set<std::string>{"10.5.7.2", "10.5.7.3", "10.5.7.4"}));
}

// A default route over two gateways ("nexthop via A dev X nexthop via B dev
// Y") gives both interfaces a gateway; a path without one gives none. The
// network of a third link, without any gateway, is then left out.
TEST_F(NeighbourTable, EveryPathOfAMultipathDefaultRouteIsAGateway) {
  std::string error;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"link", "add", "tvz", "type", "veth", "peer", "name", "tvw"},
           {"addr", "add", "10.99.0.1/24", "dev", "tvz"},
           {"link", "set", "tvz", "up"},
           {"link", "set", "tvw", "up"}}) {
    ASSERT_TRUE(testutil::Ip(args, error)) << error;
  }
  const int tvn = static_cast<int>(if_nametoindex("tvn"));
  const int tvx = static_cast<int>(if_nametoindex("tvx"));
  struct Case {
    std::vector<std::string> route;
    std::set<int> gateways;
    std::string description;
  } cases[] = {
      {{"nexthop", "via", "10.5.0.254", "dev", "tvn", "nexthop", "via", "10.88.0.254", "dev", "tvx"},
       {tvn, tvx},
       "10.5.0.0/24\xE3\x80\x81" "10.88.0.0/24"},
      {{"nexthop", "via", "10.5.0.254", "dev", "tvn", "weight", "3", "nexthop", "dev", "tvx"},
       {tvn},
       "10.5.0.0/24"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"route", "replace", "default"};
    args.insert(args.end(), c.route.begin(), c.route.end());
    ASSERT_TRUE(testutil::Ip(args, error)) << error;
    EXPECT_EQ(ReadGatewayInterfaces(), c.gateways) << c.description;
    std::string description;
    BuildLocalSearchList(description);
    EXPECT_EQ(description, c.description);
  }
}

}  // namespace
}  // namespace rtsp
