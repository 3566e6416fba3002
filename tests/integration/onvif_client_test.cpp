// The ONVIF client against a loopback camera serving real cameras' replies:
// device and media operations, subscriptions with and without reference
// parameters, renewal within short grants, and HTTP as cameras speak it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/message_texts.h"
#include "foundation/time_utils.h"
#include "onvif/onvif_client.h"
#include "tests/support/onvif_test_server.h"

namespace {

using testutil::OnvifReply;
using testutil::OnvifRequest;
using testutil::OnvifTestServer;

rtsp::OnvifClient ClientFor(const OnvifTestServer& server, const std::string& password = "pass word&<1>") {
  return rtsp::OnvifClient("127.0.0.1", static_cast<uint16_t>(server.port()), "admin", password);
}

struct MakerCase {
  std::string maker;
  std::string firstToken;
  std::string firstUri;  // every profile gets the recorded URI
  size_t profiles;
  std::string mediaPath;
};

void PrintTo(const MakerCase& c, std::ostream* os) { *os << c.maker; }

class OnvifMaker : public testing::TestWithParam<MakerCase> {};

// A camera whose clock is hours off: the offset is learnt, every later
// Created is on the camera's clock (the server refuses more than 5 s off),
// and the capability addresses (hosts of another network) are reached here.
TEST_P(OnvifMaker, DeviceAndMediaOperations) {
  const MakerCase& c = GetParam();
  OnvifTestServer server({.maker = c.maker, .clockOffsetSec = -3 * 3600 - 17});
  rtsp::OnvifClient client = ClientFor(server);
  std::string error;
  ASSERT_TRUE(client.GetSystemDateAndTime(error)) << error;
  EXPECT_NEAR(static_cast<double>(client.clockOffsetUs), (-3 * 3600 - 17) * 1e6, 1.5e6);
  ASSERT_TRUE(client.GetCapabilities(error)) << error;
  EXPECT_TRUE(client.mediaUrl.ends_with(c.mediaPath)) << client.mediaUrl;
  rtsp::OnvifDeviceInfo info;
  ASSERT_TRUE(client.GetDeviceInformation(info, error)) << error;
  EXPECT_FALSE(info.manufacturer.empty());
  std::vector<rtsp::OnvifProfile> profiles;
  ASSERT_TRUE(client.GetProfiles(profiles, error)) << error;
  ASSERT_EQ(profiles.size(), c.profiles);
  EXPECT_EQ(profiles[0].token, c.firstToken);
  EXPECT_EQ(profiles[0].streamUri, c.firstUri);
  EXPECT_EQ(server.CountOf("GetStreamUri"), static_cast<int>(c.profiles));
  for (const OnvifRequest& r : server.Requests()) {
    if (r.operation == "GetProfiles" || r.operation == "GetStreamUri") {
      EXPECT_EQ(r.target, c.mediaPath);
    }
    EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  }
  EXPECT_TRUE(server.Problems().empty()) << server.Problems()[0];
}

INSTANTIATE_TEST_SUITE_P(
    RecordedCameras, OnvifMaker,
    testing::Values(
        MakerCase{"axis", "profile_1_h264",
                  "rtsp://192.168.0.19/onvif-media/media.amp?profile=profile_1_jpeg&sessiontimeout=60&streamtype=unicast",
                  2, "/onvif/services"},
        MakerCase{"hikvision", "Profile_1",
                  "rtsp://10.10.1.60:554/Streaming/Channels/3?transportmode=unicast&profile=Profile_3", 3,
                  "/onvif/Media"},
        MakerCase{"pelco", "0", "rtsp://10.10.1.66/stream2_v", 2, "/onvif/media_service"},
        MakerCase{"trendnet", "Profile_1",
                  "rtsp://10.10.1.67:554/Streaming/Channels/102?transportmode=unicast&profile=Profile_2", 2,
                  "/onvif/Media"}),
    [](const testing::TestParamInfo<MakerCase>& info) { return info.param.maker; });

TEST(OnvifClient, WrongPasswordIsRefusedWithTheCamerasFault) {
  OnvifTestServer server({});
  rtsp::OnvifClient client = ClientFor(server, "wrong");
  std::string error;
  rtsp::OnvifDeviceInfo info;
  EXPECT_FALSE(client.GetDeviceInformation(info, error));
  EXPECT_EQ(error,
            "GetDeviceInformation: HTTP 400 env:Sender / ter:NotAuthorized / The action requested requires "
            "authorization and the sender is not authorized");
}

// Cameras of two makers hand out reference parameters and fault every call
// to the subscription that lacks them; the server checks each call.
class OnvifEvents : public testing::TestWithParam<std::string> {};

TEST_P(OnvifEvents, SubscribePullRenewUnsubscribe) {
  OnvifTestServer server({.maker = GetParam(), .clockOffsetSec = 7200});
  rtsp::OnvifClient client = ClientFor(server);
  std::string error;
  ASSERT_TRUE(client.GetSystemDateAndTime(error)) << error;
  ASSERT_TRUE(client.GetCapabilities(error)) << error;
  ASSERT_TRUE(client.CreatePullPointSubscription(300, error)) << error;
  EXPECT_EQ(client.RenewIntervalMs(), 30000);  // half of the 60 s granted

  server.QueueNotification("tns1:RuleEngine/FieldDetector/ObjectsInside", {{"IsInside", "true"}},
                           "2024-03-01T10:20:30.5+09:00", "Changed", "MyRule");
  std::vector<rtsp::OnvifEvent> events;
  bool resubscribe = true;
  ASSERT_TRUE(client.PullMessages(1, 20, events, resubscribe, error)) << error;
  EXPECT_FALSE(resubscribe);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, rtsp::EventKind::Intrusion);
  EXPECT_EQ(events[0].shortTopic, "FieldDetector/ObjectsInside");
  EXPECT_EQ(events[0].utcTimeUs, 1709256030500000);  // 2024-03-01T01:20:30.5Z
  EXPECT_TRUE(events[0].state);
  EXPECT_EQ(events[0].stateItem, "IsInside");
  EXPECT_EQ(events[0].rule, "MyRule");

  // Nothing queued: the camera holds the pull for its time, then replies
  // empty; the event default time is the camera's clock.
  ASSERT_TRUE(client.PullMessages(1, 20, events, resubscribe, error)) << error;
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(client.Renew(300, error)) << error;
  client.Unsubscribe();
  EXPECT_TRUE(client.subscriptionUrl.empty());
  EXPECT_FALSE(server.SubscriptionActive());
  EXPECT_FALSE(client.PullMessages(1, 20, events, resubscribe, error));
  EXPECT_TRUE(resubscribe);
  EXPECT_EQ(error, rtsp::LoadStringUtf8(61146));
  EXPECT_TRUE(server.Problems().empty()) << server.Problems()[0];
}

INSTANTIATE_TEST_SUITE_P(RecordedCameras, OnvifEvents, testing::Values("axis", "pelco", "hikvision", "trendnet"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

// A camera that grants 2 s although 300 were asked: the client renews at
// half the grant, so the subscription lives on past several renewals and
// keeps delivering events (the server expires a subscription left alone).
TEST(OnvifClient, SubscriptionLivesPastRenewalsWithinAShortGrant) {
  OnvifTestServer server({.maker = "pelco", .grantSec = 2, .maxPullWaitMs = 300});
  rtsp::OnvifClient client = ClientFor(server);
  std::string error;
  ASSERT_TRUE(client.CreatePullPointSubscription(300, error)) << error;
  EXPECT_EQ(client.RenewIntervalMs(), 1000);
  uint64_t lastRenew = rtsp::TickMs();
  const uint64_t end = lastRenew + 4500;
  int delivered = 0, renewals = 0, sent = 0;
  while (rtsp::TickMs() < end) {
    server.QueueNotification("tns1:VideoSource/MotionAlarm", {{"State", sent % 2 ? "false" : "true"}},
                             "2024-05-01T12:00:00Z");
    ++sent;
    std::vector<rtsp::OnvifEvent> events;
    bool resubscribe = false;
    ASSERT_TRUE(client.PullMessages(1, 20, events, resubscribe, error)) << error;
    delivered += static_cast<int>(events.size());
    if (rtsp::TickMs() - lastRenew >= static_cast<uint64_t>(client.RenewIntervalMs())) {
      ASSERT_TRUE(client.Renew(300, error)) << error;
      lastRenew = rtsp::TickMs();
      ++renewals;
    }
  }
  EXPECT_GE(renewals, 3);
  EXPECT_EQ(delivered, sent);
  EXPECT_TRUE(server.SubscriptionActive());
  EXPECT_TRUE(server.Problems().empty()) << server.Problems()[0];
}

// What cameras do over HTTP, one case each, seen through GetDeviceInformation.
TEST(OnvifClient, HttpAsCamerasSpeakIt) {
  using Framing = OnvifReply::Framing;
  struct Case {
    const char* name;
    int status;
    const char* fixture;  // GetDeviceInformation/<fixture>, or a Fault/ file with '/'
    Framing framing;
    size_t pieces;
    std::string error;  // "" for success
  } cases[] = {
      {"chunked in odd pieces", 200, "axis-1.xml", Framing::kChunked, 5, ""},
      {"split across many reads", 200, "pelco-1.xml", Framing::kContentLength, 7, ""},
      {"no length, ends by close", 200, "trendnet-1.xml", Framing::kCloseDelimited, 0, ""},
      {"401 without body", 401, "", Framing::kContentLength, 0, "GetDeviceInformation: HTTP 401"},
      {"500 with a fault", 500, "Fault/hikvision-2.xml", Framing::kChunked, 0,
       "GetDeviceInformation: HTTP 500 env:Receiver / ter:ActionNotSupported / ter:InvalidOperation / "
       "Optional Action Not Implemented / NULL"},
      {"400 with a fault", 400, "Fault/pelco-2.xml", Framing::kContentLength, 3,
       "GetDeviceInformation: HTTP 400 SOAP-ENV:Sender / Method 'tds:GetGeoLocation' not implemented: method name "
       "or namespace not recognized"},
      {"fault with status 200", 200, "trendnet-2.xml", Framing::kContentLength, 0,
       "GetDeviceInformation: env:Sender / ter:NotAuthorized / The action requested requires authorization and "
       "the sender is not authorized"},
      {"closes at once", 200, "", Framing::kCloseAtOnce, 0, "GetDeviceInformation: connection closed without a reply"},
      {"not XML", 200, "", Framing::kContentLength, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnvifTestServer server({});
    std::string body;
    const std::string fixture = c.fixture;
    if (fixture.find('/') != std::string::npos) {
      body = server.Fixture(fixture.substr(0, fixture.find('/')), fixture.substr(fixture.find('/') + 1));
    } else if (!fixture.empty()) {
      body = server.Fixture("GetDeviceInformation", fixture);
    }
    const bool notXml = std::string(c.name) == "not XML";
    if (notXml) body = server.Fixture("GetSystemBackup", "pelco-1.xml");
    server.SetHook([&](const OnvifRequest&, OnvifReply& reply) {
      reply.status = c.status;
      reply.body = body;
      reply.framing = c.framing;
      reply.pieceBytes = c.pieces;
      return true;
    });
    rtsp::OnvifClient client = ClientFor(server);
    rtsp::OnvifDeviceInfo info;
    std::string error;
    const bool ok = client.GetDeviceInformation(info, error);
    if (notXml) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(error.starts_with("GetDeviceInformation: ")) << error;
    } else if (c.error.empty()) {
      EXPECT_TRUE(ok) << error;
      EXPECT_FALSE(info.model.empty());
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(OnvifClient, SilentCameraEndsAtTheDeadlineOrTheStopFlag) {
  OnvifTestServer server({});
  server.SetHook([](const OnvifRequest&, OnvifReply& reply) {
    reply.framing = OnvifReply::Framing::kSilent;
    return true;
  });
  rtsp::OnvifClient client = ClientFor(server);
  client.timeoutMs = 1000;
  std::string error;
  uint64_t start = rtsp::TickMs();
  EXPECT_FALSE(client.GetSystemDateAndTime(error));
  EXPECT_EQ(error, rtsp::LoadStringUtf8(61079));
  EXPECT_LT(rtsp::TickMs() - start, 3000u);

  std::atomic<bool> stop{false};
  client.timeoutMs = 60000;
  client.cancel = &stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  start = rtsp::TickMs();
  EXPECT_FALSE(client.GetSystemDateAndTime(error));
  stopper.join();
  EXPECT_EQ(error, rtsp::LoadStringUtf8(61076));
  EXPECT_LT(rtsp::TickMs() - start, 2000u);
}

TEST(OnvifClient, PullMessagesCloseAndFault) {
  OnvifTestServer server({});
  rtsp::OnvifClient client = ClientFor(server);
  std::string error;
  ASSERT_TRUE(client.CreatePullPointSubscription(300, error)) << error;
  OnvifReply::Framing framing = OnvifReply::Framing::kCloseAtOnce;
  int status = 200;
  server.SetHook([&](const OnvifRequest& r, OnvifReply& reply) {
    if (r.operation != "PullMessages") return false;
    reply.framing = framing;
    reply.status = status;
    reply.body = server.Fixture("PullMessages", "axis-1.xml");
    return true;
  });
  std::vector<rtsp::OnvifEvent> events;
  bool resubscribe = true;
  EXPECT_TRUE(client.PullMessages(1, 20, events, resubscribe, error)) << error;
  EXPECT_FALSE(resubscribe);
  EXPECT_TRUE(events.empty());
  framing = OnvifReply::Framing::kContentLength;
  status = 400;
  EXPECT_FALSE(client.PullMessages(1, 20, events, resubscribe, error));
  EXPECT_TRUE(resubscribe);
  EXPECT_EQ(error, "PullMessages: HTTP 400 SOAP-ENV:Sender / ter:InvalidArgs");
}

// A camera that lost the subscription may say so with a fault and status
// 200: that renewal failed. A 200 whose body is no XML stays a success.
TEST(OnvifClient, RenewAnsweredWithAFaultFails) {
  OnvifTestServer server({});
  rtsp::OnvifClient client = ClientFor(server);
  std::string error;
  ASSERT_TRUE(client.CreatePullPointSubscription(300, error)) << error;
  std::string renewBody;
  server.SetHook([&](const OnvifRequest& r, OnvifReply& reply) {
    if (r.operation != "Renew") return false;
    reply.body = renewBody;
    return true;
  });
  renewBody = server.Fixture("Fault", "pelco-1.xml");
  EXPECT_FALSE(client.Renew(300, error));
  EXPECT_TRUE(error.starts_with("Renew: SOAP-ENV:")) << error;
  renewBody = "";
  EXPECT_TRUE(client.Renew(300, error)) << error;
}

TEST(OnvifClient, UnsubscribeIsSentDuringAStop) {
  OnvifTestServer server({.maker = "axis"});
  rtsp::OnvifClient client = ClientFor(server);
  std::atomic<bool> stop{false};
  client.cancel = &stop;
  std::string error;
  ASSERT_TRUE(client.CreatePullPointSubscription(300, error)) << error;
  stop = true;
  client.Unsubscribe();
  EXPECT_EQ(client.cancel, &stop);
  EXPECT_EQ(server.CountOf("Unsubscribe"), 1);
  EXPECT_FALSE(server.SubscriptionActive());
  EXPECT_TRUE(server.Problems().empty()) << server.Problems()[0];
}

// Media, events and PTZ on another port than the device service are reached
// there, on the configured host. A camera seen through port forwarding names
// ports that refuse or never answer from here: the configured port stands in,
// and is tried first from then on.
TEST(OnvifClient, ServicesOnTheirOwnPortOrBehindAForwardedPort) {
  using Services = OnvifTestServer::Services;
  const struct {
    const char* name;
    Services services;
    bool reachedOnTheirPort;
  } cases[] = {
      {"their own port", Services::kSecondPort, true},
      {"a port that refuses", Services::kClosedPort, false},
      {"a port that never answers", Services::kDeafPort, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnvifTestServer server({.services = c.services});
    rtsp::OnvifClient client = ClientFor(server);
    client.timeoutMs = 2000;
    const uint16_t servicePort = static_cast<uint16_t>(server.servicePort());
    std::string error;
    ASSERT_TRUE(client.GetSystemDateAndTime(error)) << error;
    ASSERT_TRUE(client.GetCapabilities(error)) << error;
    EXPECT_EQ(client.mediaUrl, "http://10.10.1.60:" + std::to_string(servicePort) + "/onvif/Media");
    std::vector<rtsp::OnvifProfile> profiles;
    // One request, the first to the services' port: when the configured port
    // answers in its place, what the other one said is no error.
    ASSERT_TRUE(client.GetProfiles(profiles, error, 0)) << error;
    EXPECT_EQ(error, "");
    ASSERT_TRUE(client.GetProfiles(profiles, error)) << error;
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_FALSE(profiles[2].streamUri.empty());
    EXPECT_EQ(client.servicePorts.For(servicePort, client.port).first,
              c.reachedOnTheirPort ? servicePort : server.port());
    ASSERT_TRUE(client.ContinuousMove(profiles[0].token, 0.5f, 0, 0, 1, error)) << error;

    ASSERT_TRUE(client.CreatePullPointSubscription(300, error)) << error;
    EXPECT_NE(client.subscriptionUrl.find(":" + std::to_string(servicePort) + "/"), std::string::npos);
    server.QueueNotification("tns1:VideoSource/MotionAlarm", {{"State", "true"}}, "2024-05-01T12:00:00Z");
    std::vector<rtsp::OnvifEvent> events;
    bool resubscribe = false;
    ASSERT_TRUE(client.PullMessages(1, 20, events, resubscribe, error)) << error;
    EXPECT_EQ(events.size(), 1u);
    ASSERT_TRUE(client.Renew(300, error)) << error;
    client.Unsubscribe();
    EXPECT_FALSE(server.SubscriptionActive());

    for (const OnvifRequest& r : server.Requests()) {
      if (r.operation == "GetSystemDateAndTime" || r.operation == "GetCapabilities") {
        EXPECT_FALSE(r.secondPort) << r.operation;
        continue;
      }
      EXPECT_EQ(r.secondPort, c.reachedOnTheirPort) << r.operation;
      EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(c.reachedOnTheirPort ? servicePort : server.port()));
    }
    EXPECT_TRUE(server.Problems().empty()) << server.Problems()[0];
  }
}

// A service address is used for its path only, and no byte of it can add a
// line to our request.
TEST(OnvifClient, CameraAddressesCannotReachTheRequestHead) {
  OnvifTestServer server({});
  server.SetHook([&](const OnvifRequest& r, OnvifReply& reply) {
    if (r.operation != "GetCapabilities") return false;
    reply.body = server.Fixture("GetCapabilities");
    const std::string media = "http://10.10.1.60/onvif/Media";
    reply.body.replace(reply.body.find(media), media.size(),
                       "http://203.0.113.9:8999/onvif/M&#13;&#10;X-Injected: yes&#13;&#10;&#13;&#10;x y");
    return true;
  });
  rtsp::OnvifClient client = ClientFor(server);
  std::string error;
  ASSERT_TRUE(client.GetCapabilities(error)) << error;
  std::vector<rtsp::OnvifProfile> profiles;
  ASSERT_TRUE(client.GetProfiles(profiles, error)) << error;
  const std::vector<OnvifRequest> requests = server.Requests();
  EXPECT_EQ(requests[1].target, "/onvif/M%0D%0AX-Injected:%20yes%0D%0A%0D%0Ax%20y");
  EXPECT_EQ(requests[1].Header("X-Injected"), "");
  EXPECT_EQ(requests[1].Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

}  // namespace
