// The folder watcher on real inotify with a stand-in job: what is queued and what is not,
// new and renamed folders, failures to watch, and the kernel's queue overflowing.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "integration/watcher/watcher_fixture.h"
#include "unit/watcher/manual_watch_clock.h"

namespace reelwick::watcher::testing {
namespace {

using ::testing::HasSubstr;

namespace fs = std::filesystem;

bool Listed(const ObservableStringList& list, const std::string& item) {
  auto items = list.Get();
  return std::find(items.begin(), items.end(), item) != items.end();
}

TEST_F(WatcherTest, QueuesAcceptedVideosOnceWithinTheDedupeTime) {
  Gate& gate = gate_;
  RunOver(MakeOptions({root()}, gate.AsJob()));
  const std::string held = root() + "/held.mp4";
  WriteFile(held);  // holds the worker, so everything after it stays queued
  ASSERT_TRUE(Eventually([&] { return gate.Seen().size() == 1; }));

  for (const char* name : {"notes.txt", "LOUD.MP4", "no-extension", "film.mkv", "dup.mp4"}) {
    WriteFile(root() + "/" + name);
  }
  ASSERT_TRUE(Eventually([&] { return Listed(task_files_, root() + "/dup.mp4"); }));
  fs::remove(root() + "/dup.mp4");
  WriteFile(root() + "/dup.mp4");  // created again within 30 s
  WriteFile(root() + "/last.webm");
  ASSERT_TRUE(Eventually([&] { return Listed(task_files_, root() + "/last.webm"); }));
  EXPECT_EQ(task_files_.Get(),
            (std::vector<std::string>{held, root() + "/LOUD.MP4", root() + "/film.mkv",
                                      root() + "/dup.mp4", root() + "/last.webm"}));
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return task_files_.Length() == 0; }));
  EXPECT_EQ(done_files_.Length(), 5u);
  EXPECT_EQ(done_files_.Get().front(), "已完成：" + held);
  EXPECT_FALSE(task_shown_.Get());
  EXPECT_TRUE(dialogs_.Get().empty());
  EXPECT_TRUE(titles_.Get(held + ".title"));
}

TEST_F(WatcherTest, CreatedAgainAfterTheDedupeTimeIsQueuedAgain) {
  Gate& gate = gate_;
  Options options = MakeOptions({root()}, gate.AsJob());
  options.timings.dedupe = 0s;  // every entry has expired by the next event
  RunOver(std::move(options));
  WriteFile(root() + "/held.mp4");
  ASSERT_TRUE(Eventually([&] { return gate.Seen().size() == 1; }));
  WriteFile(root() + "/again.mp4");
  ASSERT_TRUE(Eventually([&] { return task_files_.Length() == 2; }));
  fs::remove(root() + "/again.mp4");
  WriteFile(root() + "/again.mp4");
  ASSERT_TRUE(Eventually([&] { return task_files_.Length() == 3; }));
  gate.Open();
}

TEST_F(WatcherTest, NewFolderIsWatchedAfter500Milliseconds) {
  auto clock = std::make_shared<ManualWatchClock>();
  Gate& gate = gate_;
  Options options = MakeOptions({root()}, gate.AsJob());
  options.clock = clock;
  RunOver(std::move(options));

  const std::string sub = root() + "/sub";
  int waits = clock->Waits();
  fs::create_directories(sub + "/deeper");
  WriteFile(sub + "/already-there.mp4");
  ASSERT_TRUE(clock->AwaitWaits(waits));  // the new folder's task is waiting
  clock->Advance(499ms);
  std::this_thread::sleep_for(50ms);  // a registration, if it wrongly happened, shows now
  EXPECT_FALSE(watcher_->IsWatched(sub));
  clock->Advance(1ms);
  ASSERT_TRUE(Eventually([&] { return watcher_->IsWatched(sub + "/deeper"); }));
  EXPECT_TRUE(watcher_->IsWatched(sub));

  WriteFile(sub + "/deeper/afterwards.mp4");
  ASSERT_TRUE(Eventually([&] { return task_files_.Length() == 1; }));
  EXPECT_EQ(task_files_.Get(), std::vector<std::string>{sub + "/deeper/afterwards.mp4"});
}

TEST_F(WatcherTest, RenamedOrRemovedFolderIsUnregisteredWithEverythingBelow) {
  fs::create_directories(root() + "/a/b/c");
  fs::create_directories(root() + "/gone/inner");
  Gate& gate = gate_;
  RunOver(MakeOptions({root()}, gate.AsJob()));
  ASSERT_TRUE(Eventually([&] { return watcher_->IsWatched(root() + "/a/b/c"); }));

  fs::rename(root() + "/a", root() + "/x");
  fs::remove_all(root() + "/gone");
  ASSERT_TRUE(Eventually([&] {
    return !watcher_->IsWatched(root() + "/a") && !watcher_->IsWatched(root() + "/a/b") &&
           !watcher_->IsWatched(root() + "/a/b/c") && !watcher_->IsWatched(root() + "/gone") &&
           !watcher_->IsWatched(root() + "/gone/inner");
  }));
  // The folder under its new name is a new folder: watched again, with what is below it.
  ASSERT_TRUE(Eventually([&] { return watcher_->IsWatched(root() + "/x/b/c"); }));
  WriteFile(root() + "/x/b/c/clip.mov");
  ASSERT_TRUE(Eventually([&] { return gate.Seen().size() == 1; }));
  EXPECT_EQ(gate.Seen().front(), root() + "/x/b/c/clip.mov");
  gate.Open();
}

TEST_F(WatcherTest, TwoUnwatchableFoldersGiveTwoDialogsAndOneStop) {
  const std::string missing1 = root() + "/missing-1";
  const std::string missing2 = root() + "/missing-2";
  fs::create_directories(root() + "/fine");
  Gate& gate = gate_;
  Run(MakeOptions({missing1, root() + "/fine", missing2}, gate.AsJob()));
  ASSERT_TRUE(Eventually([&] { return dialogs_.Get().size() == 2; }));
  ASSERT_TRUE(watcher_->WaitStopped(30s));  // the watcher gave up by itself
  const std::string why = "No such file or directory";
  EXPECT_EQ(dialogs_.Get(),
            (std::vector<std::pair<std::string, std::string>>{
                {"无法监听目录", "路径: " + missing1 + "，错误: lstat " + missing1 + ": " + why},
                {"无法监听目录", "路径: " + missing2 + "，错误: lstat " + missing2 + ": " + why},
            }));
  EXPECT_EQ(log_->Count("folder watcher stopped"), 1);
  EXPECT_FALSE(tray_.Get());
}

// A folder below a watched one that cannot be registered (here: deeper than the system's path
// limit) is reported with its path, and the rest of the tree is watched all the same.
TEST_F(WatcherTest, AnUnwatchableSubfolderIsReportedAndTheRestWatched) {
  fs::create_directories(root() + "/tree/fine");
  // Made one level at a time relative to its parent, as no path can name the deepest levels.
  const std::string level(200, 'd');
  std::vector<int> fds{::open((root() + "/tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // Taken apart the same way at the end: a plain recursive removal cannot name them either.
  struct DeepTree {
    std::vector<int>& fds;
    const std::string& level;
    ~DeepTree() {
      for (std::size_t i = fds.size() - 1; i > 0; --i) {
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], level.c_str(), AT_REMOVEDIR);
      }
      ::close(fds[0]);
    }
  } cleanup{fds, level};
  ASSERT_GE(fds.back(), 0);
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(::mkdirat(fds.back(), level.c_str(), 0755), 0);
    fds.push_back(::openat(fds.back(), level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(fds.back(), 0);
  }
  Gate& gate = gate_;
  Run(MakeOptions({root() + "/tree"}, gate.AsJob()));
  ASSERT_TRUE(Eventually([&] { return !dialogs_.Get().empty(); }));
  const auto dialog = dialogs_.Get().front();
  EXPECT_EQ(dialog.first, "无法监听目录");
  EXPECT_EQ(dialog.second.rfind("路径: " + root() + "/tree/" + level + "/", 0), 0u)
      << dialog.second;
  EXPECT_THAT(dialog.second, HasSubstr("，错误: "));
  EXPECT_THAT(dialog.second, HasSubstr("File name too long"));
  EXPECT_FALSE(tray_.Get());
  // Still watching: a file in the readable part is converted.
  WriteFile(root() + "/tree/fine/clip.mp4");
  ASSERT_TRUE(Eventually([&] { return gate.Seen().size() == 1; }));
  gate.Open();
  watcher_->Stop();
  ASSERT_TRUE(watcher_->WaitStopped(30s));
}

// The kernel drops events once its queue is full; the files whose events were lost are
// found by walking the watched folder again.
TEST_F(WatcherTest, LostEventsAreLoggedAndTheFolderWalkedAgain) {
  Gate& gate = gate_;
  Options options = MakeOptions({root()}, gate.AsJob());
  options.queue_capacity = 1;
  RunOver(std::move(options));
  WriteFile(root() + "/held.mp4");
  ASSERT_TRUE(Eventually([&] { return gate.Seen().size() == 1; }));
  WriteFile(root() + "/queued.mp4");   // fills the queue
  WriteFile(root() + "/waiting.mp4");  // holds the event loop
  ASSERT_TRUE(Eventually([&] { return task_files_.Length() == 3; }));

  // Two events each (create, close): more than the kernel keeps by default (16384).
  for (int i = 0; i < 20000; ++i) WriteFile(root() + "/" + std::to_string(i) + ".txt");
  fs::create_directories(root() + "/late/folder");
  WriteFile(root() + "/late/folder/lost.mp4");
  WriteFile(root() + "/lost.mkv");
  gate.Open();

  ASSERT_TRUE(Eventually([&] { return done_files_.Length() == 5; }, 120s))
      << ::testing::PrintToString(done_files_.Get()) << ::testing::PrintToString(task_files_.Get());
  EXPECT_EQ(log_->Count("event queue overflowed"), 1);
  auto done = done_files_.Get();
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done,
            (std::vector<std::string>{
                "已完成：" + root() + "/held.mp4", "已完成：" + root() + "/late/folder/lost.mp4",
                "已完成：" + root() + "/lost.mkv", "已完成：" + root() + "/queued.mp4",
                "已完成：" + root() + "/waiting.mp4"}));
  EXPECT_TRUE(watcher_->IsWatched(root() + "/late/folder"));
}

}  // namespace
}  // namespace reelwick::watcher::testing
