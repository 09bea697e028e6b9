#include "global/observable.h"

#include <gtest/gtest.h>

#include <thread>

#include "global/stop_signal.h"

namespace reelwick {
namespace {

TEST(Observable, NotifiesSubscribersUntilUnsubscribed) {
  ObservableText text("a");
  std::vector<std::string> seen;
  auto id = text.Subscribe([&](const std::string& value) { seen.push_back(value); });
  text.Set("b");
  text.Update([](std::string value) { return value + "c"; });
  text.Unsubscribe(id);
  text.Set("d");
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "bc"}));
  EXPECT_EQ(text.Get(), "d");
}

TEST(Observable, ListAppendsFromManyThreadsWithoutLoss) {
  ObservableStringList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 250; ++i) list.Append(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(list.Length(), 1000u);
  EXPECT_TRUE(list.Remove("2:17"));
  EXPECT_FALSE(list.Remove("2:17"));
  EXPECT_EQ(list.Length(), 999u);
}

TEST(StopSignal, StaysRaisedAndWakesWaiters) {
  StopSignal stop;
  EXPECT_FALSE(stop.Raised());
  EXPECT_FALSE(stop.WaitFor(std::chrono::milliseconds(1)));
  std::thread raiser([&] { stop.Raise(); });
  EXPECT_TRUE(stop.WaitFor(std::chrono::seconds(30)));
  raiser.join();
  stop.Raise();
  EXPECT_TRUE(stop.Raised());
}

}  // namespace
}  // namespace reelwick
