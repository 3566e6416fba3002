#include "storage/clip_request.h"


#include <algorithm>
#include <cstdio>

#include "foundation/files.h"
#include "foundation/message_texts.h"
#include "foundation/name_instant.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "storage/clip_naming.h"
#include "storage/recording_scan.h"

namespace rtsp {
namespace {

constexpr int64_t kDayUs = 86400000000LL;

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// An optional ":SS" at text[at], then the end of the text.
bool OptionalSecondsThenEnd(const std::string& text, size_t at, int& seconds) {
  seconds = 0;
  if (at < text.size()) {
    int used = 0;
    if (std::sscanf(text.c_str() + at, ":%d%n", &seconds, &used) != 1) return false;
    at += static_cast<size_t>(used);
  }
  return at == text.size();
}

}  // namespace

bool ParseClipTime(const std::string& text, const int64_t* from, int64_t& instantUs) {
  std::string t = Trim(text);
  std::replace(t.begin(), t.end(), '-', '/');
  // Year, month, day, hour, minute and optionally second, nothing more.
  int v[6] = {0, 0, 0, 0, 0, 0};
  int used = 0;
  if (std::sscanf(t.c_str(), "%d/%d/%d %d:%d%n", &v[0], &v[1], &v[2], &v[3], &v[4], &used) != 5 ||
      !OptionalSecondsThenEnd(t, static_cast<size_t>(used), v[5])) {
    // The To box may hold a time alone, on the local date of From.
    if (!from) return false;
    used = 0;
    if (std::sscanf(t.c_str(), "%d:%d%n", &v[3], &v[4], &used) != 2 ||
        !OptionalSecondsThenEnd(t, static_cast<size_t>(used), v[5])) {
      return false;
    }
    const std::string date = WideToUtf8(ExpandTimePattern(L"%Y %m %d", *from));
    if (std::sscanf(date.c_str(), "%d %d %d", &v[0], &v[1], &v[2]) != 3) return false;
  }
  const int y = v[0], mo = v[1], d = v[2], h = v[3], mi = v[4], s = v[5];
  if (y < 2000 || y > 2100 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
      mi > 59 || s < 0 || s > 59) {
    return false;
  }
  return FieldsToTime(L"YmdHMS", {y, mo, d, h, mi, s}, instantUs);
}

std::wstring ClipOutputFolder(const std::wstring& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  std::wstring folder = text.substr(b, e - b);
  while (folder.size() >= 2 && (folder.back() == L'/' || folder.back() == L'\\')) folder.pop_back();
  return folder;
}

bool PlanClip(const std::vector<CameraConfig>& cameras, const ClipForm& form, ClipPlan& plan,
              std::string& message, int& focus) {
  auto refuse = [&](int control, std::string text) {
    message = std::move(text);
    focus = control;
    return false;
  };
  std::vector<size_t> chosen;
  for (size_t i = 0; i < cameras.size() && i < form.ticked.size(); ++i) {
    if (form.ticked[i]) chosen.push_back(i);
  }
  if (chosen.empty()) return refuse(kClipCameraList, LoadStringUtf8(20179));

  ClipPlan p;
  if (!ParseClipTime(form.from, nullptr, p.fromUs)) return refuse(kClipFrom, LoadStringUtf8(20180));
  if (!ParseClipTime(form.to, &p.fromUs, p.toUs)) return refuse(kClipTo, LoadStringUtf8(20181));
  const bool timeOnly = form.to.find_first_of("/-") == std::string::npos;
  if (timeOnly && p.toUs <= p.fromUs) p.toUs += kDayUs;
  if (p.toUs <= p.fromUs) return refuse(kClipTo, LoadStringUtf8(20181));
  if (p.toUs - p.fromUs > kDayUs) return refuse(kClipTo, LoadStringUtf8(20182));

  p.folder = ClipOutputFolder(form.folder);
  if (p.folder.empty()) return refuse(kClipFolder, LoadStringUtf8(20183));
  std::string error;
  if (!EnsureParentDirectory(JoinPath(p.folder, L"x"), error)) {
    return refuse(kClipFolder, FormatStringUtf8(20192, error.c_str()));
  }

  p.settings.outputDir = p.folder;
  if (chosen.size() != cameras.size()) {
    for (size_t i : chosen) p.settings.cameras.push_back(cameras[i].name);
  }
  const std::wstring range = ClipRangeText(p.fromUs, p.toUs);
  for (size_t i : chosen) {
    ClipJob job;
    job.cameraName = cameras[i].name;
    job.outputPattern = cameras[i].output;
    // Two cameras whose names differ only in characters a file name cannot
    // hold would get one name: the later one is numbered like an existing file.
    job.outputPath = ClipOutputPath(p.folder, job.cameraName, range, [&](const std::wstring& path) {
      return std::any_of(p.jobs.begin(), p.jobs.end(), [&](const ClipJob& j) { return j.outputPath == path; });
    });
    p.jobs.push_back(std::move(job));
  }
  plan = std::move(p);
  return true;
}

}  // namespace rtsp
