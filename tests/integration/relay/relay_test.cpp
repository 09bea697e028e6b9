// Visitors through the real relay and the gateway client to the real web service, all on
// loopback: the /node/<id>/ prefix, absolute paths by Referer and cookie, Location rewriting,
// 502 and 400 answers, a second client with a taken ID, a relay restart with another tunnel
// port, and a local service that comes up late.
#include "relay.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>

#include "gateway/control_client.h"
#include "integration/gateway/log_capture.h"
#include "integration/gateway/test_pki.h"
#include "integration/web/service_fixture.h"

namespace reelwick::gateway {
namespace {

using namespace std::chrono_literals;
using test::HttpClient;
using test::Reply;
using testing::Eventually;
using testing::LogCapture;
using web::testing::TheService;

constexpr const char* kId = "0123456789abcdef0123456789abcdef";

std::string NodePath(const std::string& rest) {
  return std::string("/node/") + kId + rest;
}

// Sends raw bytes to the port and returns everything the peer sent back before closing.
std::string RawExchange(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  ::close(fd);
  return answer;
}

// An HTTPS GET through libcurl, trusting only the test CA.
long HttpsStatus(const std::string& url, const std::string& ca_file, std::string& body) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

class RelayFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new testing::TestPki();
    pki_->TrustCa();
    TheService();
  }
  static void TearDownTestSuite() { delete pki_; }

  // Starts a relay on the port (0 = any) with the tunnel range.
  void StartRelay(int port, int first, int last, relay::RelayTimings timings = {}) {
    relay_.reset();
    relay::CommandLine line;
    line.listen_host = "127.0.0.1";
    line.listen_port = port;
    line.cert_file = pki_->Cert("server");
    line.key_file = pki_->Key("server");
    line.first_tunnel_port = first;
    line.last_tunnel_port = last;
    auto made = relay::Relay::Create(line, timings);
    ASSERT_TRUE(made) << made.error().message();
    relay_ = std::move(*made);
    relay_->Start();
    visitor_ = std::make_unique<HttpClient>(relay_->ListenPort());
  }

  std::unique_ptr<ControlClient> StartClient(LocalPortLookup local, int tunnels = 3) {
    ControlClientConfig config;
    config.gateway = *ParseGateway("127.0.0.1:" + std::to_string(relay_->ListenPort()));
    config.public_id = kId;
    config.local_port = std::move(local);
    config.tunnels = tunnels;
    config.timings.tick = 20ms;
    config.timings.reconnect_wait = 50ms;
    config.timings.tunnel_check = 20ms;
    config.timings.backoff_step = 20ms;
    config.timings.local_retry = 20ms;
    auto client = std::make_unique<ControlClient>(std::move(config));
    client->Start();
    return client;
  }

  static LocalPortLookup ServicePort() {
    return [] { return TheService().port(); };
  }

  // Waits until a visitor gets the login page through the relay.
  bool WaitForNode() {
    return Eventually([&] { return visitor_->Get(NodePath("/login")).status == 200; });
  }

  static testing::TestPki* pki_;
  LogCapture log_;
  std::unique_ptr<relay::Relay> relay_;
  std::unique_ptr<HttpClient> visitor_;
};
testing::TestPki* RelayFixture::pki_ = nullptr;

TEST_F(RelayFixture, VisitorsReachTheServiceUnderTheNodePrefix) {
  StartRelay(0, 31000, 31099);
  auto client = StartClient(ServicePort());
  ASSERT_TRUE(log_.WaitFor(std::string("client ") + kId + " connected from 127.0.0.1"));
  ASSERT_TRUE(WaitForNode());

  // The home page redirects to the login page under the prefix and sets the routing cookie.
  Reply home = visitor_->Get(NodePath("/"));
  EXPECT_EQ(home.status, 302);
  EXPECT_EQ(home.Header("Location"), NodePath("/login"));
  EXPECT_EQ(home.Header("Set-Cookie"),
            std::string("reelwick_node=") + kId + "; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_EQ(visitor_->Get(std::string("/node/") + kId).Header("Location"), NodePath("/"));

  // Absolute paths of the pages: by Referer, else by the routing cookie, else 502.
  const std::string script = "/z/js/axios.min.js";
  Reply direct = TheService().client().Get(script);
  ASSERT_EQ(direct.status, 200);
  std::string referer =
      "Referer: http://127.0.0.1:" + std::to_string(relay_->ListenPort()) + NodePath("/login");
  Reply by_referer = visitor_->Get(script, {referer});
  EXPECT_EQ(by_referer.status, 200);
  EXPECT_EQ(by_referer.body, direct.body);
  EXPECT_EQ(visitor_->Get(script, {std::string("Cookie: reelwick_node=") + kId}).body, direct.body);
  EXPECT_EQ(visitor_->Get(script).status, 502);
  EXPECT_EQ(visitor_->Get("/node/ffffffffffffffffffffffffffffffff/").status, 502);

  // Logging in through the relay: the service's cookie keeps its path and admits later
  // requests, for which each takes a fresh tunnel.
  Reply login = visitor_->Post(NodePath("/api/v1/user/login"),
                               nlohmann::json{{"password", web::testing::kPassword}}.dump());
  ASSERT_EQ(login.status, 200);
  const std::string auth = login.Header("Set-Cookie");
  ASSERT_EQ(auth.find("auth_rvk="), 0u) << login.body;
  EXPECT_NE(auth.find("Path=/"), std::string::npos);
  std::string cookie = "Cookie: " + auth.substr(0, auth.find(';'));
  for (int i = 0; i < 10; ++i) {
    Reply segment = visitor_->Get(NodePath("/hls/2025-04/Some%20Film/vidorra_000.ts"), {cookie});
    ASSERT_EQ(segment.status, 200) << i;
    EXPECT_EQ(segment.body, "TS-SEGMENT-BYTES");
  }
  EXPECT_EQ(visitor_->Get(NodePath("/"), {cookie}).status, 200);

  // Visitors over HTTPS on the same port.
  std::string body;
  EXPECT_EQ(
      HttpsStatus("https://127.0.0.1:" + std::to_string(relay_->ListenPort()) + NodePath("/login"),
                  pki_->CaFile(), body),
      200);
  EXPECT_NE(body.find("身份验证"), std::string::npos);

  client.reset();
  EXPECT_TRUE(log_.WaitFor(std::string("client ") + kId + " left"));
  EXPECT_EQ(log_.Matching(" connected from ").size(), 1u);
  EXPECT_EQ(log_.Matching(" left").size(), 1u);
}

TEST_F(RelayFixture, MalformedAndHugeRequestsGet400AndTheRelayKeepsServing) {
  StartRelay(0, 31100, 31199);
  auto client = StartClient(ServicePort());
  ASSERT_TRUE(WaitForNode());
  std::string huge = "GET " + NodePath("/login") +
                     " HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n";
  for (const std::string& request :
       {std::string("GARBAGE\r\n\r\n"), std::string("GET /\x01 HTTP/1.1\r\n\r\n"), huge,
        std::string("GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n")}) {
    std::string answer = RawExchange(relay_->ListenPort(), request);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer.substr(0, 80);
  }
  EXPECT_EQ(visitor_->Get(NodePath("/login")).status, 200);
}

TEST_F(RelayFixture, ASecondClientWithTheSameIdGetsNoPort) {
  StartRelay(0, 31200, 31299);
  auto first = StartClient(ServicePort());
  ASSERT_TRUE(Eventually([&] { return first->Port() > 0; }));
  auto second = StartClient(ServicePort());
  ASSERT_TRUE(log_.WaitFor("ws read gPort(0) error: <nil>"));
  EXPECT_EQ(second->Port(), 0);
  EXPECT_FALSE(log_.Matching("refused: the ID is connected already").empty());
  // Once the first leaves, the second takes the ID over.
  first.reset();
  ASSERT_TRUE(Eventually([&] { return second->Port() > 0; }));
  ASSERT_TRUE(WaitForNode());
}

TEST_F(RelayFixture, TunnelsComeBackAfterTheRelayRestartsWithAnotherPort) {
  StartRelay(0, 31300, 31300);
  int listen_port = relay_->ListenPort();
  auto client = StartClient(ServicePort());
  ASSERT_TRUE(WaitForNode());
  EXPECT_EQ(client->Port(), 31300);

  relay_.reset();  // the relay goes away with every connection
  StartRelay(listen_port, 31301, 31301);
  ASSERT_TRUE(Eventually([&] { return client->Port() == 31301; }));
  // The tunnels that lost the old port find the new one.
  EXPECT_TRUE(WaitForNode());
}

TEST_F(RelayFixture, TunnelsHoldWhileTheLocalServiceIsDown) {
  StartRelay(0, 31400, 31499);
  std::atomic<int> local_port{-1};
  auto client = StartClient([&] { return local_port.load(); });
  ASSERT_TRUE(Eventually([&] { return client->TunnelsStarted() == 3; }));
  // The visitor's request waits in a tunnel that holds its relay side while the client
  // retries the service; once the service is up the answer comes through.
  auto visit = std::async(std::launch::async, [&] { return visitor_->Get(NodePath("/login")); });
  EXPECT_EQ(visit.wait_for(200ms), std::future_status::timeout);
  local_port = TheService().port();
  EXPECT_EQ(visit.get().status, 200);
}

TEST_F(RelayFixture, ANodeWithoutIdleTunnelsGets502InTime) {
  relay::RelayTimings timings;
  timings.tunnel_wait = 100ms;
  StartRelay(0, 31500, 31599, timings);
  auto client = StartClient(ServicePort(), 0);
  ASSERT_TRUE(log_.WaitFor(" connected from "));
  Reply answer = visitor_->Get(NodePath("/login"));
  EXPECT_EQ(answer.status, 502);
  EXPECT_NE(answer.body.find("no free connection"), std::string::npos);
}

}  // namespace
}  // namespace reelwick::gateway
