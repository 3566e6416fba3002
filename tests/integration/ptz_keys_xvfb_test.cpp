// A held arrow key in a preview window on a real X display (Xvfb), pressed
// and held with xdotool while every core is kept busy: the server's
// auto-repeat sends release and press pairs 25 times a second, and the
// camera still gets one move (re-sent by the controller every 1.2 s) and
// one stop, at the release.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/recorder.h"
#include "preview/ptz_button.h"
#include "preview/preview_wnd.h"
#include "tests/support/onvif_test_server.h"
#include "tests/support/process.h"
#include "tests/support/window_test.h"
#include "tests/support/xvfb_display.h"

namespace {

using window_test::PumpUntil;

// Counts the arrow key events the program's widgets receive (the window
// takes each one at the first widget, the one with the focus).
class KeyCounter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Right && watched->isWidgetType()) {
      ++(event->type() == QEvent::KeyPress ? presses : releases);
    }
    return false;
  }
  int presses = 0;
  int releases = 0;
};

TEST(PtzKeysXvfb, HeldKeyUnderLoadMovesOnceAndStopsOnce) {
  if (!testutil::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  testutil::XvfbDisplay display;
  ASSERT_TRUE(display.Start()) << display.Log();
  setenv("DISPLAY", display.name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  window_test::ProgramApp();

  testutil::OnvifTestServer onvif({.maker = "hikvision"});
  rtsp::CameraConfig config;
  config.url = "rtsp://admin:pass%20word%26%3C1%3E@127.0.0.1:1/live";  // the fixtures' account; never received
  config.onvifPort = onvif.port();
  rtsp::Recorder recorder(config, nullptr);
  auto* window = new CPreviewWnd(&recorder, L"PTZ", false, false);
  ASSERT_TRUE(window->Create(QPoint(10, 10), QSize()));
  ASSERT_TRUE(PumpUntil("the pan/tilt buttons to be enabled",
                        [&] { return window->findChild<CPtzButton*>("111")->isEnabled(); }, 15000));
  const std::string id = std::to_string(window->winId());
  testutil::RunCommand({"xdotool", "windowfocus", "--sync", id}, 10);
  ASSERT_TRUE(PumpUntil("the preview window to be active", [&] { return window->isActiveWindow(); }, 5000));
  KeyCounter counter;
  qApp->installEventFilter(&counter);

  // Every core busy, and a few more.
  std::vector<std::unique_ptr<testutil::Peer>> hogs;
  for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
    hogs.push_back(std::make_unique<testutil::Peer>());
    ASSERT_TRUE(hogs.back()->Start({"sh", "-c", "while :; do :; done"}));
  }
  auto moves = [&] { return onvif.CountOf("ContinuousMove"); };
  auto stops = [&] { return onvif.CountOf("Stop"); };

  // xdotool runs beside the event loop, which must keep going meanwhile.
  std::atomic<bool> released{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread typist([&] {
    testutil::RunCommand({"xdotool", "keydown", "--window", id, "Right", "sleep", "3", "keyup", "--window", id,
                          "Right"},
                         30);
    released = true;
  });
  PumpUntil("the key to be released", [&] { return released.load(); }, 30000);
  typist.join();
  const auto heldMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const int stopsWhileHeld = stops();
  PumpUntil("a stop sent to the camera", [&] { return stops() >= 1; }, 5000);
  window_test::RunEventsFor(500);
  hogs.clear();
  qApp->removeEventFilter(&counter);

  // The display repeated the key (otherwise this shows nothing).
  EXPECT_GE(counter.presses, 20) << counter.releases << " releases";
  EXPECT_LE(stopsWhileHeld, 1);  // at most the release's own, if it came in already
  EXPECT_EQ(stops(), 1);
  EXPECT_GE(moves(), 1);
  EXPECT_LE(moves(), 1 + static_cast<int>(heldMs / 1200));
  EXPECT_TRUE(onvif.Problems().empty());
  delete window;
}

}  // namespace
