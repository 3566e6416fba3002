#include "onvif/camera_search.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

#include "foundation/message_texts.h"
#include "foundation/tcp.h"
#include "onvif/camera_probe.h"
#include "onvif/port_scan.h"
#include "onvif/search_address_list.h"

namespace rtsp {

namespace {

constexpr int kDiscoveryMs = 2000;

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

void RunProbeWorkerWith(const SearchSteps& steps, ProbeContext& context) {
  NetStartup();
  static const std::vector<uint16_t> kNoPorts;
  for (;;) {
    const size_t index = context.next.fetch_add(1);
    if (index >= context.probes.size() || Cancelled(context.cancel)) break;
    const std::string& address = context.probes[index];
    const auto ports = context.openPorts->find(address);
    const auto match = context.discovered->find(address);
    DiscoveredCamera camera;
    steps.probe(camera, address, ports == context.openPorts->end() ? kNoPorts : ports->second,
                match == context.discovered->end() ? nullptr : &match->second, *context.request, context.cancel);
    // A probe cut short by a stop is not a result.
    if (!Cancelled(context.cancel)) context.reporter->Found(camera);
  }
  NetCleanup();
}

// Devices on the link whose address lies outside this PC's networks are
// listed with the network to move them into. They get no probe: whoever
// answers from such an address is not known to be on this network, and the
// user's account must not go there.
void ReportOffNetwork(const std::map<std::string, OffNetworkDevice>& devices, SearchReporter& reporter) {
  for (const auto& [address, device] : devices) {
    DiscoveredCamera camera;
    camera.address = address;
    camera.model = device.match.hardware.empty() ? device.match.name : device.match.hardware;
    camera.status = FormatStringUtf8(61265, device.network.c_str());
    reporter.Found(camera);
  }
}

}  // namespace

void SearchReporter::Progress(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (progress) progress(text);
}

void SearchReporter::Found(const DiscoveredCamera& camera) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (found) found(camera);
}

SearchSteps DefaultSearchSteps() {
  SearchSteps steps;
  steps.buildLocalList = BuildLocalSearchList;
  steps.discover = DiscoverOnvifDevices;
  steps.scan = ScanTcpPorts;
  steps.probe = ProbeCamera;
  return steps;
}

void RunProbeWorker(ProbeContext& context) { RunProbeWorkerWith(DefaultSearchSteps(), context); }

bool SearchCameras(const SearchRequest& request, const std::atomic<bool>* cancel,
                   const std::function<void(const std::string&)>& progress,
                   const std::function<void(const DiscoveredCamera&)>& found, std::string& error) {
  return SearchCamerasWith(DefaultSearchSteps(), request, cancel, progress, found, error);
}

bool SearchCamerasWith(const SearchSteps& steps, const SearchRequest& request, const std::atomic<bool>* cancel,
                       const std::function<void(const std::string&)>& progress,
                       const std::function<void(const DiscoveredCamera&)>& found, std::string& error) {
  error.clear();
  SearchReporter reporter;
  reporter.progress = progress;
  reporter.found = found;
  const bool automatic = request.addresses.empty();
  // However the list was made, a search examines at most kMaxSearchAddresses.
  std::vector<std::string> candidates(
      request.addresses.begin(),
      request.addresses.begin() + static_cast<std::ptrdiff_t>(std::min(request.addresses.size(), kMaxSearchAddresses)));
  std::map<std::string, ProbeMatch> discovered;
  if (automatic) {
    std::string description;
    candidates = steps.buildLocalList(description);
    if (candidates.size() > kMaxSearchAddresses) candidates.resize(kMaxSearchAddresses);
    if (candidates.empty()) {
      error = LoadStringUtf8(61012);
      return false;
    }
    reporter.Progress(LoadStringUtf8(61014));
    DiscoveryResult discovery = steps.discover(kDiscoveryMs, cancel);
    discovered = std::move(discovery.devices);
    ReportOffNetwork(discovery.offNetwork, reporter);
    const std::set<std::string> listed(candidates.begin(), candidates.end());
    for (const auto& [address, match] : discovered) {
      if (candidates.size() >= kMaxSearchAddresses) break;
      if (listed.count(address) == 0) candidates.push_back(address);
    }
    reporter.Progress(FormatStringUtf8(61015, description.c_str(), candidates.size()));
  } else {
    reporter.Progress(FormatStringUtf8(61016, candidates.size()));
  }
  if (Cancelled(cancel)) {
    error = LoadStringUtf8(61076);
    return false;
  }
  const std::map<std::string, std::vector<uint16_t>> open =
      steps.scan(candidates, SearchPorts(), request.connectTimeoutMs, cancel);
  if (Cancelled(cancel)) {
    error = LoadStringUtf8(61076);
    return false;
  }

  ProbeContext context;
  for (const std::string& address : candidates) {
    const auto ports = open.find(address);
    const bool anyOpen = ports != open.end() && !ports->second.empty();
    if (automatic) {
      const bool rtsp = anyOpen && std::find(ports->second.begin(), ports->second.end(), 554) != ports->second.end();
      if (rtsp || discovered.count(address) != 0) context.probes.push_back(address);
    } else if (anyOpen) {
      context.probes.push_back(address);
    } else {
      DiscoveredCamera silent;
      silent.address = address;
      silent.status = LoadStringUtf8(61007);
      reporter.Found(silent);
    }
  }
  if (context.probes.empty()) return true;
  reporter.Progress(FormatStringUtf8(61017, context.probes.size()));

  context.cancel = cancel;
  context.openPorts = &open;
  context.discovered = &discovered;
  context.request = &request;
  context.reporter = &reporter;
  std::vector<std::thread> threads;
  const size_t count = std::min(context.probes.size(), kMaxProbeThreads);
  for (size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&steps, &context] { RunProbeWorkerWith(steps, context); });
    } catch (const std::system_error&) {
      break;  // fewer threads share the same list
    }
  }
  // Not even one thread: probe here, so the search still ends its work.
  if (threads.empty()) RunProbeWorkerWith(steps, context);
  for (std::thread& t : threads) t.join();
  if (Cancelled(cancel)) {
    error = LoadStringUtf8(61076);
    return false;
  }
  return true;
}

}  // namespace rtsp
