#include "cache/title_index.h"

#include <gtest/gtest.h>

#include <string>

namespace reelwick::cache {
namespace {

std::chrono::system_clock::time_point At(int seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

TitleEntry Entry(const std::string& name, int seconds) {
  return TitleEntry{name, "Vidorra%2F" + name + "/", At(seconds)};
}

TEST(TitleIndex, ListsNewestFirstAndFollowsEveryChange) {
  TitleIndex index;
  index.Set("/a", Entry("A", 10));
  index.Set("/b", Entry("B", 30));
  index.Set("/c", Entry("C", 20));
  auto titles = index.Latest();
  ASSERT_EQ(titles->size(), 3u);
  EXPECT_EQ((*titles)[0].Title, "B");
  EXPECT_EQ((*titles)[2].Title, "A");
  index.Get("/a");
  EXPECT_EQ(index.Latest(), titles);  // looking up changes nothing
  index.Remove("/b");
  index.SetIfAbsent("/d", Entry("D", 5));
  auto changed = index.Latest();
  ASSERT_EQ(changed->size(), 3u);
  EXPECT_EQ(changed->front().Title, "C");
  EXPECT_EQ(changed->back().Title, "D");
  EXPECT_EQ(titles->size(), 3u);  // an earlier list stays intact for its readers
}

// A full scan stores every title again: only a real change may move the generation that
// the page and search caches follow.
TEST(TitleIndex, StoringATitleAgainUnchangedIsNoChange) {
  TitleIndex index;
  index.Set("/a", Entry("A", 10));
  const auto generation = index.Generation();
  EXPECT_FALSE(index.SetIfAbsent("/a", Entry("A", 99)));
  index.Set("/a", Entry("A", 10));
  EXPECT_FALSE(index.Remove("/absent"));
  EXPECT_EQ(index.Generation(), generation);
  index.Set("/a", Entry("A", 11));
  EXPECT_NE(index.Generation(), generation);
  EXPECT_EQ(index.Get("/a")->LastModified, At(11));
}

// More titles than any cache capacity the program uses, added oldest first and in an order
// unrelated to their age: every one is kept, the newest is listed first, and titles of the
// same time are ordered by path whatever the order they were added in.
TEST(TitleIndex, KeepsEveryTitleOfALargeLibraryInAnOrderOfTheirOwn) {
  constexpr int kTitles = 50'000;
  TitleIndex forward;
  TitleIndex backward;
  for (int i = 0; i < kTitles; ++i) {
    int j = (i * 7919) % kTitles;  // a permutation: 7919 is prime and does not divide it
    forward.Set("/" + std::to_string(j), Entry(std::to_string(j), j / 2));
    int k = kTitles - 1 - i;
    backward.Set("/" + std::to_string(k), Entry(std::to_string(k), k / 2));
  }
  ASSERT_EQ(forward.Size(), static_cast<std::size_t>(kTitles));
  auto titles = forward.Latest();
  ASSERT_EQ(titles->size(), static_cast<std::size_t>(kTitles));
  EXPECT_EQ(titles->front().LastModified, At((kTitles - 1) / 2));
  EXPECT_EQ(*titles, *backward.Latest());
}

}  // namespace
}  // namespace reelwick::cache
