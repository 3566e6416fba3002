// The texts of an event mail: subject, body and attachment names, in the UI
// language. Camera names and camera text are only ever arguments, never part
// of a template.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "notify/pending_notification.h"

namespace rtsp {

// The time pattern (ExpandTimePattern, local time) at unixUs, as UTF-8.
std::string FormatTime(int64_t unixUs, const std::wstring& pattern);

// "[Tollvane] <camera> <kind> MM/DD HH:MM:SS".
std::string EventMailSubject(const std::string& cameraName, const PendingNotification& notification);

// host: the camera URL's host, "" when the URL does not parse. pictureTimesUs:
// capture times of the attached pictures in order. reason: why there are fewer
// pictures than asked (or none), "" when there is nothing to say.
std::string EventMailBody(const std::string& cameraName, const std::string& host,
                          const PendingNotification& notification,
                          const std::vector<int64_t>& pictureTimesUs, int32_t imageCount,
                          const std::string& reason);

// "<camera>_YYYYMMDD_HHMMSS_<number>.jpg"; number counts from 1.
std::string EventAttachmentName(const std::string& cameraName, int64_t frameTimeUs, size_t number);

}  // namespace rtsp
