#include "app/recording_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

TEST(RecordingFolder, FolderPartOfTheExpandedPattern) {
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t at = 1797239107LL * 1000000;  // 2026-12-14 09:05:07 UTC
  struct Case {
    const wchar_t* pattern;
    const char* folder;
  } cases[] = {
      {L"/srv/rec/gate/%Y-%m-%d %H.%M.%S.ts", "/srv/rec/gate"},
      {L"/srv/rec/%Y/%m/gate_%H%M%S.ts", "/srv/rec/2026/12"},
      {L"/gate.ts", "/"},
      {L"gate_%Y.ts", ""},
      {L"", ""},
      {L"C:\\rec\\gate\\%Y.ts", "C:\\rec\\gate"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordingFolder(c.pattern, at), QString::fromUtf8(c.folder)) << QString::fromWCharArray(c.pattern).toStdString();
  }
}

}  // namespace
