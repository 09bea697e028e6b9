// Which title name a source may write, the source record, and moving a finished title into
// place, on a temporary month folder.
#include "library/title_claim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"

namespace reelwick::library {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

TEST(TitleClaimTest, RecordsRoundTripAndOddTextIsNoRecord) {
  SourceRecord record{"/films/A/E01 \"x\".mp4", 1234, 1700000000};
  auto parsed = ParseRecord(FormatRecord(record));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->path, record.path);
  EXPECT_EQ(parsed->size, 1234u);
  EXPECT_EQ(parsed->mtime, 1700000000);
  for (const char* odd : {"", "path=/x", "[]", "{\"path\":3}"})
    EXPECT_FALSE(ParseRecord(odd).has_value()) << odd;
}

TEST(TitleClaimTest, ClaimsTheOwnOrTheFirstFreeName) {
  TempFolder month;
  auto title = [&](const std::string& name, const std::string& source) {
    fs::create_directories(month.path() + "/" + name);
    if (!source.empty()) ASSERT_FALSE(WriteRecord(month.path() + "/" + name, {source, 1, 1}));
  };
  title("E01", "/a/E01.mp4");
  title("E01 (2)", "/b/E01.mp4");
  title("Old", "");  // made before titles had records
  WriteFile(month.path() + "/File", "not a folder");
  struct Case {
    std::string title, source, claimed;
  };
  const Case cases[] = {
      {"E01", "/a/E01.mp4", "E01"},     {"E01", "/b/E01.mp4", "E01 (2)"},
      {"E01", "/c/E01.mp4", "E01 (3)"}, {"Old", "/anything/Old.mkv", "Old"},
      {"New", "/n/New.mp4", "New"},     {"File", "/f/File.mp4", "File (2)"},
  };
  for (const auto& c : cases) {
    auto claimed = ClaimTitleName(month.path(), c.title, c.source);
    ASSERT_TRUE(claimed.ok()) << c.source;
    EXPECT_EQ(*claimed, c.claimed) << c.source;
  }
}

TEST(TitleClaimTest, CommitTakesAFreeNameOrReplacesTheOldTitleWhole) {
  TempFolder month;
  auto work = MakeWorkFolder(month.path() + "/2026-01");
  ASSERT_TRUE(work.ok()) << work.error().message();
  EXPECT_EQ(fs::path(*work).filename().string().rfind(".reelwick-partial-", 0), 0u);
  WriteFile(*work + "/vidorra.m3u8", "new");
  const std::string title = month.path() + "/2026-01/Film";
  ASSERT_FALSE(CommitTitle(*work, title));
  EXPECT_EQ(ReadFile(title + "/vidorra.m3u8"), "new");
  EXPECT_FALSE(fs::exists(*work));

  WriteFile(title + "/stale.ts", "old");
  auto again = MakeWorkFolder(month.path() + "/2026-01");
  ASSERT_TRUE(again.ok());
  WriteFile(*again + "/vidorra.m3u8", "newer");
  ASSERT_FALSE(CommitTitle(*again, title));
  EXPECT_EQ(ReadFile(title + "/vidorra.m3u8"), "newer");
  EXPECT_FALSE(fs::exists(title + "/stale.ts"));
  EXPECT_FALSE(fs::exists(*again));
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(month.path() + "/2026-01")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace reelwick::library
