// The addresses a camera search examines: this PC's own networks (narrowed
// to /24s) with recently seen neighbours, or what the user typed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "onvif/search_network.h"

namespace rtsp {

// A search never examines more addresses than this.
constexpr size_t kMaxSearchAddresses = 1024;
// Where cameras listen: RTSP first, then the usual ONVIF/HTTP ports.
const std::vector<uint16_t>& SearchPorts();

// The list for these adapters and neighbour rows (pure; description names
// the networks, e.g. "192.168.1.0/24、10.0.0.0/24 and 2 recently seen devices").
std::vector<std::string> BuildSearchList(const std::vector<LocalIPv4Adapter>& adapters,
                                         const std::vector<NeighbourRow>& neighbours, std::string& description);
// The same from the system's adapters and neighbour table.
std::vector<std::string> BuildLocalSearchList(std::string& description);

// The user's text (addresses, a.b.c.d-e ranges, host names, separated by
// blanks, commas or semicolons) into a list; false with a finished message.
bool ParseSearchAddresses(const std::string& text, std::vector<std::string>& out, std::string& error);

}  // namespace rtsp
