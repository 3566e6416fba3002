// Window tests of the camera search dialog: a search that hands the dialog
// the batches of results the test sends, in order, and ends when told, in
// place of a search of the network. Header only (the dialog needs Qt).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/message_texts.h"
#include "onvif/camera_search_dlg.h"

namespace testutil {

class ScriptedSearch {
 public:
  ScriptedSearch() = default;
  ScriptedSearch(const ScriptedSearch&) = delete;
  ScriptedSearch& operator=(const ScriptedSearch&) = delete;

  // The search to hand a dialog; the object must outlive the dialog.
  CameraSearchFunction Function() {
    return [this](const rtsp::SearchRequest&, const std::atomic<bool>* cancel,
                  const std::function<void(const std::string&)>&,
                  const std::function<void(const rtsp::DiscoveredCamera&)>& found,
                  std::string& error) { return Run(cancel, found, error); };
  }

  // Results for the running (or next) search; last ends it.
  void Send(std::vector<rtsp::DiscoveredCamera> cameras, bool last) {
    std::lock_guard<std::mutex> lock(mutex_);
    batches_.push_back({std::move(cameras), last});
    wake_.notify_all();
  }

 private:
  struct Batch {
    std::vector<rtsp::DiscoveredCamera> cameras;
    bool last = false;
  };

  // Waits for batches (at most 20 s each) until the last one or a stop.
  bool Run(const std::atomic<bool>* cancel, const std::function<void(const rtsp::DiscoveredCamera&)>& found,
           std::string& error) {
    for (;;) {
      Batch batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (batches_.empty() && !cancel->load() && std::chrono::steady_clock::now() < deadline) {
          wake_.wait_for(lock, std::chrono::milliseconds(10));
        }
        if (batches_.empty()) {
          error = rtsp::LoadStringUtf8(61076);
          return false;
        }
        batch = std::move(batches_.front());
        batches_.pop_front();
      }
      for (const rtsp::DiscoveredCamera& camera : batch.cameras) found(camera);
      if (batch.last) return true;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Batch> batches_;
};

}  // namespace testutil
