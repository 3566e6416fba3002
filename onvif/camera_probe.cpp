#include "onvif/camera_probe.h"

#include <algorithm>

#include "engine/rtsp_connection.h"
#include "engine/rtsp_url.h"
#include "engine/sdp.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "onvif/camera_probe_urls.h"
#include "onvif/http_url.h"
#include "onvif/onvif_client.h"

namespace rtsp {

namespace {

constexpr int kOnvifTimeoutMs = 3000;
constexpr int kDescribeTimeoutMs = 4000;
constexpr int kMaxDescribes = 4;
const uint16_t kOnvifPorts[] = {2020, 80, 8000, 8080, 8899};
// Ports tried from one device's XAddrs. A device serves ONVIF on one port,
// seldom two (another address family, a second web server); each port that
// stays silent costs a 3 s wait, so a device that announces thousands of
// ports must not hold the search for each of them.
constexpr size_t kMaxXAddrPorts = 3;

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

bool HasPort(const std::vector<uint16_t>& ports, uint16_t port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// A 401 whose only challenge is Basic (no Digest of any kind).
bool OffersOnlyBasic(const RtspResponse& reply) {
  bool basic = false;
  for (const auto& [name, value] : reply.headers) {
    if (!EqualsNoCase(name, "WWW-Authenticate")) continue;
    const std::string v = Trim(value);
    if (StartsWithNoCase(v, "Digest")) return false;
    if (StartsWithNoCase(v, "Basic")) basic = true;
  }
  return basic;
}

void AddStream(DiscoveredCamera& out, DiscoveredStream stream) {
  for (const DiscoveredStream& s : out.streams) {
    if (s.url == stream.url) return;
  }
  out.streams.push_back(std::move(stream));
}

// ONVIF on the first port that answers the clock request; true when found.
bool ProbeOnvif(DiscoveredCamera& out, const std::string& address, const std::vector<uint16_t>& ports,
                const SearchRequest& request, const std::atomic<bool>* cancel, bool& authFailed) {
  for (uint16_t port : ports) {
    if (Cancelled(cancel)) return false;
    OnvifClient client(address, port, request.user, request.password);
    client.timeoutMs = kOnvifTimeoutMs;
    client.cancel = cancel;
    std::string error;
    if (!client.GetSystemDateAndTime(error)) continue;
    out.onvifPort = port;
    client.GetCapabilities(error);  // the default service addresses stay on failure
    OnvifDeviceInfo info;
    if (client.GetDeviceInformation(info, error)) {
      out.manufacturer = info.manufacturer;
      out.model = info.model;
      out.firmwareVersion = info.firmwareVersion;
    } else {
      authFailed = IsAuthorizationFailure(error);
    }
    if (!authFailed && !Cancelled(cancel)) {
      std::vector<OnvifProfile> profiles;
      // Only as many streams as the DESCRIBE walk below can verify.
      if (client.GetProfiles(profiles, error, static_cast<size_t>(kMaxDescribes))) {
        for (const OnvifProfile& profile : profiles) {
          if (!StartsWithNoCase(profile.streamUri, "rtsp://")) continue;
          DiscoveredStream stream;
          // Checked, listed and handed on in the form a request carries:
          // the camera's address as it wrote it, UTF-8 paths included, with
          // any control, bidi mark or separator in it percent-encoded.
          stream.url = PercentEncodeUrl(ReplaceUrlHost(profile.streamUri, address));
          stream.name = profile.name.empty() ? profile.token : profile.name;
          stream.encoding = profile.encoding;
          stream.width = profile.width;
          stream.height = profile.height;
          stream.frameRateLimit = profile.frameRateLimit;
          AddStream(out, std::move(stream));
        }
      } else {
        authFailed = IsAuthorizationFailure(error);
      }
    }
    return true;
  }
  return false;
}

}  // namespace

int ProbeDescribe(const DiscoveredStream& stream, const std::string& user, const std::string& password,
                  int timeoutMs, const std::atomic<bool>* cancel, std::string& sdp, std::string& error,
                  bool* basicOnly) {
  sdp.clear();
  if (basicOnly) *basicOnly = false;
  RtspUrl url;
  if (!ParseRtspUrl(MakeRtspUrlWithCredentials(stream.url, user, password), url, error)) return -1;
  static const std::atomic<bool> kNever{false};
  const std::atomic<bool>* stop = cancel ? cancel : &kNever;
  RtspConnection connection;
  connection.digestOnly = true;
  if (!connection.Connect(url, timeoutMs, stop, error)) return -1;
  RtspResponse reply;
  if (!connection.Request("DESCRIBE", url.url, {"Accept: application/sdp"}, std::string(), reply, timeoutMs, stop,
                          error)) {
    return -1;
  }
  sdp = reply.body;
  if (basicOnly && reply.status == 401) *basicOnly = OffersOnlyBasic(reply);
  return reply.status;
}

void ProbeCamera(DiscoveredCamera& out, const std::string& address, const std::vector<uint16_t>& openPorts,
                 const ProbeMatch* probeMatch, const SearchRequest& request, const std::atomic<bool>* cancel) {
  out = DiscoveredCamera();
  out.address = address;
  out.openPorts = openPorts;

  std::vector<uint16_t> onvifPorts;
  auto addPort = [&](uint16_t port) {
    if (port != 0 && !HasPort(onvifPorts, port)) onvifPorts.push_back(port);
  };
  if (probeMatch) {
    size_t taken = 0;
    for (const std::string& xaddr : probeMatch->xaddrs) {
      if (taken >= kMaxXAddrPorts) break;
      std::string host, path;
      uint16_t port = 0;
      if (ParseHttpUrl(xaddr, host, port, path) && port != 0 && !HasPort(onvifPorts, port)) {
        addPort(port);
        ++taken;
      }
    }
  }
  for (uint16_t port : kOnvifPorts) {
    if (HasPort(openPorts, port)) addPort(port);
  }
  bool authFailed = false;
  ProbeOnvif(out, address, onvifPorts, request, cancel, authFailed);
  if (probeMatch && out.model.empty()) out.model = probeMatch->hardware.empty() ? probeMatch->name : probeMatch->hardware;

  const bool rtspOpen = HasPort(openPorts, 554);
  bool tentative = false;
  if (rtspOpen && out.streams.empty() && !authFailed) {
    for (const char* name : {"stream1", "stream2"}) {
      DiscoveredStream stream;
      stream.url = "rtsp://" + FormatUrlHost(address) + "/" + name;
      stream.name = name;
      out.streams.push_back(std::move(stream));
    }
    tentative = true;
  }

  // Streams that asked for Basic alone: they exist, but stay unverified.
  std::vector<bool> basicOnly(out.streams.size(), false);
  bool basicRefused = false;
  int describes = 0;
  for (size_t i = 0; i < out.streams.size() && !Cancelled(cancel) && !authFailed && !basicRefused &&
                     describes < kMaxDescribes;) {
    std::string sdp, error;
    bool onlyBasic = false;
    const int r = ProbeDescribe(out.streams[i], request.user, request.password, kDescribeTimeoutMs, cancel, sdp,
                                error, &onlyBasic);
    ++describes;
    if (r > 0) out.rtspAnswered = true;
    if (r == 200) {
      DiscoveredStream& stream = out.streams[i];
      stream.verified = true;
      if (stream.encoding.empty()) {
        SdpDescription description;
        if (ParseSdp(sdp, description)) {
          for (const SdpMedia& media : description.media) {
            if (media.media == "video") {
              stream.encoding = media.encoding;
              break;
            }
          }
        }
      }
      ++i;
    } else if (r == 401 && onlyBasic && !request.user.empty()) {
      // The same device would ask the same for its other streams.
      basicOnly[i] = true;
      basicRefused = true;
    } else if (r == 401 || r == 403) {
      authFailed = true;
    } else if (tentative) {
      out.streams.erase(out.streams.begin() + static_cast<std::ptrdiff_t>(i));
      basicOnly.erase(basicOnly.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (tentative) {
    std::vector<DiscoveredStream> kept;
    for (size_t i = 0; i < out.streams.size(); ++i) {
      if (out.streams[i].verified || basicOnly[i]) kept.push_back(out.streams[i]);
    }
    out.streams.swap(kept);
  }

  const bool anyVerified = std::any_of(out.streams.begin(), out.streams.end(),
                                       [](const DiscoveredStream& s) { return s.verified; });
  if (authFailed) {
    out.status = LoadStringUtf8(request.user.empty() ? 61001 : 61002);
  } else if (out.streams.empty()) {
    out.status = LoadStringUtf8(rtspOpen ? 61003 : (out.onvifPort != 0 ? 61004 : 61005));
  } else if (!anyVerified) {
    out.status = LoadStringUtf8(61006);
  }
}

}  // namespace rtsp
