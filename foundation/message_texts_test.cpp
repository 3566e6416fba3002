#include "foundation/message_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text.h"

namespace {

namespace fs = std::filesystem;

bool IsWordChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Every message id the program's sources name, read from the source tree
// as it is now (tests left out): a number of 20001-20999 (window texts) or
// 61001-61999 (engine messages) standing alone, with or without a "u".
// Ids reach the loaders through tables and conditions as often as directly,
// so every such number counts.
std::map<unsigned, std::string> IdsTheProgramNames() {
  std::map<unsigned, std::string> ids;
  for (const char* folder : {"app", "engine", "foundation", "notify", "onvif", "preview", "storage"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(TOLLVANE_SOURCE_DIR) / folder)) {
      const std::string name = entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      if ((ext != ".cpp" && ext != ".h") || name.find("_test.") != std::string::npos) continue;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        for (size_t i = 0; i < line.size();) {
          if (!isdigit(static_cast<unsigned char>(line[i])) || (i > 0 && IsWordChar(line[i - 1]))) {
            ++i;
            continue;
          }
          size_t end = i;
          while (end < line.size() && isdigit(static_cast<unsigned char>(line[end]))) ++end;
          const std::string digits = line.substr(i, end - i);
          size_t after = end;
          if (after < line.size() && (line[after] == 'u' || line[after] == 'U')) ++after;
          const bool alone = after == line.size() || !IsWordChar(line[after]);
          const unsigned long value = digits.size() == 5 ? std::stoul(digits) : 0;
          if (alone && ((value >= 20001 && value <= 20999) || (value >= 61001 && value <= 61999))) {
            ids.emplace(static_cast<unsigned>(value), std::string(folder) + "/" + name + ":" + std::to_string(number));
          }
          i = end;
        }
      }
    }
  }
  return ids;
}

// The ids a message table holds.
std::set<unsigned> IdsOfTable(const char* file) {
  std::set<unsigned> ids;
  std::ifstream in(fs::path(TOLLVANE_SOURCE_DIR) / "resources" / file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) ids.insert(static_cast<unsigned>(std::stoul(line)));
  }
  return ids;
}

// The arguments each id's callers pass, in order, as "%" + length modifier +
// kind: d signed int, u unsigned int, f double, s UTF-8 const char*. An id
// missing here is used without arguments. The kinds must match the texts in
// both languages: a "%.0f" handed an integer reads garbage from the
// floating-point registers, a "%llu" handed an int reads past it.
const std::map<unsigned, std::string>& CallerSignatures() {
  static const std::map<unsigned, std::string> table = {
      // Main window, log lines and dialogs.
      {20006, "%s"},              // camera name
      {20007, "%s%s"},            // camera name, renderer error
      {20008, "%s%d%d"},          // camera name, picture width, height
      {20022, "%s"},              // settings file path
      {20023, "%s"},              // version
      {20024, "%s"},              // build time
      {20025, "%s"},              // save error
      {20036, "%d"},              // recording count
      {20037, "%d"},              // viewing count
      {20043, "%s"},              // validation message
      {20044, "%s%s%d%d"},        // recipients, kind names, interval min, image count
      {20047, "%s"},              // rule description
      {20049, "%f"},              // minFreeGB (double)
      {20050, "%d"},              // maxAgeDays
      {20062, "%s"},              // bad recipient
      {20076, "%zu"},             // cameras found
      {20077, "%zu"},
      {20078, "%s"},              // engine error
      {20081, "%zu"},
      {20084, "%s"},              // encoding
      {20085, "%s"},              // configured camera name
      {20088, "%s%f%f"},          // volume label, GB free, GB total
      {20089, "%s"},              // volume label
      {20092, "%f%s%f"},          // entered GB, volume label, total GB
      {20095, "%u%f"},            // file count, GB
      {20097, "%d"},              // files not listed
      {20111, "%s"},              // validation message
      {20116, "%s"},              // host:port (security)
      {20117, "%s"},              // sender
      {20118, "%s"},              // local time
      {20120, "%s"},              // picture message
      {20121, "%s"},              // 20122 or ""
      {20123, "%s"},              // error with hint
      {20124, "%s"},              // camera name
      {20133, "%s%d%d%s%f%f"},    // codec, width, height, GPU/CPU, fps, delay s
      {20151, "%s%s"},            // version, build time
      {20160, "%s"},              // camera name
      {20161, "%s"},              // folder
      {20173, "%d"},
      {20174, "%d"},
      {20184, "%s%d%d%d"},        // camera, index, count, percent
      {20185, "%s%d%d"},
      {20186, "%d"},
      {20188, "%s%s%f%s%s"},      // camera, file, MB, first, last
      {20189, "%s%s"},
      {20190, "%s%f%s%s"},        // path, MB, first, last
      {20191, "%s"},
      {20192, "%s"},
      {20195, "%s"},              // example output pattern
      {20198, "%d%d"},            // lowest, highest whole number
      {20199, "%s%s"},            // reason, kept-aside path
      {20200, "%s"},              // reason
      {20201, "%s"},              // reason
      {20202, "%s"},              // reason
      {20206, "%s"},              // reason
      {20207, "%s"},              // camera name
      {20208, "%d%d"},            // recording, not recording
      {20209, "%d"},              // not recording
      {20210, "%d%d"},            // recording, not recording
      {20211, "%d"},              // not recording
      {20212, "%s"},              // the last error with its time
      {20255, "%d%d"},            // recording, starting
      {20256, "%d"},              // starting
      {20257, "%d%d"},            // recording, starting
      {20258, "%d"},              // starting
      {20220, "%s"},              // folder
      {20225, "%s%d%d"},          // " (HE)" or "", sample rate, channels
      {20282, "%s%s%d"},          // camera name, folder, seconds waited
      {20283, "%s%s"},            // camera name, folder
      {20228, "%s%zu%zu"},        // receive error, bytes sent, bytes received
      // Camera search.
      {61008, "%s"}, {61009, "%s"},
      {61010, "%d"},              // 1024
      {61013, "%zu"}, {61015, "%s%zu"}, {61016, "%zu"}, {61017, "%zu"},
      {61265, "%s"},              // the network of the adapter the device answered on
      // Event mail.
      {61021, "%s"}, {61024, "%s%s"}, {61025, "%s"}, {61026, "%s"}, {61027, "%s"},
      {61028, "%s"}, {61029, "%zu"}, {61030, "%s"},
      {61032, "%llu"},            // suppressedCount (uint64)
      // RTSP session and streaming loop.
      {61041, "%s%u"},            // host, port
      {61042, "%llu%f%f%llu"},    // AAC frames, silence ms, dropped ms, restarts
      {61044, "%d%s"}, {61046, "%s"}, {61047, "%s%s"}, {61049, "%d%s"}, {61050, "%d%s"},
      {61051, "%s"}, {61053, "%s"}, {61054, "%s"},
      {61055, "%s%f"},            // path, MB
      {61056, "%d%s"},
      {61057, "%s%s%d"},          // codecs, transport, session time-out s
      {61058, "%s"},
      {61059, "%d"},              // timeoutMs
      {61060, "%s%llu"},          // track, lost packets
      {61062, "%s"},
      {61063, "%f"},              // ms
      {61064, "%d%d"},
      // Connections and files.
      {61066, "%s%s"}, {61067, "%s"},
      {61068, "%s%u"},            // host, port
      {61071, "%s"}, {61073, "%s"}, {61077, "%s"},
      {61080, "%s%s"}, {61081, "%s"}, {61082, "%s%s"}, {61084, "%s"}, {61085, "%s%s"},
      // Recorder, notifier, mail sender, SMTP.
      {61093, "%s%d"},            // error, retryDelaySec
      {61096, "%s"}, {61097, "%s"}, {61098, "%s"},
      {61102, "%zu"}, {61103, "%zu%s"},
      {61105, "%llu%s"},          // minutes, error
      {61106, "%s"}, {61107, "%d%s"}, {61110, "%s"}, {61112, "%s"}, {61113, "%s"},
      {61115, "%s"},
      // Cleanup.
      {61116, "%s%s"},
      {61117, "%s%f%s%s"},        // path, MB, time text, reason
      {61118, "%s"}, {61119, "%s"}, {61120, "%s%s"},
      {61121, "%d"},              // maxAgeDays
      {61123, "%s%f%f%u%f"},      // volume, GB, floor GB, files, GB
      {61124, "%s%f%f%u%f"},
      {61125, "%s%f%f"}, {61126, "%s%f%f"},
      // PTZ, HTTP, ONVIF, XML.
      {61127, "%s%s%s%d"}, {61132, "%s"}, {61133, "%s"},
      {61135, "%s"}, {61140, "%s"}, {61141, "%s%s"},
      {61154, "%s"}, {61158, "%s"}, {61159, "%s"}, {61160, "%s"}, {61161, "%s"},
      {61162, "%s"}, {61163, "%s"},
      // TLS, pictures, audio.
      {61166, "%zu%zu"},          // bytes sent, received
      {61173, "%lu"},             // result code
      {61176, "%d%d"},            // rate, channels
      {61179, "%d"}, {61180, "%d"}, {61181, "%d"},
      {61182, "%lu"}, {61184, "%lu"}, {61185, "%lu"},
      {61204, "%s%d"}, {61205, "%s%d"}, {61206, "%s"}, {61209, "%s"},
      {61211, "%f"},              // clock offset s
      {61212, "%s"},
      {61215, "%s%d%s"},          // command, code, reply text
      // Clip extraction.
      {61217, "%s%s"}, {61218, "%s"}, {61219, "%s"},
      {61223, "%d"},  // seconds without a key frame
      {61224, "%d"},  // frame history cap, MiB
      {61230, "%s%s"},  // recording folder, system error
      // The key that protects saved passwords: path, then owner text, mode,
      // link target or size and key size.
      {61270, "%s%s"}, {61271, "%s%u"}, {61272, "%s%s"}, {61273, "%s%u"}, {61274, "%s%s"},
      {61275, "%s"}, {61276, "%s%lld%d"},
      {61277, "%s%u"},  // account name, user id
      {61278, "%u"},    // user id
      {61279, "%s%s%s"}, {61280, "%s%s%s"},  // path, owner, system error
      // A password that cannot be saved: why.
      {61300, "%s"}, {61301, "%s"},
      // Another user's settings file: path, owner, system error, then the
      // file used instead, the name kept aside as or the keep-aside error,
      // and the command that gives it to the user.
      {61302, "%s%s%s%s%s"}, {61303, "%s%s%s%s%s"}, {61304, "%s%s%s%s%s"},
      {61305, "%s%s%s%s"},  // the folder, owner, system error, command
      {61240, "%d"},    // seconds without sound taken
      {61241, "%d"},    // output latency ms
      {61256, "%s"},    // the shared folder
  };
  return table;
}

// Texts shown as they are, never used as a printf template (a settings-file
// comment naming strftime fields).
bool IsLoadedOnly(unsigned id) { return id == 20141; }

// The conversions of a printf template in the notation above, or nullopt for
// a "%" that starts no valid conversion (or a "*" width, which would take an
// argument no caller passes).
std::optional<std::string> Conversions(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    ++i;
    if (i < text.size() && text[i] == '%') continue;
    while (i < text.size() && std::string("-+ #0'").find(text[i]) != std::string::npos) ++i;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
    }
    std::string length;
    for (const char* candidate : {"hh", "ll", "h", "l", "L", "j", "z", "t"}) {
      if (text.compare(i, strlen(candidate), candidate) == 0) {
        length = candidate;
        i += length.size();
        break;
      }
    }
    if (i >= text.size()) return std::nullopt;
    char kind;
    switch (text[i]) {
      case 'd': case 'i': kind = 'd'; break;
      case 'u': case 'o': case 'x': case 'X': kind = 'u'; break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        kind = 'f';
        break;
      case 's': kind = 's'; break;
      case 'c': kind = 'c'; break;
      default: return std::nullopt;
    }
    out += "%" + length + kind;
  }
  return out;
}

// The "%" sequences of a text, verbatim.
std::vector<std::string> PercentTokens(const std::string& text) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '%') tokens.push_back(text.substr(i, 2)), ++i;
  return tokens;
}

// The text of id in one language formatted with the arguments.
std::string FormatIn(int language, unsigned id, ...) {
  va_list args;
  va_start(args, id);
  std::string result = rtsp::StrPrintfV(rtsp::LoadStringUtf8In(language, id).c_str(), args);
  va_end(args);
  return result;
}

std::string Missing(unsigned id) { return "#" + std::to_string(id); }

// Every id the program names has a text in both languages, with the
// placeholders its callers fill (the same in both); the two tables hold the
// same ids.
TEST(MessageTexts, EveryIdTheProgramNamesHasBothTextsAndTheCallersPlaceholders) {
  const std::map<unsigned, std::string> named = IdsTheProgramNames();
  ASSERT_GT(named.size(), 400u) << "the sources were not found under " << TOLLVANE_SOURCE_DIR;
  for (const auto& [id, where] : named) {
    SCOPED_TRACE(std::to_string(id) + " named at " + where);
    const std::string en = rtsp::LoadStringUtf8In(rtsp::kLangEnglish, id);
    const std::string ja = rtsp::LoadStringUtf8In(rtsp::kLangJapanese, id);
    EXPECT_NE(en, Missing(id)) << "no English text";
    EXPECT_NE(ja, Missing(id)) << "no Japanese text";
    if (IsLoadedOnly(id)) {
      EXPECT_EQ(PercentTokens(en), PercentTokens(ja));
      continue;
    }
    auto it = CallerSignatures().find(id);
    const std::string expected = it == CallerSignatures().end() ? "" : it->second;
    EXPECT_EQ(Conversions(en).value_or("<bad %>"), expected) << "English: " << en;
    EXPECT_EQ(Conversions(ja).value_or("<bad %>"), expected) << "Japanese: " << ja;
  }
  for (const auto& [id, signature] : CallerSignatures()) EXPECT_TRUE(named.count(id)) << id << " is named nowhere";
  EXPECT_EQ(IdsOfTable("messages.en.txt"), IdsOfTable("messages.ja.txt"));
}

TEST(MessageTexts, AnIdWithoutTextGivesItsNumber) {
  for (unsigned id : {20000u, 20052u, 61000u, 0u}) {
    EXPECT_EQ(rtsp::LoadStringUtf8In(rtsp::kLangEnglish, id), Missing(id));
    EXPECT_EQ(rtsp::LoadStringUtf8In(rtsp::kLangJapanese, id), Missing(id));
  }
  EXPECT_EQ(rtsp::LoadStringUtf8(20052), "#20052");
}

TEST(MessageTexts, FormattingWithTheCallersTypes) {
  // A few templates with mixed kinds, formatted as their callers do, in both
  // languages (under the sanitizers a mismatch would be reported here).
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    std::string audio = FormatIn(language, 61042, 1234ull, 250.0, 16.0, 2ull);
    EXPECT_NE(audio.find("1234"), std::string::npos) << audio;
    EXPECT_NE(audio.find("250"), std::string::npos) << audio;
    std::string timeout = FormatIn(language, 61068, "cam.local", 554u);
    EXPECT_NE(timeout.find("cam.local:554"), std::string::npos) << timeout;
    std::string clip = FormatIn(language, 20184, "Gate", 2, 3, 45);
    EXPECT_NE(clip.find("45%"), std::string::npos) << clip;
    std::string pattern = FormatIn(language, 61219, "x.ts");
    EXPECT_NE(pattern.find("%Y"), std::string::npos) << pattern;
  }
}

TEST(MessageTexts, WordsOtherCodeLooksFor) {
  using rtsp::kLangEnglish;
  using rtsp::kLangJapanese;
  auto en = [](unsigned id) { return rtsp::LoadStringUtf8In(kLangEnglish, id); };
  auto ja = [](unsigned id) { return rtsp::LoadStringUtf8In(kLangJapanese, id); };
  auto has = [](const std::string& text, const char* words) {
    return text.find(words) != std::string::npos;
  };
  // The mail dialog tells connection failures from their words.
  EXPECT_TRUE(has(en(61068), "Connection timeout"));
  EXPECT_TRUE(has(en(61066), "Cannot resolve"));
  EXPECT_TRUE(has(en(61067), "connect failed"));
  EXPECT_TRUE(has(en(61111), "Connection closed"));
  EXPECT_TRUE(has(ja(61068), "接続がタイムアウトしました"));
  EXPECT_TRUE(has(ja(61066), "の名前を解決できません"));
  EXPECT_TRUE(has(ja(61067), "接続できません: "));
  EXPECT_FALSE(has(ja(61077), "接続できません: "));
  EXPECT_FALSE(has(en(61077), "connect failed"));
  EXPECT_TRUE(has(ja(61111), "SMTP サーバーによって接続が切断されました"));

  // The cleanup preview picks its lines by the text before 61118's "%s"; an
  // empty prefix would take every log line.
  for (int language : {kLangEnglish, kLangJapanese}) {
    std::string text = rtsp::LoadStringUtf8In(language, 61118);
    EXPECT_GT(text.find("%s"), 0u) << text;
    EXPECT_NE(text.find("%s"), std::string::npos) << text;
  }

  for (int language : {kLangEnglish, kLangJapanese}) {
    // Settings-file comment lines stay one line each.
    for (unsigned id : {20141u, 20142u, 20143u, 20144u, 20145u, 20146u, 20147u, 20148u,
                        20149u, 20150u, 20193u}) {
      std::string text = rtsp::LoadStringUtf8In(language, id);
      EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << id;
    }
    // The tray balloon's title and text have limits (63 and 255 characters).
    EXPECT_LE(rtsp::Utf8ToWide(rtsp::LoadStringUtf8In(language, 20171)).size(), 63u);
    EXPECT_LE(rtsp::Utf8ToWide(rtsp::LoadStringUtf8In(language, 20172)).size(), 255u);
  }
}

TEST(MessageTexts, LongResultsComeWholeAndEscapesAreDecoded) {
  const std::string folder(3000, 'd');
  std::string message = rtsp::FormatStringUtf8(61084, folder.c_str());
  EXPECT_GT(message.size(), 3000u);
  EXPECT_NE(message.find(folder), std::string::npos);
  EXPECT_EQ(message.find('#'), std::string::npos);

  // "\n" in the files is a line break in the text.
  std::string note = rtsp::LoadStringUtf8In(rtsp::kLangEnglish, 20161);
  EXPECT_NE(note.find('\n'), std::string::npos);
  EXPECT_EQ(note.find("\\n"), std::string::npos);
}

TEST(LanguageSetting, ParseAndName) {
  const struct { const wchar_t* text; int language; } cases[] = {
      {L"ja", 1}, {L"JA", 1}, {L"en", 2}, {L"En", 2}, {L"auto", 0}, {L"", 0},
      {L"ja-JP", 0}, {L" ja", 0}, {L"english", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseLanguageSetting(c.text), c.language) << rtsp::WideToUtf8(c.text);
  EXPECT_STREQ(LanguageSettingName(1), L"ja");
  EXPECT_STREQ(LanguageSettingName(2), L"en");
  EXPECT_STREQ(LanguageSettingName(0), L"auto");
  EXPECT_STREQ(LanguageSettingName(7), L"auto");
}

// Sets the locale variables for one test and restores them afterwards.
class LocaleEnvironment : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  // Every variable not named is unset.
  void Use(const std::map<std::string, std::string>& values) {
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(LocaleEnvironment, JapaneseWhenTheDecidingVariableStartsWithJa) {
  const struct { const char* name; std::map<std::string, std::string> env; int language; } cases[] = {
      {"nothing set", {}, 2},
      {"LANG ja_JP.UTF-8", {{"LANG", "ja_JP.UTF-8"}}, 1},
      {"LANG ja", {{"LANG", "ja"}}, 1},
      {"LANG en_US.UTF-8", {{"LANG", "en_US.UTF-8"}}, 2},
      {"LC_MESSAGES over LANG", {{"LC_MESSAGES", "ja_JP.eucJP"}, {"LANG", "en_US"}}, 1},
      {"LC_ALL over LC_MESSAGES", {{"LC_ALL", "C.UTF-8"}, {"LC_MESSAGES", "ja_JP"}}, 2},
      {"LC_ALL ja", {{"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "en_US"}}, 1},
      {"LANGUAGE first entry", {{"LANGUAGE", "ja:en"}, {"LANG", "en_US"}}, 1},
      {"LANGUAGE over LANG", {{"LANGUAGE", "en:ja"}, {"LANG", "ja_JP.UTF-8"}}, 2},
      {"empty LANGUAGE ignored", {{"LANGUAGE", ""}, {"LANG", "ja_JP.UTF-8"}}, 1},
      {"capitals", {{"LANG", "JA_JP"}}, 1},
  };
  for (const auto& c : cases) {
    Use(c.env);
    EXPECT_EQ(LanguageFromEnvironment(), c.language) << c.name;
  }
}

TEST_F(LocaleEnvironment, ApplyUiLanguageReachesLaterThreads) {
  const struct { int setting; const char* lang; int effective; } cases[] = {
      {0, "ja_JP.UTF-8", 1}, {0, "de_DE.UTF-8", 2}, {2, "ja_JP.UTF-8", 2},
      {1, "en_US.UTF-8", 1}, {7, "ja_JP.UTF-8", 2},
  };
  for (const auto& c : cases) {
    Use({{"LANG", c.lang}});
    ApplyUiLanguage(c.setting);
    EXPECT_EQ(GetUiLanguage(), c.effective) << c.setting << " " << c.lang;
    const std::string expected = rtsp::LoadStringUtf8In(c.effective, 20001);
    EXPECT_EQ(rtsp::LoadStringUtf8(20001), expected);

    // A worker started afterwards gets the same language, even when the
    // locale it sees says otherwise.
    Use({{"LANG", c.effective == 1 ? "en_US.UTF-8" : "ja_JP.UTF-8"}});
    std::string onWorker;
    std::string formattedOnWorker;
    std::thread worker([&] {
      onWorker = rtsp::LoadStringUtf8(20001);
      formattedOnWorker = rtsp::FormatStringUtf8(61068, "cam", 554u);
    });
    worker.join();
    EXPECT_EQ(onWorker, expected);
    EXPECT_EQ(formattedOnWorker, FormatIn(c.effective, 61068, "cam", 554u));
  }
  ApplyUiLanguage(rtsp::kLangEnglish);
}

}  // namespace
