#include "options.h"

#include <gtest/gtest.h>

namespace reelwick::relay {
namespace {

TEST(ParseCommandLine, ReadsTheOptionsInAnyOrder) {
  auto line = ParseCommandLine(
      {"--cert", "c.pem", "--listen", "0.0.0.0:443", "--nodes", "n.txt", "--key", "k.pem"});
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(line->listen_host, "0.0.0.0");
  EXPECT_EQ(line->listen_port, 443);
  EXPECT_EQ(line->cert_file, "c.pem");
  EXPECT_EQ(line->key_file, "k.pem");
  EXPECT_EQ(line->first_tunnel_port, 20000);
  EXPECT_EQ(line->last_tunnel_port, 20999);
  EXPECT_EQ(line->nodes_file, "n.txt");
  EXPECT_FALSE(line->open);
  EXPECT_EQ(line->node_domain, "");

  line = ParseCommandLine({"--listen", "[::1]:8443", "--cert", "c", "--key", "k", "--tunnel-ports",
                           "30000-30010", "--open", "--node-domain", "Nodes.Example.ORG"});
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(line->listen_host, "::1");
  EXPECT_EQ(line->listen_port, 8443);
  EXPECT_EQ(line->first_tunnel_port, 30000);
  EXPECT_EQ(line->last_tunnel_port, 30010);
  EXPECT_TRUE(line->open);
  EXPECT_EQ(line->nodes_file, "");
  EXPECT_EQ(line->node_domain, "nodes.example.org");
  EXPECT_TRUE(line->more_listen.empty());
  EXPECT_FALSE(line->redirect_http);

  // More ports, the first one the relay's own, and plain HTTP sent on to HTTPS.
  line = ParseCommandLine({"--listen", "0.0.0.0:443", "--cert", "c", "--key", "k", "--open",
                           "--listen", "0.0.0.0:80", "--redirect-http", "--listen", "[::]:80"});
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(line->listen_host, "0.0.0.0");
  EXPECT_EQ(line->listen_port, 443);
  ASSERT_EQ(line->more_listen.size(), 2u);
  EXPECT_EQ(line->more_listen[0].host, "0.0.0.0");
  EXPECT_EQ(line->more_listen[0].port, 80);
  EXPECT_EQ(line->more_listen[1].host, "::");
  EXPECT_EQ(line->more_listen[1].port, 80);
  EXPECT_TRUE(line->redirect_http);
}

TEST(ParseCommandLine, RefusesBadLinesWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{}, "--listen: missing"},
      {{"--listen", "127.0.0.1:1", "--cert", "c"}, "--key: missing"},
      {{"--listen", "127.0.0.1:1", "--cert", "c", "--key"}, "--key: missing value"},
      {{"--listen", "127.0.0.1", "--cert", "c", "--key", "k"}, "--listen: expected HOST:PORT"},
      {{"--listen", ":80", "--cert", "c", "--key", "k"}, "--listen: empty host"},
      {{"--listen", "h:99999", "--cert", "c", "--key", "k"}, "--listen: port must be"},
      {{"--listen", "h:1", "--cert", "c", "--key", "k", "--tunnel-ports", "2000"},
       "--tunnel-ports: expected FIRST-LAST"},
      {{"--listen", "h:1", "--cert", "c", "--key", "k", "--tunnel-ports", "3000-2000"},
       "--tunnel-ports: expected FIRST-LAST"},
      {{"--listen", "h:1", "--cert", "c", "--key", "k", "--tunnel-ports", "0-10"},
       "--tunnel-ports: expected FIRST-LAST"},
      {{"--listen", "h:1", "--listen", "h", "--cert", "c", "--key", "k"},
       "--listen: expected HOST:PORT"},
      {{"--listen", "h:1", "--cert", "c", "--cert", "d", "--key", "k"}, "--cert: given twice"},
      {{"--listen", "h:1", "--cert", "c", "--key", "k", "--open", "--redirect-http",
        "--redirect-http"},
       "--redirect-http: given twice"},
      {{"--listen", "h:1", "--cert", "c", "--key", "k", "--verbose", "1"},
       "unknown argument \"--verbose\""},
      {{"--listen", "h:1", "--cert", "c", "--key", "k"}, "--nodes FILE or --open"},
      {{"--listen", "h:1", "--cert", "c", "--key", "k", "--open", "--nodes", "n"},
       "--nodes FILE or --open"},
      {{"--listen", "h:1", "--cert", "c", "--key", "k", "--open", "--open"}, "--open: given twice"},
      {{"--listen", "h:1", "--cert", "c", "--key", "k", "--open", "--node-domain", "a..b"},
       "--node-domain: expected a host name"},
      {{"--listen", "h:1", "--cert", "c", "--key", "k", "--open", "--node-domain", "*.a.b"},
       "--node-domain: expected a host name"},
  };
  for (const auto& c : cases) {
    auto line = ParseCommandLine(c.args);
    ASSERT_FALSE(line) << c.reason;
    EXPECT_NE(line.error().message().find(c.reason), std::string::npos)
        << line.error().message() << " / " << c.reason;
  }
}

}  // namespace
}  // namespace reelwick::relay
