// A camera search of a whole /24 inside a network namespace of its own:
// 253 addresses, four cameras (three ONVIF with WS-Discovery and Digest
// RTSP, one RTSP only), the rest silent. Prints the time from start to the
// last result beside the lower bound the search's own timing sets (the
// discovery window + the scan's connect waits + the probes), and the peak
// number of open descriptors.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/message_texts.h"
#include "foundation/time_utils.h"
#include "onvif/camera_search.h"
#include "onvif/port_scan.h"
#include "tests/support/net_namespace.h"
#include "tests/support/onvif_test_server.h"
#include "tests/support/process.h"
#include "tests/support/rtsp_auth_camera.h"
#include "tests/support/ws_discovery_peer.h"

namespace {

constexpr char kPassword[] = "bench-pass";
constexpr int kConnectTimeoutMs = 1500;  // what the search dialog asks for
constexpr int kDiscoveryMs = 2000;

int OpenDescriptors() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++count;
    closedir(d);
  }
  return count - 3;
}

struct Camera {
  std::unique_ptr<testutil::OnvifTestServer> onvif;
  std::unique_ptr<testutil::RtspScriptServer> rtsp;
  std::unique_ptr<testutil::WsDiscoveryPeer> discovery;
};

bool Setup(testutil::NetHost& cams, std::vector<Camera>& cameras, std::string& error) {
  if (!cams.Create(error)) return false;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"link", "add", "tvh", "type", "veth", "peer", "name", "tvc", "netns", cams.Path()},
           {"addr", "add", "10.77.0.1/24", "dev", "tvh"},
           {"link", "set", "tvh", "up"},
           {"route", "add", "default", "via", "10.77.0.254", "dev", "tvh"}}) {
    if (!testutil::Ip(args, error)) return false;
  }
  if (!cams.Ip({"link", "set", "tvc", "up"}, error)) return false;
  for (const char* a : {"10.77.0.10/24", "10.77.0.20/24", "10.77.0.30/24", "10.77.0.40/24"}) {
    if (!cams.Ip({"addr", "add", a, "dev", "tvc"}, error)) return false;
  }
  const std::set<std::string> paths = {"/Streaming/Channels/Profile_1", "/Streaming/Channels/Profile_2",
                                       "/Streaming/Channels/Profile_3", "/stream1"};
  cams.Run([&] {
    for (const char* address : {"10.77.0.10", "10.77.0.20", "10.77.0.30", "10.77.0.40"}) {
      Camera c;
      c.rtsp = std::make_unique<testutil::RtspScriptServer>(
          testutil::AuthCameraHandler(testutil::CameraAuth::kDigest, "admin", kPassword, paths), address, 554);
      if (std::string(address) != "10.77.0.40") {
        testutil::OnvifTestServer::Options options;
        options.address = address;
        options.port = 2020;
        options.password = kPassword;
        c.onvif = std::make_unique<testutil::OnvifTestServer>(options);
        testutil::OnvifTestServer* server = c.onvif.get();
        server->SetHook([server](const testutil::OnvifRequest& request, testutil::OnvifReply& reply) {
          return testutil::StreamUriPerProfile(*server, request, reply);
        });
        c.discovery = std::make_unique<testutil::WsDiscoveryPeer>(
            address, std::string("http://") + address + ":2020/onvif/device_service");
      }
      cameras.push_back(std::move(c));
    }
  });
  return true;
}

}  // namespace

int main() {
  ApplyUiLanguage(rtsp::kLangEnglish);
  std::string error;
  if (!testutil::EnterUserNetNamespace(error)) {
    std::printf("camera_search_bench: skipped, no network namespace here: %s\n", error.c_str());
    return 0;
  }
  testutil::NetHost cams;
  std::vector<Camera> cameras;
  if (!Setup(cams, cameras, error)) {
    std::printf("camera_search_bench: setup failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("load average: %s", testutil::ReadFile("/proc/loadavg").c_str());

  rtsp::SearchRequest request;
  request.user = "admin";
  request.password = kPassword;
  request.connectTimeoutMs = kConnectTimeoutMs;
  std::atomic<bool> cancel{false};
  const int baseline = OpenDescriptors();
  std::atomic<int> peak{baseline};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), OpenDescriptors());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const size_t scanWindow = rtsp::CurrentScanWindow();
  const uint64_t start = rtsp::TickMs();
  uint64_t scanStart = 0, probeStart = 0, lastResult = 0;
  size_t addresses = 0, results = 0, verified = 0;
  const bool ok = rtsp::SearchCameras(
      request, &cancel,
      [&](const std::string& text) {
        if (text.rfind("Checking", 0) == 0) {
          scanStart = rtsp::TickMs();
          std::sscanf(text.c_str(), "Checking %*s (%zu", &addresses);
        }
        if (text.rfind("Examining", 0) == 0) probeStart = rtsp::TickMs();
      },
      [&](const rtsp::DiscoveredCamera& camera) {
        lastResult = rtsp::TickMs();
        ++results;
        for (const auto& s : camera.streams) verified += s.verified ? 1 : 0;
      },
      error);
  const uint64_t end = rtsp::TickMs();
  sampling = false;
  sampler.join();
  if (!ok || results != 4) {
    std::printf("camera_search_bench: search failed (%s), %zu results\n", error.c_str(), results);
    return 1;
  }
  const size_t probes = addresses * 6;
  const uint64_t probePhase = lastResult - probeStart;
  const size_t batches = (probes + 1023) / 1024;
  const uint64_t scanBound = batches * kConnectTimeoutMs;
  const uint64_t lowerBound = kDiscoveryMs + scanBound + probePhase;
  std::printf("addresses %zu, connect probes %zu, cameras found %zu, streams verified %zu\n", addresses, probes,
              results, verified);
  std::printf("discovery %llu ms, port scan %llu ms, probing %llu ms\n",
              static_cast<unsigned long long>(scanStart - start),
              static_cast<unsigned long long>(probeStart - scanStart), static_cast<unsigned long long>(probePhase));
  std::printf("port scan of the /24: %llu ms, bound %llu ms (%zu batch waits of %d ms); %zu connects in flight\n",
              static_cast<unsigned long long>(probeStart - scanStart), static_cast<unsigned long long>(scanBound),
              batches, kConnectTimeoutMs, scanWindow);
  std::printf("start to last result: %llu ms (search returned after %llu ms)\n",
              static_cast<unsigned long long>(lastResult - start), static_cast<unsigned long long>(end - start));
  std::printf("lower bound of the search's own waits (2000 ms discovery + %zu batches of 1024 x %d ms + probing): %llu ms\n",
              batches, kConnectTimeoutMs, static_cast<unsigned long long>(lowerBound));
  std::printf("open descriptors: %d before, peak %d (+%d)\n", baseline, peak.load(), peak.load() - baseline);
  return 0;
}
