// A loopback ONVIF camera for the client's tests and the event notifier's:
// it serves the recorded replies of one maker (tests/fixtures/onvif/), keeps
// a pull-point subscription that expires unless renewed in time, hands out
// scripted notifications, and checks every request it receives the way a
// strict camera would (WS-Security digest recomputed, Created within the
// camera's clock, action, wsa:To, echoed reference parameters). A hook can
// replace any reply and play what cameras do over HTTP: chunks in odd
// pieces, replies split over many reads, closing, going silent.
// It can also put its media, events and PTZ services on a second port, or
// name a port in its service addresses that refuses or never answers (a
// camera seen through port forwarding).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testutil {

struct OnvifRequest {
  bool secondPort = false;  // arrived on the services' own port
  std::string target;  // the request line's path
  std::string action;  // from the Content-Type header
  std::string operation;  // the action's last segment without "Request"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client closed its side before the answer: it gave up on the request
  // (a pull cut short by a stop), which then happens on nobody's behalf.
  bool abandoned = false;
  std::string Header(const std::string& name) const;
};

struct OnvifReply {
  enum class Framing {
    kContentLength,
    kChunked,         // chunk sizes cycle through odd values
    kCloseDelimited,  // no length: the body ends with the connection
    kCloseAtOnce,     // close without a byte
    kSilent,          // say nothing, keep the connection open
  };
  int status = 200;
  std::string body;
  Framing framing = Framing::kContentLength;
  size_t pieceBytes = 0;  // > 0: written in pieces of this size, 1 ms apart
};

class OnvifTestServer {
 public:
  // Where the service addresses (GetCapabilities, the subscription) point.
  enum class Services {
    kAsRecorded,  // as the camera wrote them: port 80 of a host elsewhere
    kSecondPort,  // a second port of this server, which serves only them
    kClosedPort,  // a port here that refuses; all is served on the first
    kDeafPort,    // a port here that never answers a connection attempt
  };
  struct Options {
    std::string maker = "hikvision";  // fixture prefix: axis, hikvision, hikvision-fixed, pelco, trendnet
    std::string user = "admin";
    std::string password = "pass word&<1>";
    int64_t clockOffsetSec = 0;  // camera clock minus real time
    int grantSec = 60;           // what CreatePullPointSubscription and Renew grant
    int maxPullWaitMs = 3000;    // longest a PullMessages waits for a notification
    std::string address = "127.0.0.1";  // where to listen
    int port = 0;                        // 0: any free port
    Services services = Services::kAsRecorded;
    // The pan/tilt spaces of the PTZ node GetNodes describes (no recorded
    // GetNodes reply exists, so the server writes one).
    bool ptzContinuous = true;
    bool ptzRelative = true;
    bool ptzAbsolute = true;
  };
  // Called before the camera's own handling; true: send this reply instead.
  using Hook = std::function<bool(const OnvifRequest& request, OnvifReply& reply)>;

  explicit OnvifTestServer(Options options);
  ~OnvifTestServer();
  OnvifTestServer(const OnvifTestServer&) = delete;
  OnvifTestServer& operator=(const OnvifTestServer&) = delete;

  int port() const { return port_; }
  // The port the service addresses name; 0 with kAsRecorded.
  int servicePort() const { return servicePort_; }
  void SetHook(Hook hook);

  // A notification for the next PullMessages (wakes a waiting one).
  // items: Data SimpleItems (name, value).
  void QueueNotification(const std::string& topic, const std::vector<std::pair<std::string, std::string>>& items,
                         const std::string& utcTime, const std::string& propertyOperation = "Changed",
                         const std::string& rule = "");
  // A whole wsnt:NotificationMessage element written by the test.
  void QueueNotificationXml(const std::string& xml);

  // What a strict camera would have refused; empty when all was well.
  std::vector<std::string> Problems() const;
  std::vector<OnvifRequest> Requests() const;
  // Requests read so far, counted as they are read (before the hook).
  int CountOf(const std::string& operation) const;
  // Nothing sent to it is still to be taken up: no connection waits to be
  // accepted, and every accepted one has had its reply decided (by the hook
  // or the camera) or ended without a request. Once the client has sent all
  // it will, the counts and problems are final then.
  bool Idle() const;
  bool SubscriptionActive() const;
  // The fixture text of <operation>/<maker>-1.xml (or another file name).
  std::string Fixture(const std::string& operation, const std::string& file = "") const;

 private:
  void Run();
  void Serve(int client, bool secondPort);
  // The connection's reply is decided, or it ended without a request.
  void Answered();
  // The reply's service addresses (other than the device service's) moved
  // to servicePort_.
  std::string AdvertisedAddresses(std::string xml) const;
  OnvifReply Handle(const OnvifRequest& request);
  bool CheckSecurity(const OnvifRequest& request);
  bool CheckSubscriptionHeader(const OnvifRequest& request);
  OnvifReply PullMessages(const OnvifRequest& request);
  std::string PtzNodesReply() const;
  void Problem(const std::string& text);
  int64_t CameraNowMs() const;
  int64_t CameraNowSec() const;
  std::string CameraTime(int64_t sec) const;

  Options options_;
  int listener_ = -1;
  int port_ = 0;
  int serviceSocket_ = -1;  // the second listener, or the closed or deaf port
  int deafFiller_ = -1;     // holds the deaf port's only place in its queue
  int servicePort_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> connections_;
  int unanswered_ = 0;  // accepted connections whose reply is not yet decided
  Hook hook_;
  std::vector<std::string> problems_;
  std::vector<OnvifRequest> requests_;
  std::vector<std::string> queued_;
  // The subscription: address and reference parameter of the maker's reply.
  bool subscribed_ = false;
  int64_t expiresMs_ = 0;  // camera clock
  std::string subscriptionAddress_;
  std::string referencePrefix_, referenceNamespace_, referenceId_;
};

// A SOAP 1.2 fault as cameras send it: code, subcode and reason text.
std::string SoapFault(const std::string& code, const std::string& subcode, const std::string& reason);

// A recorded camera's stream address, one path per profile on the address the
// camera has of itself (rtsp://10.10.1.60:554/Streaming/Channels/<token>):
// the reply to GetStreamUri for a hook; false for any other operation.
bool StreamUriPerProfile(const OnvifTestServer& server, const OnvifRequest& request, OnvifReply& reply);

}  // namespace testutil
