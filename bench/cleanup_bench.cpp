// The cleanup over 200,000 recordings (one camera, a file a minute, a folder a
// day), beside `find DIR -type f -delete` on the same tree in the same run.
// The tree lives on a tmpfs mounted in a user and mount namespace of the
// benchmark's own, so that the free space moves only with what is deleted
// here (other work on the machine cannot disturb the free-space rule); where
// no namespace is allowed it falls back to the temporary folder's disk.
// Figures: the free-space rule reaching a floor that needs 90 % of the files
// deleted, the age rule deleting all but the newest, find -delete, and what
// one free-space query costs (the rule used to ask after every deletion).
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "foundation/text.h"
#include "storage/cleanup.h"
#include "storage/disk_space.h"
#include "storage/recording_scan.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/process.h"

namespace {

constexpr int kFiles = 200000;
constexpr int kPerDay = 1440;
constexpr time_t kStart = 1767225600;  // 2026-01-01 00:00 UTC

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The camera's recordings: 1-byte files named and dated a minute apart.
bool MakeTree(const std::string& root) {
  std::filesystem::create_directories(root);
  char day[64], name[128];
  for (int i = 0; i < kFiles; ++i) {
    const time_t t = kStart + time_t(i) * 60;
    tm f{};
    gmtime_r(&t, &f);
    snprintf(day, sizeof day, "%s/%04d%02d%02d", root.c_str(), f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
    if (i % kPerDay == 0) mkdir(day, 0755);
    snprintf(name, sizeof name, "%s/cam1_%02d%02d%02d.ts", day, f.tm_hour, f.tm_min, f.tm_sec);
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, "r", 1) != 1) return false;
    const timespec times[2] = {{t, 0}, {t, 0}};
    futimens(fd, times);
    close(fd);
  }
  return true;
}

uint64_t FreeBytes(const std::string& folder) {
  struct statvfs s {};
  statvfs(folder.c_str(), &s);
  return uint64_t(s.f_bavail) * s.f_frsize;
}

// The program writes every deletion to its log; here the lines are made and dropped.
rtsp::LogCallback Discard() {
  return [](rtsp::LogLevel, const std::string& line) { asm volatile("" : : "r"(line.data())); };
}

// Processor time (user and system) of this process or of its finished children.
double CpuSeconds(int who) {
  rusage use{};
  getrusage(who, &use);
  return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + 1e-6 * double(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

int CountFiles(const std::string& root) {
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) n += e.is_regular_file();
  return n;
}

}  // namespace

int main() {
  setenv("TZ", "UTC", 1);
  tzset();
  std::string why;
  const bool inNamespace = testutil::EnterUserMountNamespace(why);
  testutil::TempDir dir;
  const std::string disk = dir.File("disk");
  std::filesystem::create_directories(disk);
  // CLEANUP_BENCH_ON_DISK=1 measures on the temporary folder's own disk instead.
  const bool onTmpfs =
      !getenv("CLEANUP_BENCH_ON_DISK") && inNamespace && mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2g") == 0;
  printf("cleanup over %d recordings of 1 byte, %d per day folder, on %s\n", kFiles, kPerDay,
         onTmpfs ? "a tmpfs of the benchmark's own"
                 : ("the temporary folder's disk" + (inNamespace ? std::string() : " (" + why + ")")).c_str());
  double load[3] = {};
  getloadavg(load, 3);
  printf("machine load average at start: %.1f %.1f %.1f on %ld cores\n", load[0], load[1], load[2],
         sysconf(_SC_NPROCESSORS_ONLN));

  const std::string root = disk + "/cam1";
  const std::wstring pattern = rtsp::Utf8ToWide(root) + L"/%Y%m%d/cam1_%H%M%S.ts";
  const uint64_t now = (uint64_t(kStart + kFiles * 60LL) + 11644473600ULL) * 10000000ULL;
  int status = 0;

  // The free-space rule: a floor that 90 % of the files must go for, and one
  // that cannot be reached (every file but the newest goes, as with find).
  double freeSpaceAllSeconds = 0, freeSpaceAllCpu = 0;
  for (const int percent : {90, 100}) {
    if (getenv("CLEANUP_BENCH_QUICK") && percent == 90) continue;
    double t0 = Now();
    if (!MakeTree(root)) return 1;
    const double made = Now() - t0;
    const uint64_t freeBefore = FreeBytes(disk);
    const uint64_t treeBytes = uint64_t(kFiles) * 4096;
    CleanupSettings settings;
    settings.deleteWhenLowSpace = true;
    settings.minFreeGB = double(freeBefore + treeBytes * percent / 100) / 1073741824.0;
    uint64_t queries = 0;
    rtsp::FreeSpaceFunction counted = [&](const std::wstring& folder, uint64_t& f, uint64_t& t) {
      ++queries;
      return rtsp::GetFreeSpace(folder, f, t);
    };
    rtsp::CleanupResult result;
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    t0 = Now();
    rtsp::RunCleanup(result, settings, {pattern}, {}, true, false, Discard(), nullptr, counted, now);
    const double took = Now() - t0;
    printf("free-space rule, floor at %d %% of the tree: %.2f s (processor %.2f s), %u deleted (%.1f us each), "
           "%llu free-space queries, floor %s (tree made in %.1f s)\n",
           percent, took, CpuSeconds(RUSAGE_SELF) - cpu0, result.filesChosen,
           took * 1e6 / std::max(1u, result.filesChosen), (unsigned long long)queries,
           result.belowFloor ? "not reached" : "reached", made);
    if (result.filesFailed || result.belowFloor != (percent == 100)) status = 1;
    if (percent == 100) {
      freeSpaceAllSeconds = took;
      freeSpaceAllCpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    }

    // What the old rule's query after every deletion costs on this disk.
    uint64_t f = 0, total = 0;
    t0 = Now();
    for (int i = 0; i < 20000; ++i) rtsp::GetFreeSpace(rtsp::Utf8ToWide(root), f, total);
    const double perQuery = (Now() - t0) / 20000;
    printf("  one free-space query: %.2f us; one per deletion would add %.2f s\n", perQuery * 1e6,
           perQuery * result.filesChosen);
    std::filesystem::remove_all(root);
  }

  // The scan alone, the part of every run that lists the tree.
  {
    if (!MakeTree(root)) return 1;
    std::vector<rtsp::CleanupFile> files;
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const double t0 = Now();
    rtsp::CollectRecordings({pattern}, files);
    const double took = Now() - t0;
    printf("scan alone:      %.2f s (processor %.2f s), %zu listed (%.1f us each)\n", took,
           CpuSeconds(RUSAGE_SELF) - cpu0, files.size(), took * 1e6 / kFiles);
    std::filesystem::remove_all(root);
  }

  // The age rule: everything but the newest file is old.
  double ageSeconds = 0, ageCpu = 0;
  {
    if (!MakeTree(root)) return 1;
    CleanupSettings settings;
    settings.deleteOldFiles = true;
    settings.maxAgeDays = 1;
    rtsp::CleanupResult result;
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const double t0 = Now();
    rtsp::RunCleanup(result, settings, {pattern}, {}, true, false, Discard(), nullptr, nullptr,
                     now + 864000000000ULL * 2);
    ageSeconds = Now() - t0;
    ageCpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    printf("age rule:        %.2f s (processor %.2f s), %u deleted (%.1f us each), %d left\n", ageSeconds, ageCpu,
           result.filesChosen, ageSeconds * 1e6 / std::max(1u, result.filesChosen), CountFiles(root));
    if (result.filesChosen != kFiles - 1) status = 1;
    std::filesystem::remove_all(root);
  }

  // The peer: find -delete over the same tree, and the free-space rule again
  // right after it, in turns, since the machine's load moves.
  std::vector<double> finds, ours = {freeSpaceAllSeconds}, findCpus, ourCpus = {freeSpaceAllCpu};
  for (int round = 0; round < 2; ++round) {
    if (!MakeTree(root)) return 1;
    const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    const double t0 = Now();
    const testutil::CommandResult r = testutil::RunCommand({"find", root, "-type", "f", "-delete"}, 600);
    finds.push_back(Now() - t0);
    findCpus.push_back(CpuSeconds(RUSAGE_CHILDREN) - cpu0);
    printf("find -delete:    %.2f s (processor %.2f s, %.1f us a file)%s\n", finds.back(), findCpus.back(),
           finds.back() * 1e6 / kFiles, r.exitCode == 0 ? "" : " FAILED");
    std::filesystem::remove_all(root);
    if (round == 1) break;
    if (!MakeTree(root)) return 1;
    CleanupSettings settings;
    settings.deleteWhenLowSpace = true;
    settings.minFreeGB = double(FreeBytes(disk) + uint64_t(kFiles) * 4096) / 1073741824.0;
    rtsp::CleanupResult result;
    const double cpu1 = CpuSeconds(RUSAGE_SELF);
    const double t1 = Now();
    rtsp::RunCleanup(result, settings, {pattern}, {}, true, false, Discard(), nullptr, nullptr, now);
    ours.push_back(Now() - t1);
    ourCpus.push_back(CpuSeconds(RUSAGE_SELF) - cpu1);
    printf("free-space rule, floor at 100 %% of the tree: %.2f s (processor %.2f s), %u deleted\n", ours.back(),
           ourCpus.back(), result.filesChosen);
    std::filesystem::remove_all(root);
  }
  const double bestFind = *std::min_element(finds.begin(), finds.end());
  const double bestOurs = *std::min_element(ours.begin(), ours.end());
  printf("best of each: free-space rule (all but the newest) %.2f s, find -delete %.2f s: %.2fx "
         "(target: within 2x); age rule %.2fx\n",
         bestOurs, bestFind, bestOurs / bestFind, ageSeconds / bestFind);
  // Processor time moves less with the machine's load than the time taken.
  const double bestFindCpu = *std::min_element(findCpus.begin(), findCpus.end());
  printf("processor time, best of each: free-space rule %.2f s, age rule %.2f s, find -delete %.2f s: %.2fx "
         "and %.2fx\n",
         *std::min_element(ourCpus.begin(), ourCpus.end()), ageCpu, bestFindCpu,
         *std::min_element(ourCpus.begin(), ourCpus.end()) / bestFindCpu, ageCpu / bestFindCpu);
  getloadavg(load, 3);
  printf("machine load average at end: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  if (onTmpfs) umount2(disk.c_str(), MNT_DETACH);
  return status;
}
