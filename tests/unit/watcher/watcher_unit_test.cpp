// The watcher's parts on their own: the wait for a file to be written completely (on a
// manual clock).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/files.h"
#include "unit/watcher/manual_watch_clock.h"
#include "watcher/settle.h"

namespace reelwick::watcher {
namespace {

using namespace std::chrono_literals;
using testing::ManualWatchClock;

class Settle : public ::testing::Test {
 protected:
  // A test that failed half-way leaves its wait running: end it before the members go.
  void TearDown() override { stop_.Raise(); }

  std::string Make(const std::string& name, const std::string& bytes) {
    std::string path = folder_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Runs the wait on its own thread, so the test can move the clock and the file.
  std::shared_future<Settled> Begin(const std::string& path) {
    int seen = clock_.Waits();
    running_ = std::async(std::launch::async, [this, path] {
      return WaitUntilWritten(path, open_, clock_, timings_, stop_);
    });
    AwaitNextLook(seen);
    return running_;
  }
  // Advances the clock by steps of one poll, each time until the file was looked at again
  // (or the wait is over).
  void Step(int polls) {
    for (int i = 0; i < polls; ++i) {
      int seen = clock_.Waits();
      clock_.Advance(timings_.poll);
      AwaitNextLook(seen);
    }
  }
  void AwaitNextLook(int seen) {
    while (!clock_.AwaitWaits(seen, 5ms) && running_.wait_for(0ms) != std::future_status::ready) {
    }
  }

  test::TempFolder folder_;
  ManualWatchClock clock_;
  SettleTimings timings_{2000ms, 250ms, 10000ms};
  OpenWrites open_;
  StopSignal stop_;
  std::shared_future<Settled> running_;
};

TEST_F(Settle, FileGrowingIsWaitedForUntilQuietForTwoSeconds) {
  std::string path = Make("a.mp4", "part");
  auto settled = Begin(path);
  Step(6);  // 1.5 s after the write
  ASSERT_EQ(settled.wait_for(0ms), std::future_status::timeout);
  std::ofstream(path, std::ios::binary | std::ios::app) << "more";
  Step(7);  // 1.75 s after the second write: not yet
  ASSERT_EQ(settled.wait_for(20ms), std::future_status::timeout);
  Step(2);
  EXPECT_EQ(settled.get(), Settled::kWritten);
}

TEST_F(Settle, OpenFileWaitsForItsCloseOrTheLimit) {
  std::string closed_later = Make("a.mp4", "bytes");
  open_.Opened(closed_later);
  auto first = Begin(closed_later);
  Step(12);  // quiet for 3 s but still open
  ASSERT_EQ(first.wait_for(20ms), std::future_status::timeout);
  open_.Closed(closed_later);
  Step(1);
  EXPECT_EQ(first.get(), Settled::kWritten);

  std::string never_closed = Make("b.mp4", "bytes");
  open_.Opened(never_closed);
  auto second = Begin(never_closed);  // made 3.25 s ago on this clock
  Step(26);                           // quiet for 9.75 s
  ASSERT_EQ(second.wait_for(20ms), std::future_status::timeout);
  Step(4);
  EXPECT_EQ(second.get(), Settled::kWritten);
}

TEST_F(Settle, VanishedFileAndStopEndTheWait) {
  EXPECT_EQ(WaitUntilWritten(folder_.path() + "/none.mp4", open_, clock_, timings_, stop_),
            Settled::kGone);
  std::string path = Make("a.mp4", "bytes");
  auto gone = Begin(path);
  std::filesystem::remove(path);
  Step(1);
  EXPECT_EQ(gone.get(), Settled::kGone);

  std::string kept = Make("b.mp4", "bytes");
  open_.Opened(kept);
  auto stopped = Begin(kept);
  stop_.Raise();
  EXPECT_EQ(stopped.get(), Settled::kStopped);
}

}  // namespace
}  // namespace reelwick::watcher
