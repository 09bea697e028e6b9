// Starts the real executable offscreen with a temporary bundle, home and temporary folder,
// and checks start-up and shutdown from the outside.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/poll.h"
#include "support/ports.h"
#include "support/program_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace test = reelwick::test;
using namespace std::chrono_literals;

class AppProcess : public testing::Test {
 protected:
  void SetUp() override {
    // The watchdog outlives a killed program for a moment: as a subreaper the test inherits
    // it and can see it end.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  }
  void TearDown() override {
    program_.reset();
    if (watchdog_ > 0 && kill(watchdog_, SIGKILL) == 0) waitpid(watchdog_, nullptr, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
  }

  void WriteConfig(const std::string& toml) { folders_.WriteSettings(toml); }

  void Start() {
    program_.reset();  // the previous run, if any, is over
    auto env = folders_.Variables();
    env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    program_.emplace(std::vector<std::string>{test::BuiltProgram()},
                     test::ProgramOutput(root_ / "stdout", root_ / "stderr"), env);
    pid_ = program_->pid();
  }

  // Waits for the process to end; returns its wait status.
  int Wait() {
    pid_ = -1;
    return program_->Wait();
  }

  // Waits until the window is up (the log says so) or the process ends.
  bool WaitForWindow() {
    bool shown = false;
    test::Eventually(
        [&] {
          shown = program_->Output().find("main window shown") != std::string::npos;
          return shown || program_->Ended();
        },
        60s);
    return shown;
  }

  // The program's temporary-folder watchdog: its child process of that name; -1 if none.
  pid_t FindWatchdog() const {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string stat = test::ReadFile(entry.path() / "stat");
      // "pid (comm) state ppid ...": comm may hold spaces, so parse from the last ')'.
      auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == pid_ && stat.substr(open + 1, close - open - 1) == "tmpdir-watchdog") {
        return std::stoi(stat.substr(0, open));
      }
    }
    return -1;
  }

  // Waits up to 30 s for the orphaned watchdog (now the test's child) to end.
  bool WatchdogEnded() {
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      int status = 0;
      pid_t done = waitpid(watchdog_, &status, WNOHANG);
      if (done == watchdog_ || (done < 0 && errno == ECHILD && kill(watchdog_, 0) != 0)) {
        watchdog_ = -1;
        return true;
      }
    }
    return false;
  }

  std::vector<fs::path> TmpDirs() {
    std::vector<fs::path> dirs;
    for (const auto& entry : fs::directory_iterator(root_ / "tmp")) {
      // Qt may make its own runtime folder here too; only ours counts.
      if (entry.path().filename().string().rfind("reelwick-", 0) == 0) dirs.push_back(entry.path());
    }
    return dirs;
  }

  test::TempFolder folder_;
  fs::path root_{folder_.path()};
  test::ProgramFolders folders_{root_};
  std::optional<test::Program> program_;
  pid_t pid_ = -1;
  pid_t watchdog_ = -1;
};

TEST_F(AppProcess, UnpacksToolsAndRemovesTmpDirOnSigterm) {
  WriteConfig("[vidorra]\nserver = false\n");
  Start();
  ASSERT_TRUE(WaitForWindow()) << test::ReadFile(root_ / "stderr");
  auto dirs = TmpDirs();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(fs::status(dirs[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  for (auto tool : {"ffprobe", "ffmpeg"}) {
    fs::path path = dirs[0] / "tools" / tool;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    std::string command = path.string() + " -version >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << tool;
  }
  watchdog_ = FindWatchdog();
  ASSERT_GT(watchdog_, 0);
  kill(pid_, SIGTERM);
  int status = Wait();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(TmpDirs().empty());
  // The program waited for its watchdog on the way out.
  EXPECT_NE(kill(watchdog_, 0), 0);
}

// A program that cannot clean up (killed, crashed) still leaves no temporary folder: its
// watchdog removes it and ends.
TEST_F(AppProcess, TmpDirIsRemovedWhenTheProgramIsKilledOrCrashes) {
  // With the web service on, so that its threads run when the program dies.
  WriteConfig("[vidorra]\nserver = true\nport = " + std::to_string(reelwick::test::FreePort()) +
              "\n");
  for (int signal_number : {SIGKILL, SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal_number));
    Start();
    ASSERT_TRUE(WaitForWindow()) << test::ReadFile(root_ / "stderr");
    ASSERT_EQ(TmpDirs().size(), 1u);
    watchdog_ = FindWatchdog();
    ASSERT_GT(watchdog_, 0);
    kill(pid_, signal_number);
    int status = Wait();
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(WatchdogEnded());
    EXPECT_TRUE(TmpDirs().empty());
  }
}

TEST_F(AppProcess, MissingConfigurationDrawsSecretsAndKeepsDefaults) {
  // No vidorra.* at all: the first start writes the user's own file with the two secrets
  // (nothing else), so every other setting keeps its default and no per-run key is needed.
  Start();
  ASSERT_TRUE(WaitForWindow()) << test::ReadFile(root_ / "stderr");
  kill(pid_, SIGINT);
  EXPECT_EQ(WEXITSTATUS(Wait()), 0);
  std::string log = test::ReadFile(root_ / "stdout");
  EXPECT_NE(log.find("first start: drew a web password"), std::string::npos) << log;
  EXPECT_NE(log.find("listen on http://0.0.0.0:9003/"), std::string::npos) << log;
  EXPECT_EQ(log.find("random authentication key"), std::string::npos) << log;
  EXPECT_TRUE(TmpDirs().empty());
}

TEST_F(AppProcess, MissingResourcesFolderEndsStartUp) {
  fs::remove_all(root_ / "bundle" / "Resources");
  Start();
  int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(test::ReadFile(root_ / "stderr").find((root_ / "bundle" / "Resources").string()),
            std::string::npos);
  EXPECT_EQ(test::ReadFile(root_ / "stdout").find("main window shown"), std::string::npos);
  EXPECT_TRUE(TmpDirs().empty());
}

// Storage-delivery settings that cannot work stop the start with the key named, before any
// service or window.
TEST_F(AppProcess, MalformedPublicUrlEndsStartUp) {
  WriteConfig("[s3]\npublic_url = \"bucket.example.org/titles\"\ndeliver = \"storage\"\n");
  Start();
  int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(test::ReadFile(root_ / "stderr").find("s3.public_url"), std::string::npos)
      << test::ReadFile(root_ / "stderr");
  EXPECT_EQ(test::ReadFile(root_ / "stdout").find("main window shown"), std::string::npos);
  EXPECT_TRUE(TmpDirs().empty());
}

}  // namespace
