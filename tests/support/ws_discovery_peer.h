// WS-Discovery devices for the search's tests: each answers a Probe from its
// own IPv4 address with a ProbeMatch naming its XAddrs, or floods the prober
// with replies (a chatty host), or stays silent.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

// The ProbeMatch of tests/fixtures/ws_discovery/probe_match.xml with the
// given XAddrs text and the Probe's message id.
std::string ProbeMatchText(const std::string& xaddrs, const std::string& relatesTo);

class WsDiscoveryPeer {
 public:
  // kSpoof: the peer does not answer as itself; each Probe gets one
  // ProbeMatch from every address of `spoofed` (forged IPv4 senders, written
  // through a raw socket, paced so that the prober's socket can take them),
  // naming "http://<that address>:2020/onvif/device_service".
  enum class Mode { kAnswer, kFlood, kSpoof };
  // address: the device's own IPv4 address (bound for its replies); the
  // Probe is received on 239.255.255.250:3702 joined on that address.
  WsDiscoveryPeer(const std::string& address, const std::string& xaddrs, Mode mode = Mode::kAnswer,
                  std::vector<std::string> spoofed = {});
  ~WsDiscoveryPeer();
  bool ok() const { return ok_; }
  int probesSeen() const { return probes_.load(); }
  long repliesSent() const { return replies_.load(); }

 private:
  void Run();
  void SendSpoofed(const sockaddr_in& prober, const std::string& relatesTo);
  std::string address_, xaddrs_;
  Mode mode_;
  std::vector<std::string> spoofed_;
  int receive_ = -1, send_ = -1, raw_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> probes_{0};
  std::atomic<long> replies_{0};
  std::thread thread_;
};

}  // namespace testutil
