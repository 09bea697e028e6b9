// The one rule for "is this a video file": the extension after the last ".", in any case.
#include "library/video_files.h"

#include <gtest/gtest.h>

namespace reelwick::library {
namespace {

TEST(VideoFiles, CheckSuffix) {
  const std::vector<std::string> suffixes = {".mp4", ".m4v",  ".mkv", ".mov",
                                             ".flv", ".webm", ".avi", ".mpeg"};
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {".MP4", true},
      {"/films/a.b.Mkv", true},
      {"clip.webm", true},
      {"/films/noext", false},
      {"/films/a.mpg", false},
      {"/films/a.mp4.part", false},
      {"", false},
      {"/films/a.", false},
      {"/dir.mp4/file", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckSuffix(c.name, suffixes), c.accepted) << c.name;
}

TEST(VideoFiles, TheLibraryTakesItsOwnSuffixesByDefault) {
  EXPECT_TRUE(CheckSuffix("/films/a.MOV"));
  EXPECT_FALSE(CheckSuffix("/films/a.srt"));
}

}  // namespace
}  // namespace reelwick::library
