#include "app/camera_list_row.h"

#include <ctime>

#include "app/res_string.h"
#include "foundation/event_kind.h"

namespace {

// Streaming in record mode before the first file is open (no key frame yet,
// or the file cannot be made): not "Recording" yet.
bool StartingToRecord(const rtsp::RecorderStatus& status) {
  return status.state == rtsp::RecorderState::Streaming && !status.viewOnly && !IsWritingFiles(status);
}

// The Status column's texts, all of them listed in kStatusTexts (the
// column is made wide enough for the longest).
enum StatusTextId : unsigned {
  kStoppedText = 20001,
  kConnectingText = 20002,
  kViewingOnlyText = 20003,
  kRecordingText = 20004,
  kWaitingText = 20005,
  kStartingText = 20213,
};
constexpr StatusTextId kStatusTexts[] = {kStoppedText,   kConnectingText, kViewingOnlyText,
                                         kRecordingText, kWaitingText,    kStartingText};

QString StatusText(const rtsp::RecorderStatus& status) {
  if (StartingToRecord(status)) return LoadResString(kStartingText);
  switch (status.state) {
    case rtsp::RecorderState::Stopped: return LoadResString(kStoppedText);
    case rtsp::RecorderState::Connecting: return LoadResString(kConnectingText);
    case rtsp::RecorderState::Streaming: return LoadResString(status.viewOnly ? kViewingOnlyText : kRecordingText);
    case rtsp::RecorderState::WaitingToReconnect: return LoadResString(kWaitingText);
  }
  return QString();
}

COLORREF StatusColour(const rtsp::RecorderStatus& status) {
  using namespace camera_list;
  if (StartingToRecord(status)) return kConnectingColour;
  switch (status.state) {
    case rtsp::RecorderState::Stopped: return kStoppedColour;
    case rtsp::RecorderState::Connecting: return kConnectingColour;
    case rtsp::RecorderState::Streaming: return status.viewOnly ? kViewingColour : kRecordingColour;
    case rtsp::RecorderState::WaitingToReconnect: return kConnectingColour;
  }
  return kStoppedColour;
}

QString EventsText(const CameraRowInput& in) {
  if (in.hasNotifier) {
    QString text;
    switch (in.notifier.state) {
      case rtsp::kNotifierConnecting: text = LoadResString(20030); break;
      case rtsp::kNotifierListening: text = LoadResString(20031); break;
      case rtsp::kNotifierOnvifError: text = LoadResString(20032); break;
      default: break;
    }
    if (in.notifier.lastEventTimeUs > 0) {
      text += QStringLiteral("  ") + FormatEventTime(in.notifier.lastEventTimeUs) + QLatin1Char(' ') +
              Utf8ToCString(rtsp::EventKindName(in.notifier.lastEventKind));
    }
    return text;
  }
  if (!in.mailEnabled) return QString();
  if (!in.notifyEvents) return LoadResString(20033);
  return in.recording ? LoadResString(20034) : QString();
}

}  // namespace

QString FormatEventTime(int64_t unixUs) {
  // Floor division, so that times before 1970 still land in the right second.
  int64_t seconds = unixUs / 1000000;
  if (unixUs % 1000000 < 0) --seconds;
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return QString();
  return QString::asprintf("%02u/%02u %02u:%02u:%02u", static_cast<unsigned>(local.tm_mon + 1),
                           static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                           static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
}

bool IsWritingFiles(const rtsp::RecorderStatus& status) {
  return status.state == rtsp::RecorderState::Streaming && !status.viewOnly && !status.stats.fileName.empty();
}

RecordProgress RecordProgressOf(const rtsp::RecorderStatus& status, uint64_t nowMs) {
  if (IsWritingFiles(status)) return RecordProgress::kWriting;
  if (status.failedThisRun || !status.stats.warning.empty()) return RecordProgress::kNotRecording;
  switch (status.state) {
    case rtsp::RecorderState::Stopped:  // started, its thread not yet under way
    case rtsp::RecorderState::Connecting:
      return RecordProgress::kStarting;
    case rtsp::RecorderState::Streaming:
      return nowMs > status.streamingSinceMs + rtsp::kFirstFileDueMs ? RecordProgress::kNotRecording
                                                                       : RecordProgress::kStarting;
    case rtsp::RecorderState::WaitingToReconnect:
      break;
  }
  return RecordProgress::kNotRecording;
}

CameraListRow BuildCameraListRow(const CameraRowInput& in) {
  const rtsp::RecorderStatus& status = in.status;
  const rtsp::SessionStats& stats = status.stats;
  const bool codecKnown = !stats.videoCodec.empty();
  const bool streaming = status.state == rtsp::RecorderState::Streaming;

  CameraListRow row;
  row.colour = StatusColour(status);
  row.recording = in.recording;
  row.previewShown = in.previewShown;
  auto& c = row.cells;
  c[kColName] = QString::fromStdWString(in.name);
  c[kColStatus] = StatusText(status);
  if (codecKnown) {
    c[kColVideo] = Utf8ToCString(stats.videoCodec + "/" + stats.transport);
    if (!stats.audio.empty()) {
      c[kColAudio] = Utf8ToCString(stats.audio);
    } else {
      c[kColAudio] = LoadResString(in.recordAudio ? 20028 : 20029);
    }
    c[kColWritten] = QString::asprintf("%.1f", static_cast<double>(stats.fileBytes) / 1048576.0);
    c[kColLost] = QString::asprintf("%llu", static_cast<unsigned long long>(stats.lostPackets));
  }
  if (streaming) c[kColFps] = QString::asprintf("%.1f", stats.frameRate);
  c[kColReconnects] = QString::asprintf("%u", static_cast<unsigned>(status.reconnects));
  if (in.freeGB >= 0) c[kColFree] = QString::asprintf("%.1f", in.freeGB);
  c[kColEvents] = EventsText(in);
  c[kColFile] = QString::fromStdWString(stats.fileName);
  if (!status.lastError.empty()) {
    const QString error = Utf8ToCString(status.lastError);
    c[kColError] = status.lastErrorTimeUs < 1
                       ? error
                       : FormatEventTime(status.lastErrorTimeUs) + QStringLiteral("  ") + error;
  }
  row.tip = c[kColError];
  if (in.recording && !IsWritingFiles(status) && !row.tip.isEmpty()) row.tip = FormatResString(20212, qUtf8Printable(row.tip));
  return row;
}

QStringList CameraStatusTexts() {
  QStringList texts;
  for (StatusTextId id : kStatusTexts) texts << LoadResString(id);
  return texts;
}
