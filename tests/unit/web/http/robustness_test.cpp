// Malformed and hostile clients: oversized headers and bodies, garbage, slow clients.
// After each, the server must go on answering others.
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "unit/web/http/test_pack.h"
#include "web/http/server.h"

namespace reelwick::web::http {
namespace {

using namespace std::chrono_literals;
using test::Call;
using test::Fetch;
using test::Get;
using test::RawClient;

constexpr auto kDeadline = 20s;  // generous: only bounds a failing test

// Each test starts its own server with the options it needs, does its harm through raw
// connections, and then asks for /ping to see that others are still served.
class RobustnessTest : public ::testing::Test {
 protected:
  void StartServer(ServerOptions options) {
    server_ = std::make_unique<Server>(options);
    server_->Root().Get("/ping", [](RequestContext& ctx) { ctx.Res().Write("pong"); });
    // Answers with the size of the body, which shows how much was read without sending it all
    // back.
    server_->Root().Post("/echo", [](RequestContext& ctx) {
      ctx.Res().Write(std::to_string(ctx.Req().body.size()));
    });
    server_->Root().Get("/peer",
                        [](RequestContext& ctx) { ctx.Res().Write(ctx.Req().remote_address); });
    ASSERT_FALSE(server_->Start(0));
    port_ = server_->Port();
  }
  void ExpectServing() {
    auto reply = Get(port_, "/ping");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "pong");
  }

  // Held by pointer because the options are known only once a test calls StartServer.
  std::unique_ptr<Server> server_;
  int port_ = -1;
};

// Each limit has its own status: 431 for headers, 413 for bodies and 414 for the target. The
// 6001-byte target stays well under the 16 KiB header limit, so 414 must come from a limit of its
// own. Only 1000 of the 2000000 declared bytes are sent, so that refusal rests on the declared
// length.
TEST_F(RobustnessTest, OversizedOrMalformedRequestsGet4xx) {
  StartServer({});
  struct Case {
    const char* name;
    std::string request;
    const char* status_line;
  } cases[] = {
      {"header over 16 KiB",
       "GET /ping HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"many headers",
       [] {
         std::string r = "GET /ping HTTP/1.1\r\nHost: x\r\n";
         // No line is large, but together they come to 22890 bytes, which is over 16 KiB.
         for (int i = 0; i < 2000; ++i) r += "X-H" + std::to_string(i) + ": v\r\n";
         return r + "\r\n";
       }(),
       "HTTP/1.1 431"},
      {"declared body over 1 MiB",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n" + std::string(1000, 'b'),
       "HTTP/1.1 413"},
      {"chunked body over 1 MiB",
       [] {
         std::string r = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
         std::string chunk(65536, 'c');
         // Hex 10000 is 65536 bytes. Sixteen such chunks make exactly 1 MiB, so the seventeenth
         // crosses the limit, with no length declared beforehand.
         for (int i = 0; i < 20; ++i) r += "10000\r\n" + chunk + "\r\n";
         return r + "0\r\n\r\n";
       }(),
       "HTTP/1.1 413"},
      {"garbage", "THIS IS NOT HTTP\r\n\r\n", "HTTP/1.1 400"},
      {"bad escape", "GET /p%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"nul byte", "GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"long target", "GET /" + std::string(6000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 414"},
  };
  for (const auto& c : cases) {
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    // The result is not checked, because the server may answer and close before it has taken the
    // whole request.
    client.Send(c.request);
    std::string answer = client.ReadUntil("\r\n", kDeadline);
    // The first 12 characters are "HTTP/1.1 " and the three digits of the status.
    EXPECT_EQ(answer.substr(0, 12), c.status_line) << c.name << ": " << answer.substr(0, 60);
    ExpectServing();
  }
}

TEST_F(RobustnessTest, BodyWithinLimitIsRead) {
  StartServer({});
  // Exactly 1 MiB is still accepted, and one more byte is refused.
  std::string body(1024 * 1024, 'x');
  auto reply = Fetch(port_, {"POST", "/echo", {}, body});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::to_string(body.size()));
  auto too_big = Fetch(port_, {"POST", "/echo", {}, body + "y"});
  EXPECT_EQ(too_big.status, 413);
  ExpectServing();
}

TEST_F(RobustnessTest, SlowClientsCannotHoldTheServer) {
  ServerOptions options;
  // With a single thread, a read that blocked on any of the three clients would hold up the ping
  // as well.
  options.threads = 1;
  options.read_timeout = 300ms;
  options.idle_timeout = 300ms;
  StartServer(options);

  // One client dribbles a header and stops; another connects and sends nothing; a third
  // keeps a connection open after its answer.
  RawClient dribbler(port_);
  // The last header line is never ended, so the request stays incomplete.
  ASSERT_TRUE(dribbler.Send("GET /ping HTTP/1.1\r\nHost: x\r\nX-Slow: "));
  RawClient silent(port_);
  RawClient idle(port_);
  ASSERT_TRUE(idle.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(idle.ReadUntil("pong", kDeadline).find("pong"), std::string::npos);

  ExpectServing();  // served while the others hang on

  // None of the three clients closes by itself, so each of these waits for the server to do it.
  EXPECT_TRUE(dribbler.WaitForClose(kDeadline));
  EXPECT_TRUE(silent.WaitForClose(kDeadline));
  EXPECT_TRUE(idle.WaitForClose(kDeadline));
  ExpectServing();
}

TEST_F(RobustnessTest, KeepAliveAndPipelining) {
  StartServer({});
  RawClient client(port_);
  ASSERT_TRUE(
      client.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\nGET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Both answers, in order, the second right after the first one's body.
  auto count = [](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("pong"); at != std::string::npos; at = text.find("pong", at + 1))
      ++n;
    return n;
  };
  // Finding the second status line directly after the first body shows that no stray bytes lie
  // between the answers.
  std::string both = client.ReadUntil("pongHTTP/1.1 200 OK", kDeadline);
  // The first read may already hold the second body. Reading again without this check would then
  // wait for a third "pong" that never comes.
  if (count(both) < 2) both += client.ReadUntil("pong", kDeadline);
  EXPECT_EQ(count(both), 2u) << both;
  // Same connection goes on after the pipelined pair.
  ASSERT_TRUE(client.Send("GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::string last = client.ReadUntilClosed(kDeadline);
  EXPECT_NE(last.find("pong"), std::string::npos);
  EXPECT_NE(last.find("Connection: close"), std::string::npos);
}

TEST_F(RobustnessTest, ExpectContinueIsHonoured) {
  StartServer({});
  RawClient client(port_);
  ASSERT_TRUE(client.Send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  // The body is held back until this interim answer arrives, so a server that waited for the body
  // first would be stuck here.
  EXPECT_NE(client.ReadUntil("100 Continue", kDeadline).find("HTTP/1.1 100 Continue"),
            std::string::npos);
  ASSERT_TRUE(client.Send("hello"));
  // The blank line ends the headers, and the 5 after it is the size of "hello".
  EXPECT_NE(client.ReadUntil("\r\n\r\n5", kDeadline).find("\r\n\r\n5"), std::string::npos);
}

// Framing that two parties could read differently is refused and the connection closed, so
// nothing after it can be taken for a request of its own (request smuggling).
TEST_F(RobustnessTest, AmbiguousFramingIsRefusedAndClosesTheConnection) {
  StartServer({});
  // Travels behind each refused head. A "pong" in the answer would mean that it was run as a
  // request.
  const std::string smuggled = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    const char* status_line;
  } cases[] = {
      {"unknown coding", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n",
       "HTTP/1.1 501"},
      {"chunked not last", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n",
       "HTTP/1.1 501"},
      {"coding before chunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n", "HTTP/1.1 501"},
      {"coding over two fields",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: "
       "chunked\r\n",
       "HTTP/1.1 501"},
      {"length and coding",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n",
       "HTTP/1.1 400"},
      {"coding in HTTP/1.0", "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n",
       "HTTP/1.1 400"},
      {"obs-fold", "GET /ping HTTP/1.1\r\nHost: x\r\nX-A: one\r\n two\r\n", "HTTP/1.1 400"},
      {"obs-fold with tab", "GET /ping HTTP/1.1\r\nHost: x\r\nX-A: one\r\n\ttwo\r\n",
       "HTTP/1.1 400"},
      {"no host", "GET /ping HTTP/1.1\r\n", "HTTP/1.1 400"},
      {"two hosts", "GET /ping HTTP/1.1\r\nHost: a\r\nHost: b\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    // Ends the headers, adds an empty chunked body and then the smuggled request. The text "0",
    // CRLF, CRLF is five bytes long, so in the row with both framings the Content-Length of 5 ends
    // at the same place.
    client.Send(c.head + "\r\n0\r\n\r\n" + smuggled);
    std::string answer = client.ReadUntilClosed(kDeadline);
    EXPECT_EQ(answer.substr(0, 12), c.status_line) << c.name << ": " << answer.substr(0, 60);
    EXPECT_EQ(answer.find("pong"), std::string::npos) << c.name;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.name;
    ExpectServing();
  }
  // What stays accepted: one final "chunked", and HTTP/1.0 without Host.
  RawClient chunked(port_);
  // The coding name matches in any letter case, and the one chunk carries the three bytes whose
  // count comes back.
  chunked.Send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n");
  EXPECT_NE(chunked.ReadUntil("\r\n\r\n3", kDeadline).find("200 OK"), std::string::npos);
  RawClient old(port_);
  old.Send("GET /ping HTTP/1.0\r\n\r\n");
  EXPECT_NE(old.ReadUntilClosed(kDeadline).find("pong"), std::string::npos);
}

// Requests that name no path of ours get their 400 and the connection ends: what such a
// client sends next is not meant for this server.
TEST_F(RobustnessTest, RequestsForNoPathCloseTheConnectionAfterTheir400) {
  StartServer({});
  const std::string next = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const std::string head : {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
                                 "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org\r\n\r\n"}) {
    RawClient client(port_);
    // The next request goes out together with the first, so it is already on its way when the 400
    // is sent.
    ASSERT_TRUE(client.Send(head + next));
    std::string answer = client.ReadUntilClosed(kDeadline);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << head;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << head;
    EXPECT_EQ(answer.find("pong"), std::string::npos) << head;
  }
  ExpectServing();
}

TEST_F(RobustnessTest, ServesIPv6AndIPv4PeersByTheirOwnAddresses) {
  StartServer({});
  RawClient v4(port_);
  ASSERT_TRUE(v4.Send("GET /peer HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(v4.ReadUntilClosed(kDeadline).find("\r\n\r\n127.0.0.1"), std::string::npos);
  RawClient v6(port_, /*ipv6=*/true);
  // Skipped only here, after the IPv4 half has been checked.
  if (!v6.connected()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  ASSERT_TRUE(v6.Send("GET /peer HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(v6.ReadUntilClosed(kDeadline).find("\r\n\r\n::1"), std::string::npos);
}

}  // namespace
}  // namespace reelwick::web::http
