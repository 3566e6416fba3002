// Writes the seed corpus of every fuzz target from the unit tests' case
// tables, one file per case: <folder>/<target>/<case name>.
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/support/rtp_cases.h"
#include "tests/support/rtsp_auth_cases.h"
#include "tests/support/rtsp_message_cases.h"
#include "tests/support/rtsp_url_cases.h"
#include "tests/support/sdp_cases.h"

namespace {

std::filesystem::path g_root;

void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::filesystem::path folder = g_root / target;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seed_corpus <folder>\n";
    return 2;
  }
  g_root = argv[1];
  for (const auto& c : testcases::RtspMessageCases()) Seed("rtsp_message_fuzz", c.name, c.bytes);
  for (const auto& c : testcases::SdpCases()) Seed("sdp_fuzz", c.name, c.text);
  for (const auto& c : testcases::RtspUrlCases()) Seed("rtsp_url_fuzz", c.name, c.text);
  for (const auto& c : testcases::RtcpCases()) Seed("rtcp_fuzz", c.name, c.bytes);
  // The RTP target reads a sequence of packets, each after a 2-byte length.
  std::string all;
  for (const auto& c : testcases::RtpCases()) {
    const std::string framed = std::string{char(c.bytes.size() >> 8), char(c.bytes.size() & 0xFF)} + c.bytes;
    Seed("rtp_fuzz", c.name, framed);
    all += framed;
  }
  Seed("rtp_fuzz", "all_in_a_row", all);
  // The auth target: user, password, then challenge lines, separated by LF.
  for (const auto& c : testcases::AuthParamsCases()) Seed("rtsp_auth_fuzz", "params_" + c.name, "admin\npw\nDigest " + c.text);
  for (const auto& c : testcases::ChallengeCases()) {
    std::string text = "admin\npw";
    for (const auto& line : c.challenges) text += "\n" + line;
    Seed("rtsp_auth_fuzz", c.name, text);
  }
  // The ONVIF readers: every recorded camera reply, and each as an HTTP
  // reply framed by length, in chunks and by the close.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TOLLVANE_SOURCE_DIR "/tests/fixtures/onvif")) {
    if (entry.path().extension() != ".xml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = entry.path().parent_path().filename().string() + "_" + entry.path().stem().string();
    Seed("xml_reader_fuzz", name, xml);
    if (name.starts_with("PullMessages") || name.starts_with("CreatePull")) Seed("onvif_notifications_fuzz", name, xml);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n";
    Seed("http_response_fuzz", name + "_length",
         std::string(1, '\x07') + head + "Content-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml);
    std::string chunked = std::string(1, '\x0d') + head + "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < xml.size(); at += 1000) {
      const std::string piece = xml.substr(at, 1000);
      char line[32];
      snprintf(line, sizeof(line), "%zx;x=y\r\n", piece.size());
      chunked += line + piece + "\r\n";
    }
    Seed("http_response_fuzz", name + "_chunked", chunked + "0\r\n\r\n");
    if (xml.size() < 4000) Seed("http_response_fuzz", name + "_close", std::string(1, '\x01') + head + "\r\n" + xml);
  }
  return 0;
}
