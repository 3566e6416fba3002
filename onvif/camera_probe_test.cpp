#include "onvif/camera_probe.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "foundation/message_texts.h"
#include "tests/support/onvif_test_server.h"
#include "tests/support/rtsp_auth_camera.h"

namespace rtsp {
namespace {

using testutil::CameraAuth;

// An ONVIF camera on loopback whose stream URIs name the scripted RTSP
// server's port (one path per profile token), reached through its XAddr.
// The recorded camera has three profiles; profileCount above 3 adds copies
// of the third (tokens Profile_4 and on) to its GetProfiles reply, above 100
// bare profiles with a token and a name (a reply still within what a camera
// may send).
struct LoopbackCamera {
  explicit LoopbackCamera(CameraAuth auth, const std::string& onvifPassword = "pass word&<1>",
                          const std::string& rtspPassword = "pass word&<1>",
                          const std::set<std::string>& paths = {"/Streaming/Channels/Profile_1",
                                                                "/Streaming/Channels/Profile_2",
                                                                "/Streaming/Channels/Profile_3"},
                          int profileCount = 3)
      : rtsp(testutil::AuthCameraHandler(auth, "admin", rtspPassword, paths)) {
    testutil::OnvifTestServer::Options options;
    options.password = onvifPassword;
    onvif = std::make_unique<testutil::OnvifTestServer>(options);
    const int port = rtsp.port();
    onvif->SetHook([port, profileCount, this](const testutil::OnvifRequest& request, testutil::OnvifReply& reply) {
      if (request.operation == "GetProfiles" && profileCount > 3) {
        reply.body = onvif->Fixture("GetProfiles");
        const size_t third = reply.body.find("<trt:Profiles token=\"Profile_3\"");
        const std::string endTag = "</trt:Profiles>";
        const size_t thirdEnd = reply.body.find(endTag, third) + endTag.size();
        const std::string model = reply.body.substr(third, thirdEnd - third);
        std::string more;
        for (int n = 4; n <= profileCount; ++n) {
          if (profileCount > 100) {
            more += "<trt:Profiles token=\"Profile_" + std::to_string(n) + "\"><tt:Name>stream" + std::to_string(n) +
                    "</tt:Name></trt:Profiles>";
            continue;
          }
          std::string copy = model;
          const std::string token = "Profile_" + std::to_string(n);
          copy.replace(copy.find("Profile_3"), 9, token);
          copy.replace(copy.find("thirdStream"), 11, "stream" + std::to_string(n));
          more += "\n      " + copy;
        }
        reply.body.insert(thirdEnd, more);
        return true;
      }
      if (request.operation != "GetStreamUri") return false;
      const size_t a = request.body.find("ProfileToken>") + 13;
      const std::string token = request.body.substr(a, request.body.find('<', a) - a);
      reply.body = onvif->Fixture("GetStreamUri");
      const size_t uri = reply.body.find("rtsp://");
      reply.body.replace(uri, reply.body.find("</", uri) - uri,
                         "rtsp://10.10.1.60:" + std::to_string(port) + "/Streaming/Channels/" + token);
      return true;
    });
    match.xaddrs = {"http://192.0.2.1:" + std::to_string(onvif->port()) + "/onvif/device_service"};
    match.hardware = "HW-1";
  }
  std::string StreamUrl(const char* token) const {
    return "rtsp://127.0.0.1:" + std::to_string(rtsp.port()) + "/Streaming/Channels/" + token;
  }
  testutil::RtspScriptServer rtsp;
  std::unique_ptr<testutil::OnvifTestServer> onvif;
  ProbeMatch match;
};

class CameraProbe : public ::testing::Test {
 protected:
  void SetUp() override { ApplyUiLanguage(kLangEnglish); }
  DiscoveredCamera Probe(LoopbackCamera& camera, const std::string& user, const std::string& password) {
    SearchRequest request;
    request.user = user;
    request.password = password;
    DiscoveredCamera out;
    ProbeCamera(out, "127.0.0.1", {}, &camera.match, request, &cancel);
    return out;
  }
  std::atomic<bool> cancel{false};
};

TEST_F(CameraProbe, OnvifCameraWithDigestStreamsIsVerified) {
  LoopbackCamera camera(CameraAuth::kDigest);
  const DiscoveredCamera out = Probe(camera, "admin", "pass word&<1>");
  EXPECT_EQ(out.onvifPort, camera.onvif->port());  // reached on its XAddr port, outside the search ports
  EXPECT_EQ(out.manufacturer, "HIKVISION");
  EXPECT_EQ(out.model, "DS-2DF7276-AEL");
  EXPECT_TRUE(out.rtspAnswered);
  EXPECT_EQ(out.status, "");
  ASSERT_EQ(out.streams.size(), 3u);
  EXPECT_EQ(out.streams[0].url, camera.StreamUrl("Profile_1"));
  EXPECT_EQ(out.streams[0].name, "mainStream");
  EXPECT_EQ(out.streams[0].encoding, "H264");
  EXPECT_EQ(out.streams[0].width, 1280);
  for (const DiscoveredStream& s : out.streams) EXPECT_TRUE(s.verified) << s.url;
  EXPECT_TRUE(camera.onvif->Problems().empty());
  for (const auto& r : camera.rtsp.Requests()) {
    EXPECT_EQ(r.raw.find("Basic"), std::string::npos);
    EXPECT_EQ(r.raw.find("pass word"), std::string::npos);
  }
}

// The password never goes out in base64: the stream stays listed but unverified.
TEST_F(CameraProbe, BasicOnlyStreamIsNotSentThePassword) {
  LoopbackCamera camera(CameraAuth::kBasic);
  const DiscoveredCamera out = Probe(camera, "admin", "pass word&<1>");
  EXPECT_EQ(out.status, "The stream URL is not verified");
  EXPECT_TRUE(out.rtspAnswered);
  ASSERT_EQ(out.streams.size(), 3u);
  for (const DiscoveredStream& s : out.streams) EXPECT_FALSE(s.verified);
  const auto requests = camera.rtsp.Requests();
  EXPECT_EQ(requests.size(), 1u);  // the other streams would ask the same
  for (const auto& r : requests) EXPECT_EQ(r.Header("Authorization"), "");
}

TEST_F(CameraProbe, RefusedAccounts) {
  struct Case {
    const char* name;
    const char* onvifPassword;
    const char* user;
    const char* password;
    const char* status;
    size_t streams;
  } cases[] = {
      // ONVIF refuses with a NotAuthorized fault: no stream is asked for.
      {"wrong ONVIF password", "other", "admin", "pass word&<1>", "Wrong user name or password (check the camera account)", 0},
      {"no account typed", "pass word&<1>", "", "", "Enter the user name and password to verify the stream URLs", 0},
      // ONVIF takes the account, RTSP refuses it: the walk stops at the first 401.
      {"wrong RTSP account", "nope", "admin", "nope", "Wrong user name or password (check the camera account)", 3},
  };
  for (const Case& c : cases) {
    LoopbackCamera camera(CameraAuth::kDigest, c.onvifPassword);
    const DiscoveredCamera out = Probe(camera, c.user, c.password);
    EXPECT_EQ(out.status, c.status) << c.name;
    EXPECT_EQ(out.streams.size(), c.streams) << c.name;
    EXPECT_NE(out.onvifPort, 0) << c.name;
    for (const DiscoveredStream& s : out.streams) EXPECT_FALSE(s.verified) << c.name;
    EXPECT_LE(camera.rtsp.Requests().size(), 2u) << c.name;  // one DESCRIBE and its one retry at most
  }
}

// A camera with six profiles gets four DESCRIBEs, whatever they answer;
// only those four profiles are asked for their stream address and listed.
TEST_F(CameraProbe, SixProfilesGetFourDescribes) {
  struct Case {
    const char* name;
    std::vector<int> served;  // profile numbers whose path answers 200
    std::vector<bool> verified;
    const char* status;
  } cases[] = {
      {"all paths served", {1, 2, 3, 4, 5, 6}, {true, true, true, true}, ""},
      {"one path missing", {2, 3, 4, 5, 6}, {false, true, true, true}, ""},
      // The budget counts the 404s too: the paths that would verify are never asked.
      {"first four missing", {5, 6}, {false, false, false, false}, "The stream URL is not verified"},
  };
  for (const Case& c : cases) {
    std::set<std::string> paths;
    for (int n : c.served) paths.insert("/Streaming/Channels/Profile_" + std::to_string(n));
    LoopbackCamera camera(CameraAuth::kDigest, "pass word&<1>", "pass word&<1>", paths, 6);
    const DiscoveredCamera out = Probe(camera, "admin", "pass word&<1>");
    EXPECT_EQ(out.status, c.status) << c.name;
    ASSERT_EQ(out.streams.size(), 4u) << c.name;
    for (size_t i = 0; i < 4; ++i) {
      const std::string token = "Profile_" + std::to_string(i + 1);
      EXPECT_EQ(out.streams[i].url, camera.StreamUrl(token.c_str())) << c.name;
      EXPECT_EQ(out.streams[i].verified, c.verified[i]) << c.name << " " << token;
    }
    EXPECT_EQ(out.streams[3].name, "stream4") << c.name;
    EXPECT_EQ(camera.onvif->CountOf("GetStreamUri"), 4) << c.name;
    // One DESCRIBE per probe opens unauthenticated (a Digest retry may follow).
    std::vector<std::string> described;
    for (const auto& r : camera.rtsp.Requests()) {
      if (r.method == "DESCRIBE" && r.Header("Authorization").empty()) described.push_back(r.url);
    }
    ASSERT_EQ(described.size(), 4u) << c.name;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NE(described[i].find("/Profile_" + std::to_string(i + 1)), std::string::npos)
          << c.name << " " << described[i];
    }
    EXPECT_TRUE(camera.onvif->Problems().empty()) << c.name;
  }
}

// Thousands of profiles: the search still asks four stream addresses, not
// one round trip per profile.
TEST_F(CameraProbe, ThousandsOfProfilesGetFourStreamAddressRequests) {
  LoopbackCamera camera(CameraAuth::kDigest, "pass word&<1>", "pass word&<1>",
                        {"/Streaming/Channels/Profile_1", "/Streaming/Channels/Profile_4"}, 5000);
  const DiscoveredCamera out = Probe(camera, "admin", "pass word&<1>");
  EXPECT_EQ(camera.onvif->CountOf("GetStreamUri"), 4);
  ASSERT_EQ(out.streams.size(), 4u);
  EXPECT_TRUE(out.streams[0].verified);
  EXPECT_FALSE(out.streams[1].verified);
  EXPECT_TRUE(out.streams[3].verified);
  EXPECT_EQ(out.streams[3].name, "stream4");
  EXPECT_EQ(out.status, "");
  EXPECT_TRUE(camera.onvif->Problems().empty());
}

TEST_F(CameraProbe, DeviceThatIsNoCamera) {
  ProbeMatch match;
  match.xaddrs = {"http://127.0.0.1:1/onvif/device_service", "https://127.0.0.1/x"};
  match.name = "Lobby";
  SearchRequest request;
  DiscoveredCamera out;
  ProbeCamera(out, "127.0.0.1", {}, &match, request, &cancel);
  EXPECT_EQ(out.status, "Did not answer as a camera");
  EXPECT_EQ(out.model, "Lobby");
  EXPECT_EQ(out.onvifPort, 0);
  EXPECT_TRUE(out.streams.empty());

  std::string sdp, error;
  DiscoveredStream closed;
  closed.url = "rtsp://127.0.0.1:1/x";
  EXPECT_EQ(ProbeDescribe(closed, "a", "b", 1000, &cancel, sdp, error), -1);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace rtsp
