// Pull-point subscription operations of the ONVIF client.
#include <algorithm>

#include "engine/camera_text.h"
#include "foundation/message_texts.h"
#include "foundation/time_utils.h"
#include "onvif/http_url.h"
#include "onvif/onvif_client.h"
#include "onvif/onvif_events.h"
#include "onvif/soap_envelope.h"

namespace rtsp {

namespace {

const std::string kCreateAction = std::string(ns::kEvents) + "/EventPortType/CreatePullPointSubscriptionRequest";
const std::string kPullAction = std::string(ns::kEvents) + "/PullPointSubscription/PullMessagesRequest";
const std::string kRenewAction = std::string(ns::kWsntWsdl) + "/SubscriptionManager/RenewRequest";
const std::string kUnsubscribeAction = std::string(ns::kWsntWsdl) + "/SubscriptionManager/UnsubscribeRequest";

constexpr int32_t kUnsubscribeTimeoutMs = 3000;

}  // namespace

std::string OnvifClient::SubscriptionHeader(const std::string& action) const {
  // WS-Addressing 1.0: every reference parameter of the endpoint goes along
  // as a header block; cameras that hand them out fault every call without.
  return SecurityHeader() + AddressingHeader(subscriptionUrl, action) + subscriptionReferenceParameters;
}

void OnvifClient::NoteGrant(const XmlNode& root) {
  int64_t termination = 0;
  if (!ParseXsdDateTime(root.FindText("TerminationTime"), termination)) return;
  // Both times are on the camera's clock; without CurrentTime our estimate
  // of that clock stands in.
  int64_t current = NowUs() + clockOffsetUs;
  ParseXsdDateTime(root.FindText("CurrentTime"), current);
  subscriptionGrantUs = std::max<int64_t>(termination - current, 1);
}

int64_t OnvifClient::RenewIntervalMs() const {
  if (subscriptionGrantUs <= 0) return 60000;
  return std::clamp<int64_t>(subscriptionGrantUs / 2000, 1000, 60000);
}

bool OnvifClient::CreatePullPointSubscription(int terminationSec, std::string& error) {
  subscriptionUrl.clear();
  subscriptionReferenceParameters.clear();
  subscriptionGrantUs = 0;
  const std::string body = std::string("<tev:CreatePullPointSubscription xmlns:tev=\"") + ns::kEvents +
                           "\"><tev:InitialTerminationTime>PT" + std::to_string(terminationSec) +
                           "S</tev:InitialTerminationTime></tev:CreatePullPointSubscription>";
  const std::string envelope = BuildSoapEnvelope(SecurityHeader() + AddressingHeader("", kCreateAction), body);
  HttpResponse response;
  if (!Post(eventsUrl, kCreateAction, envelope, timeoutMs, response, error)) return false;
  if (response.status != 200) {
    error = HttpErrorText("CreatePullPointSubscription", response);
    return false;
  }
  XmlNode root;
  std::string readerError;
  if (!ParseXml(response.body, root, readerError, "ReferenceParameters")) {
    error = FormatStringUtf8(61141, "CreatePullPointSubscription", readerError.c_str());
    return false;
  }
  const XmlNode* reference = root.Find("SubscriptionReference");
  const std::string address = reference ? reference->FindText("Address") : std::string();
  std::string host, path;
  uint16_t port = 0;
  if (address.empty() || !ParseHttpUrl(address, host, port, path)) {
    error = LoadStringUtf8(61145);
    if (!address.empty()) error += " (" + CameraTextForLog(UrlWithoutAccount(address)) + ")";
    return false;
  }
  subscriptionUrl = address;
  const XmlNode* parameters = reference->Find("ReferenceParameters");
  if (parameters && parameters->raw) subscriptionReferenceParameters = *parameters->raw;
  NoteGrant(root);
  return true;
}

bool OnvifClient::PullMessages(int timeoutSec, int messageLimit, std::vector<OnvifEvent>& out, bool& resubscribe,
                               std::string& error) {
  out.clear();
  resubscribe = false;
  if (subscriptionUrl.empty()) {
    resubscribe = true;
    error = LoadStringUtf8(61146);
    return false;
  }
  const std::string body = std::string("<tev:PullMessages xmlns:tev=\"") + ns::kEvents + "\"><tev:Timeout>PT" +
                           std::to_string(timeoutSec) + "S</tev:Timeout><tev:MessageLimit>" +
                           std::to_string(messageLimit) + "</tev:MessageLimit></tev:PullMessages>";
  const std::string envelope = BuildSoapEnvelope(SubscriptionHeader(kPullAction), body);
  // The camera may hold the reply for the whole pull time.
  const int64_t limit = std::max<int64_t>(timeoutMs, static_cast<int64_t>(timeoutSec) * 1000 + 5000);
  const int32_t limitMs = static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX));
  HttpResponse response;
  if (!Post(subscriptionUrl, kPullAction, envelope, limitMs, response, error)) {
    resubscribe = true;
    return false;
  }
  const int64_t pullTime = NowUs();
  if (response.closedWithoutReply) return true;
  if (response.status != 200) {
    resubscribe = true;
    error = HttpErrorText("PullMessages", response);
    return false;
  }
  XmlNode root;
  std::string readerError;
  if (!ParseXml(response.body, root, readerError)) {
    resubscribe = true;
    error = FormatStringUtf8(61141, "PullMessages", readerError.c_str());
    return false;
  }
  NoteGrant(root);
  ParseNotifications(root, pullTime + clockOffsetUs, out);
  return true;
}

bool OnvifClient::Renew(int terminationSec, std::string& error) {
  if (subscriptionUrl.empty()) {
    error = LoadStringUtf8(61146);
    return false;
  }
  const std::string body = std::string("<wsnt:Renew xmlns:wsnt=\"") + ns::kWsnt + "\"><wsnt:TerminationTime>PT" +
                           std::to_string(terminationSec) + "S</wsnt:TerminationTime></wsnt:Renew>";
  HttpResponse response;
  if (!Post(subscriptionUrl, kRenewAction, BuildSoapEnvelope(SubscriptionHeader(kRenewAction), body), timeoutMs,
            response, error)) {
    return false;
  }
  if (response.status != 200) {
    error = HttpErrorText("Renew", response);
    return false;
  }
  // A camera that lost the subscription may say so in a fault sent with
  // status 200; a body that is not XML is taken as the bare success it was.
  XmlNode root;
  std::string ignored;
  if (!ParseXml(response.body, root, ignored)) return true;
  const std::string fault = SoapFaultText(root);
  if (!fault.empty()) {
    error = "Renew: " + CameraTextForLog(fault);
    return false;
  }
  // The camera may grant less than asked; the next renewal must come in time.
  NoteGrant(root);
  return true;
}

void OnvifClient::Unsubscribe() {
  if (subscriptionUrl.empty()) return;
  const std::atomic<bool>* saved = cancel;
  cancel = nullptr;  // sent even while the caller is stopping
  const std::string body = std::string("<wsnt:Unsubscribe xmlns:wsnt=\"") + ns::kWsnt + "\"/>";
  HttpResponse response;
  std::string ignored;
  Post(subscriptionUrl, kUnsubscribeAction, BuildSoapEnvelope(SubscriptionHeader(kUnsubscribeAction), body),
       kUnsubscribeTimeoutMs, response, ignored);
  cancel = saved;
  subscriptionUrl.clear();
  subscriptionReferenceParameters.clear();
  subscriptionGrantUs = 0;
}

}  // namespace rtsp
