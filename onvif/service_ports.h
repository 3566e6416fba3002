// Which port a request to a service address goes to first. A camera seen
// through port forwarding names ports in its service addresses that only its
// own network reaches; once the configured port has stood in for one of them,
// it is tried first for that port from then on.
#pragma once

#include <cstdint>
#include <map>

namespace rtsp {

class ServicePorts {
 public:
  struct Order {
    uint16_t first = 0;
    uint16_t second = 0;  // equal to first when there is only one to try
  };
  // The ports to try for a service address that names urlPort.
  Order For(uint16_t urlPort, uint16_t configuredPort) const;
  // A connection for a service address naming urlPort was made on reached.
  void Reached(uint16_t urlPort, uint16_t reached);

 private:
  // Port a service address names -> the port that stood in for it.
  std::map<uint16_t, uint16_t> standIn_;
};

}  // namespace rtsp
