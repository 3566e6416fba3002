// The XML reader over arbitrary bytes. The kept markup of reference
// parameters must itself read back as XML, since it goes into our requests.
#include <cstddef>
#include <cstdint>
#include <string>

#include "onvif/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  rtsp::XmlNode root;
  std::string error;
  if (!rtsp::ParseXml(xml, root, error, "ReferenceParameters")) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  std::vector<const rtsp::XmlNode*> kept;
  root.FindAll("ReferenceParameters", kept);
  if (root.name == "ReferenceParameters") kept.push_back(&root);
  for (const rtsp::XmlNode* node : kept) {
    if (!node->raw) continue;  // an empty element, or one inside another kept one
    rtsp::XmlNode again;
    if (!rtsp::ParseXml("<h>" + *node->raw + "</h>", again, error)) __builtin_trap();
  }
  (void)root.FindText("Address");
  return 0;
}
