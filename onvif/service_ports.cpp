#include "onvif/service_ports.h"

namespace rtsp {

ServicePorts::Order ServicePorts::For(uint16_t urlPort, uint16_t configuredPort) const {
  if (standIn_.count(urlPort) != 0) return {configuredPort, urlPort};
  return {urlPort, configuredPort};
}

void ServicePorts::Reached(uint16_t urlPort, uint16_t reached) {
  if (reached == urlPort) {
    standIn_.erase(urlPort);
  } else {
    standIn_[urlPort] = reached;
  }
}

}  // namespace rtsp
