// Names and folders of a title, and the guards that keep a removal inside the title's own
// folder.
#include "library/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/files.h"

namespace reelwick::library {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using ::testing::HasSubstr;

TEST(LayoutTest, NamesFromTheSourcePath) {
  struct Case {
    std::string path, source, title;
  };
  const Case cases[] = {
      {"/films/Holiday.2024.mkv", "Holiday.2024.mkv", "Holiday.2024"},
      {"/films/Film.mp4", "Film.mp4", "Film"},
      {"/films/noext", "noext", "noext"},
      {"relative.mov", "relative.mov", "relative"},
      {"/films/.mp4", ".mp4", ""},
      {"", "", ""},
      {"/films/影片 \"1\".webm", "影片 \"1\".webm", "影片 \"1\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SourceName(c.path), c.source) << c.path;
    EXPECT_EQ(TitleName(c.path), c.title) << c.path;
  }
}

TEST(LayoutTest, TitleNamesThatWouldNotNameAFolderOfTheirOwnAreRefused) {
  struct Case {
    std::string path;
    std::string title;  // empty: refused
  };
  const Case cases[] = {
      {"/films/..mp4", ""},                      // "."  : the month folder
      {"/films/...mp4", ""},                     // ".." : the library root
      {"/films/.mp4", ""},                       // empty
      {"", ""},                                  // empty
      {"/films/", ""},                           // no file name at all
      {"/films/..", ""},                         // "."
      {"/films/.", ""},                          // empty
      {std::string("/films/a\0b.mp4", 14), ""},  // NUL
      {"/films/....mp4", "..."},                 // three dots name a folder of their own
      {"/films/.hidden.mp4", ".hidden"},
      {"/films/100% 'a:b=c' \"#?[x]\".mkv", "100% 'a:b=c' \"#?[x]\""},
      {"/films/电影 🎬.mp4", "电影 🎬"},
  };
  for (const auto& c : cases) {
    auto title = UsableTitleName(c.path);
    if (c.title.empty()) {
      ASSERT_FALSE(title.ok()) << c.path;
      EXPECT_EQ(title.error().message(), "no usable title name in \"" + c.path + "\"");
    } else {
      ASSERT_TRUE(title.ok()) << c.path;
      EXPECT_EQ(*title, c.title);
    }
  }
}

TEST(LayoutTest, FileNamesFollowTheExtensions) {
  EXPECT_EQ(PlaylistName("m3u8"), "vidorra.m3u8");
  EXPECT_EQ(PlaylistName("m3u"), "vidorra.m3u");
  EXPECT_EQ(SegmentPattern("ts"), "vidorra_%03d.ts");
  EXPECT_EQ(SegmentPattern("m4s"), "vidorra_%03d.m4s");
}

TEST(LayoutTest, MonthFolderIsTheLocalYearAndMonth) {
  std::tm local{};
  local.tm_year = 2025 - 1900;
  local.tm_mon = 3;
  local.tm_mday = 30;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_isdst = -1;
  EXPECT_EQ(MonthFolder(std::mktime(&local)), "2025-04");
  local.tm_year = 999 - 1900;
  local.tm_mon = 11;
  EXPECT_EQ(MonthFolder(std::mktime(&local)), "0999-12");
}

TEST(LayoutTest, LayoutOfASource) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 15;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  auto layout = LayoutFor("/films/Holiday.2024.mkv", "/home/u", "/tmp/run", std::mktime(&local));
  ASSERT_TRUE(layout.ok());
  EXPECT_EQ(layout->source_name, "Holiday.2024.mkv");
  EXPECT_EQ(layout->title, "Holiday.2024");
  EXPECT_EQ(layout->month, "2026-01");
  EXPECT_EQ(layout->month_folder, "/home/u/Movies/Vidorra/2026-01");
  EXPECT_EQ(layout->title_folder, "/home/u/Movies/Vidorra/2026-01/Holiday.2024");
  EXPECT_EQ(layout->staging_folder, "/tmp/run/titles/Holiday.2024");
  for (const char* path : {"", "/films/.mp4", "/films/", "/films/..mp4", "/films/...mp4"}) {
    auto refused = LayoutFor(path, "/home/u", "/tmp/run", std::time(nullptr));
    ASSERT_FALSE(refused.ok()) << path;
    EXPECT_THAT(refused.error().message(), HasSubstr("no usable title name"));
  }
}

TEST(LayoutTest, OnlyADirectChildIsEverRemoved) {
  TempFolder root;
  const std::string month = root.path() + "/Vidorra/2026-01";
  fs::create_directories(month + "/Other");
  std::ofstream(month + "/Other/vidorra.m3u8") << "#EXTM3U\n";
  const std::string refused[] = {
      month,                     // the month folder itself
      month + "/",               // ... spelt with a slash
      month + "/.",              // "."
      month + "/..",             // the library root
      month + "/a/b",            // deeper than one level
      root.path() + "/Vidorra",  // the parent's parent
      month + "x/Title",         // a sibling that shares the prefix
      month + std::string("/a\0b", 4),
  };
  for (const auto& folder : refused) {
    auto error = PrepareFolder(folder, month);
    ASSERT_TRUE(error.has_value()) << folder;
    EXPECT_THAT(error->message(), HasSubstr("refusing to remove"));
    EXPECT_TRUE(RemoveFolder(folder, month).has_value()) << folder;
  }
  EXPECT_TRUE(CheckDirectChild(month + "/Title", "").has_value());
  EXPECT_TRUE(fs::exists(month + "/Other/vidorra.m3u8"));

  // A direct child is emptied and made again with 0755.
  ASSERT_FALSE(PrepareFolder(month + "/Other", month).has_value());
  EXPECT_TRUE(fs::is_directory(month + "/Other"));
  EXPECT_TRUE(fs::is_empty(month + "/Other"));
  EXPECT_EQ(fs::status(month + "/Other").permissions() & fs::perms::all, fs::perms(0755));
  // Missing parents are created.
  const std::string fresh = root.path() + "/new/2026-02";
  ASSERT_FALSE(PrepareFolder(fresh + "/...", fresh).has_value());
  EXPECT_TRUE(fs::is_directory(fresh + "/..."));
  ASSERT_FALSE(RemoveFolder(fresh + "/...", fresh).has_value());
  EXPECT_FALSE(fs::exists(fresh + "/..."));
  EXPECT_TRUE(fs::is_directory(fresh));
}

}  // namespace
}  // namespace reelwick::library
