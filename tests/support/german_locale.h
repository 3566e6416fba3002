// The process locale of a German user (decimal comma), as Qt sets it from the
// environment, for the life of the object. Where the system has no compiled
// de_DE.UTF-8, one is compiled into a private folder with localedef.
#pragma once

#include <string>

namespace testutil {

class GermanLocale {
 public:
  GermanLocale();
  ~GermanLocale();
  GermanLocale(const GermanLocale&) = delete;
  GermanLocale& operator=(const GermanLocale&) = delete;

  // True when setlocale took de_DE.UTF-8 and its decimal point is ",".
  bool active() const { return active_; }
  const std::string& error() const { return error_; }

 private:
  std::string previous_;
  bool active_ = false;
  std::string error_;
};

}  // namespace testutil
