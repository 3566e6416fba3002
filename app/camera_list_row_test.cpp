#include "app/camera_list_row.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "foundation/message_texts.h"

namespace {

class CameraListRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplyUiLanguage(rtsp::kLangEnglish);
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

rtsp::RecorderStatus Streaming(bool viewOnly) {
  rtsp::RecorderStatus s;
  s.state = rtsp::RecorderState::Streaming;
  s.viewOnly = viewOnly;
  s.stats.videoCodec = "H.264";
  s.stats.transport = "TCP";
  s.stats.frameRate = 29.97;
  s.stats.fileBytes = 3 * 1048576 + 524288;
  s.stats.lostPackets = 12;
  s.stats.fileName = L"/rec/gate/2026-12-14 18.00.ts";
  s.reconnects = 2;
  return s;
}

TEST_F(CameraListRowTest, NeverConnectedCameraShowsOnlyStateReconnectsAndFreeSpace) {
  CameraRowInput in;
  in.name = L"玄関";
  CameraListRow row = BuildCameraListRow(in);
  EXPECT_EQ(row.cells[kColName], QString::fromUtf8("玄関"));
  EXPECT_EQ(row.cells[kColStatus], QStringLiteral("Stopped"));
  EXPECT_EQ(row.colour, 0xA0938Cu);
  EXPECT_FALSE(row.recording);
  for (int c : {kColVideo, kColAudio, kColFps, kColWritten, kColLost, kColFree, kColEvents, kColFile, kColError}) {
    EXPECT_TRUE(row.cells[c].isEmpty()) << c << ": " << qPrintable(row.cells[c]);
  }
  EXPECT_EQ(row.cells[kColReconnects], QStringLiteral("0"));
  in.freeGB = 0;  // a full disk is measured, not unknown
  EXPECT_EQ(BuildCameraListRow(in).cells[kColFree], QStringLiteral("0.0"));
  in.freeGB = 123.456;
  EXPECT_EQ(BuildCameraListRow(in).cells[kColFree], QStringLiteral("123.5"));
}

TEST_F(CameraListRowTest, StatesGiveTextsAndColours) {
  struct Case {
    rtsp::RecorderState state;
    bool viewOnly;
    const wchar_t* file;  // the current session's file, empty before the first
    const char* text;
    COLORREF colour;
    bool writing;
  } cases[] = {
      {rtsp::RecorderState::Stopped, false, L"", "Stopped", 0xA0938C, false},
      {rtsp::RecorderState::Stopped, false, L"/rec/a.ts", "Stopped", 0xA0938C, false},
      {rtsp::RecorderState::Connecting, false, L"", "Connecting", 0x3CACEE, false},
      // A retry keeps the last session's file name in the status.
      {rtsp::RecorderState::Connecting, false, L"/rec/a.ts", "Connecting", 0x3CACEE, false},
      {rtsp::RecorderState::Streaming, false, L"/rec/a.ts", "Recording", 0x4040EC, true},
      // Streaming before the first file (no key frame yet, or a full disk).
      {rtsp::RecorderState::Streaming, false, L"", "Starting to record", 0x3CACEE, false},
      {rtsp::RecorderState::Streaming, true, L"", "Viewing only", 0xF4A456, false},
      {rtsp::RecorderState::WaitingToReconnect, false, L"", "Waiting to reconnect", 0x3CACEE, false},
      {rtsp::RecorderState::WaitingToReconnect, false, L"/rec/a.ts", "Waiting to reconnect", 0x3CACEE, false},
  };
  for (const Case& c : cases) {
    CameraRowInput in;
    in.status.state = c.state;
    in.status.viewOnly = c.viewOnly;
    in.status.stats.fileName = c.file;
    const CameraListRow row = BuildCameraListRow(in);
    EXPECT_EQ(row.cells[kColStatus], QString::fromUtf8(c.text));
    EXPECT_EQ(row.colour, c.colour) << c.text;
    EXPECT_EQ(IsWritingFiles(in.status), c.writing) << c.text << " " << !*c.file;
  }
  CameraRowInput odd;
  odd.status.state = static_cast<rtsp::RecorderState>(7);
  EXPECT_TRUE(BuildCameraListRow(odd).cells[kColStatus].isEmpty());
}

// A camera asked to record is not yet a reason to warn while it starts: its
// first attempt has not failed and its session has not streamed for longer
// than its first file needs.
TEST_F(CameraListRowTest, StartingUntilAFailureOrTheFirstFileIsOverdue) {
  using rtsp::RecorderState;
  const uint64_t since = 1000000;  // TickMs when the session began to stream
  const uint64_t due = since + rtsp::kFirstFileDueMs;
  struct Case {
    const char* what;
    RecorderState state;
    bool failedBefore;
    const wchar_t* file;
    const char* warning;
    uint64_t now;
    RecordProgress progress;
  } cases[] = {
      {"started, its thread not yet under way", RecorderState::Stopped, false, L"", "", since,
       RecordProgress::kStarting},
      {"connecting at start", RecorderState::Connecting, false, L"", "", since, RecordProgress::kStarting},
      {"connecting long after an old run's file", RecorderState::Connecting, false, L"/rec/a.ts", "", due + 60000,
       RecordProgress::kStarting},
      {"streaming, no file yet", RecorderState::Streaming, false, L"", "", since + 2000, RecordProgress::kStarting},
      {"streaming, the first file just due", RecorderState::Streaming, false, L"", "", due, RecordProgress::kStarting},
      {"streaming, the first file overdue", RecorderState::Streaming, false, L"", "", due + 1,
       RecordProgress::kNotRecording},
      {"streaming, nothing to start a file at", RecorderState::Streaming, false, L"", "No key frame", since + 5000,
       RecordProgress::kNotRecording},
      {"writing", RecorderState::Streaming, false, L"/rec/a.ts", "", since + 1600, RecordProgress::kWriting},
      {"the attempt failed", RecorderState::WaitingToReconnect, true, L"", "", since, RecordProgress::kNotRecording},
      {"connecting again after a failure", RecorderState::Connecting, true, L"/rec/a.ts", "", since,
       RecordProgress::kNotRecording},
      {"streaming again after a failure, no file yet", RecorderState::Streaming, true, L"", "", since + 100,
       RecordProgress::kNotRecording},
      {"writing again after a failure", RecorderState::Streaming, true, L"/rec/b.ts", "", since + 100,
       RecordProgress::kWriting},
  };
  for (const Case& c : cases) {
    rtsp::RecorderStatus status;
    status.state = c.state;
    status.failedThisRun = c.failedBefore;
    status.stats.fileName = c.file;
    status.stats.warning = c.warning;
    status.streamingSinceMs = c.state == RecorderState::Streaming ? since : 0;
    EXPECT_EQ(RecordProgressOf(status, c.now), c.progress) << c.what;
  }
}

// The last error is in the last column, mostly scrolled out of sight: the
// row's tip carries it, and says so first when a camera asked to record
// writes nothing.
TEST_F(CameraListRowTest, TipGivesTheReasonACameraDoesNotRecord) {
  const int64_t errorUs = 1797239107LL * 1000000;  // 2026-12-14 09:05:07 UTC
  struct Case {
    const char* what;
    rtsp::RecorderState state;
    bool recording;
    const char* error;
    const char* tip;
  } cases[] = {
      {"refused, retrying", rtsp::RecorderState::WaitingToReconnect, true, "401 Unauthorized",
       "Not recording: 12/14 09:05:07  401 Unauthorized"},
      {"connecting again", rtsp::RecorderState::Connecting, true, "No space left on device (code=28)",
       "Not recording: 12/14 09:05:07  No space left on device (code=28)"},
      {"recording again after an error", rtsp::RecorderState::Streaming, true, "401 Unauthorized",
       "12/14 09:05:07  401 Unauthorized"},
      {"stopped with an error", rtsp::RecorderState::Stopped, false, "401 Unauthorized",
       "12/14 09:05:07  401 Unauthorized"},
      {"first connection, no error yet", rtsp::RecorderState::Connecting, true, "", ""},
  };
  for (const Case& c : cases) {
    CameraRowInput in;
    in.recording = c.recording;
    in.status.state = c.state;
    if (c.state == rtsp::RecorderState::Streaming) in.status.stats.fileName = L"/rec/a.ts";
    in.status.lastError = c.error;
    in.status.lastErrorTimeUs = *c.error ? errorUs : 0;
    EXPECT_EQ(BuildCameraListRow(in).tip.toStdString(), c.tip) << c.what;
  }
}

TEST_F(CameraListRowTest, CountersWhileStreamingAndAfterStop) {
  CameraRowInput in;
  in.status = Streaming(false);
  in.recording = true;
  CameraListRow row = BuildCameraListRow(in);
  EXPECT_EQ(row.cells[kColVideo], QStringLiteral("H.264/TCP"));
  EXPECT_EQ(row.cells[kColAudio], QStringLiteral("None"));  // no audio track, audio on
  EXPECT_EQ(row.cells[kColFps], QStringLiteral("30.0"));
  EXPECT_EQ(row.cells[kColWritten], QStringLiteral("3.5"));
  EXPECT_EQ(row.cells[kColLost], QStringLiteral("12"));
  EXPECT_EQ(row.cells[kColReconnects], QStringLiteral("2"));
  EXPECT_EQ(row.cells[kColFile], QStringLiteral("/rec/gate/2026-12-14 18.00.ts"));
  EXPECT_TRUE(row.recording);

  in.recordAudio = false;
  EXPECT_EQ(BuildCameraListRow(in).cells[kColAudio], QStringLiteral("Off"));
  in.status.stats.audio = "AAC 48000 Hz 2 ch";
  EXPECT_EQ(BuildCameraListRow(in).cells[kColAudio], QStringLiteral("AAC 48000 Hz 2 ch"));

  // After a stop the last session's figures stay; only the frame rate goes.
  in.status.state = rtsp::RecorderState::Stopped;
  in.recording = false;
  row = BuildCameraListRow(in);
  EXPECT_TRUE(row.cells[kColFps].isEmpty());
  EXPECT_EQ(row.cells[kColVideo], QStringLiteral("H.264/TCP"));
  EXPECT_EQ(row.cells[kColWritten], QStringLiteral("3.5"));
  EXPECT_EQ(row.cells[kColFile], QStringLiteral("/rec/gate/2026-12-14 18.00.ts"));
}

TEST_F(CameraListRowTest, EventsColumn) {
  // 2026-12-14 09:05:07 UTC
  const int64_t eventUs = 1797239107LL * 1000000 + 250000;
  struct Case {
    const char* name;
    bool hasNotifier, mailEnabled, notifyEvents, recording;
    int32_t notifierState;
    int64_t lastEvent;
    const char* expected;
  } cases[] = {
      {"listening", true, true, true, true, rtsp::kNotifierListening, 0, "Listening"},
      {"connecting", true, true, true, true, rtsp::kNotifierConnecting, 0, "Connecting"},
      {"onvif error", true, true, true, true, rtsp::kNotifierOnvifError, 0, "ONVIF error"},
      {"stopped notifier", true, true, true, true, rtsp::kNotifierStopped, 0, ""},
      {"with an event", true, true, true, true, rtsp::kNotifierListening, eventUs, "Listening  12/14 09:05:07 "},
      {"camera not notified", false, true, false, true, 0, 0, "Not notified"},
      {"mail incomplete", false, true, true, true, 0, 0, "Mail settings incomplete"},
      {"not recording", false, true, true, false, 0, 0, ""},
      {"mail off", false, false, true, true, 0, 0, ""},
  };
  for (const Case& c : cases) {
    CameraRowInput in;
    in.hasNotifier = c.hasNotifier;
    in.mailEnabled = c.mailEnabled;
    in.notifyEvents = c.notifyEvents;
    in.recording = c.recording;
    in.notifier.state = c.notifierState;
    in.notifier.lastEventTimeUs = c.lastEvent;
    in.notifier.lastEventKind = static_cast<int32_t>(rtsp::EventKind::Motion);
    const QString text = BuildCameraListRow(in).cells[kColEvents];
    if (c.lastEvent > 0) {
      EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.expected))) << c.name << ": " << qPrintable(text);
      EXPECT_TRUE(text.endsWith(QString::fromStdString(rtsp::EventKindName(rtsp::EventKind::Motion))))
          << qPrintable(text);
    } else {
      EXPECT_EQ(text, QString::fromUtf8(c.expected)) << c.name;
    }
  }
}

TEST_F(CameraListRowTest, LastErrorCarriesItsLocalTime) {
  CameraRowInput in;
  in.status.lastError = "Could not connect to 192.0.2.1:554 (Connection refused (code=111))";
  in.status.lastErrorTimeUs = 1797239107LL * 1000000;
  EXPECT_EQ(BuildCameraListRow(in).cells[kColError],
            QStringLiteral("12/14 09:05:07  Could not connect to 192.0.2.1:554 (Connection refused (code=111))"));
  in.status.lastErrorTimeUs = 0;
  EXPECT_EQ(BuildCameraListRow(in).cells[kColError], QString::fromStdString(in.status.lastError));

  EXPECT_EQ(FormatEventTime(0), QStringLiteral("01/01 00:00:00"));
  EXPECT_EQ(FormatEventTime(-1), QStringLiteral("12/31 23:59:59"));
}

TEST_F(CameraListRowTest, JapaneseTexts) {
  ApplyUiLanguage(rtsp::kLangJapanese);
  CameraRowInput in;
  in.status = Streaming(true);
  const CameraListRow row = BuildCameraListRow(in);
  EXPECT_EQ(row.cells[kColStatus], QString::fromStdString(rtsp::LoadStringUtf8In(rtsp::kLangJapanese, 20003)));
  EXPECT_EQ(row.cells[kColWritten], QStringLiteral("3.5"));  // numbers keep the dot
  ApplyUiLanguage(rtsp::kLangEnglish);
}

}  // namespace
