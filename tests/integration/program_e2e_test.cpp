// The whole program as a user runs it: the real executable on a virtual X
// display (Xvfb with a tray host), started from a folder of its own with a
// settings file written there by hand, as a user or an older version would
// leave it. Two gst-rtsp-server cameras, the second with ONVIF events from the
// loopback ONVIF camera, mail to aiosmtpd over STARTTLS, an age rule and old
// recordings on disk. Within a minute both cameras record, an event reaches
// the mailbox with its pictures and the cleanup thread deletes the old
// recordings. The window closed to the tray comes back when the program is
// started a second time, and that second start ends at once. SIGTERM then
// leaves every recording closed and valid and the settings file whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crypto.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/time_utils.h"
#include "tests/support/gst_camera.h"
#include "tests/support/onvif_test_server.h"
#include "tests/support/picture_check.h"
#include "tests/support/process.h"
#include "tests/support/program_sandbox.h"
#include "tests/support/smtp_peer.h"
#include "tests/support/ts_check.h"
#include "tests/support/x11_windows.h"
#include "tests/support/xvfb_display.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kOnvifPassword = "Kamera-Pw7x";
constexpr const char* kMailPassword = "Mail-Pw-93kq";
constexpr int kMaxAgeDays = 30;

// Waits until ok() holds or the deadline passes; the final ok().
bool WaitUntil(Clock::time_point deadline, const std::function<bool()>& ok) {
  while (!ok()) {
    if (Clock::now() >= deadline) return ok();
    std::this_thread::sleep_for(milliseconds(100));
  }
  return true;
}

Clock::time_point In(int ms) { return Clock::now() + milliseconds(ms); }

// The settings file's encoding: UTF-16LE with its byte-order mark.
std::string Utf16LeWithBom(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  auto unit = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (wchar_t c : rtsp::Utf8ToWide(utf8)) {
    const uint32_t code = static_cast<uint32_t>(c);
    if (code > 0xFFFF) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
  }
  return out;
}

std::string Utf16Le(const std::string& utf8) { return Utf16LeWithBom(utf8).substr(2); }

// "YYYYMMDD_HHMMSS" in local time, as the recorder names its files.
std::string Stamp(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &local);
  return text;
}

// The camera's clock now as xsd:dateTime.
std::string UtcNow() {
  const time_t now = time(nullptr);
  tm fields{};
  gmtime_r(&now, &fields);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

std::set<std::string> TsFiles(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".ts") out.insert(e.path().string());
  return out;
}

class ProgramEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::HaveProgram("openssl")) GTEST_SKIP() << "openssl is needed";
    for (const char* tool : {"Xvfb", "trayer"})
      if (!testutil::HaveProgram(tool)) GTEST_SKIP() << tool << " is needed";
    ASSERT_TRUE(testutil::MailPki::Get().ok) << testutil::MailPki::Get().error;

    // The program as a user unpacks it: a folder of its own it may write to,
    // so its settings live beside it.
    std::string error;
    ASSERT_TRUE(sandbox.Make(dir.path(), error)) << error;
  }

  void TearDown() override {
    for (pid_t pid : launched) {
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }

  // Starts the program with the environment of a desktop session whose home,
  // runtime and data folders are the test's.
  pid_t Launch() {
    // The usual soft limit of a desktop session's descriptors.
    const pid_t pid = sandbox.Start(sandbox.DesktopEnvironment(display.name()), 1024);
    if (pid > 0) launched.push_back(pid);
    return pid;
  }

  std::string Log() const { return sandbox.Log(); }

  // A recording of an earlier run: a name the camera's pattern gives, last
  // written daysAgo days ago.
  std::string OldFile(const std::string& folder, const std::string& prefix, double daysAgo) {
    const time_t when = time(nullptr) - static_cast<time_t>(daysAgo * 86400);
    const std::string path = folder + "/" + prefix + "_" + Stamp(when) + ".ts";
    EXPECT_TRUE(testutil::WriteFile(path, std::string(188 * 64, '\x47')));
    fs::last_write_time(path, fs::file_time_type::clock::now() -
                                  std::chrono::seconds(static_cast<int64_t>(daysAgo * 86400)));
    return path;
  }

  testutil::TempDir dir;
  testutil::ProgramSandbox sandbox;
  testutil::XvfbDisplay display;
  std::vector<pid_t> launched;
};

TEST_F(ProgramEndToEnd, RecordsMailsCleansUpShowsTheFirstWindowAndEndsCleanlyOnSigterm) {
  ASSERT_TRUE(display.Start()) << display.Log();
  testutil::Peer trayHost;
  {
    std::vector<std::string> argv = {"env", "DISPLAY=" + display.name(), "trayer", "--edge", "top",
                                     "--align", "right", "--widthtype", "request", "--height", "24"};
    ASSERT_TRUE(trayHost.Start(argv, dir.File("trayer.log")));
  }
  testutil::X11Windows x;
  ASSERT_TRUE(x.Open(display.name()));
  ASSERT_TRUE(WaitUntil(In(10000), [&] { return x.TrayReady(); })) << trayHost.Log();

  // Camera 1: H.264 with G.711 sound (recorded as AAC), over UDP. Camera 2:
  // H.265 without sound over TCP, and an ONVIF account for its events.
  testutil::GstCamera front("rtsp_camera.py", {"--size", "320x180", "--gop", "10", "--audio", "pcma"});
  testutil::GstCamera yard("rtsp_camera.py", {"--size", "320x180", "--gop", "10", "--codec", "h265"});
  ASSERT_TRUE(front.Start()) << front.Log();
  ASSERT_TRUE(yard.Start()) << yard.Log();
  testutil::OnvifTestServer onvif({.user = "admin", .password = kOnvifPassword});
  testutil::ScriptPeer smtp;
  ASSERT_TRUE(testutil::StartSmtpServer(smtp, "starttls",
                                        {"--auth", "plain", "--user", "recorder", "--password", kMailPassword}));

  // Names and folders in two scripts; the second camera's folder is named in
  // Japanese.
  const std::string frontName = "Front door";
  const std::string yardName = "裏庭 Yard";
  const std::string frontFolder = sandbox.videos + "/front";
  const std::string yardFolder = sandbox.videos + "/裏庭";
  fs::create_directories(frontFolder);
  fs::create_directories(yardFolder);

  // Earlier runs' recordings: older than the age rule, and recent ones.
  const std::vector<std::string> old = {OldFile(frontFolder, "Front", 95), OldFile(frontFolder, "Front", 31.5),
                                        OldFile(yardFolder, "Yard", 60)};
  const std::vector<std::string> recent = {OldFile(frontFolder, "Front", 2), OldFile(yardFolder, "Yard", 29)};
  // Not a recording: never touched, however old.
  const std::string notes = frontFolder + "/notes.txt";
  ASSERT_TRUE(testutil::WriteFile(notes, "camera mounted on the porch\n"));
  fs::last_write_time(notes, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));

  // The settings file. The mail password is stored protected; the camera's
  // password still sits inside its URL, as older versions kept it.
  std::string mailPassword, error;
  ASSERT_TRUE(rtsp::ProtectSecret(kMailPassword, mailPassword, error)) << error;
  const std::string yardUrl = yard.Url(std::string("admin:") + kOnvifPassword);
  const std::string frontPattern = frontFolder + "/Front_%Y%m%d_%H%M%S.ts";
  const std::string yardPattern = yardFolder + "/Yard_%Y%m%d_%H%M%S.ts";
  const std::string text =
      "; Tollvane settings\r\n"
      "[General]\r\nAutoStart=1\r\nTrayHintShown=0\r\nLanguage=en\r\nCameraCount=2\r\n\r\n"
      "[Cleanup]\r\nDeleteWhenLowSpace=0\r\nMinFreeGB=20\r\nDeleteOldFiles=1\r\nMaxAgeDays=" +
      std::to_string(kMaxAgeDays) +
      "\r\n\r\n"
      "[Mail]\r\nEnabled=1\r\nSmtpHost=localhost\r\nSmtpPort=" +
      std::to_string(smtp.port()) +
      "\r\nSecurity=starttls\r\nUser=recorder\r\nPassword=" + mailPassword +
      "\r\nFrom=recorder@example.com\r\nTo=guard@example.com; night@example.com\r\n"
      "Events=motion\r\nIntervalMin=5\r\nImageCount=2\r\nImageIntervalSec=1\r\nImageSize=320x180\r\n\r\n"
      "[Camera1]\r\nName=" +
      frontName + "\r\nUrl=" + front.Url() + "\r\nTransport=udp\r\nTimeoutSec=5\r\nOutput=" + frontPattern +
      "\r\nSegmentTime=3600\r\nSegmentAtClockTime=0\r\nRetryDelaySec=1\r\nRecordAudio=1\r\nAudioBitrate=96\r\n"
      "NotifyEvents=0\r\nOnvifPort=2020\r\n\r\n"
      "[Camera2]\r\nName=" +
      yardName + "\r\nUrl=" + yardUrl + "\r\nTransport=tcp\r\nTimeoutSec=5\r\nOutput=" + yardPattern +
      "\r\nSegmentTime=3600\r\nSegmentAtClockTime=0\r\nRetryDelaySec=1\r\nRecordAudio=0\r\nNotifyEvents=1\r\n"
      "OnvifPort=" +
      std::to_string(onvif.port()) + "\r\n";
  ASSERT_TRUE(testutil::WriteFile(sandbox.ini, Utf16LeWithBom(text)));

  const pid_t first = Launch();
  ASSERT_GT(first, 0);
  const auto minute = In(60000);
  auto newFiles = [&](const std::string& folder) {
    std::set<std::string> files = TsFiles(folder);
    for (const std::string& f : old) files.erase(f);
    for (const std::string& f : recent) files.erase(f);
    return files;
  };
  // Recording: each camera has a file of its own that keeps growing.
  auto recording = [&](const std::string& folder) {
    for (const std::string& f : newFiles(folder)) {
      std::error_code ec;
      if (fs::file_size(f, ec) >= 32 * 1024) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil(minute, [&] { return recording(frontFolder) && recording(yardFolder); })) << Log();
  ASSERT_EQ(testutil::WaitProgramExit(first, Clock::now()), -1) << "the program ended\n" << Log();

  // It raised its soft limit of descriptors to the hard one (at most 65536).
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  const uint64_t wanted = files.rlim_max == RLIM_INFINITY ? 65536 : std::min<uint64_t>(files.rlim_max, 65536);
  const std::string limits = testutil::ReadFile("/proc/" + std::to_string(first) + "/limits");
  const std::regex openFiles("Max open files +(\\d+) ");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(limits, match, openFiles)) << limits;
  EXPECT_EQ(std::stoull(match[1].str()), wanted) << limits;

  // The window is on the screen.
  unsigned long window = 0;
  ASSERT_TRUE(WaitUntil(In(10000), [&] { return x.Viewable(window = x.FindWindow(first, "Tollvane")); })) << Log();

  // An event of the second camera once its subscription has settled (what a
  // camera reports right after subscribing is its state, not news).
  ASSERT_TRUE(WaitUntil(minute, [&] { return Log().find("ONVIF events subscribed") != std::string::npos; }))
      << Log();
  std::this_thread::sleep_for(milliseconds(3500));
  onvif.QueueNotification("tns1:RuleEngine/CellMotionDetector/Motion", {{"IsMotion", "true"}}, UtcNow());
  const std::string mailFile = smtp.dir().File("1.eml");
  ASSERT_TRUE(WaitUntil(std::max(minute, In(20000)), [&] { return fs::exists(mailFile); }))
      << smtp.Log() << Log();

  // The cleanup thread has deleted every recording older than the age rule,
  // and nothing else.
  EXPECT_TRUE(WaitUntil(minute, [&] {
    for (const std::string& f : old)
      if (fs::exists(f)) return false;
    return true;
  })) << Log();
  for (const std::string& f : recent) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(notes));

  // The mail: signed in over TLS, to both recipients, with two pictures of
  // the camera's size.
  EXPECT_NE(smtp.Log().find("AUTH PLAIN user=recorder ok=True"), std::string::npos) << smtp.Log();
  const std::string envelope = testutil::ReadFile(smtp.dir().File("1.json"));
  EXPECT_NE(envelope.find("guard@example.com"), std::string::npos) << envelope;
  EXPECT_NE(envelope.find("night@example.com"), std::string::npos) << envelope;
  testutil::ParsedMail mail;
  ASSERT_TRUE(testutil::ParseMail(mailFile, mail, error)) << error;
  EXPECT_EQ(mail.defects, 0);
  EXPECT_EQ(mail.subject.rfind("[Tollvane] " + yardName + " Motion ", 0), 0u) << mail.subject;
  EXPECT_NE(mail.from.find("recorder@example.com"), std::string::npos) << mail.from;
  ASSERT_EQ(mail.attachments.size(), 2u) << mail.body;
  for (const auto& picture : mail.attachments) {
    EXPECT_EQ(picture.type, "image/jpeg");
    int width = 0, height = 0;
    testutil::Bytes pixels;
    ASSERT_TRUE(testutil::DecodeJpeg(picture.data, width, height, pixels)) << picture.name;
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 180);
  }

  // Closed by the window manager's close button: the window goes to the tray.
  x.Close(window);
  ASSERT_TRUE(WaitUntil(In(10000), [&] { return !x.Viewable(window); }));

  // A second start shows the first instance's window and ends at once.
  const pid_t second = Launch();
  ASSERT_GT(second, 0);
  EXPECT_EQ(testutil::WaitProgramExit(second, In(20000)), 0);
  EXPECT_TRUE(WaitUntil(In(10000), [&] { return x.Viewable(x.FindWindow(first, "Tollvane")); }));
  EXPECT_EQ(testutil::WaitProgramExit(first, Clock::now()), -1) << "the first instance ended";

  // SIGTERM: the orderly shutdown.
  kill(first, SIGTERM);
  EXPECT_EQ(testutil::WaitProgramExit(first, In(30000)), 0) << Log();

  // Every file the program wrote is closed and valid.
  for (const auto& [folder, video, audio] :
       {std::tuple<std::string, std::string, std::string>{frontFolder, "h264", "aac"},
        {yardFolder, "hevc", ""}}) {
    // One file each, unless a camera was reconnected on a busy machine.
    const std::set<std::string> files = newFiles(folder);
    ASSERT_FALSE(files.empty()) << folder;
    for (const std::string& file : files) {
      testutil::TsExpectation expected;
      expected.videoCodec = video;
      expected.audioCodec = audio;
      // Frames are placed by their arrival: checked on the file's own time base.
      const testutil::TsCheckResult result = testutil::CheckTs(file, true);
      EXPECT_TRUE(testutil::TsFileMatches(result, file, expected));
      const testutil::TsStreamSummary* stream = result.Stream("video");
      ASSERT_NE(stream, nullptr) << file;
      EXPECT_GE(stream->keyPackets, 2) << file;
    }
  }

  // The settings file is whole: what was written, and that the tray hint has
  // been shown; the passwords are stored protected, never as they are.
  AppSettings expected;
  expected.autoStart = true;
  expected.trayHintShown = true;
  expected.language = rtsp::kLangEnglish;
  expected.cleanup.deleteOldFiles = true;
  expected.cleanup.maxAgeDays = kMaxAgeDays;
  MailSettings& m = expected.mail;
  m.enabled = true;
  m.smtpHost = "localhost";
  m.smtpPort = smtp.port();
  m.startTls = true;
  m.user = "recorder";
  m.password = kMailPassword;
  m.from = "recorder@example.com";
  m.to = "guard@example.com; night@example.com";
  m.eventsMask = ParseEventNames(L"motion");
  m.imageCount = 2;
  m.imageWidth = 320;
  m.imageHeight = 180;
  auto camera = [](const std::string& name, const std::string& url, bool tcp, const std::string& output) {
    rtsp::CameraConfig c;
    c.name = rtsp::Utf8ToWide(name);
    c.url = url;
    c.useTcp = tcp;
    c.output = rtsp::Utf8ToWide(output);
    c.segmentAtClockTime = false;
    c.retryDelaySec = 1;
    return c;
  };
  expected.cameras.push_back(camera(frontName, front.Url(), false, frontPattern));
  expected.cameras[0].notifyEvents = false;
  expected.cameras.push_back(camera(yardName, yardUrl, true, yardPattern));
  expected.cameras[1].recordAudio = false;
  expected.cameras[1].onvifPort = onvif.port();

  AppSettings saved;
  std::wstring keptAs;
  ASSERT_EQ(saved.Load(rtsp::Utf8ToWide(sandbox.ini), keptAs, error), SettingsLoadResult::Loaded) << error;
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(saved.cameras, expected.cameras);
  EXPECT_EQ(saved.mail, expected.mail);
  EXPECT_EQ(saved.cleanup, expected.cleanup);
  EXPECT_EQ(saved, expected);
  const std::string bytes = testutil::ReadFile(sandbox.ini);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  for (const char* secret : {kOnvifPassword, kMailPassword}) {
    EXPECT_EQ(bytes.find(Utf16Le(secret)), std::string::npos) << secret;
    EXPECT_EQ(Log().find(secret), std::string::npos) << secret;
  }
  // Nothing half-written is left beside it, and the instance lock is gone.
  std::vector<std::string> leftovers;
  for (const auto& e : fs::directory_iterator(sandbox.programFolder))
    if (e.is_regular_file() && e.path().filename() != "Tollvane.ini" && e.path().filename() != "tollvane")
      leftovers.push_back(e.path().filename().string());
  EXPECT_TRUE(leftovers.empty()) << leftovers[0];
  EXPECT_FALSE(fs::exists(sandbox.runtime + "/Tollvane.SingleInstance.lock"));

  // The log tells the same story.
  const std::string log = Log();
  for (const std::string& f : old) EXPECT_NE(log.find("[Cleanup] Deleted " + f + " ("), std::string::npos) << f;
  EXPECT_NE(log.find("[Mail] " + yardName + ": Mail sent (2 image(s))"), std::string::npos) << log;
  // Started once: the second start ended before it wrote a line.
  size_t starts = 0;
  for (size_t at = log.find("] INFO Tollvane "); at != std::string::npos; at = log.find("] INFO Tollvane ", at + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << log;
}

}  // namespace
