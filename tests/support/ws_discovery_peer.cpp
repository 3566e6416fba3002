#include "tests/support/ws_discovery_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "tests/support/process.h"

namespace testutil {

namespace {

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t p = text.find(from);
  if (p != std::string::npos) text.replace(p, from.size(), to);
}

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  size_t a = text.find(open);
  if (a == std::string::npos) return "";
  a = text.find('>', a);
  const size_t b = text.find(close, a);
  return a == std::string::npos || b == std::string::npos ? "" : text.substr(a + 1, b - a - 1);
}

}  // namespace

std::string ProbeMatchText(const std::string& xaddrs, const std::string& relatesTo) {
  std::string text = ReadFile(std::string(TOLLVANE_SOURCE_DIR) + "/tests/fixtures/ws_discovery/probe_match.xml");
  Replace(text, "http://XADDR/onvif/device_service", xaddrs);
  Replace(text, "uuid:PROBE-ID", relatesTo);
  return text;
}

WsDiscoveryPeer::WsDiscoveryPeer(const std::string& address, const std::string& xaddrs, Mode mode,
                                 std::vector<std::string> spoofed)
    : address_(address), xaddrs_(xaddrs), mode_(mode), spoofed_(std::move(spoofed)) {
  receive_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  send_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(receive_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(3702);
  inet_pton(AF_INET, "239.255.255.250", &any.sin_addr);
  ip_mreq join{};
  inet_pton(AF_INET, "239.255.255.250", &join.imr_multiaddr);
  inet_pton(AF_INET, address.c_str(), &join.imr_interface);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &own.sin_addr);
  ok_ = bind(receive_, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == 0 &&
        setsockopt(receive_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) == 0 &&
        bind(send_, reinterpret_cast<sockaddr*>(&own), sizeof(own)) == 0;
  if (mode_ == Mode::kSpoof) {
    raw_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);  // IP header written by us
    ok_ = ok_ && raw_ >= 0;
  }
  thread_ = std::thread([this] { Run(); });
}

WsDiscoveryPeer::~WsDiscoveryPeer() {
  stop_ = true;
  thread_.join();
  close(receive_);
  close(send_);
  if (raw_ >= 0) close(raw_);
}

void WsDiscoveryPeer::SendSpoofed(const sockaddr_in& prober, const std::string& relatesTo) {
  int sent = 0;
  const std::string model = ProbeMatchText("SPOOFED-XADDR", relatesTo);
  for (const std::string& source : spoofed_) {
    if (stop_) return;
    std::string text = model;
    Replace(text, "SPOOFED-XADDR", "http://" + source + ":2020/onvif/device_service");
    std::vector<unsigned char> packet(28 + text.size(), 0);
    packet[0] = 0x45;  // IPv4, 20-byte header; length, id and checksum filled in by the kernel
    packet[8] = 64;
    packet[9] = IPPROTO_UDP;
    inet_pton(AF_INET, source.c_str(), &packet[12]);
    std::memcpy(&packet[16], &prober.sin_addr, 4);
    const uint16_t sourcePort = htons(3702), udpLength = htons(static_cast<uint16_t>(8 + text.size()));
    std::memcpy(&packet[20], &sourcePort, 2);
    std::memcpy(&packet[22], &prober.sin_port, 2);
    std::memcpy(&packet[24], &udpLength, 2);  // checksum 0: none, allowed over IPv4
    std::memcpy(&packet[28], text.data(), text.size());
    sockaddr_in to = prober;
    to.sin_port = 0;  // a raw socket takes the address only
    if (sendto(raw_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
        static_cast<ssize_t>(packet.size())) {
      ++replies_;
    }
    // About 2000 a second: the prober's receive buffer holds a few hundred.
    if (++sent % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void WsDiscoveryPeer::Run() {
  std::vector<char> buffer(65536);
  sockaddr_in prober{};
  std::string reply;
  bool flooding = false;
  while (!stop_) {
    pollfd p{receive_, POLLIN, 0};
    if (poll(&p, 1, flooding ? 0 : 20) > 0) {
      socklen_t length = sizeof(prober);
      const ssize_t n = recvfrom(receive_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&prober),
                                 &length);
      const std::string probe(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
      if (probe.find("Probe>") == std::string::npos && probe.find("Probe ") == std::string::npos) continue;
      ++probes_;
      if (mode_ == Mode::kSpoof) {
        SendSpoofed(prober, Between(probe, "MessageID", "</"));
        continue;
      }
      reply = ProbeMatchText(xaddrs_, Between(probe, "MessageID", "</"));
      sendto(send_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&prober), sizeof(prober));
      ++replies_;
      flooding = mode_ == Mode::kFlood;
    }
    if (flooding) {
      // Replies as fast as the socket takes them, usable and not.
      for (int i = 0; i < 64 && !stop_; ++i) {
        const std::string& text = (i % 2) ? reply : std::string("not xml at all <<<");
        sendto(send_, text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&prober), sizeof(prober));
        ++replies_;
      }
    }
  }
}

}  // namespace testutil
