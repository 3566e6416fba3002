#include "foundation/settings_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <clocale>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/crypto.h"
#include "foundation/ini_file.h"
#include "foundation/message_texts.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "tests/support/permission_checks.h"
#include "tests/support/process.h"
#include "tests/support/user_env.h"

namespace {

using rtsp::Utf8ToWide;
using rtsp::WideToUtf8;

// The names in a folder, sorted: what a save leaves behind.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SettingsFile : public ::testing::Test {
 protected:
  std::wstring IniPath() const { return Utf8ToWide(dir_.File("Tollvane.ini")); }
  std::string IniPathUtf8() const { return dir_.File("Tollvane.ini"); }

  // Writes a file by hand, as a user or an older version would have.
  void WriteIni(const std::wstring& text) {
    ASSERT_TRUE(testutil::WriteFile(IniPathUtf8(), rtsp::EncodeIniBytes(text)));
  }
  // The file as text, for checks on what was written.
  std::wstring ReadIniText() const {
    std::wstring text;
    std::string error;
    EXPECT_TRUE(rtsp::DecodeIniBytes(testutil::ReadFile(IniPathUtf8()), text, error)) << error;
    return text;
  }
  AppSettings LoadOk() {
    AppSettings settings;
    std::wstring keptAs;
    std::string error;
    EXPECT_EQ(settings.Load(IniPath(), keptAs, error), SettingsLoadResult::Loaded) << error;
    return settings;
  }
  void SaveOk(const AppSettings& settings) {
    std::string error;
    ASSERT_TRUE(settings.Save(IniPath(), error)) << error;
  }

  testutil::ScopedUserEnvironment env_;
  testutil::TempDir dir_;
};

AppSettings FullyFilled() {
  AppSettings s;
  s.autoStart = true;
  s.trayHintShown = true;
  s.language = rtsp::kLangJapanese;
  s.cleanup = {true, 2.5, true, 90};
  MailSettings& m = s.mail;
  m.enabled = true;
  m.smtpHost = "mail.example.net";
  m.smtpPort = 587;
  m.startTls = true;
  m.user = "cam@example.net";
  m.password = "mail pass \xE5\xAF\x86";
  m.from = "rec@example.net";
  m.to = "a@example.net; b@example.net";
  m.eventsMask = 0x15;
  m.intervalMin = 30;
  m.imageCount = 5;
  m.imageIntervalSec = 2;
  m.imageWidth = 1280;
  m.imageHeight = 720;
  s.clip.outputDir = L"/srv/clips \u6771\u4EAC";
  s.clip.cameras = {L"Gate", L"\u5C4B\u4E0A \U0001F4F7"};

  rtsp::CameraConfig gate;
  gate.name = L"Gate \u9580";
  gate.url = "rtsp://admin:s3cr%40t:x@10.0.0.7:8554/h264?ch=1";
  gate.useTcp = true;
  gate.timeoutSec = 12;
  gate.output = L"/srv/rec/\u9580/Gate_%Y%m%d_%H%M_%S.ts";
  gate.segmentTimeSec = 900;
  gate.segmentAtClockTime = false;
  gate.retryDelaySec = 30;
  gate.recordAudio = false;
  gate.audioBitrateKbps = 160;
  gate.notifyEvents = false;
  gate.onvifPort = 8080;
  rtsp::CameraConfig roof;
  roof.name = L"\u5C4B\u4E0A \U0001F4F7";
  roof.url = "rtsp://[fe80::2]/stream";
  roof.output = L"/srv/rec/roof_%S.ts";
  s.cameras = {gate, roof};

  s.previewWindows = {{L"Gate \u9580", -1200, 40, 640, 360, true, false},
                      {L"\u5C4B\u4E0A \U0001F4F7", 0, 0, 1920, 1080, false, true}};
  return s;
}

TEST_F(SettingsFile, FullyFilledSettingsComeBackEqual) {
  const AppSettings original = FullyFilled();
  SaveOk(original);
  EXPECT_EQ(LoadOk(), original);

  struct stat st {};
  ASSERT_EQ(stat(IniPathUtf8().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"Tollvane.ini"});

  // Neither password is in the file in the clear; the camera's account is.
  const std::wstring text = ReadIniText();
  EXPECT_EQ(text.find(L"mail pass"), std::wstring::npos);
  EXPECT_EQ(text.find(L"s3cr"), std::wstring::npos);
  EXPECT_NE(text.find(L"\r\nUrl=rtsp://admin@10.0.0.7:8554/h264?ch=1\r\nPassword="),
            std::wstring::npos);

  // Protection is fresh on every save.
  SaveOk(original);
  EXPECT_NE(ReadIniText(), text);
  EXPECT_EQ(LoadOk(), original);
}

// The comment lines come from the message texts of the UI language.
std::wstring CommentLine(unsigned id) {
  std::wstring text = Utf8ToWide(rtsp::LoadStringUtf8(id));
  for (wchar_t& c : text) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  return L"; " + text + L"\r\n";
}

TEST_F(SettingsFile, WrittenLayoutByteForByte) {
  AppSettings settings;
  rtsp::CameraConfig camera;
  camera.url = "rtsp://10.0.0.9/x";
  camera.output = L"/rec/Camera1_%Y.ts";
  settings.cameras = {camera};
  settings.previewWindows = {{L"CAMERA1", -5, 10, 640, 360, true, false}};
  SaveOk(settings);

  const std::wstring expected =
      L"; Tollvane settings\r\n" + CommentLine(20141) + CommentLine(20142) + CommentLine(20143) +
      L"[General]\r\n"
      L"AutoStart=0\r\n"
      L"TrayHintShown=0\r\n"
      L"Language=auto\r\n"
      L"CameraCount=1\r\n"
      L"\r\n"
      L"[Cleanup]\r\n" + CommentLine(20144) + CommentLine(20145) +
      L"DeleteWhenLowSpace=0\r\n"
      L"MinFreeGB=20\r\n"
      L"DeleteOldFiles=0\r\n"
      L"MaxAgeDays=60\r\n"
      L"\r\n"
      L"[Mail]\r\n" + CommentLine(20146) + CommentLine(20147) + CommentLine(20148) +
      CommentLine(20149) +
      L"Enabled=0\r\n"
      L"SmtpHost=smtp.example.com\r\n"
      L"SmtpPort=465\r\n"
      L"Security=ssl\r\n"
      L"User=\r\n"
      L"Password=\r\n"
      L"From=\r\n"
      L"To=\r\n"
      L"Events=people,linecross,motion,intrusion,tamper,other\r\n"
      L"IntervalMin=5\r\n"
      L"ImageCount=3\r\n"
      L"ImageIntervalSec=1\r\n"
      L"ImageSize=1920x1080\r\n"
      L"\r\n"
      L"[Clip]\r\n" + CommentLine(20193) +
      L"OutputDir=\r\n"
      L"Cameras=\r\n"
      L"\r\n"
      L"[Camera1]\r\n"
      L"Name=CAMERA1\r\n"
      L"Url=rtsp://10.0.0.9/x\r\n"
      L"Transport=udp\r\n"
      L"TimeoutSec=5\r\n"
      L"Output=/rec/Camera1_%Y.ts\r\n"
      L"SegmentTime=3600\r\n"
      L"SegmentAtClockTime=1\r\n"
      L"RetryDelaySec=5\r\n"
      L"RecordAudio=1\r\n"
      L"AudioBitrate=96\r\n"
      L"NotifyEvents=1\r\n"
      L"OnvifPort=2020\r\n"
      L"\r\n"
      L"[Preview]\r\n" + CommentLine(20150) +
      L"Count=1\r\n"
      L"Camera1=CAMERA1\r\n"
      L"Rect1=-5,10,640,360\r\n"
      L"Audio1=1\r\n"
      L"LowLoad1=0\r\n";
  const std::string bytes = testutil::ReadFile(IniPathUtf8());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(bytes, rtsp::EncodeIniBytes(expected));
  EXPECT_EQ(ReadIniText(), expected);  // shows the difference as text when there is one
}

TEST_F(SettingsFile, ValuesCannotAddLines) {
  AppSettings settings;
  rtsp::CameraConfig camera;
  camera.name = L"Cam\r\n[General]\r\nCameraCount=50\0";
  camera.url = "rtsp://host/x\nPassword=AAAA";
  settings.cameras = {camera};
  SaveOk(settings);
  AppSettings loaded = LoadOk();
  ASSERT_EQ(loaded.cameras.size(), 1u);
  EXPECT_EQ(loaded.cameras[0].name, L"Cam[General]CameraCount=50");
  EXPECT_EQ(loaded.cameras[0].url, "rtsp://host/xPassword=AAAA");
  EXPECT_TRUE(loaded.cameras[0].passwordError.empty());
}

struct ReadCase {
  const char* name;
  std::wstring file;  // the body after "[General]\r\n"
  std::function<void(const AppSettings&)> check;
};

TEST_F(SettingsFile, ReadingRules) {
  const std::wstring videos = Utf8ToWide(env_.home()) + L"/Videos/Tollvane/";
  std::wstring fortyPreviews = L"[Preview]\r\nCount=40\r\n";
  for (int i = 1; i <= 40; ++i) {
    fortyPreviews += Utf8ToWide(rtsp::StrPrintf("Camera%d=c%d\r\nRect%d=1,2,3,4\r\n", i, i, i));
  }
  const ReadCase cases[] = {
      {"everything missing gives the defaults", L"",
       [&](const AppSettings& s) {
         AppSettings defaults;
         EXPECT_EQ(s.cleanup, defaults.cleanup);
         EXPECT_EQ(s.mail, defaults.mail);
         EXPECT_EQ(s.clip, defaults.clip);
         EXPECT_TRUE(s.cameras.empty());
         EXPECT_TRUE(s.previewWindows.empty());
         EXPECT_FALSE(s.autoStart);
       }},
      {"booleans are any non-zero number", L"AutoStart=2\r\nTrayHintShown=yes\r\n",
       [](const AppSettings& s) {
         EXPECT_TRUE(s.autoStart);
         EXPECT_FALSE(s.trayHintShown);
       }},
      {"language ignores case", L"Language=JA\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.language, rtsp::kLangJapanese); }},
      {"unknown language is automatic", L"Language=fr\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.language, rtsp::kLangAuto); }},
      {"names ignore case", L"[mail]\r\nsmtpport=587\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.mail.smtpPort, 587); }},

      {"MinFreeGB below 1", L"[Cleanup]\r\nMinFreeGB=0.5\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.cleanup.minFreeGB, 20.0); }},
      {"MinFreeGB with a fraction", L"[Cleanup]\r\nMinFreeGB=2.5\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.cleanup.minFreeGB, 2.5); }},
      {"MinFreeGB leading number only", L"[Cleanup]\r\nMinFreeGB=7.5GB\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.cleanup.minFreeGB, 7.5); }},
      {"MinFreeGB decimal comma is no fraction", L"[Cleanup]\r\nMinFreeGB=3,5\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.cleanup.minFreeGB, 3.0); }},
      {"MinFreeGB exponent", L"[Cleanup]\r\nMinFreeGB=1e3\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.cleanup.minFreeGB, 1000.0); }},
      {"MinFreeGB no number", L"[Cleanup]\r\nMinFreeGB=much\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.cleanup.minFreeGB, 20.0); }},
      {"MinFreeGB infinite", L"[Cleanup]\r\nMinFreeGB=inf\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.cleanup.minFreeGB, 20.0); }},
      {"MinFreeGB not a number", L"[Cleanup]\r\nMinFreeGB=nan\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.cleanup.minFreeGB, 20.0); }},
      {"MinFreeGB overflowing", L"[Cleanup]\r\nMinFreeGB=1e999\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.cleanup.minFreeGB, 20.0); }},
      {"MinFreeGB above 100000", L"[Cleanup]\r\nMinFreeGB=100001\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.cleanup.minFreeGB, 20.0); }},
      {"MaxAgeDays 0", L"[Cleanup]\r\nMaxAgeDays=0\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.cleanup.maxAgeDays, 60); }},
      {"MaxAgeDays huge", L"[Cleanup]\r\nMaxAgeDays=2000000000\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.cleanup.maxAgeDays, 60); }},
      {"MaxAgeDays at the top", L"[Cleanup]\r\nMaxAgeDays=36500\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.cleanup.maxAgeDays, 36500); }},

      {"SmtpPort 0", L"[Mail]\r\nSmtpPort=0\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.mail.smtpPort, 465); }},
      {"SmtpPort 70000", L"[Mail]\r\nSmtpPort=70000\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.mail.smtpPort, 465); }},
      {"texts of the mail are trimmed", L"[Mail]\r\nSmtpHost=\t mx.example.net \r\nUser= u \r\n",
       [](const AppSettings& s) {
         EXPECT_EQ(s.mail.smtpHost, "mx.example.net");
         EXPECT_EQ(s.mail.user, "u");
       }},
      {"an empty SmtpHost stays empty", L"[Mail]\r\nSmtpHost=\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.mail.smtpHost, ""); }},
      {"Security in capitals", L"[Mail]\r\nSecurity=STARTTLS\r\n",
       [](const AppSettings& s) { EXPECT_TRUE(s.mail.startTls); }},
      {"Security other text", L"[Mail]\r\nSecurity=tls\r\n",
       [](const AppSettings& s) { EXPECT_FALSE(s.mail.startTls); }},
      {"Events missing", L"[Mail]\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.mail.eventsMask, 63u); }},
      {"Events empty", L"[Mail]\r\nEvents=\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.mail.eventsMask, 0u); }},
      {"Events listed", L"[Mail]\r\nEvents=Motion, tamper\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.mail.eventsMask, 0x14u); }},
      {"IntervalMin 2000", L"[Mail]\r\nIntervalMin=2000\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.mail.intervalMin, 5); }},
      {"IntervalMin 0 is allowed", L"[Mail]\r\nIntervalMin=0\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.mail.intervalMin, 0); }},
      {"ImageCount 9", L"[Mail]\r\nImageCount=9\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.mail.imageCount, 3); }},
      {"ImageIntervalSec 0", L"[Mail]\r\nImageIntervalSec=0\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.mail.imageIntervalSec, 1); }},
      {"ImageSize too wide", L"[Mail]\r\nImageSize=10000x10\r\n",
       [](const AppSettings& s) {
         EXPECT_EQ(s.mail.imageWidth, 1920);
         EXPECT_EQ(s.mail.imageHeight, 1080);
       }},
      {"ImageSize without x", L"[Mail]\r\nImageSize=640\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.mail.imageWidth, 1920); }},
      {"ImageSize space before x", L"[Mail]\r\nImageSize=640 x480\r\n",
       [](const AppSettings& s) { EXPECT_EQ(s.mail.imageWidth, 1920); }},
      {"ImageSize space after x", L"[Mail]\r\nImageSize=640x 480\r\n",
       [](const AppSettings& s) {
         EXPECT_EQ(s.mail.imageWidth, 640);
         EXPECT_EQ(s.mail.imageHeight, 480);
       }},
      {"ImageSize 0x0 is the original size", L"[Mail]\r\nImageSize=0x0\r\n",
       [](const AppSettings& s) {
         EXPECT_EQ(s.mail.imageWidth, 0);
         EXPECT_EQ(s.mail.imageHeight, 0);
       }},

      {"Clip cameras split at bars, not trimmed",
       L"[Clip]\r\nOutputDir= /clips \r\nCameras=|a||b| c \r\n",
       [](const AppSettings& s) {
         EXPECT_EQ(s.clip.outputDir, L"/clips");
         EXPECT_EQ(s.clip.cameras, (std::vector<std::wstring>{L"a", L"b", L" c"}));
       }},

      {"cameras missing from the file get the defaults of their number",
       L"CameraCount=3\r\n[Camera1]\r\nName=\"Front\"\r\nUrl=rtsp://h/1\r\nTransport=TCP\r\n",
       [&](const AppSettings& s) {
         ASSERT_EQ(s.cameras.size(), 3u);
         EXPECT_EQ(s.cameras[0].name, L"Front");  // one pair of quotes goes
         EXPECT_TRUE(s.cameras[0].useTcp);
         EXPECT_EQ(s.cameras[0].output, videos + L"CAMERA1/Camera1_%Y%m%d_%H%M_%S.ts");
         EXPECT_EQ(s.cameras[1].name, L"CAMERA2");
         EXPECT_EQ(s.cameras[1].url, "rtsp://");
         EXPECT_FALSE(s.cameras[1].useTcp);
         EXPECT_EQ(s.cameras[2].name, L"CAMERA3");
         EXPECT_EQ(s.cameras[2].output, videos + L"CAMERA3/Camera3_%Y%m%d_%H%M_%S.ts");
         EXPECT_EQ(s.cameras[2].timeoutSec, 5);
       }},
      {"CameraCount 0 clears the cameras", L"CameraCount=0\r\n[Camera1]\r\nName=x\r\n",
       [](const AppSettings& s) { EXPECT_TRUE(s.cameras.empty()); }},
      {"negative CameraCount", L"CameraCount=-4\r\n",
       [](const AppSettings& s) { EXPECT_TRUE(s.cameras.empty()); }},
      {"CameraCount beyond any real count, no camera sections", L"CameraCount=2000000000\r\n",
       [](const AppSettings& s) { EXPECT_TRUE(s.cameras.empty()); }},
      {"camera ranges",
       L"CameraCount=2\r\n"
       L"[Camera1]\r\nTimeoutSec=0\r\nSegmentTime=0\r\nRetryDelaySec=0\r\nOnvifPort=0\r\n"
       L"AudioBitrate=7\r\nSegmentAtClockTime=\r\nRecordAudio=0\r\n"
       L"[Camera2]\r\nTimeoutSec=61\r\nSegmentTime=86401\r\nRetryDelaySec=3601\r\n"
       L"OnvifPort=65536\r\nOutput=\r\n",
       [](const AppSettings& s) {
         ASSERT_EQ(s.cameras.size(), 2u);
         for (const rtsp::CameraConfig& c : s.cameras) {
           EXPECT_EQ(c.timeoutSec, 5);
           EXPECT_EQ(c.segmentTimeSec, 3600);
           EXPECT_EQ(c.retryDelaySec, 5);
           EXPECT_EQ(c.onvifPort, 2020);
         }
         EXPECT_EQ(s.cameras[0].audioBitrateKbps, 96);  // not one the dialog offers
         EXPECT_TRUE(s.cameras[0].segmentAtClockTime);  // an empty number reads as missing
         EXPECT_FALSE(s.cameras[0].recordAudio);
         EXPECT_EQ(s.cameras[1].output, L"");  // present but empty: no default
       }},
      {"camera ranges at their limits",
       L"CameraCount=2\r\n[Camera1]\r\nTimeoutSec=60\r\nSegmentTime=86400\r\n"
       L"RetryDelaySec=3600\r\nOnvifPort=65535\r\nAudioBitrate=192\r\n"
       L"[Camera2]\r\nAudioBitrate=128\r\n",
       [](const AppSettings& s) {
         ASSERT_EQ(s.cameras.size(), 2u);
         EXPECT_EQ(s.cameras[0].audioBitrateKbps, 192);
         EXPECT_EQ(s.cameras[1].audioBitrateKbps, 128);
         EXPECT_EQ(s.cameras[0].timeoutSec, 60);
         EXPECT_EQ(s.cameras[0].segmentTimeSec, 86400);
         EXPECT_EQ(s.cameras[0].retryDelaySec, 3600);
         EXPECT_EQ(s.cameras[0].onvifPort, 65535);
       }},

      {"at most 32 preview windows", fortyPreviews,
       [](const AppSettings& s) {
         ASSERT_EQ(s.previewWindows.size(), 32u);
         EXPECT_EQ(s.previewWindows[31].camera, L"c32");
       }},
      {"preview entries without a camera or a whole Rect are skipped",
       L"[Preview]\r\nCount=4\r\n"
       L"Rect1=1,2,3,4\r\n"
       L"Camera2=b\r\nRect2=1,2,3\r\n"
       L"Camera3=c\r\nRect3= -10, 20,300,400\r\nAudio3=1\r\nLowLoad3=5\r\n"
       L"Camera4=d\r\n",
       [](const AppSettings& s) {
         ASSERT_EQ(s.previewWindows.size(), 1u);
         EXPECT_EQ(s.previewWindows[0], (PreviewWindowState{L"c", -10, 20, 300, 400, true, true}));
       }},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIni(L"[General]\r\n" + c.file);
    // Start from a record with a camera, a window and a clip camera: what
    // Load resets must not survive it.
    AppSettings settings;
    settings.cameras = {MakeDefaultCamera(9)};
    settings.previewWindows = {{L"old", 1, 2, 3, 4, true, true}};
    settings.clip.cameras = {L"old"};
    std::wstring keptAs;
    std::string error;
    ASSERT_EQ(settings.Load(IniPath(), keptAs, error), SettingsLoadResult::Loaded) << error;
    c.check(settings);
  }
}

TEST_F(SettingsFile, MissingFileChangesNothing) {
  AppSettings settings = FullyFilled();
  std::wstring keptAs;
  std::string error;
  EXPECT_EQ(settings.Load(IniPath(), keptAs, error), SettingsLoadResult::Missing);
  EXPECT_EQ(settings, FullyFilled());
  EXPECT_TRUE(keptAs.empty());
  EXPECT_TRUE(error.empty());
}

TEST_F(SettingsFile, InlineCameraPasswordIsMovedIntoItsProtectedKey) {
  WriteIni(
      L"[General]\r\nCameraCount=1\r\n"
      L"[Camera1]\r\nName=Old\r\nUrl=rtsp://admin:pa%3Ass@10.0.0.3/live\r\n");
  AppSettings settings = LoadOk();
  ASSERT_EQ(settings.cameras.size(), 1u);
  EXPECT_EQ(settings.cameras[0].url, "rtsp://admin:pa%3Ass@10.0.0.3/live");

  SaveOk(settings);
  const std::wstring text = ReadIniText();
  EXPECT_EQ(text.find(L"pa%3Ass"), std::wstring::npos);
  EXPECT_NE(text.find(L"\r\nUrl=rtsp://admin@10.0.0.3/live\r\nPassword="), std::wstring::npos);
  EXPECT_EQ(LoadOk(), settings);
}

// Files that load, each with what Load gives and what the next save of the
// loaded settings writes: nothing the file held may be lost or leak there.
TEST_F(SettingsFile, CraftedFilesAndTheNextSave) {
  std::string protectedSecret, error;
  ASSERT_TRUE(rtsp::ProtectSecret("s3cret", protectedSecret, error)) << error;
  const std::wstring stored = Utf8ToWide(protectedSecret);
  auto twoCameras = [&](const std::wstring& countLine) {
    return L"[General]\r\n" + countLine +
           L"[Camera1]\r\nName=Gate\r\nUrl=rtsp://admin@10.0.0.1/a\r\nPassword=" + stored +
           L"\r\n[Camera3]\r\nName=Yard\r\nUrl=rtsp://admin@10.0.0.3/c\r\nPassword=" + stored +
           L"\r\n";
  };
  // A count that cannot be read while camera sections exist: the sections
  // decide (camera 2 takes its defaults), and the note names the key.
  auto keepsAllCameras = [](const AppSettings& s, const std::string& note) {
    ASSERT_EQ(s.cameras.size(), 3u);
    EXPECT_EQ(s.cameras[0].url, "rtsp://admin:s3cret@10.0.0.1/a");
    EXPECT_EQ(s.cameras[1].name, L"CAMERA2");
    EXPECT_EQ(s.cameras[2].url, "rtsp://admin:s3cret@10.0.0.3/c");
    EXPECT_NE(note.find("CameraCount"), std::string::npos) << note;
  };
  auto writesAllCameras = [](const std::wstring& saved, const AppSettings& reloaded) {
    EXPECT_NE(saved.find(L"\r\nCameraCount=3\r\n"), std::wstring::npos);
    EXPECT_EQ(saved.find(L"s3cret"), std::wstring::npos);
    ASSERT_EQ(reloaded.cameras.size(), 3u);
    EXPECT_EQ(reloaded.cameras[2].url, "rtsp://admin:s3cret@10.0.0.3/c");
  };

  const struct {
    const char* name;
    std::wstring file;
    std::function<void(const AppSettings&, const std::string& note)> loaded;
    std::function<void(const std::wstring& saved, const AppSettings& reloaded)> next;
    bool asUtf8 = false;  // the file written as UTF-8 without a mark instead of UTF-16
  } cases[] = {
      {"CameraCount -1", twoCameras(L"CameraCount=-1\r\n"), keepsAllCameras, writesAllCameras},
      {"CameraCount not a number", twoCameras(L"CameraCount=abc\r\n"), keepsAllCameras,
       writesAllCameras},
      {"CameraCount that wraps round to 1", twoCameras(L"CameraCount=4294967297\r\n"),
       keepsAllCameras, writesAllCameras},
      {"CameraCount empty", twoCameras(L"CameraCount=\r\n"), keepsAllCameras, writesAllCameras},
      // Read as a number these give 0 and 1: not plain decimal, so no count.
      {"CameraCount in hexadecimal", twoCameras(L"CameraCount=0x3\r\n"), keepsAllCameras,
       writesAllCameras},
      {"CameraCount with an exponent", twoCameras(L"CameraCount=1e3\r\n"), keepsAllCameras,
       writesAllCameras},
      {"CameraCount with a word after it", twoCameras(L"CameraCount=1 camera\r\n"), keepsAllCameras,
       writesAllCameras},
      {"CameraCount missing", twoCameras(L""), keepsAllCameras, writesAllCameras},
      {"a readable CameraCount is taken as it stands, without a note",
       twoCameras(L"CameraCount=1\r\n"),
       [](const AppSettings& s, const std::string& note) {
         EXPECT_EQ(s.cameras.size(), 1u);
         EXPECT_EQ(note, "");
       },
       [](const std::wstring& saved, const AppSettings&) {
         EXPECT_NE(saved.find(L"\r\nCameraCount=1\r\n"), std::wstring::npos);
       }},
      {"an unreadable CameraCount without camera sections",
       L"[General]\r\nCameraCount=-1\r\n",
       [](const AppSettings& s, const std::string& note) {
         EXPECT_TRUE(s.cameras.empty());
         EXPECT_NE(note.find("CameraCount"), std::string::npos) << note;
       },
       [](const std::wstring& saved, const AppSettings&) {
         EXPECT_NE(saved.find(L"\r\nCameraCount=0\r\n"), std::wstring::npos);
       }},

      {"a protected password under a URL without an account is kept",
       L"[General]\r\nCameraCount=1\r\n[Camera1]\r\nUrl=rtsp://10.0.0.5/live\r\nPassword=" +
           stored + L"\r\n",
       [&](const AppSettings& s, const std::string&) {
         ASSERT_EQ(s.cameras.size(), 1u);
         EXPECT_EQ(s.cameras[0].url, "rtsp://10.0.0.5/live");
         EXPECT_EQ(s.cameras[0].storedPassword, protectedSecret);
       },
       [&](const std::wstring& saved, const AppSettings& reloaded) {
         EXPECT_NE(saved.find(L"\r\nPassword=" + stored + L"\r\n"), std::wstring::npos);
         // Once the URL names an account, the password is back in it.
         AppSettings edited = reloaded;
         edited.cameras[0].url = "rtsp://admin@10.0.0.5/live";
         SaveOk(edited);
         EXPECT_EQ(LoadOk().cameras[0].url, "rtsp://admin:s3cret@10.0.0.5/live");
       }},
      {"a password with a slash in it is stored protected",
       L"[General]\r\nCameraCount=1\r\n[Camera1]\r\nUrl=rtsp://admin:pa/ss#1@10.0.0.6/live\r\n",
       [](const AppSettings& s, const std::string&) {
         ASSERT_EQ(s.cameras.size(), 1u);
         EXPECT_EQ(s.cameras[0].url, "rtsp://admin:pa/ss#1@10.0.0.6/live");
       },
       [](const std::wstring& saved, const AppSettings& reloaded) {
         EXPECT_EQ(saved.find(L"pa/ss"), std::wstring::npos);
         EXPECT_NE(saved.find(L"\r\nUrl=rtsp://admin@10.0.0.6/live\r\nPassword="),
                   std::wstring::npos);
         EXPECT_EQ(reloaded.cameras[0].url, "rtsp://admin:pa/ss#1@10.0.0.6/live");
       }},
      {"AudioBitrate outside the dialog's choices",
       L"[General]\r\nCameraCount=1\r\n[Camera1]\r\nAudioBitrate=100\r\n",
       [](const AppSettings& s, const std::string&) {
         EXPECT_EQ(s.cameras[0].audioBitrateKbps, 96);
       },
       [](const std::wstring& saved, const AppSettings&) {
         EXPECT_NE(saved.find(L"\r\nAudioBitrate=96\r\n"), std::wstring::npos);
       }},
      {"utf-8 without a byte-order mark",
       L"[General]\r\nCameraCount=1\r\n[Camera1]\r\nName=\u6771\u4EAC\r\n",
       [](const AppSettings& s, const std::string&) {
         ASSERT_EQ(s.cameras.size(), 1u);
         EXPECT_EQ(s.cameras[0].name, L"\u6771\u4EAC");
       },
       [](const std::wstring& saved, const AppSettings&) {
         EXPECT_NE(saved.find(L"\r\nName=\u6771\u4EAC\r\n"), std::wstring::npos);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asUtf8) {
      ASSERT_TRUE(testutil::WriteFile(IniPathUtf8(), WideToUtf8(c.file)));
    } else {
      WriteIni(c.file);
    }
    AppSettings settings;
    std::wstring keptAs;
    std::string note;
    ASSERT_EQ(settings.Load(IniPath(), keptAs, note), SettingsLoadResult::Loaded) << note;
    c.loaded(settings, note);
    SaveOk(settings);
    const std::wstring saved = ReadIniText();
    const AppSettings reloaded = LoadOk();
    EXPECT_EQ(reloaded, settings);
    c.next(saved, reloaded);
  }
}

TEST_F(SettingsFile, PasswordsOfAnotherKeyAreKeptUntilReplaced) {
  const AppSettings original = FullyFilled();
  SaveOk(original);

  // Another user, or a lost key: nothing can be unprotected.
  rtsp::SetSecretKeyPathForTesting(env_.home() + "/other.key");
  AppSettings elsewhere = LoadOk();
  EXPECT_TRUE(elsewhere.mail.password.empty());
  EXPECT_FALSE(elsewhere.mail.passwordError.empty());
  std::string message;
  int field = -1;
  EXPECT_FALSE(elsewhere.mail.Validate(message, &field));
  EXPECT_EQ(message, rtsp::LoadStringUtf8(20064));
  EXPECT_EQ(field, 3);
  const rtsp::CameraConfig& gate = elsewhere.cameras[0];
  EXPECT_EQ(gate.url, "rtsp://admin@10.0.0.7:8554/h264?ch=1");
  EXPECT_FALSE(gate.passwordError.empty());
  EXPECT_FALSE(gate.storedPassword.empty());
  EXPECT_TRUE(elsewhere.cameras[1].passwordError.empty());

  // Saved there, the unreadable texts are written back as they were...
  SaveOk(elsewhere);
  // ...so the rightful key still opens them.
  rtsp::SetSecretKeyPathForTesting(env_.keyPath());
  EXPECT_EQ(LoadOk(), original);

  // A new password replaces the kept text.
  rtsp::SetSecretKeyPathForTesting(env_.home() + "/other.key");
  elsewhere = LoadOk();
  elsewhere.mail.password = "new";
  elsewhere.cameras[0].url = "rtsp://admin:new@10.0.0.7:8554/h264?ch=1";
  SaveOk(elsewhere);
  AppSettings again = LoadOk();
  EXPECT_EQ(again.mail.password, "new");
  EXPECT_TRUE(again.mail.passwordError.empty());
  EXPECT_EQ(again.cameras[0].url, "rtsp://admin:new@10.0.0.7:8554/h264?ch=1");
  EXPECT_TRUE(again.cameras[0].storedPassword.empty());
}

TEST_F(SettingsFile, DamagedPasswordTextIsKeptAndReported) {
  WriteIni(
      L"[General]\r\nCameraCount=1\r\n[Mail]\r\nUser=u@example.net\r\nPassword= AAAA \r\n"
      L"[Camera1]\r\nUrl=rtsp://admin@h/x\r\nPassword=not base64!\r\n");
  AppSettings settings = LoadOk();
  EXPECT_EQ(settings.mail.storedPassword, "AAAA");
  EXPECT_FALSE(settings.mail.passwordError.empty());
  EXPECT_EQ(settings.cameras[0].storedPassword, "not base64!");
  EXPECT_EQ(settings.cameras[0].url, "rtsp://admin@h/x");
  SaveOk(settings);
  const std::wstring text = ReadIniText();
  EXPECT_NE(text.find(L"\r\nPassword=AAAA\r\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"\r\nPassword=not base64!\r\n"), std::wstring::npos);
}

TEST_F(SettingsFile, UnreadableFileIsKeptAsideNeverOverwritten) {
  const struct {
    const char* name;
    std::function<void(const std::string& path)> make;
  } cases[] = {
      {"zero-filled", [](const std::string& p) { testutil::WriteFile(p, std::string(300, '\0')); }},
      {"truncated utf-16",
       [](const std::string& p) { testutil::WriteFile(p, std::string("\xFF\xFE[\0G", 5)); }},
      {"a folder in its place",
       [](const std::string& p) {
         mkdir(p.c_str(), 0700);
         testutil::WriteFile(p + "/inside", "x");
       }},
      // Files in a legacy code page: read as UTF-8 they would turn names and
      // folders into U+FFFD, and the next save would keep that for good.
      {"shift-jis without a byte-order mark",
       [](const std::string& p) {
         testutil::WriteFile(p, "[General]\r\nCameraCount=1\r\n[Camera1]\r\nName=\x93\x8C\x8B\x9E\r\n");
       }},
      {"latin-1 without a byte-order mark",
       [](const std::string& p) {
         testutil::WriteFile(p, "[Camera1]\r\nOutput=/srv/cam\xE9ra/%S.ts\r\n");
       }},
      // An editor's stray UTF-16 mark before UTF-8 text: read as UTF-16 it
      // is a run of CJK characters without a single section (the text has an
      // even length, so it decodes).
      {"a utf-16 mark before utf-8 text",
       [](const std::string& p) {
         testutil::WriteFile(p, "\xFF\xFE[General]\r\nCameraCount=1\r\n[Camera1]\r\nName=Gate\r\n");
       }},
      {"utf-16 with an unpaired surrogate",
       [](const std::string& p) {
         testutil::WriteFile(p, rtsp::EncodeIniBytes(L"[Camera1]\r\nName=") +
                                    std::string("\x3D\xD8" "x\0", 4));
       }},
      // Nothing but a regular file is read: these would block start-up.
      {"a FIFO in its place", [](const std::string& p) { mkfifo(p.c_str(), 0600); }},
      {"a link to a device", [](const std::string& p) { symlink("/dev/zero", p.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    const std::string path = dir.File("Tollvane.ini");
    c.make(path);
    struct stat made {};
    ASSERT_EQ(lstat(path.c_str(), &made), 0);
    const std::string before = S_ISREG(made.st_mode) ? testutil::ReadFile(path) : "";

    AppSettings settings = FullyFilled();
    std::wstring keptAs;
    std::string error;
    ASSERT_EQ(settings.Load(Utf8ToWide(path), keptAs, error), SettingsLoadResult::Unreadable);
    EXPECT_EQ(settings, FullyFilled());  // untouched
    EXPECT_NE(error.find("code="), std::string::npos) << error;
    ASSERT_FALSE(keptAs.empty());
    EXPECT_EQ(WideToUtf8(keptAs).rfind(path + ".unreadable-", 0), 0u) << WideToUtf8(keptAs);
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // The caller goes on with defaults and saves: the kept file survives.
    AppSettings fresh;
    fresh.cameras = {MakeDefaultCamera(1)};
    ASSERT_TRUE(fresh.Save(Utf8ToWide(path), error)) << error;
    struct stat kept {};
    ASSERT_EQ(lstat(WideToUtf8(keptAs).c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & S_IFMT, made.st_mode & S_IFMT);
    EXPECT_EQ(S_ISREG(kept.st_mode) ? testutil::ReadFile(WideToUtf8(keptAs)) : "", before);
    std::wstring saved;
    ASSERT_TRUE(rtsp::DecodeIniBytes(testutil::ReadFile(path), saved, error)) << error;
    EXPECT_EQ(saved.find(L'\uFFFD'), std::wstring::npos);
  }
}

TEST_F(SettingsFile, FileWithoutReadPermissionIsUnreadable) {
  testutil::ScopedPermissionChecks asUser;  // root would read it anyway
  ASSERT_TRUE(asUser.ok());
  WriteIni(L"[General]\r\nAutoStart=1\r\n");
  ASSERT_EQ(chmod(IniPathUtf8().c_str(), 0), 0);
  AppSettings settings;
  std::wstring keptAs;
  std::string error;
  EXPECT_EQ(settings.Load(IniPath(), keptAs, error), SettingsLoadResult::Unreadable);
  EXPECT_FALSE(keptAs.empty());
}

TEST_F(SettingsFile, FailedSaveLeavesTheOldFile) {
  SaveOk(FullyFilled());
  const std::string before = testutil::ReadFile(IniPathUtf8());

  // Another writer is saving into the folder at this moment: this save
  // fails and says so instead of replacing the file unnoticed.
  std::string error;
  {
    const int folder = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    EXPECT_FALSE(AppSettings().Save(IniPath(), error));
    close(folder);
  }
  EXPECT_NE(error.find("code="), std::string::npos) << error;
  EXPECT_EQ(testutil::ReadFile(IniPathUtf8()), before);

}

// A password that cannot be protected (no usable key) keeps nothing else from
// the file: the rest is written, the file keeps the text it held for that
// password (or none), the password never goes in the clear, and the save
// says which passwords it could not store and why. Once the key works
// again, the next save stores them.
TEST_F(SettingsFile, PasswordThatCannotBeProtectedKeepsTheOneStoredBefore) {
  AppSettings settings = FullyFilled();
  SaveOk(settings);
  // As the program has them after a load by another user: the stored texts
  // are kept, the passwords unknown.
  rtsp::SetSecretKeyPathForTesting(env_.home() + "/other.key");
  settings = LoadOk();
  const std::string mailBefore = settings.mail.storedPassword;
  const std::string gateBefore = settings.cameras[0].storedPassword;
  ASSERT_FALSE(mailBefore.empty());
  ASSERT_FALSE(gateBefore.empty());

  // Now no key can be used at all; new passwords are typed, and a camera
  // with one is added.
  ASSERT_TRUE(testutil::WriteFile(env_.home() + "/file", "x"));
  rtsp::SetSecretKeyPathForTesting(env_.home() + "/file/secret.key");
  settings.mail.password = "new mail pass";
  settings.mail.passwordError.clear();
  settings.cameras[0].url = "rtsp://admin:newgate@10.0.0.7:8554/h264?ch=1";
  rtsp::CameraConfig added = MakeDefaultCamera(3);
  added.name = L"Added";
  added.url = "rtsp://viewer:added-pass@10.0.0.9/live";
  settings.cameras.push_back(added);
  // The first start's example camera: its account is no password the user
  // gave, needs no key and is not reported.
  settings.cameras.push_back(MakeDefaultCamera(1));
  settings.autoStart = false;

  std::string error;
  std::vector<UnsavedPassword> unsaved;
  ASSERT_TRUE(settings.Save(IniPath(), error, &unsaved)) << error;
  std::string reason;
  std::string ignored;
  ASSERT_FALSE(rtsp::ProtectSecret("x", ignored, reason));
  EXPECT_EQ(unsaved, (std::vector<UnsavedPassword>{{-1, reason}, {0, reason}, {2, reason}}));

  const std::wstring text = ReadIniText();
  for (const wchar_t* secret : {L"new mail pass", L"newgate", L"added-pass"}) {
    EXPECT_EQ(text.find(secret), std::wstring::npos) << rtsp::WideToUtf8(secret) << " in the clear";
  }
  rtsp::SetSecretKeyPathForTesting(env_.home() + "/other.key");
  AppSettings reloaded = LoadOk();
  EXPECT_FALSE(reloaded.autoStart);
  ASSERT_EQ(reloaded.cameras.size(), 4u);
  EXPECT_EQ(reloaded.cameras[3].url, "rtsp://USER:PASSWORD@192.168.1.100/stream1") << "still the example";
  EXPECT_EQ(reloaded.cameras[2].name, L"Added");
  EXPECT_EQ(reloaded.cameras[2].url, "rtsp://viewer@10.0.0.9/live");
  EXPECT_EQ(reloaded.cameras[2].storedPassword, "") << "none stored before, none now";
  EXPECT_EQ(reloaded.cameras[0].url, "rtsp://admin@10.0.0.7:8554/h264?ch=1");
  EXPECT_EQ(reloaded.cameras[0].storedPassword, gateBefore);
  EXPECT_EQ(reloaded.mail.storedPassword, mailBefore);

  // The key works again: the next save stores the new passwords.
  rtsp::SetSecretKeyPathForTesting(env_.keyPath());
  ASSERT_TRUE(settings.Save(IniPath(), error, &unsaved)) << error;
  EXPECT_TRUE(unsaved.empty());
  reloaded = LoadOk();
  EXPECT_EQ(reloaded.mail.password, "new mail pass");
  EXPECT_EQ(reloaded.cameras[0].url, "rtsp://admin:newgate@10.0.0.7:8554/h264?ch=1");
  EXPECT_EQ(reloaded.cameras[2].url, "rtsp://viewer:added-pass@10.0.0.9/live");
}

// Two processes save in a loop while a third loads. Every load must find a
// whole file of one save; a save that reports success must have its content
// in place at that moment (or a later save's), and the content of a save
// that failed must never appear.
TEST_F(SettingsFile, RacingSavesNeverInstallAHalfFileNorFailUnnoticed) {
  constexpr int kCameras = 60;  // about 50 KB
  constexpr int kSaves = 150;
  constexpr int kLoads = 400;
  constexpr auto kLimit = std::chrono::seconds(4);

  auto make = [](int writer, int seq) {
    AppSettings s;
    s.mail.smtpHost = rtsp::StrPrintf("w%d-s%d", writer, seq);
    s.mail.password = "pw";
    for (int i = 0; i < kCameras; ++i) {
      rtsp::CameraConfig camera;
      camera.name = Utf8ToWide(rtsp::StrPrintf("w%d-s%d-c%d \xE9\x96\x80", writer, seq, i));
      camera.url = "rtsp://10.0.0.1/x";
      camera.output = L"/rec/%S.ts";
      s.cameras.push_back(camera);
    }
    return s;
  };
  // The save a loaded file came from, or an empty text saying what is wrong.
  auto identify = [&](const AppSettings& s, int& writer, int& seq) -> std::string {
    if (std::sscanf(s.mail.smtpHost.c_str(), "w%d-s%d", &writer, &seq) != 2) return "no id";
    if (s.mail.password != "pw") return "mail password lost";
    if (s.cameras != make(writer, seq).cameras) return "a mix of saves or a cut file: " + s.mail.smtpHost;
    return "";
  };
  SaveOk(make(9, 0));

  // Each child logs "ok <seq>" / "failed <seq>" for its saves, "saw <writer>
  // <seq>" for what it loaded and "error <text>" for anything impossible.
  auto child = [&](int role, const std::string& logPath) {
    FILE* log = fopen(logPath.c_str(), "w");
    const auto end = std::chrono::steady_clock::now() + kLimit;
    int failures = 0;
    auto load = [&](int expectWriter, int expectSeq) {
      AppSettings loaded;
      std::wstring keptAs;
      std::string error;
      if (loaded.Load(IniPath(), keptAs, error) != SettingsLoadResult::Loaded) {
        fprintf(log, "error load: %s\n", error.c_str());
        ++failures;
        return;
      }
      int writer = -1, seq = -1;
      const std::string wrong = identify(loaded, writer, seq);
      if (!wrong.empty()) {
        fprintf(log, "error %s\n", wrong.c_str());
        ++failures;
      } else if (writer == expectWriter && seq != expectSeq) {
        fprintf(log, "error save %d reported success, the file holds save %d\n", expectSeq, seq);
        ++failures;
      }
      fprintf(log, "saw %d %d\n", writer, seq);
    };
    if (role == 2) {
      for (int i = 0; i < kLoads && std::chrono::steady_clock::now() < end; ++i) load(-1, -1);
    } else {
      for (int seq = 1; seq <= kSaves && std::chrono::steady_clock::now() < end; ++seq) {
        std::string error;
        const bool ok = make(role, seq).Save(IniPath(), error);
        fprintf(log, "%s %d\n", ok ? "ok" : "failed", seq);
        if (ok) load(role, seq);
      }
    }
    fclose(log);
    _exit(failures == 0 ? 0 : 1);
  };

  std::vector<pid_t> children;
  for (int role = 0; role < 3; ++role) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) child(role, env_.home() + "/log" + std::to_string(role));
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " " << status;
  }

  std::set<std::pair<int, int>> succeeded = {{9, 0}};
  std::vector<std::pair<int, int>> seen;
  int successes[2] = {0, 0};
  int failedSaves = 0;
  for (int role = 0; role < 3; ++role) {
    std::istringstream lines(testutil::ReadFile(env_.home() + "/log" + std::to_string(role)));
    std::string line;
    while (std::getline(lines, line)) {
      int a = 0, b = 0;
      if (std::sscanf(line.c_str(), "ok %d", &a) == 1) {
        succeeded.insert({role, a});
        ++successes[role];
      } else if (std::sscanf(line.c_str(), "failed %d", &a) == 1) {
        ++failedSaves;
      } else if (std::sscanf(line.c_str(), "saw %d %d", &a, &b) == 2) {
        seen.push_back({a, b});
      } else if (line.rfind("error", 0) == 0) {
        ADD_FAILURE() << "process " << role << ": " << line;
      }
    }
  }
  std::printf("saves: %d and %d succeeded, %d failed on the other writer; %zu files loaded\n",
              successes[0], successes[1], failedSaves, seen.size());
  EXPECT_GT(successes[0], 0);
  EXPECT_GT(successes[1], 0);
  EXPECT_GT(seen.size(), 0u);
  for (const auto& [writer, seq] : seen) {
    EXPECT_TRUE(succeeded.count({writer, seq})) << "the file held failed save " << writer << "/" << seq;
  }
  int writer = -1, seq = -1;
  EXPECT_EQ(identify(LoadOk(), writer, seq), "");
  EXPECT_TRUE(succeeded.count({writer, seq}));
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"Tollvane.ini"});
}

TEST_F(SettingsFile, ReadIniStringReadsOneKey) {
  WriteIni(L"[General]\r\nLanguage=ja\r\n");
  EXPECT_EQ(ReadIniString(L"General", L"Language", L"auto", IniPath()), L"ja");
  EXPECT_EQ(ReadIniString(L"General", L"Other", L"def", IniPath()), L"def");
  EXPECT_EQ(ReadIniString(L"General", L"Language", L"auto", IniPath() + L".none"), L"auto");
  ASSERT_TRUE(testutil::WriteFile(IniPathUtf8(), std::string(10, '\0')));
  EXPECT_EQ(ReadIniString(L"General", L"Language", L"auto", IniPath()), L"auto");
  // Start-up reads the language this way before any window exists: a FIFO
  // in the file's place must not hang it.
  ASSERT_EQ(unlink(IniPathUtf8().c_str()), 0);
  ASSERT_EQ(mkfifo(IniPathUtf8().c_str(), 0600), 0);
  EXPECT_EQ(ReadIniString(L"General", L"Language", L"auto", IniPath()), L"auto");
}

TEST_F(SettingsFile, NumbersIgnoreTheProcessLocale) {
  const char* commaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8", "nl_NL.UTF-8"};
  const char* chosen = nullptr;
  for (const char* name : commaLocales) {
    if (setlocale(LC_ALL, name)) {
      chosen = name;
      break;
    }
  }
  // None installed: build one for this test (glibc reads LOCPATH at setlocale).
  testutil::TempDir locales;
  if (!chosen && testutil::HaveProgram("localedef") &&
      testutil::RunCommand({"localedef", "-i", "de_DE", "-f", "UTF-8",
                            locales.File("de_DE.UTF-8")}, 60).exitCode == 0) {
    setenv("LOCPATH", locales.path().c_str(), 1);
    if (setlocale(LC_ALL, "de_DE.UTF-8")) chosen = "de_DE.UTF-8 (built)";
  }
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed or can be built";
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  AppSettings settings;
  settings.cleanup.minFreeGB = 2.5;
  SaveOk(settings);
  const std::wstring text = ReadIniText();
  AppSettings loaded = LoadOk();
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  EXPECT_NE(text.find(L"\r\nMinFreeGB=2.5\r\n"), std::wstring::npos) << chosen;
  EXPECT_EQ(loaded.cleanup.minFreeGB, 2.5) << chosen;
}

TEST(SettingsNumbers, DoubleTextsInTheCLocale) {
  const struct { double value; const wchar_t* text; } written[] = {
      {20.0, L"20"}, {2.5, L"2.5"}, {0.1, L"0.1"}, {1234567.0, L"1.23457e+06"}, {100000.0, L"100000"},
  };
  for (const auto& c : written) EXPECT_EQ(rtsp::FormatSettingsDouble(c.value), c.text) << c.value;

  const struct { const wchar_t* text; double value; } read[] = {
      {L"2.5", 2.5}, {L" +3", 3.0}, {L"-1.5x", -1.5}, {L"", 0.0}, {L"x1", 0.0}, {L".5", 0.5},
      {L"+-1", 0.0},
  };
  for (const auto& c : read) EXPECT_EQ(rtsp::ParseSettingsDouble(c.text), c.value) << c.text;
}

}  // namespace
