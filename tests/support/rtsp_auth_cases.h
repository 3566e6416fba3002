// Authentication challenges as cameras send them, with what the connection
// must make of them. Shared by engine/rtsp_auth_test.cpp and the fuzz seed
// corpus.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testcases {

struct AuthParamsCase {
  std::string name{};
  std::string text{};
  std::map<std::string, std::string> expected{};
};

inline const std::vector<AuthParamsCase>& AuthParamsCases() {
  static const std::vector<AuthParamsCase> cases = {
      {"quoted_and_bare", "realm=\"IP Camera(12345)\", nonce=\"abc\", stale=FALSE",
       {{"realm", "IP Camera(12345)"}, {"nonce", "abc"}, {"stale", "FALSE"}}},
      {"keys_in_any_case", "Realm=\"r\",NONCE=\"n\",  Algorithm=MD5",
       {{"realm", "r"}, {"nonce", "n"}, {"algorithm", "MD5"}}},
      {"escaped_quote_and_backslash", "realm=\"say \\\"hi\\\" \\\\ there\", nonce=x",
       {{"realm", "say \"hi\" \\ there"}, {"nonce", "x"}}},
      {"comma_inside_quotes", "qop=\"auth,auth-int\", nonce=\"a,b\"", {{"qop", "auth,auth-int"}, {"nonce", "a,b"}}},
      {"bare_word_skipped", "token68value, realm=r", {{"realm", "r"}}},
      {"duplicate_later_wins", "nonce=1, nonce=\"2\"", {{"nonce", "2"}}},
      {"unclosed_quote", "realm=\"open, nonce=n", {{"realm", "open, nonce=n"}}},
      {"empty_key_dropped", "=x, realm=r", {{"realm", "r"}}},
      {"tabs_and_blanks", "\trealm = \"r\" ,\tnonce =  n  ", {{"realm", "r"}, {"nonce", "n"}}},
  };
  return cases;
}

struct ChallengeCase {
  std::string name{};
  std::vector<std::string> challenges{};  // WWW-Authenticate values in order
  bool retry{};                           // ParseChallenge's result
  int scheme{};                           // authScheme afterwards (0 when untouched)
  std::string realm{};
  std::string nonce{};
  std::string qop{};
  std::string algorithm{};
  std::string opaque{};
};

inline const std::vector<ChallengeCase>& ChallengeCases() {
  static const std::vector<ChallengeCase> cases = {
      {"basic", {"Basic realm=\"cam\""}, true, 1},
      {"digest_old_form", {"Digest realm=\"cam\", nonce=\"0123abcd\""}, true, 2, "cam", "0123abcd"},
      {"basic_then_digest", {"Basic realm=\"cam\"", "Digest realm=\"cam\", nonce=\"n1\""}, true, 2, "cam", "n1"},
      {"digest_then_basic", {"Digest realm=\"cam\", nonce=\"n1\"", "Basic realm=\"cam\""}, true, 2, "cam", "n1"},
      {"qop_list", {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int,auth\""}, true, 2, "r", "n", "auth"},
      {"qop_auth_int_only", {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\""}, true, 2, "r", "n", ""},
      {"md5_sess_with_opaque",
       {"DIGEST realm=\"r\", nonce=\"n\", qop=auth, algorithm=md5-SESS, opaque=\"op\""},
       true, 2, "r", "n", "auth", "md5-SESS", "op"},
      {"sha256", {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256"}, true, 2, "r", "n", "auth",
       "SHA-256"},
      // RFC 7616 3.7: several challenges, one per algorithm.
      {"sha256_and_md5",
       {"Digest realm=\"r\", nonce=\"n2\", qop=\"auth\", algorithm=SHA-256",
        "Digest realm=\"r\", nonce=\"n1\", qop=\"auth\", algorithm=MD5"},
       true, 2, "r", "n1", "auth", "MD5"},
      {"unknown_algorithm_then_md5",
       {"Digest realm=\"r\", nonce=\"n1\", algorithm=SHA-512-256", "Digest realm=\"r\", nonce=\"n2\""},
       true, 2, "r", "n2"},
      {"unknown_algorithm_alone", {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256"}, false, 0},
      {"unknown_algorithm_basic_offered",
       {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256", "Basic realm=\"r\""}, true, 1},
      {"digest_without_nonce", {"Digest realm=\"r\""}, false, 0},
      {"digest_without_nonce_basic_offered", {"Digest realm=\"r\"", "Basic realm=\"r\""}, true, 1},
      {"digest_with_control_characters", {"Digest realm=\"r\rInjected: 1\", nonce=\"n\""}, false, 0},
      {"digest_without_parameters", {"Digest"}, false, 0},
      {"unknown_scheme", {"Bearer realm=\"r\""}, false, 0},
      {"no_challenge", {}, false, 0},
  };
  return cases;
}

}  // namespace testcases
