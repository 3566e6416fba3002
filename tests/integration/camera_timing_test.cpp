// Real cameras whose timing varies the way users' cameras do, recorded by a
// whole session: an encoder paused again and again on a perfect clock, a
// network whose delay drops once by 25 ms, and cameras with B-frames (their
// pictures sent out of order). Every file must play clean in ffmpeg, keep
// the camera's own spacing, carry decoding times that rise, and show its
// pictures in order; so must a clip across a split, the live decoder and the
// event pictures. The paused encoder's files are held to the camera's own
// log of what it sent, picture by picture, not to the recorder's counters.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/media_sink_hub.h"
#include "engine/recording_timestamps.h"
#include "engine/rtsp_session.h"
#include "engine/ticks_90k.h"
#include "foundation/name_instant.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "notify/frame_history.h"
#include "notify/render_snapshots.h"
#include "preview/video_decoder.h"
#include "storage/clip_extractor.h"
#include "storage/recording_range.h"
#include "tests/support/camera_recording.h"
#include "tests/support/delay_relay.h"
#include "tests/support/gst_camera.h"
#include "tests/support/process.h"
#include "tests/support/sent_pictures.h"
#include "tests/support/session_runner.h"
#include "tests/support/ts_check.h"

namespace rtsp {
namespace {

using testutil::GstCamera;
using testutil::MonotonicUs;
using testutil::Recording;
using testutil::Recordings;
using testutil::WrittenFile;

constexpr int kWaitMs = 30000;

// Video packets of a file in file (decoding) order, and its pictures in the
// order a player shows them, by ffprobe.
struct FileTimes {
  std::vector<int64_t> pts, dts;  // per packet
  std::vector<int64_t> shown;     // per decoded picture, in output order
};

std::vector<std::vector<int64_t>> Csv(const std::string& text) {
  std::vector<std::vector<int64_t>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<int64_t> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) {
      row.push_back(field.empty() || field == "N/A" ? -1 : std::strtoll(field.c_str(), nullptr, 10));
    }
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// The presentation times of the pictures a decoder shows, in its order.
std::vector<int64_t> ShownTimes(const std::string& path) {
  std::vector<int64_t> shown;
  const auto frames = testutil::RunCommand({"ffprobe", "-v", "error", "-select_streams", "v",
                                            "-show_entries", "frame=pts", "-of", "csv=p=0", path});
  for (const auto& row : Csv(frames.output)) shown.push_back(row[0]);
  return shown;
}

FileTimes ReadTimes(const std::string& path) {
  FileTimes times;
  const auto packets = testutil::RunCommand({"ffprobe", "-v", "error", "-select_streams", "v",
                                             "-show_entries", "packet=pts,dts", "-of", "csv=p=0",
                                             path});
  for (const auto& row : Csv(packets.output)) {
    if (row.size() < 2) continue;
    times.pts.push_back(row[0]);
    times.dts.push_back(row[1]);
  }
  times.shown = ShownTimes(path);
  return times;
}

// Steps of a rising list that are not a whole number of the camera's frame
// spacing (a camera that skips a frame leaves a step of two), to within
// slack a spacing times the decoding positions between the two pictures
// (positions[i]; none: one), with the first few for the message.
::testing::AssertionResult KeepsSpacing(const std::vector<int64_t>& list, int64_t spacing,
                                        const std::string& what, int64_t slack,
                                        const std::vector<size_t>& positions = {}) {
  size_t bad = 0;
  std::ostringstream shown;
  for (size_t i = 1; i < list.size(); ++i) {
    const int64_t step = list[i] - list[i - 1];
    const int64_t spacings = (step + spacing / 2) / spacing;
    const int64_t apart = positions.empty() ? 1
                                            : static_cast<int64_t>(std::max(positions[i], positions[i - 1]) -
                                                                   std::min(positions[i], positions[i - 1]));
    if (step <= 0 || spacings < 1 || std::llabs(step - spacings * spacing) > spacings * apart * slack) {
      if (++bad <= 8) shown << " [" << i << "] " << step;
    }
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": " << bad << " of " << list.size()
                                       << " steps not a multiple of " << spacing << ":"
                                       << shown.str();
}

// Everything a recording (or a clip) of a camera must be: clean in ffmpeg,
// decoding times rising by the camera's spacing and never after their
// picture's presentation time, and pictures shown in order at that spacing.
// The camera's spacing is kept at every step, with B-frames as without, and
// a clip joins two files at that spacing too: to within 0.1 % of a step a
// picture, by which the written times follow a lower least delay that shows
// after the first file opened (a B-frame keeps its distance from its own
// decoding time, so a shown step may hold that for each decoding position
// between its two pictures).
void CheckFile(const std::string& path, int64_t spacing, bool bframes) {
  // 0.1 % of a step, carried in fractions of a tick: a whole tick more.
  const int64_t slack = spacing / 1000 + 1;
  SCOPED_TRACE(path);
  int exitCode = -1;
  EXPECT_EQ(testutil::FfmpegDecodeErrors(path, &exitCode), "");
  EXPECT_EQ(exitCode, 0);
  const FileTimes t = ReadTimes(path);
  ASSERT_FALSE(t.pts.empty());
  EXPECT_TRUE(KeepsSpacing(t.dts, spacing, "decoding times", slack));
  size_t reordered = 0;
  for (size_t i = 0; i < t.pts.size(); ++i) {
    EXPECT_LE(t.dts[i], t.pts[i]) << i;
    if (i > 0) {
      EXPECT_GT(t.dts[i], t.dts[i - 1]) << i;
    }
    reordered += t.pts[i] != t.dts[i] ? 1 : 0;
  }
  // A stream without B-frames carries one time per picture, as always.
  if (bframes) {
    EXPECT_GE(reordered, t.pts.size() / 2);
  } else {
    EXPECT_EQ(reordered, 0u);
  }
  // The decoder shows the packets' pictures in presentation order.
  std::vector<size_t> order(t.pts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&t](size_t a, size_t b) { return t.pts[a] < t.pts[b]; });
  std::vector<int64_t> sorted;
  for (size_t i : order) sorted.push_back(t.pts[i]);
  EXPECT_EQ(t.shown, sorted);
  EXPECT_TRUE(KeepsSpacing(t.shown, spacing, "pictures shown", slack, order));
  for (size_t i = 1; i < t.shown.size(); ++i) EXPECT_GT(t.shown[i], t.shown[i - 1]) << i;
}

struct CameraCase {
  std::string name;
  std::string codec;
  bool tcp;
  int fps;  // H.265 at 10 fps: a live x265 encoder keeps up on a busy machine
};

void PrintTo(const CameraCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> CameraOptions(const CameraCase& c, int bframes) {
  return {"--codec", c.codec, "--transport", c.tcp ? "tcp" : "udp", "--size", "320x180",
          "--fps", std::to_string(c.fps), "--gop", std::to_string(c.fps), "--bframes",
          std::to_string(bframes)};
}

const CameraCase kCameras[] = {
    {"h264_tcp", "h264", true, 25},
    {"h264_udp", "h264", false, 25},
    {"h265_tcp", "h265", true, 10},
    {"h265_udp", "h265", false, 10},
};

// The camera process stopped for 0.5 s and run for 0.2 s, six times.
void PauseSixTimes(GstCamera& camera) {
  for (int i = 0; i < 6; ++i) {
    camera.Freeze();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    camera.Thaw();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// One busy loop per core, as other programs on a user's machine: each dies
// with the guard, or on its own after two minutes should the test die first.
class BusyLoops {
 public:
  BusyLoops() {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < std::max(cores, 1L); ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(120);
        for (volatile uint64_t n = 0;;) n = n + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// Holds the files of a recording against what the camera's log says it
// sent, as a user would hold them against the camera:
// - every picture sent from the first key frame after the recorder's PLAY
//   until a second before it was stopped is written, once, in the camera's
//   order (files in the order of their names), and nothing else is;
// - every step from one written picture to the next, inside a file and
//   where a file opens, is the camera's own step between them within 0.1 %
//   (so no file begins before the last one ended, or after a gap);
// - no picture is written after it came (receivedUs: when the recorder
//   handed it on, by fingerprint, steady clock), beyond what the time
//   line's offset still carries of a greater least delay, nor more than 0.3 s before
//   the camera's time plus its least delay in sending.
// Steps are checked where the camera kept its pace at the end: its last
// pictures due went out about as early as its least-delayed ones (a second
// more is a machine too busy to encode live; a camera that never caught up
// reads as a slow clock, which is placed by arrival).
void CheckAgainstCamera(const testutil::SentLog& log, std::vector<WrittenFile>& files,
                        const std::unordered_map<uint64_t, int64_t>& receivedUs, int64_t stopUs,
                        int64_t realtimeMinusMonotonicUs) {
  ASSERT_FALSE(log.playsUs.empty()) << "the camera logged no PLAY";
  const auto& sent = log.pictures;
  const auto cameraUs = [&](long i) {
    return TicksToUs(sent[i].rtpTime - sent[0].rtpTime);
  };
  int64_t leastLate = INT64_MAX;
  for (size_t i = 0; i < sent.size(); ++i) {
    leastLate = std::min(leastLate, sent[i].sentUs - cameraUs(long(i)));
  }
  const auto lateMs = [&](long i) { return (sent[i].sentUs - cameraUs(i) - leastLate) / 1000; };
  const auto where = [&](long i) {
    std::ostringstream s;
    s << "camera picture " << i << " (" << cameraUs(i) / 1000 << " ms on its clock, sent "
      << lateMs(i) << " ms late)";
    return s.str();
  };

  testutil::FindInLog(log, files);
  long firstDue = -1;  // the first key frame sent after the recorder's PLAY was handled
  long lastDue = -1;   // the last picture sent a second before the stop
  for (size_t i = 0; i < sent.size(); ++i) {
    if (firstDue < 0 && sent[i].key && sent[i].sentUs > log.playsUs.front()) firstDue = long(i);
    if (sent[i].sentUs <= stopUs - 1000000) lastDue = long(i);
  }
  ASSERT_GE(firstDue, 0) << "the camera sent no key frame after PLAY";

  // The written pictures in order, with their written times.
  struct Written {
    size_t file, picture;
    long sent;      // -1: not the camera's
    int64_t ticks;  // 90 kHz since 1970
  };
  std::vector<Written> written;
  for (size_t k = 0; k < files.size(); ++k) {
    const WrittenFile& f = files[k];
    EXPECT_TRUE(f.pictures.front().key) << f.path << " does not begin with a key frame";
    for (size_t j = 0; j < f.pictures.size(); ++j) {
      EXPECT_EQ(f.pictures[j].pts, f.pictures[j].dts) << f.path << " picture " << j;
      written.push_back({k, j, f.sent[j], testutil::WrittenTicks(f, j)});
    }
  }

  long first = LONG_MAX, last = -1, previous = -1;
  size_t unknown = 0, backwards = 0;
  std::ostringstream unknownText, missingText;
  std::vector<bool> isWritten(sent.size());
  for (const Written& w : written) {
    if (w.sent < 0) {
      if (++unknown <= 4) unknownText << " [file " << w.file << " picture " << w.picture << "]";
      continue;
    }
    isWritten[size_t(w.sent)] = true;
    first = std::min(first, w.sent);
    last = std::max(last, w.sent);
    backwards += w.sent < previous ? 1 : 0;
    previous = w.sent;
  }
  ASSERT_GE(last, 0) << "no written picture was sent by the camera";
  size_t missing = 0;
  for (long i = first; i <= last; ++i) {
    if (!isWritten[size_t(i)] && ++missing <= 8) missingText << " " << where(i) << ";";
  }
  EXPECT_EQ(unknown, 0u) << unknown << " of " << written.size()
                         << " written pictures were not sent by the camera, or are written "
                            "twice:"
                         << unknownText.str();
  EXPECT_EQ(missing, 0u) << missing << " pictures the camera sent are not written:"
                         << missingText.str();
  EXPECT_EQ(backwards, 0u) << backwards << " pictures written before one the camera sent earlier";
  EXPECT_LE(first, firstDue) << "the recording begins at " << where(first)
                             << ", after the camera's key frame " << where(firstDue);
  EXPECT_GE(last, lastDue) << "the recording ends at " << where(last) << ", before "
                           << where(lastDue) << " sent a second before the stop";

  // Not after it came, beyond what the written time line's own model
  // allows; not before the camera could have sent it. The line's offset
  // starts on the least delay (hand-on minus camera time) of the arrivals
  // seen when the first picture leaves its 1.5 s queue and follows the
  // least delay seen by each picture's turn by at most 0.1 % of the camera's
  // step a picture: a camera whose first second comes late (an encoder
  // starting behind) has its pictures written after they came until that
  // catches up. Seen from here, hand-on times come after the recorder's
  // arrivals, so the offset followed below is never below the recorder's.
  std::unordered_map<uint64_t, long> uniquePrint;
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto [at, fresh] = uniquePrint.emplace(sent[i].print, long(i));
    if (!fresh) at->second = -1;
  }
  std::vector<std::pair<int64_t, int64_t>> delays;  // hand-on, and its delay, by hand-on
  for (const auto& [print, handedOn] : receivedUs) {
    const auto i = uniquePrint.find(print);
    if (i != uniquePrint.end() && i->second >= 0) delays.push_back({handedOn, handedOn - cameraUs(i->second)});
  }
  std::sort(delays.begin(), delays.end());
  size_t seen = 0;
  int64_t leastSeen = INT64_MAX;
  const auto leastDelayBy = [&](int64_t handedOnUs) {
    for (; seen < delays.size() && delays[seen].first <= handedOnUs; ++seen) {
      leastSeen = std::min(leastSeen, delays[seen].second);
    }
    return leastSeen;
  };
  constexpr int64_t kQueueUs = 1500000;
  bool haveOffset = false;
  int64_t offsetUs = 0;
  long lastPlaced = -1;
  size_t afterCame = 0, early = 0;
  std::ostringstream whenText;
  for (const Written& w : written) {
    const auto received = receivedUs.find(files[w.file].pictures[w.picture].print);
    if (w.sent < 0 || received == receivedUs.end()) continue;
    const int64_t target = leastDelayBy(received->second + kQueueUs);
    if (!haveOffset) {
      offsetUs = target;
      haveOffset = true;
    } else {
      const int64_t slewUs = std::abs(cameraUs(w.sent) - cameraUs(lastPlaced)) / 1000;
      offsetUs = std::clamp(target, offsetUs - slewUs, offsetUs + slewUs);
    }
    lastPlaced = w.sent;
    const int64_t writtenUs = TicksToUs(w.ticks);
    const int64_t cameUs = received->second + realtimeMinusMonotonicUs;
    const int64_t allowedUs = std::max<int64_t>(0, offsetUs - (received->second - cameraUs(w.sent)));
    const int64_t earliestUs = cameraUs(w.sent) + leastLate + realtimeMinusMonotonicUs - 300000;
    if (writtenUs > cameUs + allowedUs && ++afterCame <= 4) {
      whenText << " " << where(w.sent) << " written " << (writtenUs - cameUs) / 100 / 10.0
               << " ms after it came (" << allowedUs / 100 / 10.0 << " allowed);";
    }
    if (writtenUs < earliestUs && ++early <= 4) {
      whenText << " " << where(w.sent) << " written " << (earliestUs + 300000 - writtenUs) / 1000
               << " ms before its least delay allows;";
    }
  }
  EXPECT_EQ(afterCame + early, 0u) << afterCame << " pictures written after they came (beyond the offset's catching up), " << early
                                   << " more than 0.3 s before the camera's least delay allows:"
                                   << whenText.str();

  size_t badSteps = 0, steps = 0;
  std::ostringstream stepText;
  for (size_t n = 1; n < written.size(); ++n) {
    const Written& a = written[n - 1];
    const Written& b = written[n];
    if (a.sent < 0 || b.sent < 0) continue;
    const int64_t camera = sent[b.sent].rtpTime - sent[a.sent].rtpTime;
    const int64_t step = b.ticks - a.ticks;
    ++steps;
    // (0.1 % of the step, and the tick its fraction may round to.)
    if (camera <= 0 || step <= 0 || 1000 * (std::abs(step - camera) - 1) > camera) {
      if (++badSteps <= 8) {
        stepText << (a.file == b.file ? " [file " : " [file opens ") << b.file << "] " << step
                 << " for " << camera << " before " << where(b.sent) << ";";
      }
    }
  }
  long latest = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (lateMs(long(i)) > lateMs(latest)) latest = long(i);
  }
  std::printf("camera sent %zu pictures (%ld due, up to %ld ms late, the last due %ld ms); %zu "
              "written in %zu files, %zu missing, %zu not the camera's, %zu out of order, %zu "
              "after they came, %zu too early; %zu of %zu steps off by more than 0.1 %%\n",
              sent.size(), lastDue - firstDue + 1, long(lateMs(latest)), long(lateMs(lastDue)),
              written.size(), files.size(), missing, unknown, backwards, afterCame, early,
              badSteps, steps);
  if (lateMs(lastDue) >= 1000) {
    GTEST_SKIP() << "the camera did not keep up here: its last pictures went out "
                 << lateMs(lastDue) << " ms late; steps not checked";
  }
  EXPECT_GE(files.size(), 2u) << "no step from file to file";
  EXPECT_EQ(badSteps, 0u) << badSteps << " of " << steps
                          << " steps are not the camera's within 0.1 % (ticks written for the "
                             "camera's):"
                          << stepText.str();
}

// Records a camera (rtsp_camera.py with cameraOptions) in 3 s files while
// pause(camera) stops and runs it, and 2.5 s more, then holds the files to
// the camera's own log of what it sent. The pauses begin once the camera
// has handled the recorder's PLAY: it makes its pipeline when asked for the
// stream and must not be stopped before it answers.
void RecordAgainstCameraLog(std::vector<std::string> cameraOptions, bool h265, bool tcp, bool audio,
                            const std::function<void(GstCamera&)>& pause) {
  testutil::TempDir scratch;
  const std::string sentPath = scratch.File("sent.log");
  cameraOptions.insert(cameraOptions.end(), {"--sent-pictures", sentPath});
  GstCamera camera("rtsp_camera.py", cameraOptions);
  ASSERT_TRUE(camera.Start()) << camera.Log();
  const int64_t realtimeMinusMonotonicUs = testutil::RealtimeMinusMonotonicUs();
  Recording rec;
  SessionOptions options = rec.Options(camera.Url(), tcp, 3);
  options.recordAudio = audio;
  rec.Start(options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (testutil::ReadFile(sentPath).find("play ") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << rec.runner->logs.All();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pause(camera);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const int64_t stopUs = MonotonicUs();
  rec.runner->StopAndJoin();
  EXPECT_EQ(rec.runner->error(), "");

  testutil::SentLog log;
  std::string error;
  ASSERT_TRUE(testutil::ReadSentLog(sentPath, log, error)) << error;
  std::vector<WrittenFile> files;
  for (const std::string& path : Recordings(rec.dir.path())) {
    SCOPED_TRACE(path);
    int exitCode = -1;
    EXPECT_EQ(testutil::FfmpegDecodeErrors(path, &exitCode), "");
    EXPECT_EQ(exitCode, 0);
    WrittenFile f;
    f.path = path;
    ASSERT_TRUE(testutil::NameInstantUs(path, f.nameUs)) << path;
    ASSERT_TRUE(testutil::ReadWrittenPictures(path, h265, f.pictures, error)) << error;
    // Every picture written is one a player shows, in order.
    const std::vector<int64_t> shown = ShownTimes(path);
    EXPECT_EQ(shown.size(), f.pictures.size());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()) &&
                std::adjacent_find(shown.begin(), shown.end()) == shown.end());
    files.push_back(std::move(f));
  }
  // Two files at least unless the camera fell too far behind (told below).
  ASSERT_GE(files.size(), 1u);
  std::unordered_map<uint64_t, int64_t> receivedUs;
  {
    std::lock_guard<std::mutex> lock(rec.units->mutex);
    for (size_t i = 0; i < rec.units->units.size(); ++i) {
      const StoredFrame& u = rec.units->units[i];
      receivedUs.emplace(testutil::AccessUnitPrint(u.bytes.data(), u.bytes.size(), h265),
                         rec.units->handedOnUs[i]);
    }
  }
  CheckAgainstCamera(log, files, receivedUs, stopUs, realtimeMinusMonotonicUs);
}

// The camera process is stopped and run again and again at random (seeded,
// the seed printed): six times stopped for 0.3-0.7 s, one of them (any)
// for 3.2-3.8 s instead, and run for 0.1-0.3 s, from 0.2-2.5 s after the
// recorder's PLAY, so also while the first file waits to open. Its RTP
// clock stays perfect (the pictures of a pause come in a burst, those of
// the long one more than 3 s late); beside busy loops the encoder clears
// each backlog later and more slowly. The long stall stays below the
// recorder's 5 s no-video time-out.
void RecordPausedEncoder(const CameraCase& c) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  const auto between = [&](int low, int high) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(random));
  };
  RecordAgainstCameraLog(CameraOptions(c, 0), c.codec == "h265", c.tcp, false,
                         [&](GstCamera& camera) {
    std::this_thread::sleep_for(between(200, 2500));
    const int stall = std::uniform_int_distribution<int>(0, 5)(random);
    for (int i = 0; i < 6; ++i) {
      camera.Freeze();
      std::this_thread::sleep_for(i == stall ? between(3200, 3800) : between(300, 700));
      camera.Thaw();
      std::this_thread::sleep_for(between(100, 300));
    }
  });
}

class PausedEncoder : public ::testing::TestWithParam<CameraCase> {};

TEST_P(PausedEncoder, EveryPictureTheCameraSentAtItsOwnStep) { RecordPausedEncoder(GetParam()); }

// The same beside one busy loop per core: a backlog cleared a picture every
// 30 ms (runs too short to read as a burst), or a first second late and
// then sent at once, must still be written at the camera's own step.
TEST_P(PausedEncoder, EveryPictureTheCameraSentAtItsOwnStepBesideBusyLoops) {
  BusyLoops hogs;
  ASSERT_GT(hogs.count(), 0u);
  RecordPausedEncoder(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cameras, PausedEncoder, ::testing::ValuesIn(kCameras),
                         [](const auto& info) { return info.param.name; });

// An H.265 1280x720 camera with L16 sound whose encoder falls behind from its
// first second: paused from 0.5 s after it handled the recorder's PLAY, six
// times 0.5 s stopped and 0.2 s running. x265 clears its backlog slowly, so
// its pictures come later and later, then in bursts; its clock stays
// perfect, and every picture it sent is written at its own step.
class EncoderBehindFromTheStart : public ::testing::TestWithParam<bool> {};

TEST_P(EncoderBehindFromTheStart, EveryPictureTheCameraSentAtItsOwnStep) {
  RecordAgainstCameraLog({"--codec", "h265", "--transport", GetParam() ? "tcp" : "udp", "--size",
                          "1280x720", "--fps", "25", "--gop", "25", "--audio", "l16", "--preset",
                          "ultrafast"},
                         true, GetParam(), true, [](GstCamera& camera) {
                           std::this_thread::sleep_for(std::chrono::milliseconds(500));
                           PauseSixTimes(camera);
                         });
}

INSTANTIATE_TEST_SUITE_P(Cameras, EncoderBehindFromTheStart, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "h265_720p_tcp" : "h265_720p_udp";
                         });

// The network's delay drops once by 25 ms after the first file opened: the
// written times move 25 ms earlier by at most 0.1 % of a step a picture, so
// the frames already queued and those after keep the camera's spacing
// (before, two frames were written 20 ms apart).
TEST(NetworkDelay, DropOf25MsKeepsTheCamerasSpacing) {
  const CameraCase c{"h264_tcp", "h264", true, 25};
  GstCamera camera("rtsp_camera.py", CameraOptions(c, 0));
  ASSERT_TRUE(camera.Start()) << camera.Log();
  testutil::DelayRelay relay(camera.port());
  ASSERT_NE(relay.port(), 0);
  relay.delayMs = 25;
  Recording rec;
  rec.Start(rec.Options("rtsp://127.0.0.1:" + std::to_string(relay.port()) + "/live", true, 3600));
  ASSERT_TRUE(rec.WaitForUnits(75, kWaitMs)) << rec.runner->logs.All();
  relay.delayMs = 0;
  ASSERT_TRUE(rec.WaitForUnits(200, kWaitMs)) << rec.runner->logs.All();
  rec.runner->StopAndJoin();
  EXPECT_EQ(rec.runner->error(), "");
  const std::vector<std::string> files = Recordings(rec.dir.path());
  ASSERT_EQ(files.size(), 1u);
  CheckFile(files[0], 3600, false);
}

class BFrameCamera : public ::testing::TestWithParam<CameraCase> {};

// A camera sending two B-frames between its reference pictures, recorded in
// 2 s segments: each file, a clip across the first split, the live decoder
// and the event pictures show the pictures in order.
TEST_P(BFrameCamera, PicturesInDisplayOrderEverywhere) {
  const CameraCase& c = GetParam();
  const int64_t spacing = 90000 / c.fps;
  GstCamera camera("rtsp_camera.py", CameraOptions(c, 2));
  ASSERT_TRUE(camera.Start()) << camera.Log();
  Recording rec;
  rec.Start(rec.Options(camera.Url(), c.tcp, 2));
  ASSERT_TRUE(rec.WaitForUnits(static_cast<size_t>(6 * c.fps), kWaitMs)) << rec.runner->logs.All();
  rec.runner->StopAndJoin();
  EXPECT_EQ(rec.runner->error(), "");

  const std::vector<std::string> files = Recordings(rec.dir.path());
  ASSERT_GE(files.size(), 2u);
  for (const std::string& f : files) CheckFile(f, spacing, true);

  // A clip from the middle of the first file to the middle of the second.
  std::vector<RecordingSpan> spans;
  std::string error;
  ASSERT_TRUE(FindRecordingsForRange(Utf8ToWide(rec.dir.path()) + L"/cam_%Y%m%d_%H%M%S.ts", 0,
                                     INT64_MAX / 2, spans, error))
      << error;
  std::vector<int64_t> starts;
  for (const RecordingSpan& s : spans) starts.push_back(s.startUs);
  ASSERT_GE(starts.size(), 2u);
  const int64_t from = starts[0] + 1000000;
  const int64_t to = starts[1] + 1000000;
  const std::string clip = rec.dir.File("clip/clip.ts");
  ClipResult result;
  ASSERT_TRUE(ExtractClip(spans, from, to, Utf8ToWide(clip), nullptr, result, error)) << error;
  EXPECT_EQ(result.filesUsed, 2);
  CheckFile(clip, spacing, true);  // across the join too

  // The live decoder gets the units in decoding order with their capture
  // times and must give the pictures out in order. The clock's mapping
  // settles in its first second (the first early arrivals move it once), so
  // a fresh decoder joins at a key frame after that.
  std::vector<StoredFrame> units;
  {
    std::lock_guard<std::mutex> lock(rec.units->mutex);
    units = rec.units->units;
  }
  ASSERT_GE(units.size(), static_cast<size_t>(5 * c.fps));
  size_t join = 0;
  while (join < units.size() && !(units[join].keyframe && units[join].timeUs >= units[0].timeUs + 2000000)) {
    ++join;
  }
  ASSERT_LT(join + static_cast<size_t>(2 * c.fps), units.size());
  VideoDecoder decoder;
  ASSERT_TRUE(decoder.Open(rec.units->codec, false, error)) << error;
  std::vector<int64_t> shown;
  const ImageCallback onImage = [&](const DecodedImage& image) { shown.push_back(image.timeUs); };
  for (size_t i = join; i < units.size(); ++i) {
    ASSERT_TRUE(decoder.Decode(units[i].bytes.data(), units[i].bytes.size(), units[i].timeUs,
                               onImage, error))
        << error;
  }
  ASSERT_TRUE(decoder.Drain(onImage, error)) << error;
  ASSERT_EQ(shown.size(), units.size() - join);
  for (size_t i = 1; i < shown.size(); ++i) ASSERT_GT(shown[i], shown[i - 1]) << i;

  // Event pictures every 300 ms: each the first picture at or after its time.
  FrameClip frames;
  ASSERT_TRUE(rec.history->GetClip(shown.front(), shown.back(), frames));
  std::vector<int64_t> wanted;
  for (int64_t t = shown[shown.size() / 4]; t < shown[shown.size() * 3 / 4]; t += 300000) {
    wanted.push_back(t);
  }
  std::vector<SnapshotImage> images;
  ASSERT_TRUE(RenderSnapshots(frames, wanted, 320, 180, 80, false, images, error)) << error;
  ASSERT_EQ(images.size(), wanted.size());
  for (const SnapshotImage& image : images) {
    const auto next = std::lower_bound(shown.begin(), shown.end(), image.requestedTimeUs);
    ASSERT_NE(next, shown.end());
    EXPECT_EQ(image.frameTimeUs, *next);
  }
}

INSTANTIATE_TEST_SUITE_P(Cameras, BFrameCamera, ::testing::ValuesIn(kCameras),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace rtsp
