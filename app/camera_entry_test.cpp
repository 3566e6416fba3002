#include "app/camera_entry.h"

#include <gtest/gtest.h>

#include "engine/rtsp_url.h"
#include "foundation/message_texts.h"
#include "foundation/settings.h"
#include "foundation/text.h"

namespace {

class CameraEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { ApplyUiLanguage(rtsp::kLangEnglish); }

  static rtsp::CameraConfig Camera() {
    rtsp::CameraConfig camera;
    camera.name = L"Gate";
    camera.url = "rtsp://admin:secret@192.168.1.20:554/stream1";
    camera.output = L"/rec/Gate_%Y%m%d_%H%M_%S.ts";
    return camera;
  }
};

std::string Text(unsigned id) { return rtsp::LoadStringUtf8(id); }

TEST_F(CameraEntryTest, OkChecksFieldsInOrderAndNamesTheControl) {
  const std::string badUrl = Text(20194) + "\n";
  // The example is what "Browse..." gives for the recordings root, never a
  // camera number's own folder (a removed camera's recordings may be there).
  const std::string fullPath =
      rtsp::FormatStringUtf8(20195, rtsp::WideToUtf8(RecordingsRoot() + L"/Gate_%Y%m%d_%H%M_%S.ts").c_str());
  const struct {
    const char* what;
    void (*edit)(CameraEntry&);
    int control;          // 0: accepted
    std::string message;  // the refusal's text (its start for URL errors)
  } cases[] = {
      {"as loaded", [](CameraEntry&) {}, 0, ""},
      {"blanks and sign around numbers", [](CameraEntry& e) { e.timeout = " +60 "; }, 0, ""},
      {"timeout 0", [](CameraEntry& e) { e.timeout = "0"; }, 1103, rtsp::FormatStringUtf8(20198, 1, 60)},
      {"timeout 61", [](CameraEntry& e) { e.timeout = "61"; }, 1103, rtsp::FormatStringUtf8(20198, 1, 60)},
      {"timeout not a number", [](CameraEntry& e) { e.timeout = "5s"; }, 1103, rtsp::FormatStringUtf8(20198, 1, 60)},
      {"timeout empty", [](CameraEntry& e) { e.timeout = ""; }, 1103, rtsp::FormatStringUtf8(20198, 1, 60)},
      {"timeout fraction", [](CameraEntry& e) { e.timeout = "1.5"; }, 1103, rtsp::FormatStringUtf8(20198, 1, 60)},
      {"timeout past int", [](CameraEntry& e) { e.timeout = "4294967301"; }, 1103, rtsp::FormatStringUtf8(20198, 1, 60)},
      {"segment 86401", [](CameraEntry& e) { e.segment = "86401"; }, 1106, rtsp::FormatStringUtf8(20198, 1, 86400)},
      {"segment 86400", [](CameraEntry& e) { e.segment = "86400"; }, 0, ""},
      {"retry -1", [](CameraEntry& e) { e.retry = "-1"; }, 1108, rtsp::FormatStringUtf8(20198, 1, 3600)},
      {"retry 3601", [](CameraEntry& e) { e.retry = "3601"; }, 1108, rtsp::FormatStringUtf8(20198, 1, 3600)},
      // The port is checked even while event mail is off (its edit disabled).
      {"port 0, events off", [](CameraEntry& e) { e.onvifPort = "0"; e.notifyEvents = false; }, 1112, rtsp::FormatStringUtf8(20198, 1, 65535)},
      {"port 65536", [](CameraEntry& e) { e.onvifPort = "65536"; }, 1112, rtsp::FormatStringUtf8(20198, 1, 65535)},
      {"numbers before the name", [](CameraEntry& e) { e.name = L""; e.retry = "0"; }, 1108, rtsp::FormatStringUtf8(20198, 1, 3600)},
      {"empty name", [](CameraEntry& e) { e.name = L""; }, 1100, Text(20066)},
      {"blank name", [](CameraEntry& e) { e.name = L" \t\u3000"; }, 1100, Text(20066)},
      // Names are told apart as written, blanks around them aside.
      {"another camera's name", [](CameraEntry& e) { e.name = L"Gate 2"; }, 1100, rtsp::FormatStringUtf8(20207, "Gate 2")},
      {"blanks around it", [](CameraEntry& e) { e.name = L" Gate 2\u3000"; }, 1100, rtsp::FormatStringUtf8(20207, "Gate 2")},
      {"stored with blanks", [](CameraEntry& e) { e.name = L"Yard"; }, 1100, rtsp::FormatStringUtf8(20207, "Yard")},
      {"another case", [](CameraEntry& e) { e.name = L"GATE 2"; }, 0, ""},
      {"name before the URL", [](CameraEntry& e) { e.name = L"Yard"; e.url = "abc"; }, 1100, rtsp::FormatStringUtf8(20207, "Yard")},
      {"no scheme", [](CameraEntry& e) { e.url = "abc"; }, 1101, badUrl + Text(61086)},
      {"no host", [](CameraEntry& e) { e.url = "rtsp://"; e.password = ""; }, 1101, badUrl + Text(61088)},
      {"bad port", [](CameraEntry& e) { e.url = "rtsp://admin@cam:0/x"; }, 1101, badUrl + Text(61089)},
      {"example account", [](CameraEntry& e) { e.url = "rtsp://USER@192.168.1.100/stream1"; e.password = "PASSWORD"; }, 1101, Text(20196)},
      {"example account typed inline", [](CameraEntry& e) { e.url = "rtsp://USER:PASSWORD@192.168.1.100/stream1"; e.password = ""; }, 1101, Text(20196)},
      {"user USER with a real password", [](CameraEntry& e) { e.url = "rtsp://USER@cam/x"; e.password = "x7"; }, 0, ""},
      {"password without user", [](CameraEntry& e) { e.url = "rtsp://cam/x"; }, 1101, Text(20197)},
      {"password with empty user", [](CameraEntry& e) { e.url = "rtsp://@cam/x"; }, 1101, Text(20197)},
      {"no account at all", [](CameraEntry& e) { e.url = "rtsp://cam/x"; e.password = ""; }, 0, ""},
      {"relative output", [](CameraEntry& e) { e.output = L"x.ts"; }, 1104, fullPath},
      {"two characters", [](CameraEntry& e) { e.output = L"/a"; }, 1104, fullPath},
      {"drive letter", [](CameraEntry& e) { e.output = L"R:\\x"; }, 1104, fullPath},
      {"typed backslashes", [](CameraEntry& e) { e.output = L"\\rec\\a_%Y.ts"; }, 0, ""},
      {"blank output", [](CameraEntry& e) { e.output = L"   "; }, 1104, fullPath},
  };
  for (const auto& c : cases) {
    std::string kept;
    CameraEntry entry = CameraEntryFromConfig(Camera(), kept);
    c.edit(entry);
    rtsp::CameraConfig camera = Camera();
    const rtsp::CameraConfig before = camera;
    CameraEntryRefusal refusal;
    // The other cameras; the edited one ("Gate") is not among them.
    const std::vector<std::wstring> others = {L"Gate 2", L" Yard ", L"Shop"};
    const bool accepted = CheckCameraEntry(entry, kept, others, camera, refusal);
    EXPECT_EQ(accepted, c.control == 0) << c.what << ": " << refusal.message;
    if (c.control == 0) continue;
    EXPECT_EQ(refusal.control, c.control) << c.what;
    EXPECT_EQ(refusal.message, c.message) << c.what;
    EXPECT_EQ(camera, before) << c.what << ": a refusal changes nothing";
  }
}

TEST_F(CameraEntryTest, OkWritesTrimmedFieldsAndKeepsTheRest) {
  rtsp::CameraConfig camera = Camera();
  std::string kept;
  CameraEntry entry = CameraEntryFromConfig(camera, kept);
  entry.name = L"  玄関 ";
  entry.url = "  rtsp://admin@cam.local/live ";
  entry.useTcp = true;
  entry.timeout = "9";
  entry.output = L" /srv/rec/a_%Y.ts\t";
  entry.segment = "600";
  entry.splitOnClock = false;
  entry.retry = "30";
  entry.recordAudio = false;
  entry.bitrate = 0;  // nothing chosen
  entry.notifyEvents = false;
  entry.onvifPort = "8000";
  CameraEntryRefusal refusal;
  ASSERT_TRUE(CheckCameraEntry(entry, kept, {}, camera, refusal)) << refusal.message;
  EXPECT_EQ(camera.name, L"玄関");
  EXPECT_EQ(camera.url, "rtsp://admin:secret@cam.local/live");
  EXPECT_TRUE(camera.useTcp);
  EXPECT_EQ(camera.timeoutSec, 9);
  EXPECT_EQ(camera.output, L"/srv/rec/a_%Y.ts");
  EXPECT_EQ(camera.segmentTimeSec, 600);
  EXPECT_FALSE(camera.segmentAtClockTime);
  EXPECT_EQ(camera.retryDelaySec, 30);
  EXPECT_FALSE(camera.recordAudio);
  EXPECT_EQ(camera.audioBitrateKbps, 96);
  EXPECT_FALSE(camera.notifyEvents);
  EXPECT_EQ(camera.onvifPort, 8000);
}

TEST_F(CameraEntryTest, PasswordLivesOutsideTheUrlFieldAndComesBackEncoded) {
  const struct {
    const char* stored;       // the camera's URL
    const char* shownUrl;     // what the URL field shows
    const char* shownPassword;
    const char* typedUrl;     // nullptr: unchanged
    const char* typedPassword;
    const char* result;       // the URL OK stores
  } cases[] = {
      // Unchanged: byte for byte, even where it is spelled unusually.
      {"rtsp://admin:p%40ss@cam/live", "rtsp://admin@cam/live", "p@ss", nullptr, nullptr,
       "rtsp://admin:p%40ss@cam/live"},
      {"rtsp://admin:a:b@cam/live", "rtsp://admin@cam/live", "a:b", nullptr, nullptr,
       "rtsp://admin:a:b@cam/live"},
      // A password typed with "/" in the URL: shown apart, stored encoded, so
      // the URL can log in at last.
      {"rtsp://admin:a/b@cam:554/x", "rtsp://admin@cam:554/x", "a/b", nullptr, nullptr,
       "rtsp://admin:a%2Fb@cam:554/x"},
      {"rtsp://admin:old@cam/live", "rtsp://admin@cam/live", "old", nullptr, "n w/@:%",
       "rtsp://admin:n%20w%2F%40%3A%25@cam/live"},
      {"rtsp://admin:old@cam/live", "rtsp://admin@cam/live", "old", nullptr, "",
       "rtsp://admin@cam/live"},
      {"rtsp://admin@cam/live", "rtsp://admin@cam/live", "", nullptr, "パス",
       "rtsp://admin:%E3%83%91%E3%82%B9@cam/live"},
      // Typed into the URL field, the inline password wins over the field.
      {"rtsp://admin:old@cam/live", "rtsp://admin@cam/live", "old", "rtsp://root:inl%21ne@cam/x",
       nullptr, "rtsp://root:inl%21ne@cam/x"},
      {"rtsp://user:@cam/x", "rtsp://user:@cam/x", "", nullptr, "pw", "rtsp://user:pw@cam/x"},
      {"rtsp://cam/x", "rtsp://cam/x", "", nullptr, nullptr, "rtsp://cam/x"},
  };
  for (const auto& c : cases) {
    rtsp::CameraConfig camera = Camera();
    camera.url = c.stored;
    std::string kept;
    CameraEntry entry = CameraEntryFromConfig(camera, kept);
    EXPECT_EQ(entry.url, c.shownUrl) << c.stored;
    EXPECT_EQ(entry.password, c.shownPassword) << c.stored;
    if (c.typedUrl) entry.url = c.typedUrl;
    if (c.typedPassword) entry.password = c.typedPassword;
    CameraEntryRefusal refusal;
    ASSERT_TRUE(CheckCameraEntry(entry, kept, {}, camera, refusal)) << c.stored << refusal.message;
    EXPECT_EQ(camera.url, c.result) << c.stored;
    // What the recorder will log in with is what was typed.
    rtsp::RtspUrl parsed;
    std::string error;
    ASSERT_TRUE(rtsp::ParseRtspUrl(camera.url, parsed, error)) << camera.url;
    if (c.typedPassword) {
      EXPECT_EQ(parsed.password, c.typedPassword) << c.stored;
    }
  }
}

TEST_F(CameraEntryTest, ANewPasswordReplacesOneThatCouldNotBeRead) {
  rtsp::CameraConfig camera = Camera();
  camera.url = "rtsp://admin@cam/live";
  camera.passwordError = "cannot unprotect";
  camera.storedPassword = "v1:AAAA";
  std::string kept;
  CameraEntry entry = CameraEntryFromConfig(camera, kept);
  CameraEntryRefusal refusal;
  rtsp::CameraConfig untouched = camera;
  ASSERT_TRUE(CheckCameraEntry(entry, kept, {}, untouched, refusal));
  EXPECT_EQ(untouched.storedPassword, "v1:AAAA") << "kept until a password is entered";
  EXPECT_EQ(untouched.passwordError, "cannot unprotect");

  entry.password = "fresh";
  ASSERT_TRUE(CheckCameraEntry(entry, kept, {}, camera, refusal));
  EXPECT_EQ(camera.url, "rtsp://admin:fresh@cam/live");
  EXPECT_EQ(camera.passwordError, "");
  // Still there for a save that cannot protect the new one.
  EXPECT_EQ(camera.storedPassword, "v1:AAAA");

  // Taking the password away again takes the stored one with it.
  entry = CameraEntryFromConfig(camera, kept);
  entry.password.clear();
  ASSERT_TRUE(CheckCameraEntry(entry, kept, {}, camera, refusal));
  EXPECT_EQ(camera.url, "rtsp://admin@cam/live");
  EXPECT_EQ(camera.storedPassword, "");
}

TEST_F(CameraEntryTest, SearchStartsWithTheAccountUnlessItIsTheExample) {
  const struct {
    const char* url;
    const char* password;
    const char* user;
    const char* searchPassword;
  } cases[] = {
      {"rtsp://USER@192.168.1.100/stream1", "PASSWORD", "", ""},
      {"rtsp://USER@192.168.1.100/stream1", "real", "", ""},  // the example user, compared exactly
      {"rtsp://user@192.168.1.100/stream1", "pass", "user", "pass"},
      {"rtsp://ad%40min@cam/x", "p w", "ad@min", "p w"},
      {"rtsp://admin:inline@cam/x", "", "admin", "inline"},
      {"abc", "pw", "", ""},
      {"rtsp://cam/x", "pw", "", ""},  // a password without a user is no account
  };
  for (const auto& c : cases) {
    CameraEntry entry;
    entry.url = c.url;
    entry.password = c.password;
    std::string user = "x", password = "x";
    SearchAccountFromEntry(entry, "", user, password);
    EXPECT_EQ(user, c.user) << c.url;
    EXPECT_EQ(password, c.searchPassword) << c.url;
  }
}

TEST_F(CameraEntryTest, BrowseMakesAPatternFromASafeName) {
  const struct {
    std::wstring folder;
    std::wstring name;
    std::wstring pattern;
  } cases[] = {
      {L"/", L"", L"/Camera_%Y%m%d_%H%M_%S.ts"},
      {L"/rec", L"Front", L"/rec/Front_%Y%m%d_%H%M_%S.ts"},
      {L"/rec/", L"  Gate ", L"/rec/Gate_%Y%m%d_%H%M_%S.ts"},
      {L"/rec", L"../../etc/x", L"/rec/.._.._etc_x_%Y%m%d_%H%M_%S.ts"},
      {L"/rec", L"a\\b\nc", L"/rec/a_b_c_%Y%m%d_%H%M_%S.ts"},
      {L"/rec", L"50%d", L"/rec/50%%d_%Y%m%d_%H%M_%S.ts"},  // not a time field
      {L"/rec", std::wstring(500, L'x'), L"/rec/" + std::wstring(100, L'x') + L"_%Y%m%d_%H%M_%S.ts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BrowseOutputPattern(c.folder, c.name), c.pattern) << rtsp::WideToUtf8(c.name);
  }
}

TEST_F(CameraEntryTest, FoundModelNamesLoseControlCharacters) {
  EXPECT_EQ(SearchResultName(L"  IPC-\x1B[31mX\r\n9 "), L"IPC-[31mX9");
  EXPECT_EQ(SearchResultName(L"\n"), L"");
}

}  // namespace
