#include "tests/support/camera_recording.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <unordered_map>

#include "engine/recording_timestamps.h"
#include "engine/ticks_90k.h"
#include "foundation/text.h"
#include "foundation/name_instant.h"
#include "foundation/time_utils.h"

namespace testutil {

std::vector<std::string> Recordings(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().extension() == ".ts") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

int64_t MonotonicUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t RealtimeMinusMonotonicUs() {
  int64_t best = 0, bracket = INT64_MAX;
  for (int i = 0; i < 100; ++i) {
    const int64_t before = MonotonicUs();
    const int64_t wall = rtsp::NowUs();
    const int64_t after = MonotonicUs();
    if (after - before < bracket) {
      bracket = after - before;
      best = wall - (before + after) / 2;
    }
  }
  return best;
}

void UnitSink::OnVideo(const uint8_t* data, size_t size, bool keyFrame, bool damaged, int64_t timeUs) {
  const int64_t now = MonotonicUs();
  std::lock_guard<std::mutex> lock(mutex);
  units.push_back({std::vector<uint8_t>(data, data + size), timeUs, keyFrame, damaged});
  handedOnUs.push_back(now);
}

rtsp::SessionOptions Recording::Options(const std::string& url, bool tcp, int segmentSeconds) {
  rtsp::SessionOptions options;
  options.url = url;
  options.useTcp = tcp;
  options.recordAudio = false;
  options.outputPattern = rtsp::Utf8ToWide(dir.path()) + L"/cam_%Y%m%d_%H%M%S.ts";
  options.segmentSeconds = segmentSeconds;
  options.splitOnClock = false;
  options.hub = hub;
  return options;
}

void Recording::Start(const rtsp::SessionOptions& options) {
  hub->AddSink(units);
  hub->AddSink(history);
  runner = std::make_unique<SessionRunner>(options);
  runner->Start();
}

bool Recording::WaitForUnits(size_t n, int timeoutMs) {
  return runner->WaitForStats([n](const rtsp::SessionStats& s) { return s.accessUnits >= int64_t(n); },
                              timeoutMs);
}

bool NameInstantUs(const std::string& path, int64_t& us) {
  const std::string stem = std::filesystem::path(path).stem().string();
  std::vector<int> fields(6);
  if (std::sscanf(stem.c_str(), "cam_%4d%2d%2d_%2d%2d%2d", &fields[0], &fields[1], &fields[2],
                  &fields[3], &fields[4], &fields[5]) != 6) {
    return false;
  }
  return rtsp::FieldsToTime(L"YmdHMS", fields, us);
}

int64_t WrittenTicks(const WrittenFile& f, size_t picture) {
  return rtsp::UsToTicks(f.nameUs) + f.pictures[picture].pts - rtsp::RecordingOriginTs(f.pictures[0].dts);
}

void FindInLog(const SentLog& log, std::vector<WrittenFile>& files) {
  std::unordered_map<uint64_t, std::vector<long>> byPrint;
  for (size_t i = 0; i < log.pictures.size(); ++i) {
    byPrint[log.pictures[i].print].push_back(static_cast<long>(i));
  }
  std::vector<bool> taken(log.pictures.size());
  for (WrittenFile& f : files) {
    f.sent.clear();
    for (const WrittenPicture& p : f.pictures) {
      long found = -1;
      const auto it = byPrint.find(p.print);
      if (it != byPrint.end()) {
        for (const long i : it->second) {
          if (!taken[size_t(i)]) {
            found = i;
            taken[size_t(i)] = true;
            break;
          }
        }
      }
      f.sent.push_back(found);
    }
  }
}

}  // namespace testutil
