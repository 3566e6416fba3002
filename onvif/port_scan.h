// Which addresses accept TCP connections on the camera ports.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rtsp {

// Connections in flight at once: well below the usual 1024 open files, so a
// search never starves the recorders of descriptors.
constexpr size_t kMaxScanSockets = 512;

// Address text (as given) -> its open ports, ascending; only addresses with
// an open port. Every connect gets max(100, timeoutMs) ms of its own; host
// names are resolved with the cancel flag watched and are dropped when they
// do not resolve. A cancelled scan returns what it had found.
std::map<std::string, std::vector<uint16_t>> ScanTcpPorts(const std::vector<std::string>& addresses,
                                                          const std::vector<uint16_t>& ports, int timeoutMs,
                                                          const std::atomic<bool>* cancel);

}  // namespace rtsp
