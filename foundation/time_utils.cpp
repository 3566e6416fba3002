#include "foundation/time_utils.h"

#include <ctime>

#include "foundation/text.h"

namespace rtsp {

int64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint64_t TickMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

namespace {

// Whole seconds toward minus infinity, so instants before 1970 keep their
// second and a non-negative remainder.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

tm LocalFields(int64_t unixUs) {
  tm fields{};
  time_t seconds = static_cast<time_t>(FloorDiv(unixUs, 1000000));
  localtime_r(&seconds, &fields);  // a failure leaves the fields at zero
  return fields;
}

}  // namespace

int64_t LocalTimeOfDayUs(int64_t unixUs) {
  tm f = LocalFields(unixUs);
  int64_t remainder = unixUs - FloorDiv(unixUs, 1000000) * 1000000;
  return (static_cast<int64_t>(f.tm_hour) * 3600 + f.tm_min * 60 + f.tm_sec) * 1000000 + remainder;
}

std::wstring ExpandTimePattern(const std::wstring& pattern, int64_t unixUs) {
  tm f = LocalFields(unixUs);
  std::wstring out;
  out.reserve(pattern.size() + 16);
  auto append = [&out](const char* format, int value) {
    out += Utf8ToWide(StrPrintf(format, value));
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    wchar_t c = pattern[i];
    if (c != L'%' || i + 1 >= pattern.size()) {
      out.push_back(c);
      continue;
    }
    wchar_t spec = pattern[++i];
    switch (spec) {
      case L'Y': append("%04d", f.tm_year + 1900); break;
      case L'm': append("%02d", f.tm_mon + 1); break;
      case L'd': append("%02d", f.tm_mday); break;
      case L'H': append("%02d", f.tm_hour); break;
      case L'M': append("%02d", f.tm_min); break;
      case L'S': append("%02d", f.tm_sec); break;
      case L'y': append("%02d", (f.tm_year + 1900) % 100); break;
      case L'j': append("%03d", f.tm_yday + 1); break;
      case L'%': out.push_back(L'%'); break;
      default:
        out.push_back(L'%');
        out.push_back(spec);
        break;
    }
  }
  return out;
}

}  // namespace rtsp
