// What the clip dialog reads from its form before anything starts: the
// times, the folder and one job per chosen camera. Plain data, no windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/camera_config.h"
#include "foundation/settings.h"
#include "storage/clip_worker.h"

namespace rtsp {

// "2026/10/02 15:36[:SS]" ("-" may stand for "/"), local time. With from
// given (the To box) also "15:43[:SS]", on the local date of *from. Years
// 2000..2100; days past the month's end roll over into the next month.
bool ParseClipTime(const std::string& text, const int64_t* from, int64_t& instantUs);

// The folder box's text trimmed, without trailing separators ("/" stays).
std::wstring ClipOutputFolder(const std::wstring& text);

struct ClipForm {
  std::vector<bool> ticked;  // one per camera, in list order
  std::string from, to;
  std::wstring folder;
};

// Control ids of the clip dialog a refusal puts the focus on (0: none).
enum ClipControl : int {
  kClipCameraList = 1500,
  kClipFrom = 1501,
  kClipTo = 1502,
  kClipFolder = 1503,
};

struct ClipPlan {
  int64_t fromUs = 0;
  int64_t toUs = 0;
  std::wstring folder;
  ClipSettings settings;       // what to remember: the folder and the chosen cameras
  std::vector<ClipJob> jobs;   // one per ticked camera, in list order
};

// Checks the form, creates the folder and names the clip files. On a refusal,
// message is the finished warning text and focus the control to focus.
bool PlanClip(const std::vector<CameraConfig>& cameras, const ClipForm& form, ClipPlan& plan,
              std::string& message, int& focus);

}  // namespace rtsp
