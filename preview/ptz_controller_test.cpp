#include "preview/ptz_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "foundation/message_texts.h"
#include "tests/support/onvif_test_server.h"

namespace rtsp {
namespace {

using testutil::OnvifReply;
using testutil::OnvifRequest;
using testutil::OnvifTestServer;

CameraConfig CameraAt(const OnvifTestServer& server) {
  CameraConfig config;
  config.url = "rtsp://admin:pass%20word%26%3C1%3E@127.0.0.1:554/stream";
  config.onvifPort = server.port();
  return config;
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::vector<OnvifRequest> Moves(const OnvifTestServer& server) {
  std::vector<OnvifRequest> out;
  for (const OnvifRequest& r : server.Requests()) {
    if (r.operation == "ContinuousMove" || r.operation == "RelativeMove" || r.operation == "Stop") out.push_back(r);
  }
  return out;
}

bool Has(const OnvifRequest& r, const std::string& text) { return r.body.find(text) != std::string::npos; }

TEST(PtzController, InvalidUrlFailsWithoutTraffic) {
  OnvifTestServer server({});
  CameraConfig config = CameraAt(server);
  config.url = "http://camera/";
  PtzController ptz(config, nullptr);
  ptz.Start();
  ASSERT_TRUE(WaitFor([&] { return ptz.GetState().status == 3; }));
  EXPECT_EQ(ptz.GetState().lastError.rfind("PTZ: invalid camera URL: ", 0), 0u) << ptz.GetState().lastError;
  ptz.Stop();
  EXPECT_EQ(ptz.GetState().status, 0);
  EXPECT_TRUE(server.Requests().empty());
}

TEST(PtzController, CameraWithoutPtzFailsAndRetries) {
  OnvifTestServer server({.maker = "hikvision-fixed"});
  std::vector<std::string> logged;
  std::mutex logMutex;
  PtzController ptz(CameraAt(server), [&](LogLevel, const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex);
    logged.push_back(text);
  });
  ptz.firstBackoffMs = 150;
  ptz.Start();
  ASSERT_TRUE(WaitFor([&] { return server.CountOf("GetNodes") >= 3; }));
  const PtzState state = ptz.GetState();
  EXPECT_NE(state.status, 2);
  EXPECT_EQ(state.lastError, FormatStringUtf8(61133, ""));
  ptz.Stop();
  std::lock_guard<std::mutex> lock(logMutex);
  EXPECT_EQ(logged.size(), 1u);  // the same text is logged once
}

TEST(PtzController, HeldMoveIsResentAndStopped) {
  OnvifTestServer server({.maker = "hikvision"});
  PtzController ptz(CameraAt(server), nullptr);
  ptz.resendMs = 250;
  ptz.Start();
  ASSERT_TRUE(WaitFor([&] { return ptz.GetState().status == 2; }));
  EXPECT_EQ(ptz.GetState().presets.size(), 255u);
  EXPECT_TRUE(ptz.GetState().position.valid);
  ptz.Move(2, -3, 0);
  ASSERT_TRUE(WaitFor([&] { return ptz.GetState().moving; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  ptz.StopMove();
  ASSERT_TRUE(WaitFor([&] { return !ptz.GetState().moving && server.CountOf("Stop") == 1; }));
  const std::vector<OnvifRequest> moves = Moves(server);
  ASSERT_GE(moves.size(), 4u);
  EXPECT_LE(moves.size(), 7u);
  for (size_t i = 0; i + 1 < moves.size(); ++i) {
    EXPECT_EQ(moves[i].operation, "ContinuousMove");
    EXPECT_TRUE(Has(moves[i], "<tt:PanTilt x=\"1.0000\" y=\"-1.0000\"/>")) << moves[i].body;
  }
  EXPECT_EQ(moves.back().operation, "Stop");
  ptz.Stop();
  EXPECT_EQ(server.CountOf("Stop"), 1);  // nothing was moving any more
  EXPECT_TRUE(server.Problems().empty());
}

TEST(PtzController, RelativeOnlyCameraStepsWithoutStop) {
  OnvifTestServer server({.maker = "hikvision", .ptzContinuous = false, .ptzAbsolute = false});
  PtzController ptz(CameraAt(server), nullptr);
  ptz.Start();
  ASSERT_TRUE(WaitFor([&] { return ptz.GetState().status == 2; }));
  ptz.Move(0.6f, 0, 0);
  ptz.StopMove();
  ASSERT_TRUE(WaitFor([&] { return server.CountOf("RelativeMove") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ptz.Stop();
  const std::vector<OnvifRequest> moves = Moves(server);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_TRUE(Has(moves[0], "<tptz:Translation><tt:PanTilt x=\"0.0300\" y=\"0.0000\"/></tptz:Translation>"))
      << moves[0].body;
}

TEST(PtzController, OnlyTheNewestQueuedMoveRunsAndClosingStopsTheCamera) {
  OnvifTestServer server({.maker = "hikvision"});
  std::atomic<int> continuous{0};
  server.SetHook([&](const OnvifRequest& request, OnvifReply&) {
    if (request.operation == "ContinuousMove" && continuous++ == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    return false;
  });
  PtzController ptz(CameraAt(server), nullptr);
  ptz.Start();
  ASSERT_TRUE(WaitFor([&] { return ptz.GetState().status == 2; }));
  ptz.Move(0.1f, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return continuous.load() == 1; }));
  // Both arrive while the first move is still on its way.
  ptz.Move(0.2f, 0, 0);
  ptz.Move(0, 0.3f, 0);
  ASSERT_TRUE(WaitFor([&] { return server.CountOf("ContinuousMove") == 2; }));
  ptz.Stop();  // the window closes while the camera moves
  const std::vector<OnvifRequest> moves = Moves(server);
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_TRUE(Has(moves[0], "x=\"0.1000\""));
  EXPECT_TRUE(Has(moves[1], "x=\"0.0000\" y=\"0.3000\"")) << moves[1].body;
  EXPECT_EQ(moves[2].operation, "Stop");
}

}  // namespace
}  // namespace rtsp
