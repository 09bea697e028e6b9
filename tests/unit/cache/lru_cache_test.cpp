#include "cache/lru_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cache/caches.h"
#include "cache/title_index.h"

namespace reelwick::cache {
namespace {

using namespace std::chrono_literals;

TEST(LruCache, EvictsTheLeastRecentlyUsed) {
  LruCache<int> cache(3);
  cache.Set("a", 1);
  cache.Set("b", 2);
  cache.Set("c", 3);
  EXPECT_EQ(cache.Get("a"), 1);  // a becomes the most recent
  cache.Set("d", 4);             // evicts b
  EXPECT_FALSE(cache.Contains("b"));
  EXPECT_EQ(cache.Keys(), (std::vector<std::string>{"d", "a", "c"}));
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Remove("a"), 1);
  EXPECT_FALSE(cache.Remove("a"));
}

TEST(LruCache, EntriesExpire) {
  LruCache<int>::Clock::time_point now{};
  LruCache<int> cache(10, [&now] { return now; });
  cache.Set("short", 1, 1ms);
  cache.Set("long", 2, 1h);
  cache.Set("forever", 3);
  EXPECT_EQ(cache.Get("short"), 1);
  now += 1ms;  // an entry is gone at the moment it expires
  EXPECT_FALSE(cache.Get("short"));
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_TRUE(cache.SetIfAbsent("short", 4));  // an expired entry counts as absent
  now += 1h;
  EXPECT_EQ(cache.Keys(), (std::vector<std::string>{"short", "forever"}));
}

TEST(LruCache, UpdateKeepsTheExpiry) {
  LruCache<reelwick::ShareRecord> cache(10);
  cache.Set("code", reelwick::ShareRecord{"/hls/2025-01/A/", 0}, 1h);
  auto updated = cache.Update("code", [](reelwick::ShareRecord s) {
    ++s.Hit;
    return s;
  });
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->Hit, 1);
  EXPECT_FALSE(cache.Update("missing", [](reelwick::ShareRecord s) { return s; }));
}

TEST(LruCache, SetIfAbsentAdmitsExactlyOneWriter) {
  LruCache<int> cache(100);
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (cache.SetIfAbsent("key" + std::to_string(i), t)) ++winners;
        cache.Get("key" + std::to_string((i + t) % 50));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners.load(), 50);
  EXPECT_EQ(cache.Size(), 50u);
}

TEST(Caches, HaveTheirCapacities) {
  EXPECT_EQ(Watcher.Capacity(), 100u);
  EXPECT_EQ(Video.Capacity(), 20000u);
  EXPECT_EQ(Share.Capacity(), 1000u);
}

}  // namespace
}  // namespace reelwick::cache

namespace reelwick::cache {
namespace {

TEST(LatestTitles, FollowsEveryChangeOfTheIndex) {
  LruCache<reelwick::TitleEntry> index(100);
  auto at = [](int seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  };
  index.Set("/a", reelwick::TitleEntry{"A", "Vidorra%2Fa/", at(10)});
  index.Set("/b", reelwick::TitleEntry{"B", "Vidorra%2Fb/", at(30)});
  index.Set("/c", reelwick::TitleEntry{"C", "Vidorra%2Fc/", at(20)});
  auto titles = LatestTitles(index);
  ASSERT_EQ(titles->size(), 3u);
  EXPECT_EQ((*titles)[0].Title, "B");
  EXPECT_EQ((*titles)[2].Title, "A");
  index.Get("/a");  // use alone changes nothing
  EXPECT_EQ(LatestTitles(index), titles);
  index.Remove("/b");
  index.SetIfAbsent("/d", reelwick::TitleEntry{"D", "Vidorra%2Fd/", at(5)});
  auto changed = LatestTitles(index);
  ASSERT_EQ(changed->size(), 3u);
  EXPECT_EQ(changed->front().Title, "C");
  EXPECT_EQ(changed->back().Title, "D");
  EXPECT_EQ(titles->size(), 3u);  // an earlier list stays intact for its readers
}

}  // namespace
}  // namespace reelwick::cache
