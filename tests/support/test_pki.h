// Certificates for TLS tests, made with the openssl tool at test time: one
// trusted test CA (to be named in SSL_CERT_FILE by the test process only) and
// server certificates that are good, for another host, expired, self-signed,
// or signed by a CA nobody trusts.
#pragma once

#include <string>

#include "tests/support/process.h"

namespace testutil {

class TestPki {
 public:
  enum class Kind { Good, Expired, SelfSigned, UntrustedCa };
  struct ServerCert {
    std::string cert;  // PEM file
    std::string key;   // PEM file
  };

  // Makes the CA; false with the tool's output in error.
  bool Create(std::string& error);
  const std::string& caFile() const { return caFile_; }
  // subjectAltNames like "DNS:localhost,IP:127.0.0.1". Expired certificates
  // are made under faketime with dates in 2020.
  bool Make(const std::string& name, const std::string& subjectAltNames, Kind kind,
            ServerCert& out, std::string& error);
  // Points SSL_CERT_FILE of this process at the test CA.
  void TrustInThisProcess() const;

 private:
  bool Run(const std::vector<std::string>& argv, std::string& error) const;

  TempDir dir_;
  std::string caFile_;
  std::string caKey_;
  std::string otherCaFile_;
  std::string otherCaKey_;
};

}  // namespace testutil
