// The camera search against a small network of its own: the test enters a
// user and network namespace, links a second namespace by a veth pair and
// puts several hosts there (one address each on the veth end):
//   10.77.0.10  a camera: WS-Discovery, ONVIF on 2020, RTSP with Digest on 554
//   10.77.0.11  only RTSP on 554, no account, the tentative path /stream2
//   10.77.0.12  RTSP on 554 offering Basic only
//   10.77.0.13  silent: no host has the address
//   10.77.0.14  a chatty host that floods every prober with ProbeMatches
// This side has 10.77.0.1/24 with a default route, and a second network
// without a gateway (10.88.0.1/24) that the automatic search must leave out.
// A second network (HostileDiscovery) answers the search's WS-Discovery
// probe with forged senders, and watches what reaches its wire.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "foundation/message_texts.h"
#include "foundation/tcp.h"
#include "foundation/time_utils.h"
#include "onvif/camera_search.h"
#include "onvif/search_address_list.h"
#include "onvif/ws_discovery.h"
#include "tests/support/gst_camera.h"
#include "tests/support/net_namespace.h"
#include "tests/support/onvif_test_server.h"
#include "tests/support/rtsp_auth_camera.h"
#include "tests/support/ws_discovery_peer.h"

namespace rtsp {
namespace {

using testutil::CameraAuth;

constexpr char kPassword[] = "pass word&<1>";

int OpenDescriptors() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++count;
    closedir(d);
  }
  return count - 3;  // ".", ".." and the listing's own descriptor
}

// Every test enters a user and network namespace of its own, where this
// side is linked by a veth pair to the hosts of a second namespace, peer_.
class LinkedNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplyUiLanguage(kLangEnglish);
    std::string error;
    if (!testutil::EnterUserNetNamespace(error)) {
      GTEST_SKIP() << "network namespaces cannot be made here, skipped: " << error;
    }
    ASSERT_TRUE(peer_.Create(error)) << error;
  }
  bool Ready() const { return !IsSkipped() && !HasFatalFailure(); }

  testutil::NetHost peer_;
};

class CameraSearchNetwork : public LinkedNetwork {
 protected:
  void SetUp() override {
    LinkedNetwork::SetUp();
    if (!Ready()) return;
    std::string error;
    ASSERT_TRUE(testutil::IpAll({{"link", "add", "tvh", "type", "veth", "peer", "name", "tvc", "netns", peer_.Path()},
                                 {"addr", "add", "10.77.0.1/24", "dev", "tvh"},
                                 {"link", "set", "tvh", "up"},
                                 {"route", "add", "default", "via", "10.77.0.254", "dev", "tvh"},
                                 {"link", "add", "tvx", "type", "veth", "peer", "name", "tvy"},
                                 {"addr", "add", "10.88.0.1/24", "dev", "tvx"},
                                 {"link", "set", "tvx", "up"},
                                 {"link", "set", "tvy", "up"}},
                                error))
        << error;
    ASSERT_TRUE(peer_.IpAll({{"link", "set", "tvc", "up"},
                             {"addr", "add", "10.77.0.10/24", "dev", "tvc"},
                             {"addr", "add", "10.77.0.11/24", "dev", "tvc"},
                             {"addr", "add", "10.77.0.12/24", "dev", "tvc"},
                             {"addr", "add", "10.77.0.14/24", "dev", "tvc"}},
                            error))
        << error;
    bool cameraStarted = false;
    peer_.Run([&] {
      testutil::OnvifTestServer::Options options;
      options.address = "10.77.0.10";
      options.port = 2020;
      onvif_ = std::make_unique<testutil::OnvifTestServer>(options);
      testutil::OnvifTestServer* server = onvif_.get();
      server->SetHook([server](const testutil::OnvifRequest& request, testutil::OnvifReply& reply) {
        return testutil::StreamUriPerProfile(*server, request, reply);
      });
      camera_ = std::make_unique<testutil::GstCamera>(
          "rtsp_camera.py",
          std::vector<std::string>{"--address", "10.77.0.10", "--auth", "digest", "--user", "admin", "--password",
                                   kPassword, "--size", "320x180", "--fps", "10", "--mount",
                                   "/Streaming/Channels/Profile_1", "--mount", "/Streaming/Channels/Profile_2",
                                   "--mount", "/Streaming/Channels/Profile_3"},
          "/Streaming/Channels/Profile_1");
      cameraStarted = camera_->Start(554);
      cameraDiscovery_ = std::make_unique<testutil::WsDiscoveryPeer>(
          "10.77.0.10", "http://10.77.0.10:2020/onvif/device_service");
      only554_ = std::make_unique<testutil::RtspScriptServer>(
          testutil::AuthCameraHandler(CameraAuth::kNone, "", "", {"/stream2"}), "10.77.0.11", 554);
      basicOnly_ = std::make_unique<testutil::RtspScriptServer>(
          testutil::AuthCameraHandler(CameraAuth::kBasic, "admin", kPassword, {"/stream1", "/stream2"}),
          "10.77.0.12", 554);
      chatty_ = std::make_unique<testutil::WsDiscoveryPeer>(
          "10.77.0.14", "http://10.77.0.14:8000/onvif/device_service", testutil::WsDiscoveryPeer::Mode::kFlood);
    });
    ASSERT_TRUE(cameraStarted) << camera_->Log();
    ASSERT_TRUE(cameraDiscovery_->ok());
    ASSERT_TRUE(chatty_->ok());
  }

  // The links go with the test, so the next test of this process (when all
  // run in one) starts from the same network.
  void TearDown() override {
    std::string ignored;
    testutil::Ip({"link", "del", "tvh"}, ignored);
    testutil::Ip({"link", "del", "tvx"}, ignored);
  }

  bool Search(const SearchRequest& request, std::string& error) {
    return SearchCameras(
        request, &cancel_,
        [this](const std::string& text) {
          progress_.push_back(text);
          ++progressCount_;
        },
        [this](const DiscoveredCamera& camera) { found_[camera.address] = camera; }, error);
  }

  std::unique_ptr<testutil::OnvifTestServer> onvif_;
  std::unique_ptr<testutil::GstCamera> camera_;
  std::unique_ptr<testutil::WsDiscoveryPeer> cameraDiscovery_, chatty_;
  std::unique_ptr<testutil::RtspScriptServer> only554_, basicOnly_;
  std::atomic<bool> cancel_{false};
  std::vector<std::string> progress_;
  std::atomic<int> progressCount_{0};
  std::map<std::string, DiscoveredCamera> found_;
};

TEST_F(CameraSearchNetwork, AutomaticSearchOfThisNetwork) {
  SearchRequest request;
  request.user = "admin";
  request.password = kPassword;
  request.connectTimeoutMs = 500;
  const int baseline = OpenDescriptors();
  std::atomic<int> peak{baseline};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), OpenDescriptors());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::string error;
  const bool ok = Search(request, error);
  sampling = false;
  sampler.join();
  ASSERT_TRUE(ok) << error;

  ASSERT_GE(progress_.size(), 3u);
  EXPECT_EQ(progress_[1], "Checking 10.77.0.0/24 (253 addresses)...");  // the gateway-less network left out
  EXPECT_EQ(progress_[2], "Examining 4 devices...");
  ASSERT_EQ(found_.size(), 4u);

  const DiscoveredCamera& camera = found_.at("10.77.0.10");
  EXPECT_EQ(camera.onvifPort, 2020);
  EXPECT_EQ(camera.openPorts, (std::vector<uint16_t>{554, 2020}));
  EXPECT_EQ(camera.manufacturer, "HIKVISION");
  EXPECT_EQ(camera.status, "");
  ASSERT_EQ(camera.streams.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(camera.streams[i].url, "rtsp://10.77.0.10/Streaming/Channels/Profile_" + std::to_string(i + 1));
    EXPECT_TRUE(camera.streams[i].verified) << camera.streams[i].url;
  }
  EXPECT_TRUE(onvif_->Problems().empty());

  const DiscoveredCamera& plain = found_.at("10.77.0.11");
  ASSERT_EQ(plain.streams.size(), 1u);
  EXPECT_EQ(plain.streams[0].url, "rtsp://10.77.0.11/stream2");
  EXPECT_TRUE(plain.streams[0].verified);
  EXPECT_EQ(plain.streams[0].encoding, "H264");  // from the SDP
  EXPECT_EQ(plain.status, "");

  const DiscoveredCamera& basic = found_.at("10.77.0.12");
  ASSERT_EQ(basic.streams.size(), 1u);
  EXPECT_FALSE(basic.streams[0].verified);
  EXPECT_EQ(basic.status, "The stream URL is not verified");
  for (const auto& r : basicOnly_->Requests()) EXPECT_EQ(r.Header("Authorization"), "") << r.raw;

  const DiscoveredCamera& chatty = found_.at("10.77.0.14");
  EXPECT_EQ(chatty.status, "Did not answer as a camera");
  EXPECT_EQ(chatty.model, "TV-IP-310");
  EXPECT_GT(chatty_->repliesSent(), 100);
  EXPECT_EQ(found_.count("10.77.0.13"), 0u);

  // Connects in flight never pass the cap, whatever the address count.
  EXPECT_LE(peak.load() - baseline, static_cast<int>(1024 + 32)) << "baseline " << baseline;
}

TEST_F(CameraSearchNetwork, TypedRangeReportsSilentHostsAndSendsNoProbe) {
  SearchRequest request;
  std::string error;
  ASSERT_TRUE(ParseSearchAddresses("10.77.0.11-13", request.addresses, error)) << error;
  request.user = "admin";
  request.password = kPassword;
  request.connectTimeoutMs = 300;
  ASSERT_TRUE(Search(request, error)) << error;
  ASSERT_EQ(found_.size(), 3u);
  EXPECT_EQ(found_.at("10.77.0.13").status, "No response (check the power, IP address and network)");
  EXPECT_TRUE(found_.at("10.77.0.11").streams.at(0).verified);
  EXPECT_FALSE(found_.at("10.77.0.12").streams.at(0).verified);
  EXPECT_EQ(cameraDiscovery_->probesSeen(), 0);  // typed addresses: no WS-Discovery
}

// A camera that stops answering in the middle of a DESCRIBE cannot hold a
// stop: the search returns soon after it, with every probe thread joined.
TEST_F(CameraSearchNetwork, StopDuringAProbeOfAFrozenCamera) {
  camera_->Freeze();
  SearchRequest request;
  request.addresses = {"10.77.0.10"};
  request.user = "admin";
  request.password = kPassword;
  std::thread stopper([this] {
    while (progressCount_.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // inside the first DESCRIBE by now
    cancel_ = true;
  });
  std::string error;
  const uint64_t start = TickMs();
  EXPECT_FALSE(Search(request, error));
  uint64_t stoppedAfter = 0;
  stopper.join();
  stoppedAfter = TickMs() - start;
  camera_->Thaw();
  EXPECT_EQ(error, "Cancelled");
  EXPECT_TRUE(found_.empty());
  // Unstopped, three DESCRIBEs of 4 s each would follow.
  EXPECT_LT(stoppedAfter, 3000u);
}

// The network of the search (10.66.0.1/24 on tsh, default route via
// 10.66.0.254) and, without a gateway, 10.89.0.1/24 on tsx. Over the wire
// (tsw, in the namespace `peer_`):
//   10.66.0.10   an honest camera: WS-Discovery, ONVIF on 2020
//   10.66.0.11   a device that announces 3,800 ports in its XAddrs
//   10.66.0.254  the router; a host on it forges ProbeMatches from 2,003
//                senders: documentation ranges, public addresses, hosts
//                behind the router, the other network's subnet, and the
//                broadcast address of this one.
// Reverse-path filtering is off here, as on many desktops, so forged senders
// do reach the search's socket.
class HostileDiscovery : public LinkedNetwork {
 protected:
  static std::vector<std::string> Forged() {
    std::vector<std::string> out;
    for (const char* net : {"192.0.2.", "198.51.100.", "203.0.113."}) {  // documentation ranges
      for (int h = 1; h <= 254; ++h) out.push_back(net + std::to_string(h));
    }
    for (const char* net : {"1.2.3.", "23.45.67.", "151.101.1.", "185.199.108."}) {  // public
      for (int h = 1; h <= 250; ++h) out.push_back(net + std::to_string(h));
    }
    for (int h = 1; h <= 200; ++h) out.push_back("10.78.0." + std::to_string(h));  // behind the router
    for (int h = 2; h <= 41; ++h) out.push_back("10.89.0." + std::to_string(h));   // the other network
    out.push_back("10.66.0.255");
    return out;
  }

  void SetUp() override {
    LinkedNetwork::SetUp();
    if (!Ready()) return;
    std::string error;
    ASSERT_TRUE(testutil::IpAll({{"link", "add", "tsh", "type", "veth", "peer", "name", "tsw", "netns", peer_.Path()},
                                 {"addr", "add", "10.66.0.1/24", "dev", "tsh"},
                                 {"link", "set", "tsh", "up"},
                                 {"route", "add", "default", "via", "10.66.0.254", "dev", "tsh"},
                                 {"link", "add", "tsx", "type", "veth", "peer", "name", "tsy"},
                                 {"addr", "add", "10.89.0.1/24", "dev", "tsx"},
                                 {"link", "set", "tsx", "up"},
                                 {"link", "set", "tsy", "up"}},
                                error))
        << error;
    for (const char* path : {"/proc/sys/net/ipv4/conf/all/rp_filter", "/proc/sys/net/ipv4/conf/tsh/rp_filter"}) {
      std::ofstream(path) << "0\n";
      std::ifstream check(path);
      int value = -1;
      check >> value;
      ASSERT_EQ(value, 0) << path;
    }
    ASSERT_TRUE(peer_.IpAll({{"link", "set", "tsw", "up"},
                             {"addr", "add", "10.66.0.254/24", "dev", "tsw"},
                             {"addr", "add", "10.66.0.10/24", "dev", "tsw"},
                             {"addr", "add", "10.66.0.11/24", "dev", "tsw"}},
                            error))
        << error;
    std::string ports;
    for (int port = 10000; port < 13800; ++port) ports += "http://x:" + std::to_string(port) + "/ ";
    peer_.Run([&] {
      testutil::OnvifTestServer::Options options;
      options.address = "10.66.0.10";
      options.port = 2020;
      options.password = kPassword;
      onvif_ = std::make_unique<testutil::OnvifTestServer>(options);
      camera_ = std::make_unique<testutil::WsDiscoveryPeer>("10.66.0.10",
                                                            "http://10.66.0.10:2020/onvif/device_service");
      manyPorts_ = std::make_unique<testutil::WsDiscoveryPeer>("10.66.0.11", ports);
      forger_ = std::make_unique<testutil::WsDiscoveryPeer>("10.66.0.254", "", testutil::WsDiscoveryPeer::Mode::kSpoof,
                                                            Forged());
    });
    ASSERT_TRUE(camera_->ok() && manyPorts_->ok() && forger_->ok());
    ASSERT_TRUE(watch_.Start(peer_, "tsw", error)) << error;
  }

  void TearDown() override {
    watch_.Stop();
    std::string ignored;
    testutil::Ip({"link", "del", "tsh"}, ignored);
    testutil::Ip({"link", "del", "tsx"}, ignored);
  }

  // A column of the "Udp:" lines of /proc/net/snmp (this namespace's counters).
  static long UdpCounter(const std::string& name) {
    std::ifstream snmp("/proc/net/snmp");
    std::vector<std::string> names, values;
    for (std::string line; std::getline(snmp, line);) {
      if (line.rfind("Udp: ", 0) != 0) continue;
      std::istringstream words(line.substr(5));
      std::vector<std::string>& into = names.empty() ? names : values;
      for (std::string w; words >> w;) into.push_back(w);
    }
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
      if (names[i] == name) return std::stol(values[i]);
    }
    return -1;
  }

  testutil::LinkWatch watch_;
  std::unique_ptr<testutil::OnvifTestServer> onvif_;
  std::unique_ptr<testutil::WsDiscoveryPeer> camera_, manyPorts_, forger_;
};

TEST_F(HostileDiscovery, ForgedAnswersAreNeverProbedAndAFewXAddrPortsTried) {
  SearchRequest request;
  request.user = "admin";
  request.password = kPassword;
  request.connectTimeoutMs = 500;
  std::atomic<bool> cancel{false};
  std::vector<std::string> progress;
  std::map<std::string, DiscoveredCamera> found;
  const long delivered = UdpCounter("InDatagrams");
  std::string error;
  const bool ok = SearchCameras(
      request, &cancel,
      [&](const std::string& text) {
        progress.push_back(text);
        // Forged devices probed one by one would take minutes: the checks
        // below tell what went wrong.
        if (text.rfind("Examining", 0) == 0 && text != "Examining 2 devices...") cancel = true;
      },
      [&](const DiscoveredCamera& camera) { found[camera.address] = camera; }, error);
  watch_.Stop();
  const std::vector<std::string> forged = Forged();
  // The forgeries went out and most reached the search's socket.
  EXPECT_EQ(forger_->repliesSent(), static_cast<long>(forged.size()));
  EXPECT_GT(UdpCounter("InDatagrams") - delivered, 1000);
  EXPECT_TRUE(ok) << error;

  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress[1], "Checking 10.66.0.0/24 (253 addresses)...");
  EXPECT_EQ(progress[2], "Examining 2 devices...");
  // Probed: the two real devices. Listed unprobed, as devices at a foreign
  // address on this link would be: forged private senders outside both
  // networks (10.78.0.x), never more than a few; every other forgery is
  // dropped (public, documentation, the other network's subnet, broadcast).
  std::set<std::string> probed;
  size_t offNetwork = 0;
  for (const auto& [address, camera] : found) {
    if (camera.status.rfind("On this PC's link but outside 10.66.0.0/24:", 0) == 0) {
      ++offNetwork;
      EXPECT_EQ(address.rfind("10.78.0.", 0), 0u) << address;
      EXPECT_TRUE(camera.openPorts.empty() && camera.onvifPort == 0) << address;
    } else {
      probed.insert(address);
    }
  }
  EXPECT_EQ(probed, (std::set<std::string>{"10.66.0.10", "10.66.0.11"}));
  EXPECT_GT(offNetwork, 0u);
  EXPECT_LE(offNetwork, kMaxOffNetworkDevices);
  if (found.count("10.66.0.10") != 0) {
    EXPECT_EQ(found.at("10.66.0.10").onvifPort, 2020);
    EXPECT_EQ(found.at("10.66.0.10").manufacturer, "HIKVISION");
  }
  EXPECT_GT(onvif_->CountOf("GetDeviceInformation"), 0);

  // Nothing left for an address off this network, multicast aside; of the
  // 3,800 announced ports, the first three were tried.
  std::set<std::string> offLink;
  std::set<uint16_t> announcedTried;
  for (const testutil::LinkWatch::Packet& p : watch_.Packets()) {
    const bool local = (p.destination >> 8) == ((10u << 16) | (66u << 8));  // 10.66.0.0/24
    const bool multicast = (p.destination >> 28) == 0xE;
    // On a busy machine the last forgeries arrive after discovery closed its
    // socket, and the kernel answers each with an ICMP port-unreachable to
    // the forged sender (seen: up to 188 to 10.78.0.x, the last ones sent).
    // That is the system's answer to a closed port, not something the search
    // sends; its probes and requests are TCP and UDP.
    if (!local && !multicast && p.protocol != IPPROTO_ICMP) {
      offLink.insert(FormatIPv4(p.destination) + " protocol " + std::to_string(p.protocol));
    }
    if (p.destination == ((10u << 24) | (66u << 16) | 11u) && p.tcpSyn && p.destinationPort >= 10000 &&
        p.destinationPort < 13800) {
      announcedTried.insert(p.destinationPort);
    }
  }
  EXPECT_TRUE(offLink.empty()) << offLink.size() << " addresses, first " << *offLink.begin();
  EXPECT_EQ(announcedTried, (std::set<uint16_t>{10000, 10001, 10002}));
  EXPECT_EQ(watch_.dropped(), 0u);
}

// A new camera on the switch that still has its factory address
// (192.168.0.64/24) while this PC has 192.168.77.1/24, default route via
// 192.168.77.254. The router host (namespace `peer_`, interface tfc) also
// holds the camera's address, so anything the search sent it would arrive:
//   192.168.77.10  a camera of this network: WS-Discovery, ONVIF on 2020
//   192.168.0.64   the new camera: WS-Discovery, ONVIF on 80, RTSP on 554
class FactoryAddressCamera : public LinkedNetwork {
 protected:
  void SetUp() override {
    LinkedNetwork::SetUp();
    if (!Ready()) return;
    std::string error;
    ASSERT_TRUE(testutil::IpAll({{"link", "add", "tfh", "type", "veth", "peer", "name", "tfc", "netns", peer_.Path()},
                                 {"addr", "add", "192.168.77.1/24", "dev", "tfh"},
                                 {"link", "set", "tfh", "up"},
                                 {"route", "add", "default", "via", "192.168.77.254", "dev", "tfh"}},
                                error))
        << error;
    ASSERT_TRUE(peer_.IpAll({{"link", "set", "tfc", "up"},
                             {"addr", "add", "192.168.77.254/24", "dev", "tfc"},
                             {"addr", "add", "192.168.77.10/24", "dev", "tfc"},
                             {"addr", "add", "192.168.0.64/24", "dev", "tfc"}},
                            error))
        << error;
    peer_.Run([&] {
      testutil::OnvifTestServer::Options options;
      options.address = "192.168.77.10";
      options.port = 2020;
      ours_ = std::make_unique<testutil::OnvifTestServer>(options);
      oursDiscovery_ = std::make_unique<testutil::WsDiscoveryPeer>("192.168.77.10",
                                                                   "http://192.168.77.10:2020/onvif/device_service");
      options.address = "192.168.0.64";
      options.port = 80;
      newOnvif_ = std::make_unique<testutil::OnvifTestServer>(options);
      newRtsp_ = std::make_unique<testutil::RtspScriptServer>(
          testutil::AuthCameraHandler(CameraAuth::kDigest, "admin", kPassword, {"/stream1"}), "192.168.0.64", 554);
      newDiscovery_ = std::make_unique<testutil::WsDiscoveryPeer>("192.168.0.64",
                                                                  "http://192.168.0.64/onvif/device_service");
    });
    ASSERT_TRUE(oursDiscovery_->ok() && newDiscovery_->ok());
    ASSERT_TRUE(watch_.Start(peer_, "tfc", error)) << error;
  }

  void TearDown() override {
    watch_.Stop();
    std::string ignored;
    testutil::Ip({"link", "del", "tfh"}, ignored);
  }

  testutil::LinkWatch watch_;
  std::unique_ptr<testutil::OnvifTestServer> ours_, newOnvif_;
  std::unique_ptr<testutil::RtspScriptServer> newRtsp_;
  std::unique_ptr<testutil::WsDiscoveryPeer> oursDiscovery_, newDiscovery_;
};

TEST_F(FactoryAddressCamera, ListedWithAHintAndSentNothing) {
  SearchRequest request;
  request.user = "admin";
  request.password = kPassword;
  request.connectTimeoutMs = 300;
  std::atomic<bool> cancel{false};
  std::map<std::string, DiscoveredCamera> found;
  std::string error;
  ASSERT_TRUE(SearchCameras(
      request, &cancel, [](const std::string&) {},
      [&](const DiscoveredCamera& camera) { found[camera.address] = camera; }, error))
      << error;
  watch_.Stop();
  EXPECT_EQ(newDiscovery_->probesSeen(), 1);

  ASSERT_EQ(found.count("192.168.77.10"), 1u);
  EXPECT_EQ(found.at("192.168.77.10").onvifPort, 2020);
  ASSERT_EQ(found.count("192.168.0.64"), 1u);
  const DiscoveredCamera& fresh = found.at("192.168.0.64");
  EXPECT_EQ(fresh.status, "On this PC's link but outside 192.168.77.0/24: give the camera an address in that "
                          "network (e.g. with its maker's tool), then search again");
  EXPECT_EQ(fresh.model, "TV-IP-310");
  EXPECT_TRUE(fresh.streams.empty());
  EXPECT_EQ(found.size(), 2u);

  // Not a packet for the new camera's address reached the wire, while the
  // camera of this network was probed over it.
  int toNew = 0, toOurs = 0;
  for (const testutil::LinkWatch::Packet& p : watch_.Packets()) {
    if (p.destination == ((192u << 24) | (168u << 16) | 64u)) ++toNew;
    if (p.destination == ((192u << 24) | (168u << 16) | (77u << 8) | 10u) && p.tcpSyn) ++toOurs;
  }
  EXPECT_EQ(toNew, 0);
  EXPECT_GT(toOurs, 0);
  EXPECT_EQ(watch_.dropped(), 0u);
  EXPECT_TRUE(newOnvif_->Requests().empty());
  EXPECT_TRUE(newRtsp_->Requests().empty());

  // It was in reach all along: the silence above is the search's choice.
  std::string connectError;
  const Socket s = TcpConnect("192.168.0.64", 554, TickMs() + 5000, nullptr, connectError);
  EXPECT_NE(s, kInvalidSocket) << connectError;
  CloseSocketSafe(s);
}

}  // namespace
}  // namespace rtsp
