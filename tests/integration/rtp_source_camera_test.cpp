// Cameras whose RTP source is not what the session was told, or is slow to
// show, recorded as a user runs a camera (rtsp::Recorder with the usual 5 s
// time-out and retry delay) and held against the camera's own log of every
// picture it sent (rtp_source_camera.py): a SETUP reply naming an SSRC unlike
// the one the packets carry, at 25 and 4 fps; an encoder that restarts
// mid-session on a new SSRC (SETUP named the old one) with numbers and times
// from a random start, with and without an RTCP BYE of the old one first;
// and a 1 fps camera sending one packet a picture, naming no SSRC, whose
// first picture leaves 2.2 s after PLAY (a second for its next picture, as
// much again for its encoder to start): written at its third picture, inside
// the 5 s time-out. None sends RTP-Info. Each over TCP and UDP. Every picture
// the camera sent is written, once and in order, and the session is never
// dropped and reconnected.
//
// Run against another build: copy this file, rtp_source_camera.py and
// sent_pictures.py (tests/integration) and tests/support/sent_pictures.* and
// camera_recording.* into its tree and build the rtp_source_camera_test
// target there. Each case prints one line: pictures sent and written,
// missing, reconnects.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/recorder.h"
#include "foundation/camera_config.h"
#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "tests/support/camera_recording.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"
#include "tests/support/sent_pictures.h"
#include "tests/support/session_runner.h"
#include "tests/support/ts_check.h"

namespace rtsp {
namespace {

using testutil::GstCamera;

struct SourceCase {
  const char* name;
  std::vector<std::string> camera;  // rtp_source_camera.py's options
  bool tcp;
  int seconds;  // recorded from the camera's PLAY: past the 5 s time-out
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

const std::vector<std::string> k25Fps = {"--fps", "25", "--gop", "25"};

std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

const std::vector<std::string> kSetupNamesAnother = With(k25Fps, {"--setup-ssrc", "0x5E7A55C0"});
const std::vector<std::string> kSetupNamesAnother4Fps = {"--fps", "4", "--gop", "8", "--setup-ssrc",
                                                         "0x5E7A55C0"};
// A restart 4 s into the stream leaves it 8 s more: longer than the time-out
// and a retry, so a session that lost the camera shows as a reconnect.
const std::vector<std::string> kRestartWithBye = With(k25Fps, {"--restart-after", "4", "--bye"});
const std::vector<std::string> kRestartWithoutBye = With(k25Fps, {"--restart-after", "4"});
const std::vector<std::string> kOneFpsLate = {"--fps", "1", "--gop", "10", "--bitrate", "100",
                                              "--one-packet-a-picture", "--first-picture-after", "2.2",
                                              "--setup-ssrc", "none"};

const SourceCase kCases[] = {
    {"setup_names_another_ssrc_tcp", kSetupNamesAnother, true, 12},
    {"setup_names_another_ssrc_udp", kSetupNamesAnother, false, 12},
    {"setup_names_another_ssrc_4fps_tcp", kSetupNamesAnother4Fps, true, 12},
    {"setup_names_another_ssrc_4fps_udp", kSetupNamesAnother4Fps, false, 12},
    {"encoder_restart_with_bye_tcp", kRestartWithBye, true, 12},
    {"encoder_restart_with_bye_udp", kRestartWithBye, false, 12},
    {"encoder_restart_without_bye_tcp", kRestartWithoutBye, true, 12},
    {"encoder_restart_without_bye_udp", kRestartWithoutBye, false, 12},
    {"one_fps_first_picture_late_tcp", kOneFpsLate, true, 30},
    {"one_fps_first_picture_late_udp", kOneFpsLate, false, 30},
};

class RtpSourceCamera : public ::testing::TestWithParam<SourceCase> {};

TEST_P(RtpSourceCamera, EveryPictureSentIsWrittenWithoutAReconnect) {
  const SourceCase& c = GetParam();
  testutil::TempDir scratch;
  const std::string sentPath = scratch.File("sent.log");
  GstCamera camera("rtp_source_camera.py", With(c.camera, {"--sent-pictures", sentPath}));
  ASSERT_TRUE(camera.Start()) << camera.Log();

  CameraConfig config;  // the user's time-out and retry delay
  config.url = camera.Url();
  config.useTcp = c.tcp;
  config.recordAudio = false;
  config.output = Utf8ToWide(scratch.File("rec")) + L"/cam_%Y%m%d_%H%M%S.ts";
  config.segmentTimeSec = 5;
  config.segmentAtClockTime = false;
  std::filesystem::create_directories(scratch.File("rec"));
  testutil::LogLines logs;
  Recorder recorder(config, logs.Callback());
  recorder.Start(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (testutil::ReadFile(sentPath).find("play ") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << logs.All() << camera.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(c.seconds));
  const int64_t stopUs = testutil::MonotonicUs();
  recorder.Stop();
  const RecorderStatus status = recorder.GetStatus();

  testutil::SentLog log;
  std::string error;
  ASSERT_TRUE(testutil::ReadSentLog(sentPath, log, error)) << error;
  ASSERT_FALSE(log.playsUs.empty());
  const std::vector<testutil::SentPicture>& sent = log.pictures;
  // Due: every picture sent after the first PLAY until a second before the
  // stop (the later ones may still be on their way through the recorder).
  size_t due = 0;
  while (due < sent.size() && sent[due].sentUs <= stopUs - 1000000) ++due;

  // Each written picture found in the log, in the order of the files.
  std::vector<testutil::WrittenFile> files;
  for (const std::string& path : testutil::Recordings(scratch.File("rec"))) {
    SCOPED_TRACE(path);
    int exitCode = -1;
    EXPECT_EQ(testutil::FfmpegDecodeErrors(path, &exitCode), "");
    EXPECT_EQ(exitCode, 0);
    testutil::WrittenFile f;
    f.path = path;
    ASSERT_TRUE(testutil::ReadWrittenPictures(path, false, f.pictures, error)) << error;
    files.push_back(std::move(f));
  }
  testutil::FindInLog(log, files);
  std::vector<bool> written(sent.size());
  size_t pictures = 0, unknown = 0, backwards = 0;
  long previous = -1;
  for (const testutil::WrittenFile& f : files) {
    for (const long i : f.sent) {
      ++pictures;
      if (i < 0) {
        ++unknown;
        continue;
      }
      written[size_t(i)] = true;
      backwards += i < previous ? 1 : 0;
      previous = i;
    }
  }
  size_t missing = 0;
  std::ostringstream missingText;
  for (size_t i = 0; i < due; ++i) {
    if (written[i]) continue;
    if (++missing <= 8) {
      missingText << " " << i << " (sent " << (sent[i].sentUs - log.playsUs.front()) / 1000
                  << " ms after PLAY)";
    }
  }
  // Sessions the recorder gave up for want of video (the retry may not have
  // come before the stop).
  const int timedOut = logs.Count(FormatStringUtf8(61059, config.timeoutSec * 1000));
  std::printf("%s: camera sent %zu pictures (%zu due); %zu written in %zu files, %zu missing, %zu "
              "not the camera's or twice, %zu out of order; %d sessions timed out, %d reconnects\n",
              c.name, sent.size(), due, pictures, files.size(), missing, unknown, backwards,
              timedOut, status.reconnects);

  EXPECT_EQ(timedOut, 0) << logs.All() << camera.Log();
  EXPECT_EQ(status.reconnects, 0);
  EXPECT_EQ(status.lastError, "");
  EXPECT_EQ(log.playsUs.size(), 1u);
  ASSERT_GT(due, 0u) << camera.Log();
  EXPECT_EQ(missing, 0u) << missing << " of " << due
                         << " pictures the camera sent are not written:" << missingText.str()
                         << "\n" << camera.Log();
  EXPECT_EQ(unknown, 0u) << unknown << " written pictures were not sent, or are written twice";
  EXPECT_EQ(backwards, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cameras, RtpSourceCamera, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rtsp
