// RTSP control of a session against a camera scripted in the test: the
// request sequence, the replies cameras get wrong, and stopping at any point.
#include "engine/rtsp_session.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/media_sink_hub.h"
#include "foundation/message_texts.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/process.h"
#include "tests/support/scripted_camera.h"
#include "tests/support/session_runner.h"

namespace rtsp {
namespace {

using testutil::CameraReply;
using testutil::CameraRequest;
using testutil::ScriptedCamera;
using testutil::SessionRunner;

constexpr int kWaitMs = 10000;

SessionOptions Options(const ScriptedCamera& camera, bool tcp) {
  SessionOptions o;
  o.url = camera.Url("/live");
  o.useTcp = tcp;
  o.timeoutMs = 3000;
  return o;
}

std::vector<std::string> Methods(const ScriptedCamera& camera) {
  std::vector<std::string> out;
  for (const CameraRequest& r : camera.Requests()) out.push_back(r.method);
  return out;
}

class SessionControlTest : public ::testing::TestWithParam<bool> {};

// The whole road over UDP and TCP: OPTIONS, DESCRIBE, SETUP video then audio,
// PLAY, streaming until stopped, TEARDOWN; the hub told at start and end.
TEST_P(SessionControlTest, RequestSequenceAndStop) {
  const bool tcp = GetParam();
  ScriptedCamera camera;
  ASSERT_TRUE(camera.Start());
  auto hub = std::make_shared<MediaSinkHub>();
  auto sink = std::make_shared<testutil::CollectingSink>();
  hub->AddSink(sink);
  SessionOptions options = Options(camera, tcp);
  options.hub = hub;
  SessionRunner run(options);
  run.Start();
  ASSERT_TRUE(sink->WaitForVideo(10, kWaitMs)) << run.logs.All();
  ASSERT_TRUE(run.WaitForStats([](const SessionStats& s) { return s.connected; }, kWaitMs));
  run.StopAndJoin();
  EXPECT_TRUE(run.result());
  EXPECT_EQ(run.error(), "");

  const std::vector<CameraRequest> requests = camera.Requests();
  ASSERT_GE(requests.size(), 6u);
  EXPECT_EQ(Methods(camera),
            (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY", "TEARDOWN"}));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Header("CSeq"), std::to_string(i + 1));
    EXPECT_EQ(requests[i].Header("User-Agent"), "Tollvane/1.0");
  }
  EXPECT_EQ(requests[0].url, camera.Url("/live"));
  EXPECT_EQ(requests[1].Header("Accept"), "application/sdp");
  EXPECT_EQ(requests[2].url, camera.Url("/live/trackID=0"));
  EXPECT_EQ(requests[2].Header("Session"), "");
  EXPECT_EQ(requests[3].url, camera.Url("/live/trackID=1"));
  EXPECT_EQ(requests[3].Header("Session"), "4F2A19C7");
  EXPECT_EQ(requests[4].url, camera.Url("/live/"));
  EXPECT_EQ(requests[4].Header("Range"), "npt=0.000-");
  EXPECT_EQ(requests[5].Header("Session"), "4F2A19C7");
  if (tcp) {
    EXPECT_EQ(requests[2].Header("Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
    EXPECT_EQ(requests[3].Header("Transport"), "RTP/AVP/TCP;unicast;interleaved=2-3");
  } else {
    const std::string t = requests[2].Header("Transport");
    ASSERT_EQ(t.rfind("RTP/AVP;unicast;client_port=", 0), 0u) << t;
    const int rtp = std::atoi(t.c_str() + 28);
    EXPECT_EQ(rtp % 2, 0);
    EXPECT_GE(rtp, 50000);
    EXPECT_LE(rtp, 50000 + 2 * (2499 + 499));
    EXPECT_EQ(t, "RTP/AVP;unicast;client_port=" + std::to_string(rtp) + "-" + std::to_string(rtp + 1));
  }

  EXPECT_EQ(sink->starts(), 1);
  EXPECT_EQ(sink->ends(), 1);
  EXPECT_EQ(sink->info().videoCodec, 1);
  EXPECT_TRUE(sink->info().hasAudio);
  const SessionStats last = run.lastStats();
  EXPECT_FALSE(last.connected);
  EXPECT_EQ(last.videoCodec, "H.264");
  EXPECT_EQ(last.transport, tcp ? "TCP" : "UDP");
  EXPECT_EQ(last.audio, "PCMA\u2192AAC");
  EXPECT_GT(last.accessUnits, 0);
  EXPECT_GT(last.keyFrames, 0);
  EXPECT_EQ(last.fileBytes, 0);
  EXPECT_EQ(run.logs.Count(FormatStringUtf8(61041, "127.0.0.1", static_cast<unsigned>(camera.port())),
                           static_cast<int>(LogLevel::Info)),
            1);
  EXPECT_EQ(run.logs.Count("Streaming H.264 + PCMA", static_cast<int>(LogLevel::Info)), 1)
      << run.logs.All();
}

INSTANTIATE_TEST_SUITE_P(Transports, SessionControlTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

struct FailureCase {
  const char* name;
  const char* method;  // the request answered badly
  CameraReply reply;
  std::string expected;
};

// Replies that end the attempt, each with the message the user sees.
TEST(SessionFailureTest, RepliesThatEndTheAttempt) {
  CameraReply unauthorized;
  unauthorized.status = 401;
  unauthorized.reason = "Unauthorized";
  CameraReply notFound;
  notFound.status = 404;
  notFound.reason = "Not\x01 Found";
  CameraReply noMedia;
  noMedia.body = "v=0\r\ns=x\r\n";
  CameraReply jpegOnly;
  jpegOnly.body = "v=0\r\nm=video 0 RTP/AVP 26\r\na=control:trackID=0\r\n";
  CameraReply udpRefused;
  udpRefused.status = 461;
  udpRefused.reason = "Unsupported transport";
  CameraReply noSession;
  noSession.headers = {"Transport: RTP/AVP;unicast;client_port=1-2;server_port=5000-5001"};
  CameraReply playRefused;
  playRefused.status = 455;
  playRefused.reason = "Method Not Valid in This State";
  const FailureCase cases[] = {
      {"describe 401", "DESCRIBE", unauthorized, FormatStringUtf8(61043)},
      {"describe 404, control character dropped", "DESCRIBE", notFound,
       FormatStringUtf8(61044, 404, "Not Found")},
      {"sdp without media", "DESCRIBE", noMedia, FormatStringUtf8(61045)},
      {"jpeg only", "DESCRIBE", jpegOnly, FormatStringUtf8(61046, " video/JPEG")},
      {"setup 461 over udp", "SETUP", udpRefused,
       FormatStringUtf8(61049, 461, "Unsupported transport") +
           " (UDP not supported by camera, use TCP)"},
      {"setup without session", "SETUP", noSession, FormatStringUtf8(61048)},
      {"play refused", "PLAY", playRefused,
       FormatStringUtf8(61050, 455, "Method Not Valid in This State")},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCamera camera;
    ASSERT_TRUE(camera.Start());
    camera.SetHandler([&](const CameraRequest& request) {
      if (request.method == c.method) {
        CameraReply reply = c.reply;
        if (request.method == "DESCRIBE" && reply.status == 200) {
          reply.headers.push_back("Content-Type: application/sdp");
        }
        return reply;
      }
      return camera.DefaultReply(request);
    });
    auto hub = std::make_shared<MediaSinkHub>();
    auto sink = std::make_shared<testutil::CollectingSink>();
    hub->AddSink(sink);
    SessionOptions options = Options(camera, false);
    options.hub = hub;
    SessionRunner run(options);
    run.Start();
    ASSERT_TRUE(run.WaitDone(kWaitMs));
    EXPECT_FALSE(run.result());
    EXPECT_EQ(run.error(), c.expected);
    // A session that never played publishes its empty statistics once and
    // never starts the hub.
    ASSERT_EQ(run.stats().size(), 1u);
    EXPECT_FALSE(run.lastStats().connected);
    EXPECT_EQ(sink->starts(), 0);
    EXPECT_EQ(sink->ends(), 0);
  }
}

TEST(SessionFailureTest, UrlAndConnectionErrors) {
  {
    SessionOptions o;
    o.url = "http://127.0.0.1/x";
    SessionRunner run(o);
    run.Start();
    ASSERT_TRUE(run.WaitDone(kWaitMs));
    EXPECT_EQ(run.error(), FormatStringUtf8(61086));
    EXPECT_TRUE(run.stats().empty());  // nothing published for a URL that cannot be used
  }
  {
    SessionOptions o;
    o.url = "rtsp://127.0.0.1:" + std::to_string(testutil::FreeTcpPort()) + "/x";
    SessionRunner run(o);
    run.Start();
    ASSERT_TRUE(run.WaitDone(kWaitMs));
    EXPECT_EQ(run.error().rfind(FormatStringUtf8(61067, "").substr(0, 14), 0), 0u) << run.error();
    EXPECT_EQ(run.stats().size(), 1u);
  }
}

// OPTIONS answered 501 is tolerated; keep-alives then use OPTIONS, and a
// camera that lists GET_PARAMETER gets GET_PARAMETER. A time-out of 8 s gives
// keep-alives every 5 s (never more often).
class KeepAliveTest : public ::testing::TestWithParam<bool> {};

TEST_P(KeepAliveTest, MethodAndInterval) {
  const bool getParameter = GetParam();
  ScriptedCamera camera;
  camera.publicGetParameter = getParameter;
  camera.sessionTimeout = 8;
  camera.describeAudio = false;
  ASSERT_TRUE(camera.Start());
  camera.SetHandler([&](const CameraRequest& request) {
    if (request.method == "GET_PARAMETER" ||
        (request.method == "OPTIONS" && camera.CountRequests("PLAY") > 0)) {
      // A keep-alive refused: logged at DEBUG, the session goes on.
      CameraReply reply;
      reply.status = 454;
      reply.reason = "Session Not Found";
      return reply;
    }
    if (request.method == "OPTIONS" && !getParameter) {
      CameraReply reply;
      reply.status = 501;
      reply.reason = "Not Implemented";
      return reply;
    }
    return camera.DefaultReply(request);
  });
  SessionRunner run(Options(camera, true));
  run.Start();
  const std::string keepAlive = getParameter ? "GET_PARAMETER" : "OPTIONS";
  const int before = getParameter ? 0 : 1;
  ASSERT_TRUE(camera.WaitForRequest("PLAY", kWaitMs));
  const auto played = std::chrono::steady_clock::now();
  ASSERT_TRUE(camera.WaitForRequest(keepAlive, 8000, before + 1)) << run.logs.All();
  const auto elapsed = std::chrono::steady_clock::now() - played;
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
  ASSERT_TRUE(run.logs.WaitFor(FormatStringUtf8(61056, 454, "Session Not Found"), 2000));
  EXPECT_FALSE(run.done());
  run.StopAndJoin();
  EXPECT_TRUE(run.result());
  const std::vector<CameraRequest> requests = camera.Requests();
  EXPECT_EQ(requests.back().method, "TEARDOWN");
  // Every keep-alive after PLAY goes to the aggregate URL with the session id.
  bool afterPlay = false;
  int keepAlives = 0;
  for (const CameraRequest& r : requests) {
    if (r.method == "PLAY") afterPlay = true;
    if (!afterPlay || r.method != keepAlive) continue;
    ++keepAlives;
    EXPECT_EQ(r.url, camera.Url("/live/"));
    EXPECT_EQ(r.Header("Session"), "4F2A19C7");
  }
  EXPECT_GE(keepAlives, 1);
  EXPECT_EQ(camera.CountRequests("GET_PARAMETER"), getParameter ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Methods, KeepAliveTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "GetParameter" : "Options"; });

// Control URLs without Content-Base: resolved against the DESCRIBE URL; a
// session id with control characters is cleaned before it goes back out; an
// audio SETUP that fails drops audio and keeps video.
TEST(SessionSetupTest, BaseUrlSessionIdAndAudioFallback) {
  ScriptedCamera camera;
  ASSERT_TRUE(camera.Start());
  camera.SetHandler([&](const CameraRequest& request) {
    CameraReply reply = camera.DefaultReply(request);
    if (request.method == "DESCRIBE") {
      reply.headers = {"Content-Type: application/sdp"};  // no Content-Base
    }
    if (request.method == "SETUP") {
      if (request.url.find("trackID=1") != std::string::npos) {
        CameraReply bad;
        bad.status = 400;
        bad.reason = "Bad Request";
        return bad;
      }
      for (std::string& h : reply.headers) {
        if (h.rfind("Session:", 0) == 0) h = "Session: AB\x7f\x1b" "CD;timeout=30";
      }
    }
    return reply;
  });
  auto hub = std::make_shared<MediaSinkHub>();
  auto sink = std::make_shared<testutil::CollectingSink>();
  hub->AddSink(sink);
  SessionOptions options = Options(camera, true);
  options.hub = hub;
  SessionRunner run(options);
  run.Start();
  ASSERT_TRUE(sink->WaitForVideo(5, kWaitMs)) << run.logs.All();
  run.StopAndJoin();
  const std::vector<CameraRequest> requests = camera.Requests();
  ASSERT_EQ(Methods(camera),
            (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY", "TEARDOWN"}));
  EXPECT_EQ(requests[2].url, camera.Url("/live/trackID=0"));
  EXPECT_EQ(requests[3].url, camera.Url("/live/trackID=1"));
  EXPECT_EQ(requests[4].url, camera.Url("/live"));  // "*" keeps the base
  EXPECT_EQ(requests[3].Header("Session"), "ABCD");
  EXPECT_EQ(requests[5].Header("Session"), "ABCD");
  EXPECT_EQ(run.logs.Count(FormatStringUtf8(61051, ("audio " + FormatStringUtf8(61049, 400, "Bad Request")).c_str()),
                           static_cast<int>(LogLevel::Warn)),
            1)
      << run.logs.All();
  EXPECT_EQ(run.logs.Count("(session timeout 30s)"), 1) << run.logs.All();
  EXPECT_FALSE(sink->info().hasAudio);
  EXPECT_EQ(sink->audioCount(), 0u);
  EXPECT_EQ(run.lastStats().audio, "");
}

// A Content-Base without its scheme, as some cameras send it: every request
// still carries a whole rtsp:// URL.
TEST(SessionSetupTest, ContentBaseWithoutScheme) {
  ScriptedCamera camera;
  camera.describeAudio = false;
  ASSERT_TRUE(camera.Start());
  camera.SetHandler([&](const CameraRequest& request) {
    CameraReply reply = camera.DefaultReply(request);
    if (request.method == "DESCRIBE") {
      reply.headers = {"Content-Type: application/sdp",
                       "Content-Base: 127.0.0.1:" + std::to_string(camera.port()) + "/live/"};
    }
    return reply;
  });
  SessionRunner run(Options(camera, true));
  run.Start();
  ASSERT_TRUE(camera.WaitForRequest("PLAY", kWaitMs)) << run.logs.All();
  run.StopAndJoin();
  const std::vector<CameraRequest> requests = camera.Requests();
  ASSERT_EQ(Methods(camera),
            (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN"}));
  EXPECT_EQ(requests[2].url, camera.Url("/live/trackID=0"));
  EXPECT_EQ(requests[3].url, camera.Url("/live/"));
  EXPECT_EQ(requests[4].url, camera.Url("/live/"));
}

// Audio the user does not want: no audio SETUP and no audio log line.
TEST(SessionSetupTest, AudioOffSetsUpVideoOnly) {
  ScriptedCamera camera;
  ASSERT_TRUE(camera.Start());
  SessionOptions options = Options(camera, false);
  options.recordAudio = false;
  SessionRunner run(options);
  run.Start();
  ASSERT_TRUE(run.logs.WaitFor("(no audio)", kWaitMs)) << run.logs.All();
  run.StopAndJoin();
  EXPECT_EQ(camera.CountRequests("SETUP"), 1);
  EXPECT_EQ(run.logs.Count("Audio"), 0) << run.logs.All();
  EXPECT_EQ(run.logs.Count("(no audio)"), 1) << run.logs.All();
}

// A stop while a reply is awaited: Run returns true without an error within
// the 100 ms poll, after sending TEARDOWN; the hub, never started, gets no end.
TEST(SessionStopTest, StopWhileWaitingForPlay) {
  ScriptedCamera camera;
  ASSERT_TRUE(camera.Start());
  camera.SetHandler([&](const CameraRequest& request) {
    if (request.method == "PLAY") {
      CameraReply silent;
      silent.noReply = true;
      return silent;
    }
    return camera.DefaultReply(request);
  });
  auto hub = std::make_shared<MediaSinkHub>();
  auto sink = std::make_shared<testutil::CollectingSink>();
  hub->AddSink(sink);
  SessionOptions options = Options(camera, false);
  options.timeoutMs = 30000;
  options.hub = hub;
  SessionRunner run(options);
  run.Start();
  ASSERT_TRUE(camera.WaitForRequest("PLAY", kWaitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto took = run.StopAndJoin();
  EXPECT_TRUE(run.result());
  EXPECT_EQ(run.error(), "");
  EXPECT_EQ(camera.CountRequests("TEARDOWN"), 1);
  EXPECT_LT(took.count(), 1500);  // 100 ms poll + TEARDOWN's reply
  EXPECT_EQ(sink->starts(), 0);
  EXPECT_EQ(sink->ends(), 0);
}

// A camera that keeps the connection but stops sending video ends the session
// after the time-out, even while audio flows.
TEST(SessionStopTest, NoVideoTimeoutWhileAudioFlows) {
  ScriptedCamera camera;
  ASSERT_TRUE(camera.Start());
  auto hub = std::make_shared<MediaSinkHub>();
  auto sink = std::make_shared<testutil::CollectingSink>();
  hub->AddSink(sink);
  SessionOptions options = Options(camera, true);
  options.timeoutMs = 1000;
  options.hub = hub;
  SessionRunner run(options);
  run.Start();
  ASSERT_TRUE(sink->WaitForVideo(5, kWaitMs));
  camera.PauseVideo(true);
  const auto paused = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.WaitDone(kWaitMs));
  const auto elapsed = std::chrono::steady_clock::now() - paused;
  EXPECT_FALSE(run.result());
  EXPECT_EQ(run.error(), FormatStringUtf8(61059, 1000));
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_GT(sink->audioCount(), 0u);
  EXPECT_EQ(camera.CountRequests("TEARDOWN"), 1);
  EXPECT_EQ(sink->ends(), 1);
}

// A camera that closes the connection mid-stream: the session ends with the
// connection's message, its hub told.
TEST(SessionStopTest, CameraClosesConnection) {
  ScriptedCamera camera;
  ASSERT_TRUE(camera.Start());
  auto hub = std::make_shared<MediaSinkHub>();
  auto sink = std::make_shared<testutil::CollectingSink>();
  hub->AddSink(sink);
  SessionOptions options = Options(camera, false);
  options.hub = hub;
  SessionRunner run(options);
  run.Start();
  ASSERT_TRUE(sink->WaitForVideo(5, kWaitMs));
  camera.CloseClient();
  ASSERT_TRUE(run.WaitDone(kWaitMs));
  EXPECT_FALSE(run.result());
  EXPECT_EQ(run.error(), FormatStringUtf8(61072));
  EXPECT_EQ(sink->ends(), 1);
}

}  // namespace
}  // namespace rtsp
