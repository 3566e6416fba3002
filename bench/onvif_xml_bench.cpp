// Reading a 1 MiB PullMessages reply (many notifications, built from a
// recorded camera reply) with our XML reader beside libxml2's tree build
// (xmlReadMemory) in the same run, in MB/s on one core; the tree is freed in
// both. Also the notifications read out of our tree, and the HTTP reply
// reader on 1 MiB and 4 MiB replies arriving in 8 KiB pieces (the rate must
// not fall with the size: the reader is linear). Then what hostile replies
// of the largest size the client accepts cost: processor time and the growth
// of the peak resident memory, beside the real reply's tree.
#include <libxml/parser.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "onvif/http_response.h"
#include "onvif/onvif_events.h"
#include "onvif/xml_reader.h"
#include "bench/process_usage.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(TOLLVANE_SOURCE_DIR) + "/tests/fixtures/onvif/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The recorded reply with its notification messages repeated to the size.
std::string BigPullReply(size_t size) {
  const std::string xml = ReadFixture("PullMessages/pelco-1.xml");
  const size_t first = xml.find("<wsnt:NotificationMessage>");
  const std::string closing = "</wsnt:NotificationMessage>";
  const size_t last = xml.rfind(closing) + closing.size();
  const std::string messages = xml.substr(first, last - first);
  std::string out = xml.substr(0, last);
  while (out.size() + messages.size() + (xml.size() - last) <= size) out += messages;
  return out + xml.substr(last);
}

// Runs body until at least seconds passed (and at least 5 times); MB/s.
template <typename F>
double Rate(size_t bytes, double seconds, F body) {
  body();  // warm
  int runs = 0;
  const double start = Now();
  double elapsed = 0;
  while (runs < 5 || elapsed < seconds) {
    body();
    ++runs;
    elapsed = Now() - start;
  }
  return static_cast<double>(bytes) * runs / elapsed / 1e6;
}

std::string HttpReply(size_t bodySize) {
  const std::string body = BigPullReply(bodySize);
  return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

double HttpRate(const std::string& wire, bool chunked) {
  std::string bytes = wire;
  if (chunked) {
    const size_t bodyAt = wire.find("\r\n\r\n") + 4;
    bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t at = bodyAt; at < wire.size(); at += 4000) {
      const std::string piece = wire.substr(at, 4000);
      char line[32];
      std::snprintf(line, sizeof(line), "%zx\r\n", piece.size());
      bytes += line + piece + "\r\n";
    }
    bytes += "0\r\n\r\n";
  }
  return Rate(bytes.size(), 1.0, [&] {
    rtsp::HttpResponseParser parser;
    rtsp::HttpResponse response;
    bool complete = false;
    std::string error;
    for (size_t at = 0; at < bytes.size() && !complete; at += 8192) {
      parser.Append(bytes.data() + at, std::min<size_t>(8192, bytes.size() - at));
      if (!parser.Feed(false, response, complete, error)) std::abort();
    }
    if (!complete) std::abort();
  });
}

// One parse of xml: processor seconds, growth of the peak resident memory
// in MB, and the reader's result.
struct ParseCost {
  double cpuSeconds;
  double peakMb;
  bool ok;
  std::string error;
};

ParseCost MeasureParse(const std::string& xml) {
  malloc_trim(0);  // what earlier runs freed would hide the growth
  const long before = bench::StatusKb("VmRSS");
  bench::ResetPeakRss();
  const double cpu = bench::SelfCpuSeconds();
  ParseCost cost{};
  {
    rtsp::XmlNode root;
    cost.ok = rtsp::ParseXml(xml, root, cost.error);
    cost.cpuSeconds = bench::SelfCpuSeconds() - cpu;
  }
  cost.peakMb = static_cast<double>(bench::StatusKb("VmHWM") - before) / 1024.0;
  return cost;
}

void PrintHostile() {
  const size_t size = 4 << 20;
  std::string empties = "<r>";
  while (empties.size() + 4 + 4 <= size) empties += "<a/>";
  empties += "</r>";
  std::string attributes = "<r><a";
  while (attributes.size() + 5 + 7 <= size) attributes += " b=''";
  attributes += "/></r>";
  const std::string real = BigPullReply(size);
  const struct {
    const char* name;
    const std::string& xml;
  } cases[] = {{"real reply (notifications)", real}, {"empty elements", empties}, {"attributes", attributes}};
  for (const auto& c : cases) {
    const ParseCost cost = MeasureParse(c.xml);
    std::printf("4 MiB %-27s %6.3f s CPU, peak +%6.1f MB (%4.1f x input), %s\n", c.name, cost.cpuSeconds,
                cost.peakMb, cost.peakMb * 1048576.0 / static_cast<double>(c.xml.size()),
                cost.ok ? "parsed" : cost.error.c_str());
  }
}

}  // namespace

int main() {
  const std::string xml = BigPullReply(1 << 20);
  {
    rtsp::XmlNode root;
    std::string error;
    if (!rtsp::ParseXml(xml, root, error)) {
      std::fprintf(stderr, "our reader failed: %s\n", error.c_str());
      return 1;
    }
    std::vector<rtsp::OnvifEvent> events;
    rtsp::ParseNotifications(root, 0, events);
    std::printf("reply: %zu bytes, %zu notification messages\n", xml.size(), events.size());
  }
  xmlInitParser();
  // Interleaved rounds, so both meet the same machine load.
  double ours = 0, theirs = 0, withEvents = 0;
  for (int round = 0; round < 3; ++round) {
    ours = std::max(ours, Rate(xml.size(), 1.0, [&] {
      rtsp::XmlNode root;
      std::string error;
      if (!rtsp::ParseXml(xml, root, error)) std::abort();
    }));
    theirs = std::max(theirs, Rate(xml.size(), 1.0, [&] {
      xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "reply.xml", nullptr, XML_PARSE_NONET);
      if (doc == nullptr) std::abort();
      xmlFreeDoc(doc);
    }));
    withEvents = std::max(withEvents, Rate(xml.size(), 1.0, [&] {
      rtsp::XmlNode root;
      std::string error;
      if (!rtsp::ParseXml(xml, root, error)) std::abort();
      std::vector<rtsp::OnvifEvent> events;
      rtsp::ParseNotifications(root, 0, events);
    }));
  }
  xmlCleanupParser();
  std::printf("rtsp::ParseXml:                    %8.1f MB/s\n", ours);
  std::printf("libxml2 %s xmlReadMemory:       %8.1f MB/s  (ours / libxml2 = %.2f)\n", LIBXML_DOTTED_VERSION, theirs,
              ours / theirs);
  std::printf("rtsp::ParseXml + ParseNotifications: %6.1f MB/s\n", withEvents);
  const std::string reply1 = HttpReply(1 << 20), reply4 = HttpReply(4 << 20);
  std::printf("HTTP reply reader, 8 KiB pieces: 1 MiB %.0f MB/s, 4 MiB %.0f MB/s; chunked 1 MiB %.0f MB/s, 4 MiB %.0f MB/s\n",
              HttpRate(reply1, false), HttpRate(reply4, false), HttpRate(reply1, true), HttpRate(reply4, true));
  PrintHostile();
  std::ifstream load("/proc/loadavg");
  std::string loadavg;
  std::getline(load, loadavg);
  std::printf("load average: %s\n", loadavg.c_str());
  return 0;
}
