#include "foundation/system_error_text.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "foundation/message_texts.h"
#include "tests/support/german_locale.h"
#include "tests/support/process.h"

// glibc's newlocale keeps a copy of LOCPATH on every call while it is set
// (only the case below sets it); that is the C library's leak, not ours.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}

namespace rtsp {
namespace {

bool HasNonAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

// A system without any compiled locale but C: the C library looks for
// locales only in LOCPATH while it is set.
class NoCompiledLocales {
 public:
  NoCompiledLocales() { setenv("LOCPATH", empty_.path().c_str(), 1); }
  ~NoCompiledLocales() { unsetenv("LOCPATH"); }

 private:
  testutil::TempDir empty_;
};

TEST(SystemErrorText, InTheUiLanguageWithItsCode) {
  const std::string english = "No space left on device (code=28)";
  const std::string englishResolver = "Name or service not known (code=-2)";
  const struct {
    const char* name;
    int language;
    bool germanProcess;  // Qt sets the process locale from the environment
    bool noLocales;
    bool japanese;
  } cases[] = {
      {"English window", kLangEnglish, false, false, false},
      {"English window in a German session", kLangEnglish, true, false, false},
      {"Japanese window", kLangJapanese, false, false, true},
      {"Japanese window in a German session", kLangJapanese, true, false, true},
      {"Japanese window, no Japanese locale on the system", kLangJapanese, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyUiLanguage(c.language);
    std::optional<testutil::GermanLocale> german;
    if (c.germanProcess) {
      german.emplace();
      ASSERT_TRUE(german->active()) << german->error();
    }
    std::optional<NoCompiledLocales> none;
    if (c.noLocales) none.emplace();

    const std::string text = SystemErrorText(ENOSPC);
    const std::string resolver = ResolverErrorText(EAI_NONAME);
    if (c.japanese) {
      // The C library's own translation (ja_JP.UTF-8 and its Japanese
      // catalogue come with scripts/install-deps.sh).
      EXPECT_TRUE(HasNonAscii(text)) << text;
      EXPECT_EQ(text.substr(text.size() - 10), " (code=28)") << text;
      EXPECT_TRUE(HasNonAscii(resolver)) << resolver;
      EXPECT_EQ(resolver.substr(resolver.size() - 10), " (code=-2)") << resolver;
    } else {
      EXPECT_EQ(text, english);
      EXPECT_EQ(resolver, englishResolver);
    }
    EXPECT_EQ(SystemErrorText(987654), " (code=987654)");
    EXPECT_EQ(SystemErrorMessage(ENOSPC) + " (code=28)", text);

    // Engine threads speak the window's language too.
    std::string onWorker;
    std::thread([&] { onWorker = SystemErrorText(ENOSPC); }).join();
    EXPECT_EQ(onWorker, text);
  }
  ApplyUiLanguage(kLangEnglish);
}

}  // namespace
}  // namespace rtsp
