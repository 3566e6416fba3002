#include "onvif/xml_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/message_texts.h"

namespace rtsp {
namespace {

XmlNode MustParse(const std::string& xml) {
  XmlNode root;
  std::string error;
  EXPECT_TRUE(ParseXml(xml, root, error)) << error << "\n" << xml;
  return root;
}

TEST(XmlReader, LocalNamesTextAndAttributes) {
  const XmlNode root = MustParse(
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"urn:s\" xmlns=\"urn:d\"><s:Body a:b:c=\"1\" id='x&amp;y'>x</s:Body>"
      "</s:Envelope>");
  EXPECT_EQ(root.name, "Envelope");
  EXPECT_TRUE(root.attributes.empty());
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0].name, "Body");
  EXPECT_EQ(root.children[0].text, "x");
  EXPECT_EQ(root.children[0].Attribute("b:c"), "1");  // everything after the first colon
  EXPECT_EQ(root.children[0].Attribute("id"), "x&y");
  EXPECT_EQ(root.children[0].Attribute("missing"), "");
}

TEST(XmlReader, TextRunsJoinedAndTrimmedCdataVerbatim) {
  EXPECT_EQ(MustParse("<a> x <b/> y </a>").text, "x  y");
  EXPECT_EQ(MustParse("<a><![CDATA[&lt; ]]></a>").text, "&lt;");
  EXPECT_EQ(MustParse("<a>1<!-- c -->2<?pi?>3</a>").text, "123");
}

TEST(XmlReader, References) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&#x41;&#66;&foo;&#0;&amp", "AB&foo;&#0;&amp"},
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#x20AC;&#128512;", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // Surrogates and values past U+10FFFF become U+FFFD, never bad UTF-8.
      {"&#xD800;&#x110000;&#99999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#x;&#1a;&#xG;&;", "&#x;&#1a;&#xG;&;"},
      {"&verylongname;", "&verylongname;"},  // name over 10 bytes: '&' alone, rest as text
      {"a&b", "a&b"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendXmlText(out, c.in, std::strlen(c.in));
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(XmlReader, Failures) {
  struct Case {
    const char* xml;
    std::string error;
  } cases[] = {
      {"", LoadStringUtf8(61164)},
      {"\xEF\xBB\xBF  <!-- only -->", LoadStringUtf8(61164)},
      {"x<a/>", LoadStringUtf8(61148)},
      {"<a/>x", LoadStringUtf8(61148)},
      {"<a><!-- x</a>", LoadStringUtf8(61149)},
      {"<a><![CDATA[x</a>", LoadStringUtf8(61150)},
      {"<?xml <a/>", LoadStringUtf8(61151)},
      {"<!DOCTYPE a", LoadStringUtf8(61152)},
      {"<a></a", LoadStringUtf8(61153)},
      {"<a:x></b:x>", FormatStringUtf8(61154, "b:x")},
      {"</a>", FormatStringUtf8(61154, "a")},
      {"< a/>", LoadStringUtf8(61155)},
      {"<a/><b/>", LoadStringUtf8(61156)},
      {"<a x=1/>", FormatStringUtf8(61161, "a")},
      {"<a x/>", FormatStringUtf8(61160, "a")},
      {"<a =\"1\"/>", FormatStringUtf8(61160, "a")},
      {"<a / >", FormatStringUtf8(61159, "a")},
      {"<a x=\"1\"", FormatStringUtf8(61158, "a")},
      {"<a x=\"1>", FormatStringUtf8(61162, "a")},
      {"<a><b>", FormatStringUtf8(61163, "b")},
  };
  for (const Case& c : cases) {
    XmlNode root;
    std::string error;
    EXPECT_FALSE(ParseXml(c.xml, root, error)) << c.xml;
    EXPECT_EQ(error, c.error) << c.xml;
  }
}

TEST(XmlReader, AcceptedOddities) {
  MustParse("\xEF\xBB\xBF<a/>");
  MustParse("<a/>  \r\n");
  MustParse("<a/><!-- after -->");
  MustParse("<a></a >");
  MustParse("<a></ a>");
  MustParse("<a x='say \"hi\" <b>'/>");
}

TEST(XmlReader, DepthLimit) {
  std::string ok, tooDeep;
  for (int i = 0; i < 64; ++i) ok += "<e>";
  for (int i = 0; i < 64; ++i) ok += "</e>";
  MustParse(ok);
  for (int i = 0; i < 64; ++i) tooDeep += "<e>";
  tooDeep += "<e/>";
  XmlNode root;
  std::string error;
  EXPECT_FALSE(ParseXml(tooDeep, root, error));
  EXPECT_EQ(error, LoadStringUtf8(61157));
}

// A reply of many small items is refused at a fixed count, elements and
// attributes together, whatever its size; up to the count it reads whole.
TEST(XmlReader, ItemLimit) {
  const auto document = [](size_t elements, size_t attributes) {
    std::string xml = "<r";
    for (size_t i = 0; i < attributes; ++i) xml += " a='1'";
    xml += ">";
    for (size_t i = 1; i < elements; ++i) xml += "<e/>";
    return xml + "</r>";
  };
  const struct {
    size_t elements, attributes;
    bool ok;
  } cases[] = {
      {kMaxXmlItems, 0, true},
      {kMaxXmlItems + 1, 0, false},
      {kMaxXmlItems - 10, 10, true},
      {kMaxXmlItems - 10, 11, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.elements) + " elements, " + std::to_string(c.attributes) + " attributes");
    XmlNode root;
    std::string error;
    EXPECT_EQ(ParseXml(document(c.elements, c.attributes), root, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(root.children.size(), c.elements - 1);
      EXPECT_EQ(root.attributes.size(), c.attributes);
    } else {
      EXPECT_EQ(error, LoadStringUtf8(61245));
    }
  }
}

// The kept markup of reference parameters has a limit too: also when each
// child repeats a long namespace declaration made once outside.
TEST(XmlReader, RawChildrenLimit) {
  const std::string longUri = "urn:" + std::string(4000, 'x');
  std::string repeated = "<Envelope xmlns:p='" + longUri + "'><ReferenceParameters>";
  for (int i = 0; i < 17; ++i) repeated += "<p:Id>" + std::to_string(i) + "</p:Id>";
  repeated += "</ReferenceParameters></Envelope>";
  const std::string large =
      "<ReferenceParameters><Id>" + std::string(kMaxXmlRawBytes, 'v') + "</Id></ReferenceParameters>";
  for (const std::string& xml : {repeated, large}) {
    XmlNode root;
    std::string error;
    EXPECT_FALSE(ParseXml(xml, root, error, "ReferenceParameters"));
    EXPECT_EQ(error, LoadStringUtf8(61246));
    // Without the option nothing is kept and both read.
    EXPECT_TRUE(ParseXml(xml, root, error)) << error;
  }
  // Fifteen of those children fit.
  std::string fits = "<Envelope xmlns:p='" + longUri + "'><ReferenceParameters>";
  for (int i = 0; i < 15; ++i) fits += "<p:Id>" + std::to_string(i) + "</p:Id>";
  fits += "</ReferenceParameters></Envelope>";
  XmlNode root;
  std::string error;
  ASSERT_TRUE(ParseXml(fits, root, error, "ReferenceParameters")) << error;
  EXPECT_EQ(root.Find("ReferenceParameters")->children.size(), 15u);
}

TEST(XmlReader, LookupsInDocumentOrder) {
  const XmlNode root = MustParse("<r><a/><b><c><X>grand</X></c></b><X>third</X></r>");
  ASSERT_NE(root.Find("X"), nullptr);
  EXPECT_EQ(root.Find("X")->text, "grand");
  EXPECT_EQ(root.Child("X")->text, "third");
  EXPECT_EQ(root.Find("r"), nullptr);  // not the node itself
  std::vector<const XmlNode*> all;
  root.FindAll("X", all);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]->text, "third");
  EXPECT_EQ(root.FindText("missing"), "");
}

TEST(XmlReader, Escape) {
  EXPECT_EQ(XmlEscape("a&b<c>d\"e'f\xC3\xA9"), "a&amp;b&lt;c&gt;d&quot;e&apos;f\xC3\xA9");
  EXPECT_EQ(XmlLocalName("a:b:c"), "b:c");
  EXPECT_EQ(TrimXmlSpace(" \t\r\n "), "");
}

// The children of a kept element stand alone: the namespaces they use from
// outside are declared on them, those they declare themselves are not
// repeated, and leaf texts lose the pretty-printer's whitespace.
TEST(XmlReader, RawChildrenOfReferenceParameters) {
  const std::string xml =
      "<s:E xmlns:s=\"urn:s\" xmlns:x=\"urn:x&amp;1\" xmlns=\"urn:default\">"
      "<s:Body><wsa:ReferenceParameters xmlns:wsa=\"urn:wsa\">\n  "
      "<dom0:SubscriptionId \n  xmlns:dom0=\"urn:axis\">5\n  </dom0:SubscriptionId>\n  "
      "<x:Other x:attr=\"1\" plain=\"2\"><Inner> v </Inner><!-- gone --><x:Empty/></x:Other>"
      "<x:Leaf/>"
      "</wsa:ReferenceParameters></s:Body></s:E>";
  XmlNode root;
  std::string error;
  ASSERT_TRUE(ParseXml(xml, root, error, "ReferenceParameters")) << error;
  const XmlNode* params = root.Find("ReferenceParameters");
  ASSERT_NE(params, nullptr);
  ASSERT_NE(params->raw, nullptr);
  EXPECT_EQ(*params->raw,
            "<dom0:SubscriptionId \n  xmlns:dom0=\"urn:axis\">5</dom0:SubscriptionId>"
            "<x:Other xmlns:x=\"urn:x&amp;1\" xmlns=\"urn:default\" x:attr=\"1\" plain=\"2\"><Inner>v</Inner>"
            "<x:Empty/></x:Other>"
            "<x:Leaf xmlns:x=\"urn:x&amp;1\"/>");
  // The tree itself is what it would be without the option.
  EXPECT_EQ(params->Find("SubscriptionId")->text, "5");
  EXPECT_EQ(root.raw, nullptr);
  // Each kept child parses on its own.
  XmlNode alone;
  EXPECT_TRUE(ParseXml("<h>" + *params->raw + "</h>", alone, error)) << error;
}

}  // namespace
}  // namespace rtsp

namespace rtsp {
namespace {

// Every recorded reply reads, whatever its envelope style; the one damaged
// recording (a MIME body, not XML) fails with a message instead.
TEST(XmlReader, EveryRecordedReply) {
  int files = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(TOLLVANE_SOURCE_DIR) + "/tests/fixtures/onvif")) {
    if (entry.path().extension() != ".xml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    XmlNode root;
    std::string error;
    const bool ok = ParseXml(xml, root, error, "ReferenceParameters");
    ++files;
    if (entry.path().parent_path().filename() == "GetSystemBackup") {
      EXPECT_FALSE(ok) << entry.path();
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_TRUE(ok) << entry.path() << ": " << error;
    EXPECT_EQ(root.name, "Envelope") << entry.path();
    EXPECT_NE(root.Child("Body"), nullptr) << entry.path();
  }
  EXPECT_GT(files, 40);
}

}  // namespace
}  // namespace rtsp
