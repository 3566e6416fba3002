// The cleanup and the clip search on real mounts made by the test inside a
// user and mount namespace of its own (no root needed): bind mounts, a tmpfs
// and an overlay inside the recordings tree are never entered; recordings on
// an overlay are cleaned; two cameras whose names differ only in case keep
// their own files; a file swapped in between the check and the deletion
// survives; a FIFO in place of a recording fails a clip at once; a pattern
// with "//", "/./" and "/../" finds what the recorder wrote. Every case
// compares the whole tree before and after.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>

#include "foundation/message_texts.h"
#include "foundation/text.h"
#include "storage/cleanup.h"
#include "storage/clip_extractor.h"
#include "storage/recording_range.h"
#include "storage/recording_scan.h"
#include "storage/safe_delete.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"
#include "tests/support/recording_maker.h"
#include "tests/support/utc_clock.h"

namespace {

namespace fs = std::filesystem;
using rtsp::Utf8ToWide;
using rtsp::WideToUtf8;
using Tree = std::map<std::string, std::string>;

constexpr uint64_t kGiB = 1073741824ULL;

// Everything under folder, by relative path: file contents, "<dir>",
// "<fifo>", "-> target" for links. Mount points are entered, so a file
// seen through a bind mount is listed under both of its paths.
void AddTree(const std::string& folder, const std::string& relative, Tree& tree) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      tree[rel] = "<dir>";
      AddTree(path, rel, tree);
    } else if (S_ISREG(st.st_mode)) {
      tree[rel] = testutil::ReadFile(path);
    } else if (S_ISFIFO(st.st_mode)) {
      tree[rel] = "<fifo>";
    } else if (S_ISLNK(st.st_mode)) {
      tree[rel] = "-> " + fs::read_symlink(path).string();
    } else {
      tree[rel] = "<other>";
    }
  }
  closedir(dir);
}

Tree TreeOf(const std::string& folder) {
  Tree tree;
  AddTree(folder, "", tree);
  return tree;
}

Tree Without(Tree tree, const std::vector<std::string>& gone) {
  for (const std::string& g : gone) EXPECT_EQ(tree.erase(g), 1u) << g;
  return tree;
}

void MakeFile(const std::string& path, const std::string& content, time_t modified) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(testutil::WriteFile(path, content)) << path;
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// 2026-03-01 00:00 UTC and a day before and after.
constexpr time_t kMarch1 = 1772323200;
constexpr time_t kOld = kMarch1 - 40 * 86400;
constexpr uint64_t kNowFileTime = (uint64_t(kMarch1) + 11644473600ULL) * 10000000ULL;

struct LogLines {
  std::vector<std::string> lines;
  rtsp::LogCallback callback() {
    return [this](rtsp::LogLevel, const std::string& text) { lines.push_back(text); };
  }
};

// Both rules at once: everything older than 30 days goes, and the floor can
// never be reached, so every file but each camera's newest is a candidate.
CleanupSettings BothRules() {
  CleanupSettings settings;
  settings.deleteOldFiles = true;
  settings.maxAgeDays = 30;
  settings.deleteWhenLowSpace = true;
  settings.minFreeGB = 100000;
  return settings;
}

rtsp::FreeSpaceFunction NoRoom() {
  return [](const std::wstring&, uint64_t& freeBytes, uint64_t& total) {
    freeBytes = 0;
    total = kGiB;
    return true;
  };
}

class StorageOnMounts : public ::testing::Test {
 protected:
  void SetUp() override { testutil::UseUtcLocalTime(); }
  void TearDown() override {
    rtsp::SetDeleteSeamForTest(nullptr);
    mounts_.DetachAll();  // before the folder is removed, so nothing is removed through a mount
  }
  // Only the tests that mount enter the namespaces, so that the others run
  // as they are wherever the system refuses them.
  bool NeedMounts() {
    std::string error;
    if (!testutil::EnterUserMountNamespace(error)) {
      skipReason_ = "no user and mount namespace here: " + error;
      return false;
    }
    return true;
  }
  rtsp::CleanupResult Clean(const std::vector<std::wstring>& patterns) {
    rtsp::CleanupResult result;
    rtsp::RunCleanup(result, BothRules(), patterns, {}, true, false, log_.callback(), nullptr, NoRoom(),
                     kNowFileTime);
    return result;
  }
  std::vector<std::string> Listed(const std::wstring& pattern, const std::string& root) {
    std::vector<rtsp::CleanupFile> files;
    rtsp::CollectRecordings({pattern}, files);
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(WideToUtf8(f.path).substr(root.size() + 1));
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string skipReason_;
  testutil::TempDir dir_;
  testutil::TestMounts mounts_;
  LogLines log_;
};

#define NEED_MOUNTS()                          \
  if (!NeedMounts()) GTEST_SKIP() << skipReason_

TEST_F(StorageOnMounts, MountsInsideTheTreeAreNeverEntered) {
  NEED_MOUNTS();
  const std::string rec = dir_.File("rec");
  const std::wstring pattern = Utf8ToWide(rec) + L"/%Y%m%d/cam1_%H%M%S.ts";
  // The camera's own recordings, all old but the newest.
  MakeFile(rec + "/20260101/cam1_000000.ts", "own 1", kOld);
  MakeFile(rec + "/20260101/cam1_010000.ts", "own 2", kOld);
  MakeFile(rec + "/20260105/cam1_120000.ts", "own newest", kMarch1);
  // Files outside the recordings, named like recordings, old as well.
  MakeFile(dir_.File("outside/cam1_000000.ts"), "outside 1", kOld);
  MakeFile(dir_.File("outside/cam1_020000.ts"), "outside 2", kOld);
  MakeFile(dir_.File("single/cam1_030000.ts"), "outside single", kOld);
  MakeFile(dir_.File("lower/cam1_000000.ts"), "overlay lower", kOld);
  fs::create_directories(dir_.File("ovl/upper"));
  fs::create_directories(dir_.File("ovl/work"));
  for (const char* day : {"20260102", "20260103", "20260104"}) fs::create_directories(rec + "/" + day);
  MakeFile(rec + "/20260101/cam1_030000.ts", "hidden under a file mount", kOld);

  std::string error;
  // A bind mount of a folder on the same disk: same device number as the tree.
  ASSERT_TRUE(mounts_.Bind(dir_.File("outside"), rec + "/20260102", error)) << error;
  // A single file bound over a recording's name.
  ASSERT_TRUE(mounts_.Bind(dir_.File("single/cam1_030000.ts"), rec + "/20260101/cam1_030000.ts", error)) << error;
  ASSERT_TRUE(mounts_.Tmpfs(rec + "/20260103", error)) << error;
  MakeFile(rec + "/20260103/cam1_000000.ts", "on a tmpfs", kOld);
  ASSERT_TRUE(mounts_.Overlay(dir_.File("lower"), dir_.File("ovl/upper"), dir_.File("ovl/work"),
                              rec + "/20260104", error)) << error;
  struct stat bound {}, tree {};
  ASSERT_EQ(stat((rec + "/20260102/cam1_000000.ts").c_str(), &bound), 0);
  ASSERT_EQ(stat(rec.c_str(), &tree), 0);
  ASSERT_EQ(bound.st_dev, tree.st_dev) << "the bind mount should share the tree's device number";

  EXPECT_EQ(Listed(pattern, rec), (std::vector<std::string>{"20260101/cam1_000000.ts", "20260101/cam1_010000.ts",
                                                             "20260105/cam1_120000.ts"}));
  // The clip search sees the same: nothing of the mounted days.
  std::vector<rtsp::RecordingSpan> spans;
  ASSERT_TRUE(rtsp::FindRecordingsForRange(pattern, testutil::UtcUs(2026, 1, 2, 0, 0, 0),
                                           testutil::UtcUs(2026, 1, 4, 23, 0, 0), spans, error)) << error;
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(WideToUtf8(spans[0].path), rec + "/20260101/cam1_010000.ts");

  const Tree before = TreeOf(dir_.path());
  const rtsp::CleanupResult result = Clean({pattern});
  EXPECT_EQ(result.filesChosen, 2u);
  EXPECT_EQ(result.filesFailed, 0u);
  EXPECT_EQ(TreeOf(dir_.path()), Without(before, {"rec/20260101/cam1_000000.ts", "rec/20260101/cam1_010000.ts"}));
}

TEST_F(StorageOnMounts, RecordingsOnAnOverlayAreCleaned) {
  NEED_MOUNTS();
  // Lower and upper layer on two file systems: the overlay's files then
  // report other device numbers than its folders.
  std::string error;
  for (const char* f : {"lower", "rw", "rec"}) fs::create_directories(dir_.File(f));
  ASSERT_TRUE(mounts_.Tmpfs(dir_.File("lower"), error)) << error;
  ASSERT_TRUE(mounts_.Tmpfs(dir_.File("rw"), error)) << error;
  fs::create_directories(dir_.File("rw/upper"));
  fs::create_directories(dir_.File("rw/work"));
  MakeFile(dir_.File("lower/cam1/20260101/cam1_000000.ts"), "lower 1", kOld);
  MakeFile(dir_.File("lower/cam1/20260101/cam1_010000.ts"), "lower 2", kOld);
  ASSERT_TRUE(mounts_.Overlay(dir_.File("lower"), dir_.File("rw/upper"), dir_.File("rw/work"), dir_.File("rec"),
                              error)) << error;
  const std::string rec = dir_.File("rec");
  MakeFile(rec + "/cam1/20260102/cam1_000000.ts", "upper old", kOld);
  MakeFile(rec + "/cam1/20260102/cam1_010000.ts", "upper newest", kMarch1);
  struct stat file {}, folder {};
  ASSERT_EQ(stat((rec + "/cam1/20260101/cam1_000000.ts").c_str(), &file), 0);
  ASSERT_EQ(stat((rec + "/cam1/20260101").c_str(), &folder), 0);
  ASSERT_NE(file.st_dev, folder.st_dev) << "this overlay should show the fault being guarded against";

  const std::wstring pattern = Utf8ToWide(rec) + L"/cam1/%Y%m%d/cam1_%H%M%S.ts";
  const Tree lowerBefore = TreeOf(dir_.File("lower"));
  const Tree before = TreeOf(rec);
  const rtsp::CleanupResult result = Clean({pattern});
  EXPECT_EQ(result.filesChosen, 3u);
  EXPECT_EQ(result.filesFailed, 0u);
  EXPECT_EQ(TreeOf(rec), Without(before, {"cam1/20260101/cam1_000000.ts", "cam1/20260101/cam1_010000.ts",
                                          "cam1/20260102/cam1_000000.ts"}));
  // The lower layer itself is never written.
  EXPECT_EQ(TreeOf(dir_.File("lower")), lowerBefore);
}

TEST_F(StorageOnMounts, CamerasWhoseNamesDifferOnlyInCaseKeepTheirOwnFiles) {
  const std::string rec = dir_.File("rec");
  const std::wstring lower = Utf8ToWide(rec) + L"/cam_%Y%m%d_%H%M%S.ts";
  const std::wstring upper = Utf8ToWide(rec) + L"/CAM_%Y%m%d_%H%M%S.ts";
  MakeFile(rec + "/cam_20260101_000000.ts", "cam old", kOld);
  MakeFile(rec + "/cam_20260301_000000.ts", "cam newest", kMarch1);
  MakeFile(rec + "/CAM_20260101_000000.ts", "CAM old", kOld - 10);
  MakeFile(rec + "/CAM_20260102_000000.ts", "CAM newest", kOld);  // older than cam's newest
  EXPECT_EQ(Listed(upper, rec), (std::vector<std::string>{"CAM_20260101_000000.ts", "CAM_20260102_000000.ts"}));
  std::vector<rtsp::RecordingSpan> spans;
  std::string error;
  ASSERT_TRUE(rtsp::FindRecordingsForRange(lower, testutil::UtcUs(2026, 1, 1, 0, 0, 0),
                                           testutil::UtcUs(2026, 1, 3, 0, 0, 0), spans, error)) << error;
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(WideToUtf8(spans[0].path), rec + "/cam_20260101_000000.ts");

  const Tree before = TreeOf(dir_.path());
  const rtsp::CleanupResult result = Clean({lower, upper});
  EXPECT_EQ(result.filesChosen, 2u);
  EXPECT_EQ(TreeOf(dir_.path()), Without(before, {"rec/cam_20260101_000000.ts", "rec/CAM_20260101_000000.ts"}));
}

TEST_F(StorageOnMounts, AFileSwappedInBeforeTheDeletionIsKept) {
  const std::string rec = dir_.File("rec");
  const std::wstring pattern = Utf8ToWide(rec) + L"/%Y%m%d/cam1_%H%M%S.ts";
  MakeFile(rec + "/20260101/cam1_000000.ts", "first", kOld);
  MakeFile(rec + "/20260101/cam1_010000.ts", "second", kOld + 1);
  MakeFile(rec + "/20260101/cam1_020000.ts", "third", kOld + 2);
  MakeFile(rec + "/20260102/cam1_000000.ts", "newest", kMarch1);
  MakeFile(dir_.File("outside/precious.ts"), "not a recording", kOld);
  const std::string victim = rec + "/20260101/cam1_010000.ts";
  // Another process moves an outside file over the second recording's name
  // right between the check and the deletion.
  bool moved = false;
  rtsp::SetDeleteSeamForTest([&](const std::wstring& path) {
    if (moved || WideToUtf8(path) != victim) return;
    moved = true;
    EXPECT_EQ(rename(dir_.File("outside/precious.ts").c_str(), victim.c_str()), 0);
  });

  Tree expected = TreeOf(dir_.path());
  const rtsp::CleanupResult result = Clean({pattern});
  EXPECT_EQ(result.filesChosen, 2u);
  EXPECT_EQ(result.filesFailed, 2u);  // the age rule and then the free-space rule each found another file there
  expected = Without(expected, {"rec/20260101/cam1_000000.ts", "rec/20260101/cam1_020000.ts", "outside/precious.ts"});
  expected["rec/20260101/cam1_010000.ts"] = "not a recording";
  EXPECT_EQ(TreeOf(dir_.path()), expected);  // no private name left behind either
}

TEST_F(StorageOnMounts, AFifoInPlaceOfARecordingFailsTheClipAtOnce) {
  const std::string rec = dir_.File("rec");
  const std::wstring pattern = Utf8ToWide(rec) + L"/cam1_%Y%m%d_%H%M%S.ts";
  testutil::RecordingPlan plan;
  plan.pattern = pattern;
  plan.segmentSeconds = 10;
  plan.video = testutil::SyntheticVideo(25, 3000, 700);
  plan.startUs = testutil::UtcUs(2026, 1, 2, 10, 0, 0);
  plan.frames = 25 * 30;
  std::vector<std::wstring> written;
  std::string error;
  ASSERT_TRUE(testutil::WriteRecordings(plan, &written, error)) << error;
  ASSERT_EQ(written.size(), 3u);

  const struct { const char* name; bool whileCopying; } cases[] = {
      {"before the clip starts", false},
      {"while the clip is being copied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<rtsp::RecordingSpan> spans;
    ASSERT_TRUE(rtsp::FindRecordingsForRange(pattern, plan.startUs, plan.startUs + 29000000, spans, error));
    ASSERT_EQ(spans.size(), 3u);
    const std::string fifo = WideToUtf8(spans[2].path);
    const std::string fifoRel = fifo.substr(dir_.path().size() + 1);
    const std::string kept = dir_.File("kept.ts");
    // What the tree must look like afterwards: the recording moved aside by
    // the test, a FIFO under its name, nothing else changed.
    Tree expected = TreeOf(dir_.path());
    expected["kept.ts"] = expected[fifoRel];
    expected[fifoRel] = "<fifo>";
    expected.erase("clips");
    auto swap = [&] {
      EXPECT_EQ(rename(fifo.c_str(), kept.c_str()), 0);
      EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    };
    if (!c.whileCopying) swap();
    bool swapped = !c.whileCopying;
    const rtsp::ClipProgress progress = [&](uint64_t, uint64_t) {
      if (!swapped) {
        swapped = true;
        swap();
      }
      return true;
    };
    std::atomic<bool> stop{false};
    rtsp::ClipResult result;
    const std::string clip = dir_.File("clips/clip.ts");
    auto run = std::async(std::launch::async, [&] {
      std::string e;
      const bool ok = rtsp::ExtractClip(spans, plan.startUs, plan.startUs + 29000000, Utf8ToWide(clip), progress,
                                        &stop, result, e);
      return std::make_pair(ok, e);
    });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Let a reader stuck on the FIFO go, so that the test can end.
      stop = true;
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      run.wait();
      FAIL() << "the clip waited on the FIFO";
    }
    const auto [ok, message] = run.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, rtsp::FormatStringUtf8(61218, fifo.c_str()));
    Tree after = TreeOf(dir_.path());
    EXPECT_EQ(after.count("clips/clip.ts"), 0u);  // no partial clip
    after.erase("clips");
    EXPECT_EQ(after, expected);
    // Put the recording back for the next case.
    ASSERT_EQ(unlink(fifo.c_str()), 0);
    ASSERT_EQ(rename(kept.c_str(), fifo.c_str()), 0);
  }
}

TEST_F(StorageOnMounts, APatternWithDotsAndDoubleSlashesFindsWhatTheRecorderWrote) {
  const std::string rec = dir_.File("rec");
  const std::wstring pattern = Utf8ToWide(rec) + L"//cam1/./%Y%m%d//x/../cam1_%H%M%S.ts";
  testutil::RecordingPlan plan;
  plan.pattern = pattern;
  plan.segmentSeconds = 10;
  plan.video = testutil::SyntheticVideo(25, 3000, 700);
  plan.startUs = testutil::UtcUs(2026, 1, 2, 10, 0, 0);
  plan.frames = 25 * 30;
  std::vector<std::wstring> written;
  std::string error;
  ASSERT_TRUE(testutil::WriteRecordings(plan, &written, error)) << error;
  ASSERT_EQ(written.size(), 3u);
  for (const std::wstring& w : written) {
    const std::string path = WideToUtf8(w);
    const timespec times[2] = {{kOld, 0}, {kOld, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  EXPECT_EQ(Listed(pattern, rec + "//cam1/."),
            (std::vector<std::string>{"20260102/cam1_100000.ts", "20260102/cam1_100010.ts", "20260102/cam1_100020.ts"}));
  std::vector<rtsp::RecordingSpan> spans;
  ASSERT_TRUE(rtsp::FindRecordingsForRange(pattern, plan.startUs, plan.startUs + 29000000, spans, error)) << error;
  EXPECT_EQ(spans.size(), 3u);

  const Tree before = TreeOf(dir_.path());
  const rtsp::CleanupResult result = Clean({pattern});
  EXPECT_EQ(result.filesChosen, 2u);
  EXPECT_EQ(TreeOf(dir_.path()), Without(before, {"rec/cam1/20260102/cam1_100000.ts", "rec/cam1/20260102/cam1_100010.ts"}));
}

}  // namespace
