// The bounded queue between threads: adding waits for room, cancelling ends every wait and
// drops what is queued, closing lets the queue drain.
#include "global/bounded_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace reelwick::global {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, AddingWaitsWhileFullAndGivesUpOnCancel) {
  BoundedQueue<std::string> queue(2);
  ASSERT_TRUE(queue.Push("a"));
  ASSERT_TRUE(queue.Push("b"));
  auto third = std::async(std::launch::async, [&] { return queue.Push("c"); });
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);  // waits for room
  EXPECT_EQ(queue.Pop(), "a");
  EXPECT_TRUE(third.get());
  auto fourth = std::async(std::launch::async, [&] { return queue.Push("d"); });
  queue.Cancel();
  EXPECT_FALSE(fourth.get());
  EXPECT_EQ(queue.Pop(), std::nullopt);  // cancelled: queued items are dropped
  EXPECT_FALSE(queue.Push("e"));
}

TEST(BoundedQueue, ClosedQueueIsDrainedThenEnds) {
  BoundedQueue<std::string> queue(4);
  queue.Push("a");
  auto waiting = std::async(std::launch::async, [&] {
    queue.Pop();
    return queue.Pop();  // waits on the empty queue until it is closed
  });
  queue.Close();
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_FALSE(queue.Push("b"));
}

}  // namespace
}  // namespace reelwick::global
