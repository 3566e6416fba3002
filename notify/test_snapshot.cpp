#include "notify/test_snapshot.h"

#include <chrono>
#include <thread>
#include <vector>

#include "foundation/message_texts.h"
#include "foundation/time_utils.h"
#include "notify/frame_history.h"
#include "notify/render_snapshots.h"

namespace rtsp {

bool CaptureTestSnapshot(const std::shared_ptr<MediaSinkHub>& hub, const std::string& cameraName,
                         int32_t width, int32_t height, MailAttachment& picture, std::string& message,
                         const std::atomic<bool>& cancel, int32_t waitMs) {
  FrameClip clip;
  bool haveClip = false;
  if (hub) {
    auto history = std::make_shared<FrameHistory>(10);
    hub->AddSink(history);
    const uint64_t start = TickMs();
    while (!cancel.load() && TickMs() - start < static_cast<uint64_t>(waitMs)) {
      const int64_t last = history->LastTime();
      FrameClip candidate;
      if (last != 0 && history->GetClip(last, last, candidate) && !candidate.frames.empty()) {
        clip = std::move(candidate);
        haveClip = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    hub->RemoveSink(history);
  }
  if (!haveClip) {
    message = FormatStringUtf8(20006, cameraName.c_str());
    return false;
  }
  std::vector<SnapshotImage> images;
  std::string error;
  if (!RenderSnapshots(clip, {clip.frames.front().timeUs}, width, height, 85, true, images, error) ||
      images.empty()) {
    message = FormatStringUtf8(20007, cameraName.c_str(), error.c_str());
    return false;
  }
  picture.fileName = cameraName + "_test.jpg";
  picture.contentType = "image/jpeg";
  picture.data = std::move(images.front().jpeg);
  message = FormatStringUtf8(20008, cameraName.c_str(), int(images.front().width), int(images.front().height));
  return true;
}

}  // namespace rtsp
