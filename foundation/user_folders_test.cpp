#include "foundation/user_folders.h"

#include <gtest/gtest.h>

namespace rtsp {
namespace {

TEST(UserFolders, VideosDirFromUserDirsFile) {
  const struct { const char* name; const char* file; const wchar_t* videos; } cases[] = {
      {"home relative", "XDG_VIDEOS_DIR=\"$HOME/Videos2\"\n", L"/home/u/Videos2"},
      {"absolute", "XDG_VIDEOS_DIR=\"/srv/rec/\"\n", L"/srv/rec"},
      {"escaped quote", "XDG_VIDEOS_DIR=\"$HOME/A \\\"B\\\"\"\n", L"/home/u/A \"B\""},
      {"comment and others", "# XDG_VIDEOS_DIR=\"/x\"\nXDG_MUSIC_DIR=\"$HOME/M\"\n", L""},
      {"relative is not allowed", "XDG_VIDEOS_DIR=\"Videos\"\n", L""},
      {"unquoted", "XDG_VIDEOS_DIR=$HOME/V\n", L""},
      {"$HOMEX is not $HOME", "XDG_VIDEOS_DIR=\"$HOMEX/V\"\n", L""},
      {"last one counts", "XDG_VIDEOS_DIR=\"/a\"\r\nXDG_VIDEOS_DIR=\"/b\"\r\n", L"/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseVideosDirSetting(c.file, L"/home/u"), c.videos) << c.name;
  }
}

}  // namespace
}  // namespace rtsp
