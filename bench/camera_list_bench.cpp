// GUI-thread time of one 500 ms refresh of the camera list with 256 cameras:
// rows made from status copies and handed to the list, which repaints only
// the cells that changed, beside a refresh that rebuilds every row.
// Each refresh is timed up to the end of the repaint it caused.
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/camera_list_view.h"
#include "app/theme.h"
#include "foundation/message_texts.h"

namespace {

constexpr int kCameras = 256;
constexpr int kTicks = 60;

// Status copies as the main window takes them, advanced by one tick: every
// camera records, so frame rates wobble and the written megabytes grow.
std::vector<CameraRowInput> MakeInputs() {
  std::vector<CameraRowInput> inputs(kCameras);
  for (int i = 0; i < kCameras; ++i) {
    CameraRowInput& in = inputs[static_cast<size_t>(i)];
    in.name = L"Camera " + std::to_wstring(i + 1);
    in.recording = true;
    in.status.state = rtsp::RecorderState::Streaming;
    in.status.stats.videoCodec = "H.264";
    in.status.stats.transport = "TCP";
    in.status.stats.audio = "AAC 16000 Hz 1 ch";
    in.status.stats.fileName = L"/srv/recordings/camera" + std::to_wstring(i + 1) + L"/2026-12-14 18.00.ts";
    in.freeGB = 812.4;
    in.mailEnabled = true;
  }
  return inputs;
}

void Advance(std::vector<CameraRowInput>& inputs, int tick) {
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto& stats = inputs[i].status.stats;
    stats.frameRate = 25.0 + ((tick + static_cast<int>(i)) % 3 - 1) * 0.1;
    stats.fileBytes += 131072;  // 2 Mbit/s for half a second
    stats.accessUnits += 12;
  }
}

struct Figures {
  double medianMs, p95Ms, maxMs;
};

Figures Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

enum class Mode { ChangedCellsOnly, RebuildEveryRow, Idle };

Figures Run(Mode mode) {
  CameraListView view;
  ApplyDarkTheme(&view);
  view.resize(1280, 800);
  std::vector<CameraRowInput> inputs = MakeInputs();
  std::vector<CameraListRow> rows;
  rows.reserve(inputs.size());
  for (const auto& in : inputs) rows.push_back(BuildCameraListRow(in));
  view.Rebuild(rows);
  view.show();
  QApplication::processEvents();

  std::vector<double> ms;
  QElapsedTimer timer;
  for (int tick = 0; tick < kTicks; ++tick) {
    if (mode != Mode::Idle) Advance(inputs, tick);
    timer.start();
    if (mode == Mode::RebuildEveryRow) {
      std::vector<CameraListRow> fresh;
      fresh.reserve(inputs.size());
      for (const auto& in : inputs) fresh.push_back(BuildCameraListRow(in));
      view.Rebuild(std::move(fresh));
    } else {
      for (int i = 0; i < kCameras; ++i) view.UpdateRow(i, BuildCameraListRow(inputs[static_cast<size_t>(i)]));
    }
    // The repaint the refresh asked for happens on this thread too.
    QApplication::processEvents();
    ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  return Summarise(ms);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ApplyUiLanguage(rtsp::kLangEnglish);
  std::printf("camera list, %d cameras recording, %d refreshes, window 1280x800 (offscreen)\n", kCameras, kTicks);
  std::printf("%-34s %10s %10s %10s\n", "GUI-thread time per refresh", "median ms", "p95 ms", "max ms");
  const struct {
    const char* name;
    Mode mode;
  } modes[] = {{"changed cells only (the list)", Mode::ChangedCellsOnly},
               {"rebuild every row (yardstick)", Mode::RebuildEveryRow},
               {"nothing changed (idle list)", Mode::Idle}};
  for (const auto& m : modes) {
    const Figures f = Run(m.mode);
    std::printf("%-34s %10.2f %10.2f %10.2f\n", m.name, f.medianMs, f.p95Ms, f.maxMs);
  }
  std::printf("target: under 5 ms per refresh\n");
  return 0;
}
