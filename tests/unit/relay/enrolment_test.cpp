#include "enrolment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/files.h"

namespace reelwick::relay {
namespace {

TEST(ParseNodes, ReadsIdAndTokenLinesAndNamesTheBadLine) {
  auto nodes =
      ParseNodes("# enrolled nodes\n\nabc-1 0123456789abcdefXYZ\n  def\tAAAAAAAAAAAAAAAA  \n");
  ASSERT_TRUE(nodes) << nodes.error().message();
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].id, "abc-1");
  EXPECT_EQ((*nodes)[0].token, "0123456789abcdefXYZ");
  EXPECT_EQ((*nodes)[1].id, "def");
  EXPECT_EQ((*nodes)[1].token, "AAAAAAAAAAAAAAAA");

  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"abc\n", "line 1: the token"},
      {"ok 0123456789abcdef\nABC 0123456789abcdef\n", "line 2: expected"},
      {"a.b 0123456789abcdef\n", "line 1: expected"},
      {"abc short\n", "line 1: the token"},
      {"abc 0123456789abcdef extra\n", "line 1: the token"},
      {"abc 0123456789abcdef\nabc 0123456789abcdeg\n", "enrolled twice"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseNodes(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_NE(parsed.error().message().find(c.reason), std::string::npos)
        << parsed.error().message();
  }
}

TEST(NodeOfToken, FindsOnlyTheExactTokenOfAnEnrolledNode) {
  std::vector<EnrolledNode> nodes{{"a", "0123456789abcdefAAAA"}, {"b", "0123456789abcdefBBBB"}};
  EXPECT_EQ(NodeOfToken(nodes, "0123456789abcdefBBBB"), "b");
  EXPECT_EQ(NodeOfToken(nodes, "0123456789abcdefAAAA"), "a");
  for (const char* other : {"", "0123456789abcdefBBB", "0123456789abcdefBBBBB", "x"}) {
    EXPECT_FALSE(NodeOfToken(nodes, other)) << other;
  }
  EXPECT_EQ(BearerToken("Bearer abc"), "abc");
  EXPECT_EQ(BearerToken("bearer   abc "), "abc");
  EXPECT_EQ(BearerToken("Basic abc"), "");
  EXPECT_EQ(BearerToken("Bearer"), "");
  EXPECT_EQ(BearerToken(""), "");
}

TEST(Enroll, AppendsAFreshTokenLineToAPrivateFile) {
  test::TempFolder folder;
  std::string path = (std::filesystem::path(folder.path()) / "nodes").string();
  test::WriteFile(path, "first 0123456789abcdefAAAA");  // no line end at the end
  chmod(path.c_str(), 0600);
  auto line = Enroll(path, "0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(line) << line.error().message();
  ASSERT_EQ(line->size(), 32 + 1 + kTokenLength + 1);
  auto second = Enroll(path, "second");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(line->substr(33), second->substr(7));  // fresh tokens

  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto nodes = ParseNodes(text.str());
  ASSERT_TRUE(nodes) << nodes.error().message();
  ASSERT_EQ(nodes->size(), 3u);
  EXPECT_EQ((*nodes)[1].id + " " + (*nodes)[1].token + "\n", *line);

  EXPECT_FALSE(Enroll(path, "second"));  // enrolled already
  EXPECT_FALSE(Enroll(path, "Upper"));   // no host-name label
  std::string fresh = (std::filesystem::path(folder.path()) / "fresh").string();
  ASSERT_TRUE(Enroll(fresh, "abc"));
  struct stat info {};
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace reelwick::relay
