// What one row of the camera list shows, made from copies of the engines'
// status, so that the texts and colours are worked out without any window.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string>

#include "app/theme.h"
#include "engine/recorder.h"
#include "notify/notifier_status.h"

enum CameraListColumn {
  kColName = 0,
  kColStatus,
  kColVideo,
  kColAudio,
  kColFps,
  kColWritten,
  kColLost,
  kColReconnects,
  kColFree,
  kColEvents,
  kColFile,
  kColError,
  kCameraListColumns
};

// Copies the main window takes every refresh (each under its engine's lock).
struct CameraRowInput {
  std::wstring name;
  rtsp::RecorderStatus status;
  bool recording = false;      // the recorder runs in recording mode
  bool previewShown = false;   // a preview window shows the camera
  bool recordAudio = true;     // the camera's setting
  bool notifyEvents = true;    // the camera's setting
  bool mailEnabled = false;    // event mail is switched on for the program
  bool hasNotifier = false;
  rtsp::NotifierStatus notifier;
  double freeGB = -1;          // free space of the recording drive; below 0 = not measured
};

struct CameraListRow {
  std::array<QString, kCameraListColumns> cells;
  COLORREF colour = 0xA0938C;  // the status text's colour
  bool recording = false;      // the record glyph shows "stop"
  bool previewShown = false;   // the view glyph is lit
  // The row's tip (beside its glyphs): why a camera asked to record does not,
  // or its last error; the error column is often scrolled out of sight.
  QString tip;

  bool operator==(const CameraListRow&) const = default;
};

namespace camera_list {
// Row colours of the recorder states.
constexpr COLORREF kStoppedColour = 0xA0938C;
constexpr COLORREF kConnectingColour = 0x3CACEE;
constexpr COLORREF kRecordingColour = 0x4040EC;
constexpr COLORREF kViewingColour = 0xF4A456;
constexpr COLORREF kFileColour = 0xA0938C;
constexpr COLORREF kErrorColour = 0x7680EC;
}  // namespace camera_list

// A recording file of the camera's current session is open and written:
// the session streams in record mode and has opened its first file (a new
// session starts with no file name). Retrying after a refusal or a full
// disk, or waiting for the first key frame, is not writing.
bool IsWritingFiles(const rtsp::RecorderStatus& status);

// Where a camera asked to record stands. It is starting (not yet a reason to
// warn) until it writes, unless an attempt of this run failed, the stream
// has nothing a file can start at, or the session has streamed for longer
// than its first file needs: then it does not record. nowMs is TickMs.
enum class RecordProgress { kWriting, kStarting, kNotRecording };
RecordProgress RecordProgressOf(const rtsp::RecorderStatus& status, uint64_t nowMs);

CameraListRow BuildCameraListRow(const CameraRowInput& input);
// Every text the Status column can show, in the UI language.
QStringList CameraStatusTexts();

// "MM/DD hh:mm:ss" of local time; empty when the time cannot be converted.
QString FormatEventTime(int64_t unixUs);
