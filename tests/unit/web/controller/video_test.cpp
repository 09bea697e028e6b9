/*
 * Checks the random pick, the title search and its kept JSON answer against small in-memory
 * indexes that each test fills for itself. Title() builds the entries with a chosen age, which
 * decides their place in search results. Some entries carry a path that cannot be decoded, to show
 * that they are left out of the result.
 */
#include "web/controller/video.h"

#include <gtest/gtest.h>

#include <set>

#include "library/path_encoding.h"

namespace reelwick::web {
namespace {

using std::chrono::hours;
using std::chrono::system_clock;

// A greater age gives an earlier time: age 5 is hour 995 after the epoch and age 1 is hour 999.
// The times are fixed, so the order never depends on the real clock.
TitleEntry Title(const std::string& name, int age_hours) {
  return TitleEntry{name, library::EncodePath("Vidorra/2025-04/" + name) + "/",
                    system_clock::time_point(hours(1000 - age_hours))};
}

TEST(RandomTitles, ReturnsFiveDistinctTitlesOfMany) {
  cache::TitleIndex index;
  for (int i = 0; i < 40; ++i)
    index.Set("/t" + std::to_string(i), Title("T" + std::to_string(i), i));
  std::vector<api::VideoInfo> chosen = RandomTitles(index);
  // Comparing the set's size with the vector's shows that no title was picked twice.
  std::set<std::string> distinct;
  for (const auto& info : chosen) distinct.insert(info.Title);
  EXPECT_EQ(chosen.size(), 5u);
  EXPECT_EQ(distinct.size(), 5u);
}

TEST(RandomTitles, EndsWhenTitlesCannotBeUsed) {
  // Three titles, one whose Path does not decode: asking for three must not loop for ever.
  cache::TitleIndex index;
  index.Set("/a", Title("A", 1));
  index.Set("/b", Title("B", 2));
  index.Set("/bad", TitleEntry{"Bad", "Vidorra%2", {}});
  std::vector<api::VideoInfo> chosen = RandomTitles(index);
  // The pick is random, so the titles are compared as a set, without regard to order.
  std::set<std::string> titles;
  for (const auto& info : chosen) titles.insert(info.Title);
  EXPECT_EQ(titles, (std::set<std::string>{"A", "B"}));
  cache::TitleIndex empty;
  EXPECT_TRUE(RandomTitles(empty).empty());
}

// The query is split at blanks and tabs, and each word may match anywhere in a title: "2" is found
// in "2024". "my film 2025" is newer than two of the results but drops out because of its
// lowercase "film".
TEST(SearchTitles, MatchesEveryWordCaseSensitivelyNewestFirst) {
  cache::TitleIndex index;
  index.Set("/1", Title("My Film 2025", 5));
  index.Set("/2", Title("my film 2025", 1));
  index.Set("/3", Title("Another Film 2024", 3));
  index.Set("/4", Title("Film 2 Director's Cut", 0));
  std::vector<std::string> found;
  for (const auto& info : SearchTitles(index, "  Film\t2 ")) found.push_back(info.Title);
  EXPECT_EQ(found, (std::vector<std::string>{"Film 2 Director's Cut", "Another Film 2024",
                                             "My Film 2025"}));
  found.clear();
  // Unless U+3000 splits words, the query would be one long word that no title contains.
  for (const auto& info : SearchTitles(index, "Film\u30002025")) found.push_back(info.Title);
  EXPECT_EQ(found, (std::vector<std::string>{"My Film 2025"})) << "an ideographic space splits";
}

TEST(SearchTitles, StopsAfterSixtyOneMatches) {
  cache::TitleIndex index;
  for (int i = 0; i < 200; ++i)
    index.Set("/t" + std::to_string(i), Title("Film " + std::to_string(i), i));
  // A blank query holds no words, so all 200 titles match and only the limit ends the search.
  std::vector<api::VideoInfo> found = SearchTitles(index, "   ");
  EXPECT_EQ(found.size(), 61u);
  std::vector<api::VideoInfo> film = SearchTitles(index, "Film");
  ASSERT_EQ(film.size(), 61u);
  for (std::size_t i = 1; i < film.size(); ++i) {
    // Skips the five characters of "Film " to reach the number, which is also the title's age in
    // hours.
    int before = std::stoi(film[i - 1].Title.substr(5));
    int after = std::stoi(film[i].Title.substr(5));
    EXPECT_LT(before, after) << "newest (smallest age) first";
  }
}

// Kept answers are the search's own output and follow every change of the index.
TEST(SearchAnswer, FollowsTheIndex) {
  cache::TitleIndex index;
  index.Set("/1", Title("Harbour Lights", 5));
  const std::string first = *SearchAnswer(index, "Harbour");
  EXPECT_EQ(first, api::ItemsRes{SearchTitles(index, "Harbour")}.ToJson().dump());
  // Asking again with the index unchanged must give the same text.
  EXPECT_EQ(*SearchAnswer(index, "Harbour"), first);
  index.Set("/2", Title("Harbour Nights", 1));
  // The same keywords after a change must not return the earlier answer; the removal below checks
  // the other direction.
  const std::string second = *SearchAnswer(index, "Harbour");
  EXPECT_NE(second.find("Harbour Nights"), std::string::npos);
  index.Remove("/1");
  EXPECT_EQ(SearchAnswer(index, "Harbour")->find("Harbour Lights"), std::string::npos);
  // The keywords are the same but this index is empty, so an answer kept for the first index must
  // not be used here.
  cache::TitleIndex other;
  EXPECT_EQ(*SearchAnswer(other, "Harbour"), R"({"items":null})");  // another index
}

}  // namespace
}  // namespace reelwick::web
