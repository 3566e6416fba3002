#include "engine/rtsp_auth.h"

#include "engine/rtsp_connection.h"
#include "foundation/crypto.h"
#include "foundation/text.h"

namespace rtsp {

namespace {

// RFC 7230 quoted-string: '"' and '\' travel as quoted pairs.
std::string Quote(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool HasControlCharacter(const std::string& value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// RFC 8187 ext-value for username*: UTF-8, percent-encoding everything but
// attr-char.
std::string ExtendedValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "UTF-8''";
  for (unsigned char c : value) {
    const bool attrChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || std::string("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string::npos;
    if (attrChar) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

bool EndsWithSess(const std::string& algorithm) {
  return algorithm.size() >= 5 && EqualsNoCase(algorithm.substr(algorithm.size() - 5), "-sess");
}

}  // namespace

std::map<std::string, std::string> ParseAuthParams(const std::string& text) {
  std::map<std::string, std::string> params;
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && (text[p] == ' ' || text[p] == ',' || text[p] == '\t')) ++p;
    if (p >= text.size()) break;
    size_t keyEnd = p;
    while (keyEnd < text.size() && text[keyEnd] != '=' && text[keyEnd] != ',') ++keyEnd;
    const std::string key = ToLowerAscii(Trim(text.substr(p, keyEnd - p)));
    p = keyEnd;
    if (p >= text.size() || text[p] != '=') continue;  // a bare word
    ++p;
    // RFC 7235 allows blanks around "=" (BWS).
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    std::string value;
    if (p < text.size() && text[p] == '"') {
      ++p;
      while (p < text.size() && text[p] != '"') {
        if (text[p] == '\\' && p + 1 < text.size()) ++p;
        value.push_back(text[p]);
        ++p;
      }
      if (p < text.size()) ++p;  // the closing quote
    } else {
      size_t end = text.find(',', p);
      if (end == std::string::npos) end = text.size();
      value = Trim(text.substr(p, end - p));
      p = end;
    }
    if (!key.empty()) params[key] = value;
  }
  return params;
}

DigestHash DigestHashFor(const std::string& algorithm) {
  if (algorithm.empty() || EqualsNoCase(algorithm, "MD5") || EqualsNoCase(algorithm, "MD5-sess")) {
    return DigestHash::kMd5;
  }
  if (EqualsNoCase(algorithm, "SHA-256") || EqualsNoCase(algorithm, "SHA-256-sess")) {
    return DigestHash::kSha256;
  }
  return DigestHash::kUnsupported;
}

std::string DigestResponse(const DigestInput& in) {
  const DigestHash kind = DigestHashFor(in.algorithm);
  if (kind == DigestHash::kUnsupported) return std::string();
  auto hash = [kind](const std::string& data) {
    return kind == DigestHash::kSha256 ? Sha256Hex(data) : Md5Hex(data);
  };
  std::string ha1 = hash(in.user + ":" + in.realm + ":" + in.password);
  if (EndsWithSess(in.algorithm)) ha1 = hash(ha1 + ":" + in.nonce + ":" + in.cnonce);
  const std::string ha2 = hash(in.method + ":" + in.uri);
  if (ha1.empty() || ha2.empty()) return std::string();
  if (!in.qop.empty()) {
    return hash(ha1 + ":" + in.nonce + ":" + in.nc + ":" + in.cnonce + ":" + in.qop + ":" + ha2);
  }
  return hash(ha1 + ":" + in.nonce + ":" + ha2);
}

std::string DigestAuthorizationLine(const DigestInput& in) {
  const std::string response = DigestResponse(in);
  if (response.empty()) return std::string();
  std::string line = "Authorization: Digest ";
  line += HasControlCharacter(in.user) ? "username*=" + ExtendedValue(in.user)
                                       : "username=" + Quote(in.user);
  line += ", realm=" + Quote(in.realm) + ", nonce=" + Quote(in.nonce) + ", uri=" + Quote(in.uri);
  line += ", response=" + Quote(response);
  if (!in.qop.empty()) {
    line += ", qop=" + in.qop + ", nc=" + in.nc + ", cnonce=" + Quote(in.cnonce);
  }
  if (!in.opaque.empty()) line += ", opaque=" + Quote(in.opaque);
  // Only known algorithm tokens get here (DigestHashFor), so this cannot
  // carry anything but the camera's spelling of MD5 or SHA-256.
  if (!in.algorithm.empty()) line += ", algorithm=" + in.algorithm;
  return line;
}

std::string BasicAuthorizationLine(const std::string& user, const std::string& password) {
  const std::string account = user + ":" + password;
  return "Authorization: Basic " + Base64Encode(account.data(), account.size());
}

bool RtspConnection::ParseChallenge(const RtspResponse& reply) {
  bool basicOffered = false;
  bool digestFound = false;
  std::map<std::string, std::string> digest;
  for (const auto& [name, rawValue] : reply.headers) {
    if (!EqualsNoCase(name, "WWW-Authenticate")) continue;
    const std::string value = Trim(rawValue);
    if (StartsWithNoCase(value, "Digest ")) {
      std::map<std::string, std::string> params = ParseAuthParams(value.substr(7));
      // Understood only with a nonce, a hash we can compute (an MD5 answer
      // labelled SHA-256 would be refused anyway) and values that can be
      // sent back inside a header.
      const bool understood = !params["nonce"].empty() &&
                              DigestHashFor(params["algorithm"]) != DigestHash::kUnsupported &&
                              !HasControlCharacter(params["realm"]) &&
                              !HasControlCharacter(params["nonce"]) &&
                              !HasControlCharacter(params["opaque"]);
      // A later understood challenge replaces an earlier one.
      if (understood) {
        digest = std::move(params);
        digestFound = true;
      }
    } else if (StartsWithNoCase(value, "Basic")) {
      basicOffered = true;
    }
  }

  if (digestFound) {
    realm = digest["realm"];
    nonce = digest["nonce"];
    opaque = digest["opaque"];
    algorithm = digest["algorithm"];
    qop.clear();
    // A camera offering only auth-int is answered without qop (RFC 2069 form).
    for (const std::string& piece : Split(digest["qop"], ',')) {
      if (EqualsNoCase(Trim(piece), "auth")) qop = "auth";
    }
    nonceCount = 0;
    authScheme = 2;
    return true;
  }
  if (basicOffered && !digestOnly) {
    authScheme = 1;
    return true;
  }
  return false;
}

std::string RtspConnection::BuildAuthorization(const std::string& method, const std::string& uri) {
  if (authScheme == 1) return BasicAuthorizationLine(user, password);
  if (authScheme != 2) return std::string();
  ++nonceCount;
  DigestInput input;
  input.user = user;
  input.password = password;
  input.realm = realm;
  input.nonce = nonce;
  input.opaque = opaque;
  input.algorithm = algorithm;
  input.qop = qop;
  input.nc = StrPrintf("%08x", static_cast<unsigned>(nonceCount));
  input.cnonce = RandomHex(8);
  input.method = method;
  input.uri = uri;
  return DigestAuthorizationLine(input);
}

}  // namespace rtsp
