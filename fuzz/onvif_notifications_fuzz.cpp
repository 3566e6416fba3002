// Notification messages over arbitrary XML: every event is classified from
// its own topic and state item, and "off" comes only from an item saying so.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/text.h"
#include "onvif/onvif_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  rtsp::XmlNode root;
  std::string error;
  if (!rtsp::ParseXml(xml, root, error)) return 0;
  std::vector<rtsp::OnvifEvent> events;
  rtsp::ParseNotifications(root, 42, events);
  for (const rtsp::OnvifEvent& event : events) {
    if (event.kind != rtsp::ClassifyEvent(event.topic, event.stateItem)) __builtin_trap();
    // "off" only from an item that says so.
    if (!event.state) {
      bool saidOff = false;
      for (const auto& [name, value] : event.items) {
        const std::string v = rtsp::ToLowerAscii(rtsp::Trim(value));
        saidOff |= (v == "false" || v == "0") && name == event.stateItem;
      }
      if (!saidOff) __builtin_trap();
    }
    if (event.shortTopic != rtsp::ShortTopic(event.topic)) __builtin_trap();
  }
  int64_t us = 0;
  (void)rtsp::ParseXsdDateTime(root.FindText("TerminationTime"), us);
  (void)rtsp::ParseXsdDateTime(xml.substr(0, 64), us);
  return 0;
}
