#include "onvif/ptz_xml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace rtsp {
namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(TOLLVANE_SOURCE_DIR) + "/tests/fixtures/onvif/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

XmlNode Parse(const std::string& xml) {
  XmlNode root;
  std::string error;
  EXPECT_TRUE(ParseXml(xml, root, error)) << error;
  return root;
}

std::string Profiles(const std::string& inner) {
  return "<Envelope><Body><GetProfilesResponse>" + inner + "</GetProfilesResponse></Body></Envelope>";
}

std::string Node(const std::string& spaces, const std::string& extra = "") {
  return "<Envelope><Body><GetNodesResponse><PTZNode token=\"n1\"><Name>Dome</Name><SupportedPTZSpaces>" + spaces +
         "</SupportedPTZSpaces>" + extra + "</PTZNode></GetNodesResponse></Body></Envelope>";
}

TEST(PtzXml, CoordinatesAreClampedAndWrittenWithFourDecimals) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{0.6f, "0.6000"}, {-1.0f, "-1.0000"}, {1.7f, "1.0000"}, {-3.0f, "-1.0000"},
               {0.0f, "0.0000"}, {-0.0f, "0.0000"},  {0.03f, "0.0300"}, {NAN, "0.0000"}};
  for (const Case& c : cases) EXPECT_EQ(FormatPtzValue(c.value), c.text) << c.value;
}

TEST(PtzXml, MoveBodies) {
  // A pure pan/tilt move carries no zoom, and the time-out is at least 1 s.
  EXPECT_EQ(ContinuousMoveExtra(0.6f, 0, 0, 3),
            "<tptz:Velocity><tt:PanTilt x=\"0.6000\" y=\"0.0000\"/></tptz:Velocity><tptz:Timeout>PT3S</tptz:Timeout>");
  EXPECT_EQ(ContinuousMoveExtra(1.7f, -0.25f, 0.5f, 0),
            "<tptz:Velocity><tt:PanTilt x=\"1.0000\" y=\"-0.2500\"/><tt:Zoom x=\"0.5000\"/></tptz:Velocity>"
            "<tptz:Timeout>PT1S</tptz:Timeout>");
  EXPECT_EQ(RelativeMoveExtra(0.05f, 0, 0),
            "<tptz:Translation><tt:PanTilt x=\"0.0500\" y=\"0.0000\"/></tptz:Translation>");
  const std::string body = PtzOperationBody("GotoPreset", "a&b", "<x/>");
  EXPECT_NE(body.find("<tptz:ProfileToken>a&amp;b</tptz:ProfileToken><x/></tptz:GotoPreset>"), std::string::npos);
  EXPECT_EQ(body.find("<tptz:GotoPreset xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
                      "xmlns:tt=\"http://www.onvif.org/ver10/schema\">"),
            0u);
}

TEST(PtzXml, ProfileChoice) {
  struct Case {
    const char* name;
    std::string xml;
    bool ok;
    const char* token;
    bool available;
  } cases[] = {
      {"second profile has PTZ", Profiles("<Profiles token=\"A\"/><Profiles token=\"B\"><PTZConfiguration/></Profiles>"),
       true, "B", true},
      {"none has PTZ", Profiles("<Profiles token=\"A\"/><Profiles token=\"B\"/>"), true, "A", false},
      {"untokened skipped", Profiles("<Profiles><PTZConfiguration/></Profiles><Profiles token=\"C\"/>"), true, "C",
       false},
      {"no profile", Profiles("<Profiles/>"), false, "", false},
      {"recorded, two PTZ profiles", Fixture("GetProfiles/axis-1.xml"), true, "profile_1_h264", true},
      {"recorded, no PTZ", Fixture("GetProfiles/hikvision-fixed-1.xml"), true, "Profile_1", false},
  };
  for (const Case& c : cases) {
    PtzInfo info;
    std::string error;
    EXPECT_EQ(ChoosePtzProfile(Parse(c.xml), info, error), c.ok) << c.name;
    EXPECT_EQ(info.profileToken, c.token) << c.name;
    EXPECT_EQ(info.available, c.available) << c.name;
    if (!c.ok) {
      EXPECT_EQ(error, "GetProfiles: the camera has no profile");
    }
  }
}

TEST(PtzXml, NodeSpaces) {
  struct Case {
    const char* name;
    bool profileHasPtz;
    std::string xml;
    bool available, continuous, relative, absolute, zoom;
  } cases[] = {
      {"all", true,
       Node("<ContinuousPanTiltVelocitySpace/><RelativePanTiltTranslationSpace/><AbsolutePanTiltPositionSpace/>"
            "<ContinuousZoomVelocitySpace/>"),
       true, true, true, true, true},
      {"zoom only", true, Node("<AbsoluteZoomPositionSpace/><ContinuousZoomVelocitySpace/>"), false, false, false,
       false, true},
      {"relative only", true, Node("<RelativePanTiltTranslationSpace/>"), true, false, true, false, false},
      {"profile without PTZ", false, Node("<ContinuousPanTiltVelocitySpace/>"), false, true, false, false, false},
      {"no node", true, "<Envelope><Body><GetNodesResponse/></Body></Envelope>", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    PtzInfo info;
    info.available = c.profileHasPtz;
    ReadPtzNode(Parse(c.xml), info);
    EXPECT_EQ(info.available, c.available) << c.name;
    EXPECT_EQ(info.continuous, c.continuous) << c.name;
    EXPECT_EQ(info.relative, c.relative) << c.name;
    EXPECT_EQ(info.absolute, c.absolute) << c.name;
    EXPECT_EQ(info.zoom, c.zoom) << c.name;
  }
  PtzInfo info;
  ReadPtzNode(Parse(Node("", "<MaximumNumberOfPresets> 255x</MaximumNumberOfPresets><HomeSupported> TRUE "
                             "</HomeSupported>")),
              info);
  EXPECT_EQ(info.nodeToken, "n1");
  EXPECT_EQ(info.nodeName, "Dome");
  EXPECT_EQ(info.maxPresets, 255);
  EXPECT_TRUE(info.homeSupported);
  ReadPtzNode(Parse(Node("", "<HomeSupported>1</HomeSupported>")), info);
  EXPECT_FALSE(info.homeSupported);
}

TEST(PtzXml, Status) {
  PtzPosition position;
  std::string error;
  ASSERT_TRUE(ReadPtzStatus(Parse(Fixture("GetStatus/hikvision-1.xml")), position, error)) << error;
  EXPECT_TRUE(position.valid);
  EXPECT_FLOAT_EQ(position.pan, 0.333167f);
  EXPECT_FLOAT_EQ(position.tilt, -0.682f);
  ASSERT_TRUE(ReadPtzStatus(Parse(Fixture("GetStatus/axis-1.xml")), position, error)) << error;
  EXPECT_TRUE(position.valid);

  const std::string noY = "<r><PTZStatus><Position><PanTilt x=\"5E-1\"/></Position></PTZStatus></r>";
  ASSERT_TRUE(ReadPtzStatus(Parse(noY), position, error));
  EXPECT_FLOAT_EQ(position.pan, 0.5f);
  EXPECT_EQ(position.tilt, 0.0f);
  EXPECT_EQ(position.zoom, 0.0f);

  const std::string noPanTilt = "<r><PTZStatus><Position><Zoom x=\"1\"/></Position></PTZStatus></r>";
  EXPECT_FALSE(ReadPtzStatus(Parse(noPanTilt), position, error));
  EXPECT_EQ(error, "GetStatus: no position");
  EXPECT_FALSE(position.valid);
}

TEST(PtzXml, Presets) {
  std::vector<PtzPreset> presets;
  ReadPtzPresets(Parse(Fixture("GetPresets/hikvision-1.xml")), presets);
  EXPECT_EQ(presets.size(), 255u);
  ReadPtzPresets(Parse(Fixture("GetPresets/axis-1.xml")), presets);
  ASSERT_EQ(presets.size(), 21u);
  EXPECT_EQ(presets[0].token, "22");
  ReadPtzPresets(Parse("<r><Preset><Name>x</Name></Preset><Preset token=\"7\"/></r>"), presets);
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_EQ(presets[0].token, "7");
  EXPECT_EQ(presets[0].name, "");
}

}  // namespace
}  // namespace rtsp
