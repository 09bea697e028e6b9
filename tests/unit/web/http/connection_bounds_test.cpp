// Bounds that keep one client from locking the others out: connections per client address,
// the global cap that makes room by closing the longest-idle connection, and answers that
// the client never reads. Loopback addresses other than 127.0.0.1 act as distinct clients.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/poll.h"
#include "web/http/server.h"

namespace reelwick::web::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RawClient;

constexpr auto kDeadline = 20s;  // only bounds a failing test
constexpr const char* kAttacker = "127.0.0.2";
constexpr const char* kVisitor = "127.0.0.3";
constexpr const char* kPing = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
constexpr const char* kBig = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";

class ConnectionBoundsTest : public ::testing::Test {
 protected:
  void StartServer(ServerOptions options) {
    server_ = std::make_unique<Server>(options);
    server_->Root().Get("/ping", [](RequestContext& ctx) { ctx.Res().Write("pong"); });
    // Far more than the socket buffers of both ends take: a client that reads nothing stalls
    // the answer. Shared, so that many readers cost one copy.
    auto big = std::make_shared<const std::string>(32 * 1024 * 1024, 'b');
    server_->Root().Get("/big", [big](RequestContext& ctx) { ctx.Res().SetSharedBody(big); });
    ASSERT_FALSE(server_->Start(0));
    port_ = server_->Port();
  }
  // A client that sent a request and was answered: a keep-alive connection now idle.
  std::unique_ptr<RawClient> Answered(const std::string& from = "") {
    auto client = std::make_unique<RawClient>(port_, false, from);
    EXPECT_TRUE(client->Send(kPing));
    EXPECT_NE(client->ReadUntil("pong", kDeadline).find("pong"), std::string::npos);
    return client;
  }
  // A client in the middle of sending its request head: busy, not idle.
  std::unique_ptr<RawClient> Busy(const std::string& from = "") {
    auto client = std::make_unique<RawClient>(port_, false, from);
    EXPECT_TRUE(client->Send("GET /ping HTTP/1.1\r\nHost: x\r\nX-Slow: "));
    return client;
  }
  bool Served(const std::string& from = "") {
    return test::Fetch(port_, {"GET", "/ping", {}, std::nullopt}, from).body == "pong";
  }
  // Whether the server keeps the connection: it answers a request on it.
  static bool Kept(RawClient& client) {
    return client.Send(kPing) &&
           client.ReadUntil("pong", kDeadline).find("pong") != std::string::npos;
  }

  std::unique_ptr<Server> server_;
  int port_ = -1;
};

// One address holding many sockets, reopening each as soon as the server drops it. Slow
// readers ask for a large answer and never read; idle ones send nothing. Never reads itself:
// it only watches for the server's close.
class Flood {
 public:
  Flood(int port, std::size_t sockets, bool slow_readers)
      : port_(port), request_(slow_readers ? kBig : ""), sockets_(sockets) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    for (const Socket& s : sockets_) {
      if (s.fd >= 0) ::close(s.fd);
    }
  }
  // Sockets opened after the server dropped one; and whether all sockets are open now.
  std::size_t reopened() const { return reopened_.load(); }
  bool all_open() const { return all_open_.load(); }

 private:
  struct Socket {
    int fd = -1;
    bool connecting = false;
  };

  void Open(Socket& s) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, kAttacker, &local.sin_addr);
    ::bind(s.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port_));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(s.fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
    s.connecting = true;
  }

  void Run() {
    for (Socket& s : sockets_) Open(s);
    all_open_ = true;
    std::vector<pollfd> polled(sockets_.size());
    while (!stop_) {
      for (std::size_t i = 0; i < sockets_.size(); ++i) {
        polled[i] = {sockets_[i].fd,
                     static_cast<short>(sockets_[i].connecting ? POLLOUT : POLLRDHUP), 0};
      }
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < sockets_.size(); ++i) {
        Socket& s = sockets_[i];
        short events = polled[i].revents;
        if (events == 0) continue;
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0 || (events & (POLLRDHUP | POLLHUP | POLLERR))) {
          Open(s);  // dropped by the server: straight back
          ++reopened_;
          continue;
        }
        if (s.connecting && (events & POLLOUT)) {
          s.connecting = false;
          if (!request_.empty()) ::send(s.fd, request_.data(), request_.size(), MSG_NOSIGNAL);
        }
      }
    }
  }

  int port_;
  std::string request_;
  std::vector<Socket> sockets_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> all_open_{false};
  std::atomic<std::size_t> reopened_{0};
  std::thread thread_;
};

TEST_F(ConnectionBoundsTest, OneAddressCannotLockOtherClientsOut) {
  struct Case {
    const char* name;
    std::size_t sockets;
    bool slow_readers;
  } cases[] = {
      {"3,000 slow readers", 3000, true},
      {"1,100 idle sockets", 1100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer({});  // the service's limits
    {
      Flood flood(port_, c.sockets, c.slow_readers);
      auto deadline = Clock::now() + kDeadline;
      while (!flood.all_open() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(flood.all_open());
      // Requests from another address while the flood holds and reopens its sockets.
      for (int i = 0; i < 10; ++i) {
        auto start = Clock::now();
        auto reply = test::Fetch(port_, {"GET", "/ping", {}, std::nullopt}, kVisitor);
        auto took = Clock::now() - start;
        EXPECT_EQ(reply.body, "pong") << reply.error;
        EXPECT_LT(took, 2s) << "request " << i;
        std::this_thread::sleep_for(100ms);
      }
      EXPECT_GT(flood.reopened(), 0u) << "the server dropped none of the flood's sockets";
    }
    server_->Shutdown();
  }
}

TEST_F(ConnectionBoundsTest, ConnectionsPerAddressAreBoundedExceptFromTheGatewaysAddress) {
  ServerOptions options;
  options.max_connections_per_address = 2;
  StartServer(options);
  std::vector<std::unique_ptr<RawClient>> held;
  held.push_back(Answered(kAttacker));
  held.push_back(Answered(kAttacker));
  // The third from the same address is closed at once; the two it holds are kept.
  RawClient over(port_, false, kAttacker);
  EXPECT_TRUE(over.WaitForClose(kDeadline));
  EXPECT_TRUE(Kept(*held[0]));
  // Other addresses are served; 127.0.0.1 (the gateway's tunnels) is not bounded.
  EXPECT_TRUE(Served(kVisitor));
  for (int i = 0; i < 4; ++i) held.push_back(Answered("127.0.0.1"));
  for (auto& client : held) EXPECT_TRUE(Kept(*client));
  // Once one leaves, its address may connect again.
  held[0].reset();
  EXPECT_TRUE(test::Eventually([&] { return Served(kAttacker); }, kDeadline));
}

TEST_F(ConnectionBoundsTest, AtTheCapTheLongestIdleConnectionMakesRoom) {
  ServerOptions options;
  options.max_connections = 3;
  StartServer(options);
  auto oldest = Answered();
  auto older = Answered();
  auto busy = Busy();
  // A newcomer takes the place of the connection idle for longest.
  EXPECT_TRUE(Served());
  EXPECT_TRUE(oldest->WaitForClose(kDeadline));
  EXPECT_TRUE(Kept(*older));
  // With every place busy, a newcomer is closed at once and the busy ones are left alone.
  older.reset();
  std::vector<std::unique_ptr<RawClient>> more;
  for (int i = 0; i < 2; ++i) {
    // The server notices the close shortly: until then the newcomer may be turned away.
    ASSERT_TRUE(test::Eventually(
        [&] {
          more.push_back(Busy());
          return !more.back()->WaitForClose(200ms);
        },
        kDeadline));
  }
  RawClient refused(port_);
  EXPECT_TRUE(refused.WaitForClose(kDeadline));
  ASSERT_TRUE(busy->Send("\r\n\r\n"));
  EXPECT_NE(busy->ReadUntil("pong", kDeadline).find("pong"), std::string::npos);
}

TEST_F(ConnectionBoundsTest, AnAnswerThatMakesNoProgressIsClosed) {
  ServerOptions options;
  options.max_connections = 1;
  options.write_timeout = 300ms;
  StartServer(options);
  // A small fixed receive buffer: where the kernel may grow it to 32 MiB, the whole answer
  // would otherwise fit into the buffers and never stall.
  RawClient reader(port_, false, "", 64 * 1024);
  ASSERT_TRUE(reader.Send(kBig));
  // Its answer has begun, so it is busy: a newcomer arriving while its request is still being
  // read could take the place of what was an idle connection a moment before.
  std::string head = reader.ReadUntil("\r\n\r\n", kDeadline);
  ASSERT_NE(head.find("\r\n\r\n"), std::string::npos);
  // From here on the reader takes nothing, so its answer stalls once the socket buffers are full.
  // It is busy, so no newcomer can take its place: one is served only once the stalled answer has
  // been closed.
  EXPECT_TRUE(test::Eventually([&] { return Served(); }, kDeadline));
  EXPECT_LT(head.size() + reader.ReadUntilClosed(kDeadline).size(), 32u * 1024 * 1024);
}

}  // namespace
}  // namespace reelwick::web::http
