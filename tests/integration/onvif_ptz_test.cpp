// The PTZ operations of the ONVIF client against the loopback camera serving
// real cameras' PTZ replies: what is sent, what is read back, and failures.
#include <gtest/gtest.h>

#include "onvif/onvif_client.h"
#include "tests/support/onvif_test_server.h"

namespace {

using testutil::OnvifReply;
using testutil::OnvifRequest;
using testutil::OnvifTestServer;

rtsp::OnvifClient ReadyClient(const OnvifTestServer& server) {
  rtsp::OnvifClient client("127.0.0.1", static_cast<uint16_t>(server.port()), "admin", "pass word&<1>");
  std::string error;
  EXPECT_TRUE(client.GetSystemDateAndTime(error)) << error;
  EXPECT_TRUE(client.GetCapabilities(error)) << error;
  return client;
}

std::string LastBody(const OnvifTestServer& server, const std::string& operation) {
  std::string body;
  for (const OnvifRequest& r : server.Requests()) {
    if (r.operation == operation) body = r.body;
  }
  return body;
}

TEST(OnvifPtz, InfoPresetsStatusAndMoves) {
  for (const char* maker : {"hikvision", "axis"}) {
    SCOPED_TRACE(maker);
    OnvifTestServer server({.maker = maker});
    rtsp::OnvifClient client = ReadyClient(server);
    std::string error;
    rtsp::PtzInfo info;
    ASSERT_TRUE(client.GetPtzInfo(info, error)) << error;
    EXPECT_TRUE(info.available);
    EXPECT_TRUE(info.continuous && info.relative && info.absolute && info.zoom);
    EXPECT_EQ(info.maxPresets, 255);
    EXPECT_EQ(info.nodeToken, "PTZNODETOKEN");
    EXPECT_FALSE(info.profileToken.empty());
    // GetProfiles of this exchange names its action in the header too.
    EXPECT_NE(LastBody(server, "GetProfiles").find("http://www.w3.org/2005/08/addressing\">http://www.onvif.org/ver10/media/wsdl/GetProfiles</wsa:Action>"),
              std::string::npos);

    std::vector<rtsp::PtzPreset> presets;
    ASSERT_TRUE(client.GetPresets(info.profileToken, presets, error)) << error;
    EXPECT_FALSE(presets.empty());
    rtsp::PtzPosition position;
    ASSERT_TRUE(client.GetStatus(info.profileToken, position, error)) << error;
    EXPECT_TRUE(position.valid);

    ASSERT_TRUE(client.ContinuousMove(info.profileToken, 0.6f, 0, 0, 3, error)) << error;
    const std::string move = LastBody(server, "ContinuousMove");
    EXPECT_NE(move.find("<tptz:ProfileToken>" + info.profileToken + "</tptz:ProfileToken><tptz:Velocity>"
                        "<tt:PanTilt x=\"0.6000\" y=\"0.0000\"/></tptz:Velocity><tptz:Timeout>PT3S</tptz:Timeout>"),
              std::string::npos)
        << move;
    EXPECT_NE(move.find("addressing\">http://www.onvif.org/ver20/ptz/wsdl/ContinuousMove</wsa:Action>"),
              std::string::npos);
    EXPECT_EQ(move.find("wsa:To"), std::string::npos);
    ASSERT_TRUE(client.Stop(info.profileToken, error)) << error;
    EXPECT_NE(LastBody(server, "Stop").find("<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom>"),
              std::string::npos);
    ASSERT_TRUE(client.RelativeMove(info.profileToken, 0.05f, 0, 0, error)) << error;
    ASSERT_TRUE(client.GotoPreset(info.profileToken, presets[0].token, error)) << error;
    EXPECT_NE(LastBody(server, "GotoPreset").find("<tptz:PresetToken>" + presets[0].token), std::string::npos);
    EXPECT_TRUE(server.Problems().empty()) << server.Problems()[0];
  }
}

TEST(OnvifPtz, CameraWithoutPtz) {
  OnvifTestServer server({.maker = "hikvision-fixed"});
  rtsp::OnvifClient client = ReadyClient(server);
  rtsp::PtzInfo info;
  std::string error;
  ASSERT_TRUE(client.GetPtzInfo(info, error)) << error;
  EXPECT_FALSE(info.available);
  EXPECT_EQ(info.profileToken, "Profile_1");
}

TEST(OnvifPtz, FailuresCarryTheOperation) {
  OnvifTestServer server({.maker = "hikvision"});
  rtsp::OnvifClient client = ReadyClient(server);
  server.SetHook([&](const OnvifRequest& request, OnvifReply& reply) {
    if (request.operation == "ContinuousMove") {
      reply.status = 500;
      reply.body = server.Fixture("Fault", "hikvision-2.xml");
      return true;
    }
    if (request.operation == "GetNodes" || request.operation == "GetStatus") {
      reply.body = "<not xml";
      return true;
    }
    return false;
  });
  std::string error;
  EXPECT_FALSE(client.ContinuousMove("Profile_1", 1, 0, 0, 3, error));
  EXPECT_EQ(error.rfind("ContinuousMove: HTTP 500", 0), 0u) << error;
  rtsp::PtzInfo info;
  EXPECT_FALSE(client.GetPtzInfo(info, error));
  EXPECT_FALSE(info.available);
  EXPECT_EQ(error.rfind("GetNodes: ", 0), 0u) << error;
  rtsp::PtzPosition position;
  EXPECT_FALSE(client.GetStatus("Profile_1", position, error));
  EXPECT_EQ(error.rfind("GetStatus: ", 0), 0u) << error;
}

}  // namespace
