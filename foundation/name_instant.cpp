#include "foundation/name_instant.h"

#include <algorithm>
#include <ctime>

namespace rtsp {

bool FieldsToTime(const std::wstring& letters, const std::vector<int>& values, int64_t& instantUs) {
  tm fields{};
  fields.tm_mday = 1;
  fields.tm_isdst = -1;  // the calendar decides summer time
  bool haveYear = false, haveHour = false, haveMonth = false, haveDay = false, haveDayOfYear = false;
  int dayOfYear = 0;
  const size_t count = std::min(letters.size(), values.size());
  for (size_t i = 0; i < count; ++i) {
    int v = values[i];
    // Far beyond any calendar field; keeps the arithmetic below from overflowing.
    if (v < -100000000 || v > 100000000) return false;
    switch (letters[i]) {
      case L'H': fields.tm_hour = v; haveHour = true; break;
      case L'M': fields.tm_min = v; break;
      case L'S': fields.tm_sec = v; break;
      case L'Y': fields.tm_year = v - 1900; haveYear = true; break;
      case L'y': fields.tm_year = v + 100; haveYear = true; break;
      case L'd': fields.tm_mday = v; haveDay = true; break;
      case L'j': dayOfYear = v; haveDayOfYear = true; break;
      case L'm': fields.tm_mon = v - 1; haveMonth = true; break;
      default: break;
    }
  }
  if (!haveYear || !haveHour || !(haveDayOfYear || (haveMonth && haveDay))) return false;
  if (haveDayOfYear) {
    // Day n of January; the conversion carries it into the right month.
    fields.tm_mon = 0;
    fields.tm_mday = dayOfYear;
  }
  time_t seconds = mktime(&fields);
  if (seconds == static_cast<time_t>(-1)) return false;
  instantUs = static_cast<int64_t>(seconds) * 1000000;
  return true;
}

bool NameInstantUs(const std::wstring& pattern, int64_t unixUs, int64_t& instantUs) {
  tm f{};
  const time_t seconds = static_cast<time_t>(unixUs / 1000000 - (unixUs % 1000000 < 0 ? 1 : 0));
  if (!localtime_r(&seconds, &f)) return false;
  // The values as ExpandTimePattern writes them, so that this reads exactly
  // what the clip reader reads from the name.
  std::wstring letters;
  std::vector<int> values;
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != L'%') continue;
    const wchar_t spec = pattern[++i];
    int value = 0;
    switch (spec) {
      case L'Y': value = f.tm_year + 1900; break;
      case L'm': value = f.tm_mon + 1; break;
      case L'd': value = f.tm_mday; break;
      case L'H': value = f.tm_hour; break;
      case L'M': value = f.tm_min; break;
      case L'S': value = f.tm_sec; break;
      case L'y': value = (f.tm_year + 1900) % 100; break;
      case L'j': value = f.tm_yday + 1; break;
      default: continue;  // "%%" and unknown specifiers carry no time
    }
    letters.push_back(spec);
    values.push_back(value);
  }
  return FieldsToTime(letters, values, instantUs);
}

}  // namespace rtsp
