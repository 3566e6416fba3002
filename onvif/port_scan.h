// Which addresses accept TCP connections on the camera ports.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rtsp {

// Connections in flight at once, when the open-file limit leaves room.
constexpr size_t kMaxScanSockets = 1024;
// Descriptors a scan leaves free for the rest of the program (recorders,
// previews, mail), or half the free ones when fewer are left than twice that.
constexpr size_t kScanDescriptorReserve = 256;

// How many connects a scan keeps in flight: kMaxScanSockets, or fewer when
// the open-file limit, less the descriptors open and the reserve, is lower
// (at least 1). freeDescriptors: the limit minus the descriptors now open.
size_t ScanWindow(size_t freeDescriptors);
// The same for this process as it is now.
size_t CurrentScanWindow();

// Address text (as given) -> its open ports, ascending; only addresses with
// an open port. Every connect gets max(100, timeoutMs) ms of its own; host
// names are resolved with the cancel flag watched and are dropped when they
// do not resolve. A cancelled scan returns what it had found.
std::map<std::string, std::vector<uint16_t>> ScanTcpPorts(const std::vector<std::string>& addresses,
                                                          const std::vector<uint16_t>& ports, int timeoutMs,
                                                          const std::atomic<bool>* cancel);

}  // namespace rtsp
