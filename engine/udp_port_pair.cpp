#include "engine/udp_port_pair.h"

#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/message_texts.h"

namespace rtsp {

Socket OpenUdpSocket(int family, uint16_t port, int* grantedReceiveBytes) {
  Socket s = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return kInvalidSocket;
  // No SO_REUSEADDR: the bind is exclusive, so two sessions never share a port.
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_any;
    a6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_ANY);
    a4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  }
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(s);
    return kInvalidSocket;
  }
  // The kernel caps the request at net.core.rmem_max; what was granted is
  // read back for the log. (ICMP port-unreachable is not reported on an
  // unconnected UDP socket here, so nothing needs switching off.)
  int want = kUdpReceiveBufferBytes;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &want, sizeof(want));
  if (grantedReceiveBytes != nullptr) {
    int granted = 0;
    socklen_t size = sizeof(granted);
    if (getsockopt(s, SOL_SOCKET, SO_RCVBUF, &granted, &size) != 0) granted = 0;
    // Linux reports twice the usable size (it counts its own bookkeeping).
    *grantedReceiveBytes = granted / 2;
  }
  return s;
}

void CloseUdpSocket(Socket& s) {
  if (s != kInvalidSocket) ::close(s);
  s = kInvalidSocket;
}

bool OpenUdpPortPair(int family, uint16_t base, uint64_t tick, int tries, UdpPortPair& out,
                     std::string& error) {
  CloseUdpSocket(out.rtp);
  CloseUdpSocket(out.rtcp);
  out.rtpPort = 0;
  const uint64_t start = tick % 2500;
  for (int i = 0; i < tries; ++i) {
    const uint64_t port = base + 2 * (start + static_cast<uint64_t>(i));
    if (port + 1 > 65535) break;
    int granted = 0;
    Socket rtp = OpenUdpSocket(family, static_cast<uint16_t>(port), &granted);
    if (rtp == kInvalidSocket) continue;
    Socket rtcp = OpenUdpSocket(family, static_cast<uint16_t>(port + 1), nullptr);
    if (rtcp == kInvalidSocket) {
      ::close(rtp);
      continue;
    }
    out.rtp = rtp;
    out.rtcp = rtcp;
    out.rtpPort = static_cast<uint16_t>(port);
    out.grantedReceiveBytes = granted;
    return true;
  }
  error = FormatStringUtf8(61061);
  return false;
}

long ReceiveDatagram(Socket s, uint8_t* buffer, size_t capacity, sockaddr_storage& from,
                     int& err) {
  socklen_t fromLength = sizeof(from);
  const ssize_t n = ::recvfrom(s, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) {
    err = errno;
    return -1;
  }
  if (static_cast<size_t>(n) > capacity) {
    // Longer than any RTP packet we accept: skipped like an oversized datagram.
    err = EMSGSIZE;
    return -1;
  }
  err = 0;
  return static_cast<long>(n);
}

bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, 16) == 0;
  }
  return false;
}

bool SendDatagram(Socket s, const sockaddr_storage& peer, uint16_t port, const uint8_t* data,
                  size_t size) {
  if (s == kInvalidSocket || port == 0) return false;
  sockaddr_storage to = peer;
  socklen_t length = 0;
  if (to.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in&>(to).sin_port = htons(port);
    length = sizeof(sockaddr_in);
  } else if (to.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6&>(to).sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  return ::sendto(s, data, size, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                  length) == static_cast<ssize_t>(size);
}

}  // namespace rtsp
