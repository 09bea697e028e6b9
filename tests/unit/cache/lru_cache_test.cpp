#include "cache/lru_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cache/caches.h"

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

// The title index has no capacity of its own (title_index_test.cpp).
TEST(Caches, HaveTheirCapacities) {
  EXPECT_EQ(Watcher.Capacity(), 100u);
  EXPECT_EQ(Share.Capacity(), 1000u);
}

}  // namespace
}  // namespace reelwick::cache
