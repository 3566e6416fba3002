#include "storage/recording_pattern.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace rtsp {
namespace {

TEST(PatternToFolderAndRegex, SplitsFolderAndVariablePart) {
  const struct {
    const wchar_t* pattern;
    const wchar_t* folder;
    int levels;
    const wchar_t* letters;
    std::vector<const wchar_t*> matching;
    std::vector<const wchar_t*> notMatching;
  } cases[] = {
      {L"/rec/%Y%m/cam1_%d_%H%M%S.ts", L"/rec", 1, L"YmdHMS",
       {L"202405/cam1_17_081500.ts", L"202405/cam1_17_081500_2.ts", L"202405/cam1_17_081500_99.ts"},
       // Names as Linux spells them: another case is another camera's file.
       {L"202405/CAM1_17_081500.ts", L"202405/cam1_17_081500.TS",
        L"202405/cam1_17_081500_100.ts", L"cam1_17_081500.ts", L"2024/05/cam1_17_081500.ts",
        L"202405/cam1_17_081500.tsx", L"202405/cam1_17_081500_.ts", L"202405Xcam1_17_081500.ts"}},
      // A specifier right under the root: the folder is "/" with no levels.
      {L"/%Y%m%d_%H%M%S.ts", L"/", 0, L"YmdHMS", {L"20240517_081500.ts"}, {L"x/20240517_081500.ts"}},
      // Backslashes typed by the user are separators.
      {L"\\rec\\cam\\%Y\\%j_%H.ts", L"/rec/cam", 1, L"YjH", {L"2024/138_08.ts"}, {L"2024\\138_08.ts"}},
      // The last component has no extension: the suffix goes at the end.
      {L"/rec/%Y/cam_%H%M%S", L"/rec", 1, L"YHMS", {L"2024/cam_081500", L"2024/cam_081500_7"}, {L"2024/cam_081500.ts"}},
      // A dot in a folder name is not the extension.
      {L"/rec/v1.0/%y/cam_%H", L"/rec/v1.0", 1, L"yH", {L"24/cam_08", L"24/cam_08_3"}, {L"24/cam_08.ts"}},
      // Fixed folder components after the first specifier stay in the expression.
      {L"/rec/%Y/fixed/%H.ts", L"/rec", 2, L"YH", {L"2024/fixed/08.ts"}, {L"2024/other/08.ts"}},
      // No specifier at all, "%%", and characters the expression language uses.
      {L"/rec/a+b (1)[x]%%.ts", L"/rec", 0, L"", {L"a+b (1)[x]%.ts", L"a+b (1)[x]%_1.ts"}, {L"aab (1)[x]%.ts"}},
      // The variable part as the kernel reads the recorder's paths: "//" and
      // "/./" are one separator, "name/.." is nothing, and a ".." above the
      // variable part stays on the folder.
      {L"/rec//%Y//./cam_%H.ts", L"/rec/", 1, L"YH", {L"2024/cam_08.ts"}, {L"2024//cam_08.ts", L"2024/./cam_08.ts"}},
      {L"/rec/%Y/../cam_%H.ts", L"/rec", 0, L"H", {L"cam_08.ts"}, {L"2024/../cam_08.ts"}},
      {L"/rec/%Y/../../other/%H.ts", L"/rec/..", 1, L"H", {L"other/08.ts"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pattern " << std::string(c.pattern, c.pattern + wcslen(c.pattern)));
    std::wstring folder, regex, letters;
    int levels = -1;
    ASSERT_TRUE(PatternToFolderAndRegex(c.pattern, folder, regex, &levels, &letters));
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(levels, c.levels);
    EXPECT_EQ(letters, c.letters);
    std::wregex compiled(regex, std::regex::ECMAScript);
    for (const wchar_t* path : c.matching) EXPECT_TRUE(std::regex_match(path, compiled)) << regex.size();
    for (const wchar_t* path : c.notMatching) EXPECT_FALSE(std::regex_match(path, compiled));
  }
}

TEST(PatternToFolderAndRegex, RefusesPatternsThatCannotBeUsed) {
  const wchar_t* cases[] = {
      L"rec.ts",             // no separator
      L"/rec/",              // separator last
      L"/rec/%Q.ts",         // unknown specifier
      L"/rec/cam%",          // "%" at the end
      L"/rec/%Y/..",         // the last component is no file name
      L"/rec/%Y/cam_%H/.",
      L"rec/%Y/%H.ts",       // relative: would depend on the working folder
      L"Rec\\%Y%m%d.ts",     // relative with a typed backslash
      L"C:\\Rec\\%Y%H.ts",   // a Windows drive is not a folder here
      L"%Y/cam_%H.ts",       // a specifier in the very first component
      L"",
  };
  for (const wchar_t* pattern : cases) {
    std::wstring folder, regex;
    EXPECT_FALSE(PatternToFolderAndRegex(pattern, folder, regex, nullptr, nullptr))
        << std::string(pattern, pattern + wcslen(pattern));
  }
}

}  // namespace
}  // namespace rtsp
