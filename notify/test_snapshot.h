// The current picture of a camera for the test mail: a short frame history
// on the camera's hub until a key frame has arrived, then one JPEG of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/media_sink_hub.h"
#include "notify/mime_message.h"

namespace rtsp {

// Waits up to waitMs (polling every 100 ms, so cancel is seen within one
// poll) for video on the hub. On success picture is "<name>_test.jpg" and
// message 20008; otherwise message is 20006 (no video in time, or
// cancelled) or 20007 (decoding or encoding failed). The hub is shared, so a
// recorder removed meanwhile cannot take it away from under us.
bool CaptureTestSnapshot(const std::shared_ptr<MediaSinkHub>& hub, const std::string& cameraName,
                         int32_t width, int32_t height, MailAttachment& picture, std::string& message,
                         const std::atomic<bool>& cancel, int32_t waitMs = 6000);

}  // namespace rtsp
