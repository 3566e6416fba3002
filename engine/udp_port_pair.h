// The UDP side of an RTSP session (RFC 2326 12.39, RFC 3550 11): a local port
// pair per track, RTP even and RTCP the next port, bound on the wildcard
// address; datagrams read with their source and sent to the camera's ports.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/tcp.h"

namespace rtsp {

constexpr uint16_t kRtpBasePort = 50000;
constexpr int kUdpPortTries = 500;
constexpr int kUdpReceiveBufferBytes = 8388608;  // 8 MiB: bursts of 4K key frames

struct UdpPortPair {
  Socket rtp = kInvalidSocket;
  Socket rtcp = kInvalidSocket;
  uint16_t rtpPort = 0;        // RTCP is rtpPort + 1
  int grantedReceiveBytes = 0; // what the kernel granted of kUdpReceiveBufferBytes
};

// A non-blocking, close-on-exec UDP socket of family (AF_INET or AF_INET6)
// bound to the wildcard address on port, without address reuse so no other
// socket shares the port. Returns kInvalidSocket when the port is taken.
Socket OpenUdpSocket(int family, uint16_t port, int* grantedReceiveBytes);

// Tries port = base + 2 × ((tick mod 2500) + i) for i = 0 .. tries − 1 and
// keeps the first pair whose two ports both bind. Starting at a place taken
// from the clock keeps sessions that start together off each other's ports.
// Fails with 61061 when every pair is taken.
bool OpenUdpPortPair(int family, uint16_t base, uint64_t tick, int tries, UdpPortPair& out,
                     std::string& error);

// Closes a socket held in s and marks it invalid.
void CloseUdpSocket(Socket& s);

// One datagram, at most capacity bytes, with its source. Returns the size,
// or -1 with err set to errno (EAGAIN when nothing waits).
long ReceiveDatagram(Socket s, uint8_t* buffer, size_t capacity, sockaddr_storage& from,
                     int& err);

// True when both addresses name the same host (IPv4 or IPv6 address; ports
// are not compared: cameras send from ports other than the ones they named).
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b);

// Sends data to the host of peer on port (IPv4 or IPv6 only). Nothing is
// sent for port 0 or a closed socket. Never raises SIGPIPE, never blocks.
bool SendDatagram(Socket s, const sockaddr_storage& peer, uint16_t port, const uint8_t* data,
                  size_t size);

}  // namespace rtsp
