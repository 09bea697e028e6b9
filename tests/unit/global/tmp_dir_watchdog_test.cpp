// The temporary folder's watchdog, from real processes: an owner process starts it, hands it a
// folder and then ends in each way a process can end; the test (a child subreaper, so that the
// orphaned watchdog becomes its child) checks that the folder went, that nothing outside it
// went with it, and that the watchdog itself ended.
#include "global/tmp_dir_watchdog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "global/token.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using reelwick::global::TmpDirWatchdog;

// Waits up to 30 s for the child `pid` to end; returns its wait status, or -1.
int WaitForChild(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

// Deep enough to overflow any stack; the padding keeps the frames from being merged.
[[gnu::noinline]] int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  return depth < 0 ? 0 : Recurse(depth + 1) + pad[0];
}

class TmpDirWatchdogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    MakeFolders();
  }
  void TearDown() override {
    // A failed assertion must not leave an owner, a watchdog or a sleeper behind.
    for (pid_t pid : spawned_) {
      if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
    fs::remove_all(root_);
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
  }

  // The watched folder, with files, nested folders and links to a folder and a file beside it.
  void MakeFolders() {
    root_ = fs::temp_directory_path() / ("watchdog-" + reelwick::global::SaltE(8).value());
    folder_ = root_ / "reelwick-run";
    outside_ = root_ / "outside";
    fs::create_directories(folder_ / "staging" / "deeper");
    fs::create_directories(outside_);
    std::ofstream(folder_ / "ffmpeg") << "tool";
    std::ofstream(folder_ / "staging" / "deeper" / "vidorra_000.ts") << "segment";
    std::ofstream(outside_ / "keep.txt") << "not the watchdog's";
    fs::create_directory_symlink(outside_, folder_ / "link-to-folder");
    fs::create_directory_symlink(outside_, folder_ / "staging" / "deeper" / "link");
    fs::create_symlink(outside_ / "keep.txt", folder_ / "link-to-file");
  }

  // Forks an owner that holds an inheritable descriptor, starts a watchdog, hands it `folder_`,
  // reports the watchdog's pid and then runs `end`. Returns the owner's pid; `watchdog` receives
  // the watchdog's.
  pid_t StartOwner(const std::function<void(TmpDirWatchdog&)>& end, pid_t& watchdog) {
    int report[2];
    EXPECT_EQ(pipe2(report, O_CLOEXEC), 0);
    pid_t owner = fork();
    if (owner == 0) {
      struct rlimit no_core {};
      setrlimit(RLIMIT_CORE, &no_core);
      open("/dev/zero", O_RDONLY);  // inheritable: must not reach the watchdog
      auto started = TmpDirWatchdog::Start();
      if (!started || started->Watch(folder_.string())) _exit(90);
      pid_t pid = started->pid();
      if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(91);
      end(*started);
      _exit(0);
    }
    close(report[1]);
    watchdog = -1;
    EXPECT_EQ(read(report[0], &watchdog, sizeof watchdog), static_cast<ssize_t>(sizeof watchdog));
    close(report[0]);
    spawned_.push_back(owner);
    spawned_.push_back(watchdog);
    return owner;
  }

  void ExpectOnlyFolderGone() {
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_)));
    EXPECT_TRUE(fs::exists(outside_ / "keep.txt"));
  }

  fs::path root_, folder_, outside_;
  std::vector<pid_t> spawned_;
};

TEST_F(TmpDirWatchdogTest, RemovesTheFolderHoweverTheOwnerEnds) {
  struct Case {
    const char* name;
    std::function<void(TmpDirWatchdog&)> end;
  };
  const std::vector<Case> cases = {
      {"SIGKILL", [](TmpDirWatchdog&) { raise(SIGKILL); }},
      {"SIGSEGV", [](TmpDirWatchdog&) { raise(SIGSEGV); }},
      {"abort", [](TmpDirWatchdog&) { std::abort(); }},
      {"stack overflow", [](TmpDirWatchdog&) { _exit(Recurse(1)); }},
      {"exit without clean-up", [](TmpDirWatchdog&) { _exit(0); }},
      // Ctrl-C in a terminal reaches the whole process group: the owner goes on, and so must
      // the watchdog.
      {"terminal signals, then SIGKILL",
       [](TmpDirWatchdog& watchdog) {
         // A fatal signal dooms its target when it is sent, so the watchdog would end by
         // signal instead of removing the folder and exiting.
         for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
           kill(watchdog.pid(), signal_number);
         }
         raise(SIGKILL);
       }},
      // Stop() is the normal way out: it returns once the watchdog has ended.
      {"Stop", [](TmpDirWatchdog& watchdog) {
         pid_t pid = watchdog.pid();
         watchdog.Stop();
         _exit(kill(pid, 0) == 0 ? 92 : 0);
       }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    MakeFolders();
    pid_t watchdog = -1;
    pid_t owner = StartOwner(c.end, watchdog);
    ASSERT_GT(watchdog, 0);
    int status = WaitForChild(owner);
    ASSERT_NE(status, -1);
    if (std::string(c.name) == "Stop" || std::string(c.name) == "exit without clean-up") {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    if (std::string(c.name) != "Stop") {
      int watchdog_status = WaitForChild(watchdog);  // orphaned: now our child
      ASSERT_NE(watchdog_status, -1) << "the watchdog did not end";
      EXPECT_TRUE(WIFEXITED(watchdog_status) && WEXITSTATUS(watchdog_status) == 0)
          << watchdog_status;
    }
    ExpectOnlyFolderGone();
  }
}

TEST_F(TmpDirWatchdogTest, HoldsOnlyItsPipeAndChildrenDoNotInheritTheWriteEnd) {
  // The owner's inheritable descriptor must not reach the watchdog, and a program the owner
  // starts must not hold the pipe open after the owner died.
  pid_t sleeper = -1;
  int sleeper_report[2];
  ASSERT_EQ(pipe2(sleeper_report, O_CLOEXEC), 0);
  pid_t watchdog = -1;
  pid_t owner = StartOwner(
      [&](TmpDirWatchdog&) {
        pid_t child = fork();
        if (child == 0) {
          execlp("sleep", "sleep", "60", nullptr);
          _exit(127);
        }
        if (write(sleeper_report[1], &child, sizeof child) != sizeof child) _exit(93);
        pause();
      },
      watchdog);
  close(sleeper_report[1]);
  ASSERT_EQ(read(sleeper_report[0], &sleeper, sizeof sleeper),
            static_cast<ssize_t>(sizeof sleeper));
  close(sleeper_report[0]);
  spawned_.push_back(sleeper);
  ASSERT_GT(watchdog, 0);

  std::vector<std::string> open_fds;
  const fs::path fd_dir = "/proc/" + std::to_string(watchdog) + "/fd";
  for (const auto& entry : fs::directory_iterator(fd_dir)) {
    open_fds.push_back(entry.path().filename().string() + " " +
                       fs::read_symlink(entry.path()).string());
  }
  std::sort(open_fds.begin(), open_fds.end());
  ASSERT_EQ(open_fds.size(), 4u);
  EXPECT_EQ(open_fds[0], "0 /dev/null");
  EXPECT_EQ(open_fds[1], "1 /dev/null");
  EXPECT_EQ(open_fds[2], "2 /dev/null");
  EXPECT_EQ(open_fds[3].rfind("3 pipe:", 0), 0u) << open_fds[3];

  kill(owner, SIGKILL);
  ASSERT_NE(WaitForChild(owner), -1);
  EXPECT_NE(WaitForChild(watchdog), -1) << "the sleeping program kept the pipe open";
  ExpectOnlyFolderGone();
}

TEST_F(TmpDirWatchdogTest, LeavesAFolderThatIsNoLongerTheOneItWasGiven) {
  // The folder is moved away and another takes its path before the owner dies: neither is
  // removed.
  pid_t watchdog = -1;
  const fs::path moved = root_ / "moved";
  pid_t owner = StartOwner(
      [&](TmpDirWatchdog&) {
        fs::rename(folder_, moved);
        fs::create_directory(folder_);
        std::ofstream(folder_ / "newcomer") << "x";
        raise(SIGKILL);
      },
      watchdog);
  ASSERT_NE(WaitForChild(owner), -1);
  ASSERT_NE(WaitForChild(watchdog), -1);
  EXPECT_TRUE(fs::exists(folder_ / "newcomer"));
  EXPECT_TRUE(fs::exists(moved / "ffmpeg"));
}

TEST_F(TmpDirWatchdogTest, OwnerDyingBeforeTheHandOverRemovesNothing) {
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  pid_t owner = fork();
  if (owner == 0) {
    auto started = TmpDirWatchdog::Start();
    pid_t pid = started ? started->pid() : -1;
    if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(91);
    raise(SIGKILL);
  }
  close(report[1]);
  pid_t watchdog = -1;
  ASSERT_EQ(read(report[0], &watchdog, sizeof watchdog), static_cast<ssize_t>(sizeof watchdog));
  close(report[0]);
  spawned_ = {owner, watchdog};
  ASSERT_GT(watchdog, 0);
  ASSERT_NE(WaitForChild(owner), -1);
  ASSERT_NE(WaitForChild(watchdog), -1);
  EXPECT_TRUE(fs::exists(folder_ / "ffmpeg"));
}

TEST(TmpDirWatchdog, WatchNeedsARunningWatchdogAndCountsOnce) {
  TmpDirWatchdog none;
  EXPECT_TRUE(none.Watch("/tmp").has_value());
  none.Stop();  // nothing to stop

  auto started = TmpDirWatchdog::Start();
  ASSERT_TRUE(started);
  const fs::path folder =
      fs::temp_directory_path() / ("watchdog-" + reelwick::global::SaltE(8).value());
  fs::create_directory(folder);
  EXPECT_FALSE(started->Watch(folder.string()).has_value());
  EXPECT_TRUE(started->Watch("/tmp").has_value());
  started->Stop();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists("/tmp"));
}

}  // namespace
