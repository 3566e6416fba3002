#include "tests/support/test_pki.h"

#include <cstdlib>
#include <tuple>

namespace testutil {

namespace {

std::vector<std::string> NewKey(const std::string& keyFile) {
  return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", keyFile};
}

}  // namespace

bool TestPki::Run(const std::vector<std::string>& argv, std::string& error) const {
  CommandResult r = RunCommand(argv, 60);
  if (r.exitCode == 0) return true;
  error = argv[0] + " failed: " + r.output;
  return false;
}

bool TestPki::Create(std::string& error) {
  caFile_ = dir_.File("ca.pem");
  caKey_ = dir_.File("ca.key");
  otherCaFile_ = dir_.File("other-ca.pem");
  otherCaKey_ = dir_.File("other-ca.key");
  for (const auto& [file, key, name] : {std::tuple{caFile_, caKey_, "Tollvane Test CA"},
                                        std::tuple{otherCaFile_, otherCaKey_, "Untrusted CA"}}) {
    std::vector<std::string> argv = {"openssl", "req", "-x509"};
    for (const std::string& a : NewKey(key)) argv.push_back(a);
    for (const std::string& a : {std::string("-out"), file, std::string("-days"), std::string("3"),
                                 std::string("-subj"), "/CN=" + std::string(name),
                                 std::string("-addext"), std::string("basicConstraints=critical,CA:TRUE"),
                                 std::string("-addext"), std::string("keyUsage=critical,keyCertSign,cRLSign")}) {
      argv.push_back(a);
    }
    if (!Run(argv, error)) return false;
  }
  return true;
}

bool TestPki::Make(const std::string& name, const std::string& subjectAltNames, Kind kind,
                   ServerCert& out, std::string& error) {
  out.cert = dir_.File(name + ".pem");
  out.key = dir_.File(name + ".key");
  const std::string subject = "/CN=" + name;
  if (kind == Kind::SelfSigned) {
    std::vector<std::string> argv = {"openssl", "req", "-x509"};
    for (const std::string& a : NewKey(out.key)) argv.push_back(a);
    for (const std::string& a : {std::string("-out"), out.cert, std::string("-days"), std::string("3"),
                                 std::string("-subj"), subject, std::string("-addext"),
                                 "subjectAltName=" + subjectAltNames}) {
      argv.push_back(a);
    }
    return Run(argv, error);
  }
  const std::string csr = dir_.File(name + ".csr");
  std::vector<std::string> request = {"openssl", "req"};
  for (const std::string& a : NewKey(out.key)) request.push_back(a);
  request.insert(request.end(), {"-out", csr, "-subj", subject});
  if (!Run(request, error)) return false;

  const std::string ext = dir_.File(name + ".ext");
  WriteFile(ext, "subjectAltName=" + subjectAltNames +
                     "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  const bool other = kind == Kind::UntrustedCa;
  std::vector<std::string> sign;
  if (kind == Kind::Expired) sign = {"faketime", "2020-01-01 00:00:00"};
  sign.insert(sign.end(), {"openssl", "x509", "-req", "-in", csr, "-CA", other ? otherCaFile_ : caFile_,
                           "-CAkey", other ? otherCaKey_ : caKey_, "-CAcreateserial", "-out", out.cert,
                           "-days", kind == Kind::Expired ? "30" : "3", "-extfile", ext});
  return Run(sign, error);
}

void TestPki::TrustInThisProcess() const { setenv("SSL_CERT_FILE", caFile_.c_str(), 1); }

}  // namespace testutil
