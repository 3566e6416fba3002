#include "foundation/message_format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

#include "foundation/message_texts.h"
#include "foundation/system_error_text.h"

namespace rtsp {
namespace {

TEST(MessageFormat, AnArgumentThatEndsItsSentenceTakesTheTemplatesStop) {
  const struct {
    const char* name;
    std::function<std::string()> format;
    const char* expected;
  } cases[] = {
      {"stop kept without one in the argument",
       [] { return FormatMessageTemplate("%s. Retrying in %d seconds...", "Connection refused (code=111)", 5); },
       "Connection refused (code=111). Retrying in 5 seconds..."},
      {"argument's stop only",
       [] { return FormatMessageTemplate("%s. Retrying in %d seconds...", "Recording starts once there is space.", 5); },
       "Recording starts once there is space. Retrying in 5 seconds..."},
      {"ideographic stop", [] { return FormatMessageTemplate("%s\xE3\x80\x82%d", "\xE7\xA9\xBA\xE3\x81\x8D\xE3\x80\x82", 5); },
       "\xE7\xA9\xBA\xE3\x81\x8D\xE3\x80\x82" "5"},
      {"ideographic stop kept", [] { return FormatMessageTemplate("%s\xE3\x80\x82", "abc"); },
       "abc\xE3\x80\x82"},
      {"English sentence in a Japanese template", [] { return FormatMessageTemplate("%s\xE3\x80\x82", "Done."); },
       "Done."},
      {"question and ellipsis end sentences too", [] { return FormatMessageTemplate("%s. %s.", "Why?", "Settings..."); },
       "Why? Settings..."},
      {"a stop inside a name is no sentence end", [] { return FormatMessageTemplate("%s.ts", "name."); }, "name..ts"},
      {"arguments of every type before it",
       [] {
         return FormatMessageTemplate("%d %.1f %llu %zu %*d %c %s. Next", -1, 2.5, 3ull, static_cast<size_t>(4), 3, 7,
                                      'x', "Done.");
       },
       "-1 2.5 3 4   7 x Done. Next"},
      {"percent sign", [] { return FormatMessageTemplate("100%% %s.", "done."); }, "100% done."},
      {"the part a precision keeps", [] { return FormatMessageTemplate("%.3s.", "ab.cd"); }, "ab."},
      {"the part a precision keeps, no stop", [] { return FormatMessageTemplate("%.2s.", "ab.cd"); }, "ab."},
      {"only the argument before the stop counts", [] { return FormatMessageTemplate("%s %s.", "A.", "B"); }, "A. B."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.format(), c.expected) << c.name;
}

TEST(MessageFormat, RetryLineAfterAFullDiskReadsOneStop) {
  // The recorder's retry line (61093) around a full disk's message (61230),
  // which ends its own sentence, in both languages.
  for (int language : {kLangEnglish, kLangJapanese}) {
    ApplyUiLanguage(language);
    const std::string error = FormatStringUtf8(61230, "/videos/cam1", SystemErrorText(ENOSPC).c_str());
    const std::string line = FormatStringUtf8(61093, error.c_str(), 5);
    ASSERT_EQ(line.compare(0, error.size(), error), 0) << line;
    const std::string after = line.substr(error.size());
    EXPECT_NE(after.rfind(".", 0), 0u) << line;
    EXPECT_NE(after.rfind("\xE3\x80\x82", 0), 0u) << line;
    EXPECT_NE(after.find('5'), std::string::npos) << line;
  }
  ApplyUiLanguage(kLangEnglish);
}

}  // namespace
}  // namespace rtsp
