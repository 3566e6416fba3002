#include "tests/support/utc_clock.h"

#include <cstdlib>
#include <ctime>

namespace testutil {

void UseUtcLocalTime() {
  setenv("TZ", "UTC", 1);
  tzset();
}

int64_t UtcUs(int year, int month, int day, int hour, int minute, int second, int64_t us) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t)) * 1000000 + us;
}

}  // namespace testutil
