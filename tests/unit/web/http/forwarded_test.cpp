/*
 * Checks which address and scheme a request is credited with, given the connecting peer and the
 * headers it sent. A loopback peer is taken for the relay and its forwarding headers are used.
 * With another peer they are ignored, leaving the peer's own address and https false.
 */
#include "web/http/forwarded.h"

#include <gtest/gtest.h>

namespace reelwick::web::http {
namespace {

// In a list the last entry wins, because the nearest relay appended it. Header names match in any
// case, and a mapped IPv4 address loses its "::ffff:" prefix. An unusable value, such as one with
// a port, falls back to the peer.
TEST(VisitorOf, BelievesTheRelaysHeadersFromLoopbackOnly) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string peer;
    Headers headers;
    std::string address;
    bool https;
  } cases[] = {
      {"127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.7"}, {"X-Forwarded-Proto", "https"}},
       "203.0.113.7",
       true},
      {"::1",
       {{"x-forwarded-for", " 2001:db8::1 "}, {"X-FORWARDED-PROTO", "HTTP"}},
       "2001:db8::1",
       false},
      {"127.0.0.5", {{"X-Forwarded-For", "198.51.100.1, 203.0.113.7"}}, "203.0.113.7", false},
      {"127.0.0.1", {{"X-Forwarded-For", "::ffff:203.0.113.7"}}, "203.0.113.7", false},
      {"127.0.0.1", {{"X-Forwarded-For", "not an address"}}, "127.0.0.1", false},
      {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.7:80"}}, "127.0.0.1", false},
      {"127.0.0.1", {}, "127.0.0.1", false},
      // From any other peer the headers are the client's own claims.
      {"192.168.1.20",
       {{"X-Forwarded-For", "127.0.0.1"}, {"X-Forwarded-Proto", "https"}},
       "192.168.1.20",
       false},
      {"2001:db8::5", {{"X-Forwarded-For", "203.0.113.7"}}, "2001:db8::5", false},
  };
  for (const auto& c : cases) {
    Visitor visitor = VisitorOf(c.peer, c.headers);
    EXPECT_EQ(visitor.address, c.address) << c.peer;
    EXPECT_EQ(visitor.https, c.https) << c.peer;
  }
  EXPECT_TRUE(IsLoopbackAddress("127.255.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("::ffff:127.0.0.1"));
  EXPECT_FALSE(IsLoopbackAddress("128.0.0.1"));
  EXPECT_FALSE(IsLoopbackAddress(""));
}

}  // namespace
}  // namespace reelwick::web::http
