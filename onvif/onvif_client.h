// The ONVIF client for one camera: SOAP 1.2 over HTTP/1.1, one connection
// per request, always to the configured host (the host a service address
// names may be one behind address translation), on the port and path of the
// service address. Belongs to the thread that made it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "onvif/http_response.h"
#include "onvif/onvif_records.h"
#include "onvif/ptz_records.h"
#include "onvif/service_ports.h"
#include "onvif/xml_reader.h"

namespace rtsp {

class OnvifClient {
 public:
  OnvifClient(const std::string& host, uint16_t port, const std::string& user, const std::string& password);

  // One HTTP exchange. True: a reply was read whole (any status) or the camera
  // closed without one, and error is empty; false: transport, format or
  // address failure. Connects to the port servicePorts puts first; when that
  // refuses or does not answer, to the other, and tells servicePorts which
  // one took the connection.
  bool Post(const std::string& serviceUrl, const std::string& action, const std::string& envelope,
            int32_t timeoutMs, HttpResponse& out, std::string& error);
  // A fresh wsse:Security header, Created on the camera's clock.
  std::string SecurityHeader() const;

  // Device and media operations.
  bool GetSystemDateAndTime(std::string& error);
  bool GetCapabilities(std::string& error);
  bool GetDeviceInformation(OnvifDeviceInfo& out, std::string& error);
  // Asks the stream address of the first maxStreamUris profiles only; the
  // others keep an empty streamUri.
  bool GetProfiles(std::vector<OnvifProfile>& out, std::string& error, size_t maxStreamUris = SIZE_MAX);

  // Pull-point events.
  bool CreatePullPointSubscription(int terminationSec, std::string& error);
  bool PullMessages(int timeoutSec, int messageLimit, std::vector<OnvifEvent>& out, bool& resubscribe,
                    std::string& error);
  bool Renew(int terminationSec, std::string& error);
  void Unsubscribe();
  // How often to renew: every 60 s, or half of what the camera last granted
  // when that is less (never below 1 s).
  int64_t RenewIntervalMs() const;

  // PTZ service (onvif/ptz_operations.cpp).
  bool GetPtzInfo(PtzInfo& out, std::string& error);
  bool GetStatus(const std::string& profileToken, PtzPosition& out, std::string& error);
  bool GetPresets(const std::string& profileToken, std::vector<PtzPreset>& out, std::string& error);
  bool ContinuousMove(const std::string& profileToken, float pan, float tilt, float zoom, int timeoutSec,
                      std::string& error);
  bool RelativeMove(const std::string& profileToken, float pan, float tilt, float zoom, std::string& error);
  bool Stop(const std::string& profileToken, std::string& error);
  bool GotoPreset(const std::string& profileToken, const std::string& presetToken, std::string& error);
  // One request to the PTZ service; the reply is parsed into reply when one
  // is given (no fault check: a 200 reply is a success).
  bool PtzCall(const std::string& operation, const std::string& action, const std::string& body, XmlNode* reply,
               std::string& error);

  std::string host;
  uint16_t port;
  std::string user;
  std::string password;
  std::string deviceUrl;
  std::string eventsUrl;
  std::string mediaUrl;
  std::string ptzUrl;
  std::string subscriptionUrl;
  // The subscription's WS-Addressing reference parameters, echoed as header
  // blocks of every message to it; "" when it has none.
  std::string subscriptionReferenceParameters;
  // Termination minus current time of the camera's last grant; 0 unknown.
  int64_t subscriptionGrantUs = 0;
  int64_t clockOffsetUs = 0;  // camera clock minus local clock
  int32_t timeoutMs = 8000;
  const std::atomic<bool>* cancel = nullptr;
  // Where the configured port has stood in for a service's own.
  ServicePorts servicePorts;

 private:
  // Security, then addressing to the subscription, then its reference
  // parameters.
  std::string SubscriptionHeader(const std::string& action) const;
  // Reads CurrentTime and TerminationTime of a subscription reply.
  void NoteGrant(const XmlNode& root);
};

}  // namespace rtsp
