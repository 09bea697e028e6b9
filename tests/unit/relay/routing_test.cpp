/*
 * Feeds the relay's address functions fixed strings and compares exact results: which node a path
 * or Host value names, how node, redirect and https URLs are spelled, and which tunnel port an id
 * gets. A node can be reached in two ways, by a /node/ path prefix or by a label in front of the
 * configured domain, and each has its own table. The tests share only one sample id, so they can
 * run in any order. The table loops print the input on failure, which tells you the failing row.
 */
#include "routing.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace reelwick::relay {
namespace {

// Thirty-two lowercase hex characters, usable both as a path segment and as a host label, so the
// path and host tests can share it.
constexpr const char* kId = "0123456789abcdef0123456789abcdef";

TEST(SplitNodeTarget, StripsThePrefixOrAsksForTheSlash) {
  struct Case {
    std::string target;
    bool matches;
    std::string rest;
    // Set when the target ends, or its query starts, right after the id. The rest still begins
    // with a slash then: "?a=b" comes back as "/?a=b".
    bool needs_slash;
  } cases[] = {
      {std::string("/node/") + kId + "/", true, "/", false},
      {std::string("/node/") + kId + "/hls/2025-01/a%20b/vidorra.m3u8?x=1", true,
       "/hls/2025-01/a%20b/vidorra.m3u8?x=1", false},
      {std::string("/node/") + kId, true, "/", true},
      {std::string("/node/") + kId + "?a=b", true, "/?a=b", true},
      {"/node/", false, "", false},
      {"/node//x", false, "", false},
      {"/node/bad.id/", false, "", false},
      {"/node/%2e%2e/", false, "", false},
      {"/nodes/abc/", false, "", false},
      {"/z/js/vue.global.prod.js", false, "", false},
      {"/node/" + std::string(65, 'a') + "/", false, "", false},
  };
  for (const auto& c : cases) {
    auto node = SplitNodeTarget(c.target);
    ASSERT_EQ(node.has_value(), c.matches) << c.target;
    // A rejected target has no fields to compare, and reading through an empty optional would be
    // undefined behaviour.
    if (!node) continue;
    EXPECT_EQ(node->id, kId) << c.target;
    EXPECT_EQ(node->rest, c.rest) << c.target;
    EXPECT_EQ(node->needs_slash, c.needs_slash) << c.target;
  }
}

// The domain matches whatever its case and with a final dot, but the label does not: uppercase, an
// underscore or a second label gives kNoNode. A match must start at a dot, so "xnodes.example.org"
// is an unrelated host and goes to kMain. Text that does not parse as a host with an optional
// numeric port gives kMissing.
TEST(RouteHost, NamesTheNodeOfItsOwnOriginAndNothingElse) {
  using Kind = HostRoute::Kind;
  const std::string id = kId;
  struct Case {
    std::string host;
    Kind kind;
    std::string id;
    std::string port;
  } cases[] = {
      {id + ".nodes.example.org", Kind::kNode, id, ""},
      {id + ".nodes.example.org:8443", Kind::kNode, id, ":8443"},
      {id + ".NODES.Example.org.", Kind::kNode, id, ""},
      {"nodes.example.org", Kind::kMain, "", ""},
      {"nodes.example.org:80", Kind::kMain, "", ":80"},
      {"127.0.0.1:9443", Kind::kMain, "", ":9443"},
      {"[::1]:9443", Kind::kMain, "", ":9443"},
      {"other.example", Kind::kMain, "", ""},
      {"xnodes.example.org", Kind::kMain, "", ""},
      {"a.b.nodes.example.org", Kind::kNoNode, "", ""},
      {"ABCDEF.nodes.example.org", Kind::kNoNode, "", ""},
      {"a_b.nodes.example.org", Kind::kNoNode, "", ""},
      {".nodes.example.org", Kind::kMain, "", ""},  // no label: not under the domain
      {"", Kind::kMissing, "", ""},
      {"host:port", Kind::kMissing, "", ""},
      {"[::1", Kind::kMissing, "", ""},
      {id + ".nodes.example.org:1/x", Kind::kMissing, "", ""},
  };
  for (const auto& c : cases) {
    HostRoute route = RouteHost(c.host, "nodes.example.org");
    EXPECT_EQ(route.kind, c.kind) << c.host;
    EXPECT_EQ(route.id, c.id) << c.host;
    // The port carries its own colon (":8443"), so NodeUrl below can append it as it stands. For a
    // malformed host the port is left unchecked.
    if (c.kind != Kind::kMissing) EXPECT_EQ(route.port, c.port) << c.host;
  }
  EXPECT_EQ(RouteHost(id + ".localhost", "").kind, Kind::kMain);
  EXPECT_EQ(NodeUrl("https", "abc", "nodes.example.org", ":8443", "/x?y=1"),
            "https://abc.nodes.example.org:8443/x?y=1");
}

TEST(RewriteLocation, MovesPathsUnderTheNodePrefixOnly) {
  EXPECT_EQ(RewriteLocation("/login", "abc"), "/node/abc/login");
  EXPECT_EQ(RewriteLocation("/", "abc"), "/node/abc/");
  EXPECT_EQ(RewriteLocation("/hls/2025-01/x/?a=1", "abc"), "/node/abc/hls/2025-01/x/?a=1");
  // Two leading slashes name another host rather than a path; a prefix would turn that redirect
  // into a path on this one.
  EXPECT_EQ(RewriteLocation("//evil.example/x", "abc"), "//evil.example/x");
  EXPECT_EQ(RewriteLocation("https://example.org/x", "abc"), "https://example.org/x");
  // A relative value is resolved by the browser against the current URL, so it needs no prefix.
  EXPECT_EQ(RewriteLocation("vidorra.m3u8", "abc"), "vidorra.m3u8");
  EXPECT_EQ(RewriteLocation("", "abc"), "");
}

// Only the scheme changes: port, letter case and a final dot stay as given, so port 80 remains 80
// under https. Blanks around the host are trimmed. The target must start with a slash, which rules
// out absolute URLs and "*".
TEST(HttpsUrl, IsTheSameAddressOnHttpsForWellFormedHostsOnly) {
  struct Case {
    const char* host;
    const char* target;
    std::optional<std::string> url;
  } cases[] = {
      {"abc.nodes.example.org", "/login?next=%2F", "https://abc.nodes.example.org/login?next=%2F"},
      {"Relay.Example.ORG:8080", "/node/abc/", "https://Relay.Example.ORG:8080/node/abc/"},
      {"relay.example.org.", "/", "https://relay.example.org./"},
      {"127.0.0.1:80", "/x", "https://127.0.0.1:80/x"},
      {"[::1]:8080", "/x", "https://[::1]:8080/x"},
      {" relay.example.org ", "/", "https://relay.example.org/"},
      {"", "/", std::nullopt},
      {"relay.example.org", "http://other.example/", std::nullopt},
      {"relay.example.org", "*", std::nullopt},
      {"evil.example/path", "/", std::nullopt},
      {"evil.example@relay.example.org", "/", std::nullopt},
      {"relay.example.org:", "/", std::nullopt},
      {"relay.example.org:x", "/", std::nullopt},
      {"[::1", "/", std::nullopt},
      {"[::1]x", "/", std::nullopt},
      {"[evil]", "/", std::nullopt},
      {"a..b", "/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpsUrl(c.host, c.target), c.url) << c.host << " " << c.target;
  }
}

TEST(TunnelPortFor, IsStablePerIdInsideTheRangeAndProbesOnwards) {
  int port = TunnelPortFor(kId, 20000, 20999, 0);
  EXPECT_EQ(port, TunnelPortFor(kId, 20000, 20999, 0));
  EXPECT_GE(port, 20000);
  EXPECT_LE(port, 20999);
  // The next attempt gives the next port, wrapping from the last to the first: 20999 is followed
  // by 20000.
  EXPECT_EQ(TunnelPortFor(kId, 20000, 20999, 1), port == 20999 ? 20000 : port + 1);
  // A set drops repeats, so five attempts leave five entries only if no port came up twice.
  std::set<int> all;
  for (int attempt = 0; attempt < 5; ++attempt)
    all.insert(TunnelPortFor(kId, 30000, 30004, attempt));
  EXPECT_EQ(all.size(), 5u);  // every port of the range is reached
  // With a single port in the range, attempt 7 wraps back to it instead of running past the end.
  EXPECT_EQ(TunnelPortFor("anything", 4242, 4242, 7), 4242);
}

}  // namespace
}  // namespace reelwick::relay
