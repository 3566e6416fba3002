#include "tests/support/rtsp_auth_camera.h"

#include "engine/rtsp_auth.h"

namespace testutil {

namespace {

constexpr char kNonce[] = "5f1c0a9e7d3b";
constexpr char kRealm[] = "TestCamera";
constexpr char kSdp[] =
    "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=Camera\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\na=control:track1\r\n";

std::string PathOf(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

bool Authorized(CameraAuth auth, const ScriptRequest& request, const std::string& user,
                const std::string& password) {
  const std::string header = request.Header("Authorization");
  if (auth == CameraAuth::kNone) return true;
  if (auth == CameraAuth::kBasic) return "Authorization: " + header == rtsp::BasicAuthorizationLine(user, password);
  if (header.rfind("Digest ", 0) != 0) return false;
  auto params = rtsp::ParseAuthParams(header.substr(7));
  rtsp::DigestInput in;
  in.user = user;
  in.password = password;
  in.realm = kRealm;
  in.nonce = kNonce;
  in.method = request.method;
  in.uri = params["uri"];
  in.qop = params["qop"];
  in.nc = params["nc"];
  in.cnonce = params["cnonce"];
  return params["username"] == user && params["nonce"] == kNonce && params["response"] == rtsp::DigestResponse(in);
}

}  // namespace

RtspScriptServer::Handler AuthCameraHandler(CameraAuth auth, const std::string& user, const std::string& password,
                                            const std::set<std::string>& paths) {
  return [=](const ScriptRequest& request, int) {
    const std::string cseq = request.Header("CSeq");
    ScriptReply reply;
    if (!Authorized(auth, request, user, password)) {
      const std::string challenge = auth == CameraAuth::kBasic
                                        ? std::string("WWW-Authenticate: Basic realm=\"") + kRealm + "\"\r\n"
                                        : std::string("WWW-Authenticate: Digest realm=\"") + kRealm +
                                              "\", nonce=\"" + kNonce + "\"\r\n";
      reply.chunks.push_back(RtspReply("401 Unauthorized", cseq, challenge));
    } else if (request.method != "DESCRIBE" || paths.count(PathOf(request.url)) == 0) {
      reply.chunks.push_back(RtspReply("404 Not Found", cseq, ""));
    } else {
      reply.chunks.push_back(
          RtspReply("200 OK", cseq, "Content-Type: application/sdp\r\nContent-Base: " + request.url + "/\r\n", kSdp));
    }
    return reply;
  };
}

}  // namespace testutil
