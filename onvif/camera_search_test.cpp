#include "onvif/camera_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/message_texts.h"

namespace rtsp {
namespace {

using Ports = std::map<std::string, std::vector<uint16_t>>;

struct Recorded {
  std::vector<std::string> progress;
  std::vector<DiscoveredCamera> found;
  std::atomic<int> inCallback{0};
  std::atomic<bool> overlapped{false};
};

// Steps with no network: the scan answers from a table, the probe records
// what it was given.
SearchSteps FakeSteps(std::vector<std::string> local, std::map<std::string, ProbeMatch> discovered, Ports open,
                      std::atomic<int>* discoverCalls = nullptr,
                      std::map<std::string, OffNetworkDevice> offNetwork = {}) {
  SearchSteps steps;
  steps.buildLocalList = [local](std::string& description) {
    description = "10.0.0.0/24";
    return local;
  };
  steps.discover = [discovered, discoverCalls, offNetwork](int timeoutMs, const std::atomic<bool>*) {
    EXPECT_EQ(timeoutMs, 2000);
    if (discoverCalls) ++*discoverCalls;
    return DiscoveryResult{discovered, offNetwork};
  };
  steps.scan = [open](const std::vector<std::string>&, const std::vector<uint16_t>& ports, int timeoutMs,
                      const std::atomic<bool>*) {
    EXPECT_EQ(ports, (std::vector<uint16_t>{554, 2020, 80, 8000, 8080, 8899}));
    EXPECT_EQ(timeoutMs, 1500);
    return open;
  };
  steps.probe = [](DiscoveredCamera& out, const std::string& address, const std::vector<uint16_t>& ports,
                   const ProbeMatch* match, const SearchRequest&, const std::atomic<bool>*) {
    out = DiscoveredCamera();
    out.address = address;
    out.openPorts = ports;
    if (match) out.model = match->hardware;
  };
  return steps;
}

bool RunSearch(const SearchSteps& steps, const SearchRequest& request, std::atomic<bool>& cancel, Recorded& r,
         std::string& error) {
  auto enter = [&r] {
    if (r.inCallback.fetch_add(1) != 0) r.overlapped = true;
  };
  return SearchCamerasWith(
      steps, request, &cancel,
      [&](const std::string& text) {
        enter();
        r.progress.push_back(text);
        --r.inCallback;
      },
      [&](const DiscoveredCamera& camera) {
        enter();
        r.found.push_back(camera);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --r.inCallback;
      },
      error);
}

std::set<std::string> Addresses(const std::vector<DiscoveredCamera>& cameras) {
  std::set<std::string> out;
  for (const DiscoveredCamera& c : cameras) out.insert(c.address);
  return out;
}

class CameraSearch : public ::testing::Test {
 protected:
  void SetUp() override { ApplyUiLanguage(kLangEnglish); }
  std::atomic<bool> cancel{false};
  Recorded r;
  std::string error;
};

TEST_F(CameraSearch, TypedAddressesWithoutOpenPortAreReportedUnprobed) {
  std::atomic<int> discoverCalls{0};
  SearchSteps steps = FakeSteps({}, {{"10.0.0.9", ProbeMatch{{"http://x/"}, "", ""}}},
                                {{"10.0.0.2", {554}}, {"cam.local", {80}}}, &discoverCalls);
  SearchRequest request;
  request.addresses = {"10.0.0.1", "10.0.0.2", "cam.local"};
  ASSERT_TRUE(RunSearch(steps, request, cancel, r, error)) << error;
  EXPECT_EQ(discoverCalls, 0);
  EXPECT_EQ(r.progress, (std::vector<std::string>{"Checking 3 addresses...", "Examining 2 devices..."}));
  ASSERT_EQ(r.found.size(), 3u);
  EXPECT_EQ(r.found[0].address, "10.0.0.1");  // reported before any probe starts
  EXPECT_EQ(r.found[0].status, "No response (check the power, IP address and network)");
  EXPECT_EQ(Addresses(r.found), (std::set<std::string>{"10.0.0.1", "10.0.0.2", "cam.local"}));
}

TEST_F(CameraSearch, AutomaticModeProbesRtspHostsAndDiscoveredDevices) {
  // 192.168.0.64 answered on the link from outside this PC's networks: it is
  // listed with the network to move it to, and neither scanned nor probed.
  SearchSteps steps = FakeSteps({"10.0.0.1", "10.0.0.2", "10.0.0.3"},
                                {{"10.0.0.2", ProbeMatch{{"http://x/"}, "", "HW-2"}},
                                 {"10.9.9.9", ProbeMatch{{"http://y/"}, "", "HW-9"}}},
                                {{"10.0.0.1", {554, 8000}}, {"10.0.0.3", {80}}, {"192.168.0.64", {554, 80}}},
                                nullptr,
                                {{"192.168.0.64", OffNetworkDevice{ProbeMatch{{"http://192.168.0.64/"}, "Cam", ""},
                                                                   "10.0.0.0/24"}}});
  std::vector<std::string> scanned, probed;
  auto scan = steps.scan;
  steps.scan = [&scanned, scan](const std::vector<std::string>& a, const std::vector<uint16_t>& p, int t,
                                const std::atomic<bool>* c) {
    scanned = a;
    return scan(a, p, t, c);
  };
  auto probe = steps.probe;
  std::mutex probedMutex;
  steps.probe = [&, probe](DiscoveredCamera& out, const std::string& a, const std::vector<uint16_t>& p,
                           const ProbeMatch* m, const SearchRequest& q, const std::atomic<bool>* c) {
    {
      std::lock_guard<std::mutex> lock(probedMutex);
      probed.push_back(a);
    }
    probe(out, a, p, m, q, c);
  };
  ASSERT_TRUE(RunSearch(steps, SearchRequest(), cancel, r, error)) << error;
  EXPECT_EQ(r.progress, (std::vector<std::string>{"Calling ONVIF cameras...", "Checking 10.0.0.0/24 (4 addresses)...",
                                                  "Examining 3 devices..."}));
  // 10.0.0.3 has only a web port and did not answer discovery: dropped.
  EXPECT_EQ(Addresses(r.found), (std::set<std::string>{"10.0.0.1", "10.0.0.2", "10.9.9.9", "192.168.0.64"}));
  EXPECT_EQ(std::count(scanned.begin(), scanned.end(), "192.168.0.64"), 0);
  EXPECT_EQ(std::count(probed.begin(), probed.end(), "192.168.0.64"), 0);
  for (const DiscoveredCamera& c : r.found) {
    if (c.address == "10.0.0.1") {
      EXPECT_EQ(c.openPorts, (std::vector<uint16_t>{554, 8000}));
    }
    if (c.address == "10.9.9.9") {
      EXPECT_EQ(c.model, "HW-9");
    }
    if (c.address == "192.168.0.64") {
      EXPECT_EQ(c.model, "Cam");
      EXPECT_EQ(c.status, "On this PC's link but outside 10.0.0.0/24: give the camera an address in that network "
                          "(e.g. with its maker's tool), then search again");
      EXPECT_TRUE(c.openPorts.empty());
      EXPECT_EQ(c.onvifPort, 0);
      EXPECT_TRUE(c.streams.empty());
    }
  }
}

// However the list is made, the scan is given at most 1024 addresses: the
// own networks first, then devices that answered discovery while room is left.
TEST_F(CameraSearch, ListKeepsTheLimitWithDiscoveredDevicesAndTypedAddresses) {
  auto dotted = [](int n) { return "10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256); };
  std::vector<std::string> local, typed;
  for (int n = 0; n < 1000; ++n) local.push_back(dotted(n));
  for (int n = 0; n < 1500; ++n) typed.push_back(dotted(n));
  std::map<std::string, ProbeMatch> discovered;
  for (int n = 990; n < 990 + 2003; ++n) discovered[dotted(n)] = ProbeMatch{{"http://x/"}, "", ""};
  struct Case {
    const char* name;
    std::vector<std::string> local, typed;
    std::vector<std::string> head;  // what the list begins with
  } cases[] = {
      {"own networks and 2003 answers", local, {}, local},
      {"own networks past the limit", typed, {}, std::vector<std::string>(typed.begin(), typed.begin() + 1024)},
      {"typed addresses past the limit", {}, typed, std::vector<std::string>(typed.begin(), typed.begin() + 1024)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> scanned;
    SearchSteps steps = FakeSteps(c.local, discovered, {});
    steps.scan = [&scanned](const std::vector<std::string>& addresses, const std::vector<uint16_t>&, int,
                            const std::atomic<bool>*) {
      scanned = addresses;
      return Ports();
    };
    SearchRequest request;
    request.addresses = c.typed;
    ASSERT_TRUE(RunSearch(steps, request, cancel, r, error)) << c.name << ": " << error;
    ASSERT_EQ(scanned.size(), 1024u) << c.name;
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), scanned.begin())) << c.name;
    const std::set<std::string> distinct(scanned.begin(), scanned.end());
    EXPECT_EQ(distinct.size(), scanned.size()) << c.name;
    for (size_t i = c.head.size(); i < scanned.size(); ++i) {
      EXPECT_EQ(discovered.count(scanned[i]), 1u) << c.name << ": " << scanned[i];
    }
  }
}

TEST_F(CameraSearch, NoNetworkToSearch) {
  EXPECT_FALSE(RunSearch(FakeSteps({}, {}, {}), SearchRequest(), cancel, r, error));
  EXPECT_EQ(error, "No network to search was found (is this PC connected to a network?)");
}

TEST_F(CameraSearch, AtMostSixProbesAtOnceAndCallbacksNeverOverlap) {
  std::vector<std::string> local;
  Ports open;
  for (int i = 1; i <= 40; ++i) {
    local.push_back("10.0.0." + std::to_string(i));
    open[local.back()] = {554};
  }
  SearchSteps steps = FakeSteps(local, {}, open);
  std::atomic<int> active{0}, most{0};
  auto inner = steps.probe;
  steps.probe = [&, inner](DiscoveredCamera& out, const std::string& a, const std::vector<uint16_t>& p,
                           const ProbeMatch* m, const SearchRequest& q, const std::atomic<bool>* c) {
    const int now = ++active;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Linger until six run side by side (or a while has passed), so a
    // seventh thread would be seen whatever the machine's speed.
    for (int waited = 0; active.load() < 6 && most.load() < 6 && waited < 2000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    inner(out, a, p, m, q, c);
    --active;
  };
  ASSERT_TRUE(RunSearch(steps, SearchRequest(), cancel, r, error)) << error;
  EXPECT_EQ(r.found.size(), 40u);
  EXPECT_EQ(Addresses(r.found).size(), 40u);
  EXPECT_EQ(most.load(), 6);
  EXPECT_FALSE(r.overlapped);
}

TEST_F(CameraSearch, StopEndsEveryProbeThreadAndReportsNoCutShortProbe) {
  std::vector<std::string> local;
  Ports open;
  for (int i = 1; i <= 30; ++i) {
    local.push_back("10.0.0." + std::to_string(i));
    open[local.back()] = {554};
  }
  SearchSteps steps = FakeSteps(local, {}, open);
  std::atomic<int> active{0}, started{0};
  steps.probe = [&](DiscoveredCamera& out, const std::string& a, const std::vector<uint16_t>&, const ProbeMatch*,
                    const SearchRequest&, const std::atomic<bool>* c) {
    ++active;
    out.address = a;
    // The first six finish at once; later ones wait like a slow camera until stopped.
    if (++started > 6) {
      while (!c->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    --active;
  };
  std::thread stopper([&] {
    while (started.load() < 12) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cancel = true;
  });
  EXPECT_FALSE(RunSearch(steps, SearchRequest(), cancel, r, error));
  stopper.join();
  EXPECT_EQ(error, "Cancelled");
  EXPECT_EQ(active.load(), 0);
  EXPECT_EQ(r.found.size(), 6u);
  EXPECT_LE(started.load(), 12);
}

TEST_F(CameraSearch, StopDuringScanProbesNothing) {
  SearchSteps steps = FakeSteps({"10.0.0.1"}, {}, {{"10.0.0.1", {554}}});
  auto scan = steps.scan;
  steps.scan = [&, scan](const std::vector<std::string>& a, const std::vector<uint16_t>& p, int t,
                         const std::atomic<bool>* c) {
    cancel = true;
    return scan(a, p, t, c);
  };
  SearchRequest request;
  request.addresses = {"10.0.0.1", "10.0.0.2"};
  EXPECT_FALSE(RunSearch(steps, request, cancel, r, error));
  EXPECT_EQ(error, "Cancelled");
  EXPECT_TRUE(r.found.empty());
}

}  // namespace
}  // namespace rtsp
