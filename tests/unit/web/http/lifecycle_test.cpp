// Start, Port, Run and graceful Shutdown.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/http_client.h"
#include "unit/web/http/test_pack.h"
#include "web/http/server.h"

namespace reelwick::web::http {
namespace {

using namespace std::chrono_literals;
using test::Get;

TEST(Lifecycle, PortIsMinusOneUnlessListening) {
  Server server;
  server.Root().Get("/", [](RequestContext& ctx) { ctx.Res().Write("up"); });
  EXPECT_EQ(server.Port(), -1);
  ASSERT_FALSE(server.Start(0));
  EXPECT_GT(server.Port(), 0);
  EXPECT_EQ(Get(server.Port(), "/").body, "up");
  EXPECT_TRUE(server.Start(0));  // already running
  int port = server.Port();
  server.Shutdown();
  EXPECT_EQ(server.Port(), -1);
  EXPECT_EQ(Get(port, "/").status, 0);  // nobody listens any more
  server.Shutdown();                    // idempotent
  // It can be started again.
  ASSERT_FALSE(server.Start(0));
  EXPECT_EQ(Get(server.Port(), "/").body, "up");
}

TEST(Lifecycle, StartFailsWhenThePortIsTaken) {
  Server first;
  ASSERT_FALSE(first.Start(0));
  Server second;
  auto error = second.Start(static_cast<std::uint16_t>(first.Port()));
  ASSERT_TRUE(error);
  EXPECT_NE(error->message().find("listen tcp"), std::string::npos) << error->message();
  EXPECT_EQ(second.Port(), -1);
  auto run_error = second.Run(static_cast<std::uint16_t>(first.Port()));
  EXPECT_TRUE(run_error);  // Run returns at once with the error
}

TEST(Lifecycle, RunBlocksUntilShutdown) {
  Server server;
  auto done = std::async(std::launch::async, [&] { return server.Run(0); });
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (server.Port() == -1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_GT(server.Port(), 0);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  server.Shutdown();
  EXPECT_FALSE(done.get());
}

TEST(Lifecycle, ShutdownLetsARequestInProgressFinish) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  Server server;
  server.Root().Get("/slow", [&](RequestContext& ctx) {
    entered.set_value();
    released.wait();
    ctx.Res().Write("finished");
  });
  ASSERT_FALSE(server.Start(0));
  int port = server.Port();

  auto reply = std::async(std::launch::async, [port] { return Get(port, "/slow"); });
  entered.get_future().wait();
  auto stopping = std::async(std::launch::async, [&] { server.Shutdown(); });
  // The port is given up at once, while the request is still running.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (server.Port() != -1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(server.Port(), -1);
  release.set_value();
  auto answer = reply.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "finished");
  stopping.get();
}

// Connections are dealt out between the I/O threads even when they arrive one at a time:
// while one connection's handler is busy, the next visitor is served by the other thread.
TEST(Lifecycle, ASlowRequestDoesNotHoldUpTheNextConnection) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  Server server;  // two I/O threads
  server.Root().Get("/slow", [&](RequestContext& ctx) {
    entered.set_value();
    released.wait();
    ctx.Res().Write("slow");
  });
  server.Root().Get("/fast", [](RequestContext& ctx) { ctx.Res().Write("fast"); });
  ASSERT_FALSE(server.Start(0));
  int port = server.Port();
  // A few connections one after the other first, each alone in the backlog.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Get(port, "/fast").body, "fast");

  auto slow = std::async(std::launch::async, [port] { return Get(port, "/slow"); });
  entered.get_future().wait();
  auto fast = std::async(std::launch::async, [port] { return Get(port, "/fast"); });
  const bool served = fast.wait_for(10s) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(served) << "the second connection waited for the first one's handler";
  EXPECT_EQ(fast.get().body, "fast");
  EXPECT_EQ(slow.get().body, "slow");
}

// Waits up to 20 s for the count to reach want.
bool Reaches(const std::atomic<int>& count, int want) {
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
    if (count.load() >= want) return count.load() == want;
  }
  return false;
}

TEST(Lifecycle, GivesMemoryBackOnceQuietWhateverTheConnectionCount) {
  std::atomic<int> releases{0};
  ServerOptions options;
  options.idle_release_delay = 1ms;
  options.release_memory = [&] { ++releases; };
  Server server(options);
  server.Root().Get("/", [](RequestContext& ctx) { ctx.Res().Write("up"); });
  ASSERT_FALSE(server.Start(0));
  // Keep-alive connections stay open after the load; the memory is given back all the same.
  test::RawClient held(server.Port());
  ASSERT_TRUE(held.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_NE(held.ReadUntil("up", 20s).find("up"), std::string::npos);
  EXPECT_TRUE(Reaches(releases, 1));
  // Each quiet moment after activity releases once; quiet without activity releases nothing.
  ASSERT_TRUE(held.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_NE(held.ReadUntil("up", 20s).find("up"), std::string::npos);
  EXPECT_TRUE(Reaches(releases, 2));
  server.Shutdown();
  EXPECT_EQ(releases.load(), 2);
}

TEST(Lifecycle, ShutdownClosesIdleKeepAliveConnections) {
  Server server;
  server.Root().Get("/", [](RequestContext& ctx) { ctx.Res().Write("up"); });
  ASSERT_FALSE(server.Start(0));
  test::RawClient idle(server.Port());
  ASSERT_TRUE(idle.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_NE(idle.ReadUntil("up", 20s).find("up"), std::string::npos);
  server.Shutdown();  // must not wait out the grace time for an idle connection
  EXPECT_TRUE(idle.WaitForClose(20s));
}

TEST(Lifecycle, ShutdownEndsAStalledTransferAfterTheGraceTime) {
  testing::TempDir dir;
  dir.Write("files/big.ts", std::string(64 * 1024 * 1024, 'x'));
  ServerOptions options;
  options.shutdown_grace = 200ms;
  Server server(options);
  ASSERT_FALSE(server.AddStaticPath("/files", dir.path() + "/files"));
  ASSERT_FALSE(server.Start(0));
  // The client asks for a file far larger than the socket buffers and never reads it.
  test::RawClient stalled(server.Port());
  ASSERT_TRUE(stalled.Send("GET /files/big.ts HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string received = stalled.ReadUntil("200 OK", 20s);
  ASSERT_NE(received.find("200 OK"), std::string::npos);
  server.Shutdown();  // returns although the transfer cannot finish
  EXPECT_EQ(server.Port(), -1);
  received += stalled.ReadUntilClosed(20s);
  EXPECT_LT(received.size(), 64u * 1024 * 1024);  // cut short, not completed
}

}  // namespace
}  // namespace reelwick::web::http
