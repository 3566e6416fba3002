// One camera search: the address list, WS-Discovery (automatic mode), the
// port scan, then up to six probe threads examining the likely cameras.
// Runs on the caller's thread; no window code.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "onvif/camera_search_types.h"
#include "onvif/ws_discovery.h"

namespace rtsp {

constexpr size_t kMaxProbeThreads = 6;

// The two callbacks of a search and the one mutex held around every call of
// either, so they never run at the same time; they must copy and return.
class SearchReporter {
 public:
  std::function<void(const std::string&)> progress;
  std::function<void(const DiscoveredCamera&)> found;
  void Progress(const std::string& text);
  void Found(const DiscoveredCamera& camera);

 private:
  std::mutex mutex_;
};

// What the probe threads of one search share; everything but next is read-only.
struct ProbeContext {
  std::atomic<size_t> next{0};
  std::vector<std::string> probes;
  const std::atomic<bool>* cancel = nullptr;
  const std::map<std::string, std::vector<uint16_t>>* openPorts = nullptr;
  const std::map<std::string, ProbeMatch>* discovered = nullptr;
  const SearchRequest* request = nullptr;
  SearchReporter* reporter = nullptr;
};

void RunProbeWorker(ProbeContext& context);

// True when the search ran to its end; false with 61012 (no network) or
// 61076 (cancelled). Every probe thread is joined before it returns.
bool SearchCameras(const SearchRequest& request, const std::atomic<bool>* cancel,
                   const std::function<void(const std::string&)>& progress,
                   const std::function<void(const DiscoveredCamera&)>& found, std::string& error);

// The pieces a search is made of, replaceable by tests that count or slow
// them: the defaults are the real functions.
struct SearchSteps {
  std::function<std::vector<std::string>(std::string& description)> buildLocalList;
  std::function<DiscoveryResult(int timeoutMs, const std::atomic<bool>* cancel)> discover;
  std::function<std::map<std::string, std::vector<uint16_t>>(const std::vector<std::string>&,
                                                             const std::vector<uint16_t>&, int,
                                                             const std::atomic<bool>*)>
      scan;
  std::function<void(DiscoveredCamera&, const std::string&, const std::vector<uint16_t>&, const ProbeMatch*,
                     const SearchRequest&, const std::atomic<bool>*)>
      probe;
};
SearchSteps DefaultSearchSteps();
bool SearchCamerasWith(const SearchSteps& steps, const SearchRequest& request, const std::atomic<bool>* cancel,
                       const std::function<void(const std::string&)>& progress,
                       const std::function<void(const DiscoveredCamera&)>& found, std::string& error);

}  // namespace rtsp
