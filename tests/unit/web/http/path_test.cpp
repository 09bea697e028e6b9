// Target parsing, normalisation, containment and hook patterns.
#include "web/http/path.h"

#include <gtest/gtest.h>

namespace reelwick::web::http::detail {
namespace {

// Runs of slashes collapse and a final slash is only reported in the flag, though "/" itself does
// not count as having one. Escapes are decoded once: "/%252e%252e" becomes "/%2e%2e" and never
// "..". An absolute target loses its scheme and host.
TEST(ParseTarget, NormalisesRunsAndTrailingSlashes) {
  struct Case {
    const char* target;
    const char* path;
    bool trailing;
    const char* query;
  } cases[] = {
      {"/", "/", false, ""},
      {"//", "/", false, ""},
      {"/login/", "/login", true, ""},
      {"/login", "/login", false, ""},
      {"//share///abc//", "/share/abc", true, ""},
      {"/hls/2025-04/Some%20Film/", "/hls/2025-04/Some Film", true, ""},
      {"/a/b?x=1&y=2", "/a/b", false, "x=1&y=2"},
      {"/a/b/?x", "/a/b", true, "x"},
      {"http://example.com/z/js/a.js", "/z/js/a.js", false, ""},
      {"/a%2Fb", "/a/b", false, ""},
      {"/%252e%252e", "/%2e%2e", false, ""},
  };
  for (const auto& c : cases) {
    auto parsed = ParseTarget(c.target);
    ASSERT_TRUE(parsed) << c.target;
    EXPECT_EQ(parsed->path, c.path) << c.target;
    EXPECT_EQ(parsed->trailing_slash, c.trailing) << c.target;
    EXPECT_EQ(parsed->query, c.query) << c.target;
  }
}

// The target is split at literal slashes before decoding, which gives "share", "code" and
// "../secret.ts". Decoding first would give four segments, one of them "..".
TEST(ParseTarget, KeepsEncodedSlashInsideItsSegment) {
  auto parsed = ParseTarget("/share/code/..%2Fsecret.ts");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->segments.size(), 3u);
  EXPECT_EQ(parsed->segments[2], "../secret.ts");
}

TEST(ParseTarget, RejectsMalformedTargets) {
  // Covers an empty target, one without a leading slash, a bad and a cut escape, an encoded NUL
  // and the asterisk form.
  for (const char* target : {"", "relative/path", "/bad%zz", "/trunc%4", "/nul%00byte", "*"}) {
    EXPECT_FALSE(ParseTarget(target)) << target;
  }
}

TEST(ParseQuery, DecodesPairs) {
  // Five pieces give three pairs: the empty piece is skipped, "c" gets an empty value, and "d" is
  // dropped because its escape is malformed.
  auto query = ParseQuery("a=1&b=x+y%21&&c&d=%zz");
  ASSERT_EQ(query.size(), 3u);
  EXPECT_EQ(query[0], (std::pair<std::string, std::string>{"a", "1"}));
  EXPECT_EQ(query[1], (std::pair<std::string, std::string>{"b", "x y!"}));
  EXPECT_EQ(query[2], (std::pair<std::string, std::string>{"c", ""}));
}

// Only "." and ".." segments and NUL leave a folder; every other byte is part of a Linux
// file name ("Film: Subtitle", "a\\b", "...", control characters).
TEST(IsContainedPath, RefusesEveryWayOutAndNothingElse) {
  struct Case {
    const char* rest;
    bool contained;
  } cases[] = {
      {"", true},          {"/a/b.ts", true},     {"/a..b/c", true},
      {"/..", false},      {"/a/../../x", false}, {"/./x", false},
      {"/a\\..\\x", true}, {"/c:/x", true},       {"/2025-04/Film: Part 2/vidorra.m3u8", true},
      {"/.../x", true},    {"/..a/b.", true},     {"/tab\there/\x7f?*\"'<>|", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsContainedPath(c.rest), c.contained) << c.rest;
  // The explicit length of 4 keeps the NUL and the "b" in the view. Built from the bare literal,
  // the view would end at "/a", which is contained.
  EXPECT_FALSE(IsContainedPath(std::string_view("/a\0b", 4)));
}

TEST(WildcardMatch, MatchesPatterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/hls/*", "/hls/2025-04/Film/vidorra.ts", true},
      {"/hls/*", "/hls", true},
      {"/hls/*", "/HLS/x", true},
      {"/hls/*", "/hlsx", false},
      {"/hls/*", "/z/hls/x", false},
      {"/share/*", "/share/abc", true},
      {"/*.ts", "/a/b/c.ts", true},
      {"/a/*/c", "/a/b/x/c", true},
      {"/a/*/c", "/a/b/x/d", false},
      {"/exact", "/exact", true},
      {"/exact", "/exact/more", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
  }
}

}  // namespace
}  // namespace reelwick::web::http::detail
