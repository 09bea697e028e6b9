#include "web/scanner/scanner.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "library/path_encoding.h"
#include "support/poll.h"
#include "web/scanner/library_watch.h"

namespace reelwick::web {
namespace {

namespace fs = std::filesystem;

class Scanner : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("reelwick-scan-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    root_ = home_ / "Movies" / "Vidorra";
    fs::create_directories(root_);
    // Readable by the unprivileged user of the permission test.
    for (fs::path p = root_; p != home_.parent_path(); p = p.parent_path()) {
      fs::permissions(p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                             fs::perms::group_read | fs::perms::group_exec);
    }
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("scanner-test", sink_));
    options_.home = [this]() -> Result<std::string> { return home_.string(); };
    options_.index = &index_;
  }
  void TearDown() override {
    spdlog::set_default_logger(previous_);
    fs::remove_all(home_);
  }

  void AddTitle(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "vidorra.m3u8") << "#EXTM3U\n";
  }

  std::vector<std::string> Logs() { return sink_->last_formatted(); }
  bool Logged(const std::string& text) {
    for (const auto& line : Logs()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (const TitleEntry& video : *index_.Latest()) titles.push_back(video.Title);
    std::sort(titles.begin(), titles.end());
    return titles;
  }

  fs::path home_, root_;
  cache::TitleIndex index_;
  ScanOptions options_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(Scanner, EmptyRootLeavesTheIndexEmptyAndStillCompletes) {
  fs::create_directories(root_ / "2025-04" / "NoPlaylist");
  ScanCycle(options_);
  EXPECT_EQ(index_.Size(), 0u);
  EXPECT_TRUE(Logged("scan Cycle completed, taken: "));
  EXPECT_FALSE(Logged("failed"));
}

TEST_F(Scanner, IndexesNestedTitlesAndTheRootItself) {
  AddTitle(root_);
  AddTitle(root_ / "2025-04" / "Some Film");
  AddTitle(root_ / "2025-04" / "Some Film" / "Extras");
  ScanCycle(options_);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Extras", "Some Film", "Vidorra"}));

  std::optional<TitleEntry> film = index_.Get((root_ / "2025-04" / "Some Film").string());
  ASSERT_TRUE(film);
  EXPECT_EQ(film->Path, "Vidorra%2F2025-04%2FSome%20Film/");
  auto mtime = std::chrono::file_clock::to_sys(
      fs::last_write_time(root_ / "2025-04" / "Some Film" / "vidorra.m3u8"));
  EXPECT_EQ(
      std::chrono::duration_cast<std::chrono::microseconds>(film->LastModified - mtime).count(), 0);
  std::optional<TitleEntry> root = index_.Get(root_.string());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Path, "Vidorra/");
}

TEST_F(Scanner, KeepsExistingEntriesAndPrunesDeletedPlaylists) {
  AddTitle(root_ / "2025-04" / "Kept");
  AddTitle(root_ / "2025-04" / "Deleted");
  const std::string kept_key = (root_ / "2025-04" / "Kept").string();
  const auto first_seen = std::chrono::system_clock::time_point(std::chrono::hours(1));
  index_.Set(kept_key, TitleEntry{"Kept", "Vidorra%2F2025-04%2FKept/", first_seen});
  ScanCycle(options_);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Deleted", "Kept"}));
  EXPECT_EQ(index_.Get(kept_key)->LastModified, first_seen) << "an indexed title is not touched";

  fs::remove(root_ / "2025-04" / "Deleted" / "vidorra.m3u8");  // other files would stay
  index_.Set("/elsewhere", TitleEntry{"Broken", "Vidorra%2", first_seen});
  ScanCycle(options_);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Kept"}));
}

TEST_F(Scanner, DoesNotFollowSymbolicLinks) {
  AddTitle(home_ / "outside" / "Linked");
  fs::create_directory_symlink(home_ / "outside", root_ / "link");
  ScanCycle(options_);
  EXPECT_EQ(index_.Size(), 0u);
}

TEST_F(Scanner, MissingRootIsLoggedAtEveryCycle) {
  fs::remove_all(root_);
  index_.Set("/gone", TitleEntry{"Gone", "Vidorra%2FGone/", {}});
  ScanCycle(options_);
  ScanCycle(options_);
  int failures = 0;
  for (const auto& line : Logs()) {
    if (line.find("failed to scan dir: lstat " + root_.string() + ": No such file") !=
        std::string::npos) {
      ++failures;
    }
  }
  EXPECT_EQ(failures, 2);
  EXPECT_TRUE(Logged("scan Cycle completed, taken: "));
  EXPECT_EQ(index_.Size(), 0u) << "pruning still runs after a walk error";
}

TEST_F(Scanner, UnreadableFolderStopsTheWalk) {
  AddTitle(root_ / "a-first");
  fs::create_directories(root_ / "b-locked");
  AddTitle(root_ / "c-after");
  fs::permissions(root_ / "b-locked", fs::perms::none);
  // Permissions do not bind the super-user, so the cycle runs in a child process under an
  // unprivileged user id when the test runs as root.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ScanCycle(options_);
    ::_exit(Titles() == std::vector<std::string>{"a-first"} && Logged("failed to scan dir: open ")
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  fs::permissions(root_ / "b-locked", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not drop privileges; 1: the walk went on";
}

TEST_F(Scanner, HomeFailureEndsTheCycleWithoutTouchingTheIndex) {
  index_.Set("/kept", TitleEntry{"Kept", "Vidorra%2FKept/", {}});
  options_.home = []() -> Result<std::string> { return Error("no such user"); };
  ScanCycle(options_);
  EXPECT_TRUE(Logged("failed to get current user's home dir: no such user"));
  EXPECT_FALSE(Logged("scan Cycle completed"));
  EXPECT_EQ(index_.Size(), 1u);
}

TEST_F(Scanner, TaskStartsOverAfterAFault) {
  StopSignal stop;
  std::atomic<int> cycles{0};
  auto cycle = [&] {
    if (cycles.fetch_add(1) == 0) throw std::runtime_error("disk on fire");
  };
  std::thread task([&] { RunScannerTask(cycle, std::chrono::hours(1), stop); });
  // The restarted task runs its first cycle at once, without waiting for the interval.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       cycles.load() < 2 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::yield();
  }
  stop.Raise();
  task.join();
  EXPECT_EQ(cycles.load(), 2);
  EXPECT_TRUE(Logged("scanner Cycle Panic: disk on fire"));
}

TEST_F(Scanner, TaskRepeatsAtTheInterval) {
  StopSignal stop;
  std::atomic<int> cycles{0};
  std::thread task([&] { RunScannerTask([&] { ++cycles; }, std::chrono::milliseconds(1), stop); });
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       cycles.load() < 3 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::yield();
  }
  stop.Raise();
  task.join();
  EXPECT_GE(cycles.load(), 3);
}

// Between full scans the watch brings the library's changes to the index: titles written in
// place or moved in whole, in existing and in new month folders, appear; titles removed or
// moved out of the library leave; work folders of conversions under way never appear.
TEST_F(Scanner, TheWatchFollowsTitlesAsTheyComeAndGo) {
  AddTitle(root_ / "2025-04" / "Before");
  auto watch = LibraryWatch::Start(options_);
  ASSERT_TRUE(watch) << watch.error().message();
  auto titles_become = [&](std::vector<std::string> want) {
    return test::Eventually([&] { return Titles() == want; }, std::chrono::seconds(10));
  };
  EXPECT_TRUE(titles_become({"Before"}));

  fs::create_directories(root_ / "2025-04" / "In Place");
  std::ofstream(root_ / "2025-04" / "In Place" / "vidorra_000.ts") << "segment";
  AddTitle(root_ / "2025-04" / "In Place");
  AddTitle(root_ / "2025-04" / ".reelwick-partial-abc123");
  EXPECT_TRUE(titles_become({"Before", "In Place"}));
  fs::rename(root_ / "2025-04" / ".reelwick-partial-abc123", root_ / "2025-04" / "Moved In");
  AddTitle(root_ / "2025-05" / "New Month");
  EXPECT_TRUE(titles_become({"Before", "In Place", "Moved In", "New Month"}));

  fs::remove_all(root_ / "2025-04" / "Before");
  fs::rename(root_ / "2025-05" / "New Month", home_ / "New Month");
  EXPECT_TRUE(titles_become({"In Place", "Moved In"}));
  fs::remove_all(root_ / "2025-04");
  EXPECT_TRUE(titles_become({}));
}

TEST_F(Scanner, TheWatchWaitsForTheLibraryToAppear) {
  fs::remove_all(home_ / "Movies");
  auto watch = LibraryWatch::Start(options_);
  ASSERT_TRUE(watch) << watch.error().message();
  fs::create_directories(root_ / "2025-04");
  AddTitle(root_ / "2025-04" / "First");
  EXPECT_TRUE(test::Eventually([&] { return Titles() == std::vector<std::string>{"First"}; },
                               std::chrono::seconds(10)));
}

}  // namespace
}  // namespace reelwick::web
