#include "tests/support/german_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "tests/support/process.h"

namespace testutil {

namespace {

constexpr char kGerman[] = "de_DE.UTF-8";

// A private compiled locale, made once per test program.
bool CompilePrivateLocale(std::string& error) {
  static TempDir folder;
  static bool made = false;
  if (!made) {
    CommandResult r = RunCommand({"localedef", "-i", "de_DE", "-f", "UTF-8", folder.File("de_DE.utf8")});
    // localedef warns about some locale sources and still writes them (exit 1).
    if (r.exitCode != 0 && r.exitCode != 1) {
      error = "localedef failed: " + r.output;
      return false;
    }
    made = true;
  }
  // glibc reads LOCPATH on each setlocale; once loaded, it is needed no more,
  // and the locale given back at the end must be found on the usual path.
  setenv("LOCPATH", folder.path().c_str(), 1);
  const bool ok = setlocale(LC_ALL, kGerman) != nullptr;
  unsetenv("LOCPATH");
  if (!ok) error = "de_DE.UTF-8 compiled by localedef could not be set";
  return ok;
}

}  // namespace

GermanLocale::GermanLocale() {
  if (const char* now = setlocale(LC_ALL, nullptr)) previous_ = now;
  if (setlocale(LC_ALL, kGerman) == nullptr && !CompilePrivateLocale(error_)) return;
  active_ = std::strcmp(localeconv()->decimal_point, ",") == 0;
  if (!active_) error_ = std::string("de_DE.UTF-8 has decimal point \"") + localeconv()->decimal_point + "\"";
}

GermanLocale::~GermanLocale() {
  if (!previous_.empty()) setlocale(LC_ALL, previous_.c_str());
}

}  // namespace testutil
