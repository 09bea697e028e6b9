// Visitors through the real relay and the gateway client to the real web service, all on
// loopback: each node at its own origin <id>.nodes.test (the main host redirecting the
// /node/<id>/ addresses there), the single-node path form, enrolment by token, tunnel
// secrets, the visitor's address at the service's login throttle, and the bounds that keep
// one visitor from starving the others.
#include "relay.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "gateway/control_client.h"
#include "integration/gateway/log_capture.h"
#include "integration/gateway/test_pki.h"
#include "integration/web/service_fixture.h"
#include "support/files.h"

namespace reelwick::gateway {
namespace {

using namespace std::chrono_literals;
using test::Call;
using test::RawClient;
using test::Reply;
using testing::Eventually;
using testing::LogCapture;
using web::testing::TheService;

constexpr const char* kId = "0123456789abcdef0123456789abcdef";
constexpr const char* kOtherId = "fedcba9876543210fedcba9876543210";
constexpr const char* kToken = "token-of-the-first-node-0123456";
constexpr const char* kOtherToken = "token-of-the-other-node-0123456";
constexpr const char* kDomain = "nodes.test";

std::string NodePath(const std::string& rest) {
  return std::string("/node/") + kId + rest;
}

// An HTTPS request through libcurl, trusting only the test CA, with host names resolved to
// 127.0.0.1 (resolve: "host:port:127.0.0.1").
Reply Https(const std::string& url, const std::string& ca_file, const std::string& resolve,
            const std::string& post_body = "") {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_slist* resolves = curl_slist_append(nullptr, resolve.c_str());
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolves);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  if (!post_body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body.c_str());
  }
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<Reply*>(out)->body.append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        std::string line(data, size * count);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          value.erase(value.find_last_not_of("\r\n") + 1);
          static_cast<Reply*>(out)->headers.emplace_back(line.substr(0, colon), value);
        }
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  }
  curl_easy_cleanup(curl);
  curl_slist_free_all(resolves);
  curl_slist_free_all(headers);
  return reply;
}

struct RelaySetup {
  bool open = false;
  bool domain = true;
  relay::RelayTimings timings;
  int first = 0;  // tunnel ports; 0 = the test's own range
  int last = 0;
};

class RelayFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new testing::TestPki();
    pki_->TrustCa();
    TheService();
  }
  static void TearDownTestSuite() { delete pki_; }

  // Starts a relay on the port (0 = any) that enrols kId and kOtherId.
  void StartRelay(int port, int first, int last, RelaySetup setup = {}) {
    relay_.reset();
    nodes_file_ = (std::filesystem::path(folder_.path()) / "nodes").string();
    test::WriteFile(nodes_file_,
                    std::string(kId) + " " + kToken + "\n" + kOtherId + " " + kOtherToken + "\n");
    relay::CommandLine line;
    line.listen_host = "127.0.0.1";
    line.listen_port = port;
    line.cert_file = pki_->Cert("wild");
    line.key_file = pki_->Key("wild");
    line.first_tunnel_port = first;
    line.last_tunnel_port = last;
    line.open = setup.open;
    if (!setup.open) line.nodes_file = nodes_file_;
    if (setup.domain) line.node_domain = kDomain;
    auto made = relay::Relay::Create(line, setup.timings);
    ASSERT_TRUE(made) << made.error().message();
    relay_ = std::move(*made);
    relay_->Start();
  }

  std::unique_ptr<ControlClient> StartClient(LocalPortLookup local, const std::string& token,
                                             const std::string& id = kId, int tunnels = 3) {
    ControlClientConfig config;
    config.gateway = *ParseGateway("127.0.0.1:" + std::to_string(relay_->ListenPort()));
    config.public_id = id;
    config.token = token;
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

  int Port() const { return relay_->ListenPort(); }
  // "Host: <label>.nodes.test:<port>"
  std::string HostOf(const std::string& label) const {
    return "Host: " + label + "." + kDomain + ":" + std::to_string(Port());
  }
  Reply AtNode(const std::string& target, std::vector<std::string> headers = {},
               const std::string& from = "") const {
    headers.push_back(HostOf(kId));
    return test::Fetch(Port(), {"GET", target, headers, std::nullopt}, from);
  }

  // Waits until a visitor gets the login page at the node's origin.
  bool WaitForNode() {
    return Eventually([&] { return AtNode("/login").status == 200; });
  }

  static testing::TestPki* pki_;
  LogCapture log_;
  test::TempFolder folder_;
  std::string nodes_file_;
  std::unique_ptr<relay::Relay> relay_;
};
testing::TestPki* RelayFixture::pki_ = nullptr;

TEST_F(RelayFixture, EachNodeIsServedAtTheRootOfItsOwnOrigin) {
  StartRelay(0, 31000, 31099);
  auto client = StartClient(ServicePort(), kToken);
  ASSERT_TRUE(log_.WaitFor(std::string("client ") + kId + " connected from 127.0.0.1"));
  ASSERT_TRUE(WaitForNode());
  const std::string origin =
      std::string("http://") + kId + "." + kDomain + ":" + std::to_string(Port());

  // The node's own paths, unchanged: no prefix, no routing cookie.
  Reply home = AtNode("/");
  EXPECT_EQ(home.status, 302);
  EXPECT_EQ(home.Header("Location"), "/login");
  EXPECT_FALSE(home.Has("Set-Cookie"));
  Reply script = AtNode("/z/js/axios.min.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, TheService().client().Get("/z/js/axios.min.js").body);

  // The relay's main host sends the logged address to the node's origin, and has no pages.
  struct Case {
    std::string host;
    std::string target;
    long status;
    std::string location;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(Port()), NodePath("/hls/a/?x=1"), 308, origin + "/hls/a/?x=1"},
      {std::string(kDomain) + ":" + std::to_string(Port()), NodePath(""), 308, origin + "/"},
      {"127.0.0.1", NodePath("/../") + kOtherId + "/", 308,
       std::string("http://") + kId + "." + kDomain + "/../" + kOtherId + "/"},
      {"127.0.0.1", "/", 404, ""},
      {"127.0.0.1", "/node/ffffffffffffffffffffffffffffffff/", 308, ""},
      {std::string(kOtherId) + "." + kDomain, "/login", 502, ""},  // enrolled, offline
      {std::string("ffffffffffffffffffffffffffffffff.") + kDomain, "/login", 404, ""},
      {std::string("a.") + kId + "." + kDomain, "/login", 404, ""},
      {"ABCDEF." + std::string(kDomain), "/login", 404, ""},
  };
  for (const auto& c : cases) {
    Reply reply = test::Fetch(Port(), {"GET", c.target, {"Host: " + c.host}, std::nullopt});
    EXPECT_EQ(reply.status, c.status) << c.host << c.target;
    if (!c.location.empty()) EXPECT_EQ(reply.Header("Location"), c.location) << c.target;
  }
  RawClient no_host(Port());
  ASSERT_TRUE(no_host.Send("GET /login HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(no_host.ReadUntilClosed(10s).rfind("HTTP/1.1 400", 0), 0u);

  // Over HTTPS with the wildcard certificate: a login cookie that only travels on HTTPS.
  std::string resolve =
      std::string(kId) + "." + kDomain + ":" + std::to_string(Port()) + ":127.0.0.1";
  std::string https_origin = "https://" + origin.substr(7);
  Reply login = Https(https_origin + "/api/v1/user/login", pki_->CaFile(), resolve,
                      nlohmann::json{{"password", web::testing::kPassword}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_NE(login.Header("Set-Cookie").find("; Secure"), std::string::npos)
      << login.Header("Set-Cookie");
  Reply redirect = Https("https://127.0.0.1:" + std::to_string(Port()) + NodePath("/login"),
                         pki_->CaFile(), resolve);
  EXPECT_EQ(redirect.status, 308);
  EXPECT_EQ(redirect.Header("Location"), https_origin + "/login");

  client.reset();
  EXPECT_TRUE(log_.WaitFor(std::string("client ") + kId + " left"));
}

TEST_F(RelayFixture, WithoutANodeDomainOneNodeIsServedUnderItsPath) {
  RelaySetup setup;
  setup.domain = false;
  StartRelay(0, 31100, 31199, setup);
  auto client = StartClient(ServicePort(), kToken);
  test::HttpClient visitor(Port());
  ASSERT_TRUE(Eventually([&] { return visitor.Get(NodePath("/login")).status == 200; }));
  EXPECT_EQ(visitor.Get(NodePath("/")).Header("Location"), NodePath("/login"));
  EXPECT_EQ(visitor.Get(NodePath("")).Header("Location"), NodePath("/"));
  // The pages' absolute paths reach the one node.
  EXPECT_EQ(visitor.Get("/z/js/axios.min.js").status, 200);
  EXPECT_EQ(visitor.Get(std::string("/node/") + kOtherId + "/login").status, 404);

  // A second enrolled node is refused while the relay serves the first.
  auto other = StartClient(ServicePort(), kOtherToken, kOtherId);
  ASSERT_TRUE(log_.WaitFor(std::string("client ") + kOtherId +
                           " from 127.0.0.1 refused: this relay serves node " + kId + " only"));
  EXPECT_EQ(other->Port(), 0);
}

TEST_F(RelayFixture, OnlyEnrolledNodesWithTheirOwnTokenGetAPort) {
  StartRelay(0, 31200, 31299);
  struct Case {
    std::string id;
    std::string token;
    std::string client_line;  // empty: the client gets a port
    std::string relay_line;
  } cases[] = {
      {kId, "", "it wants the token that enrols the node",
       "control connection from 127.0.0.1 refused: no enrolled node's token"},
      {kId, "wrong-token-0123456789abcdef", "the token in GatewayToken is not this node's",
       "control connection from 127.0.0.1 refused"},
      {"00000000000000000000000000000000", kToken, "ws read gPort(0) error",
       "client 00000000000000000000000000000000 from 127.0.0.1 refused: the token is not this "
       "node's"},
      {kId, kOtherToken, "ws read gPort(0) error",
       std::string("client ") + kId + " from 127.0.0.1 refused: the token is not this node's"},
      {kId, kToken, "", std::string("client ") + kId + " connected from 127.0.0.1"},
  };
  // One capture for the whole test: the relay's thread logs at any time.
  for (const auto& c : cases) {
    std::size_t relay_lines = log_.Matching(c.relay_line).size();
    std::size_t client_lines = log_.Matching(c.client_line).size();
    auto client = StartClient(ServicePort(), c.token, c.id);
    EXPECT_TRUE(log_.WaitFor(c.relay_line, relay_lines + 1)) << c.relay_line;
    if (c.client_line.empty()) {
      EXPECT_TRUE(Eventually([&] { return client->Port() > 0; }));
      EXPECT_TRUE(WaitForNode());
    } else {
      EXPECT_TRUE(log_.WaitFor(c.client_line, client_lines + 1)) << c.client_line;
      EXPECT_EQ(client->Port(), 0);
    }
  }
  for (const auto& line : log_.Lines()) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;  // tokens are never logged
    EXPECT_EQ(line.find(kOtherToken), std::string::npos) << line;
  }
}

TEST_F(RelayFixture, AnOpenRelayTakesNodesWithoutATokenAndSaysSo) {
  RelaySetup setup;
  setup.open = true;
  StartRelay(0, 31300, 31399, setup);
  EXPECT_FALSE(log_.Matching("--open: any node may connect without a token").empty());
  auto client = StartClient(ServicePort(), "");
  EXPECT_TRUE(WaitForNode());
}

TEST_F(RelayFixture, ASecondConnectionForAnIdIsRefusedWhileTheFirstLives) {
  StartRelay(0, 31400, 31499);
  auto first = StartClient(ServicePort(), kToken);
  ASSERT_TRUE(Eventually([&] { return first->Port() > 0; }));
  auto second = StartClient(ServicePort(), kToken);
  ASSERT_TRUE(log_.WaitFor("refused: the ID is connected already"));
  EXPECT_EQ(second->Port(), 0);
  // Once the first leaves, the second takes the ID over, with tunnels of its own secret.
  first.reset();
  ASSERT_TRUE(Eventually([&] { return second->Port() > 0; }));
  ASSERT_TRUE(WaitForNode());
}

TEST_F(RelayFixture, ATunnelPortConnectionWithoutTheSecretIsClosedAndGetsNoVisitor) {
  RelaySetup setup;
  setup.timings.secret_limit = 300ms;
  StartRelay(0, 31500, 31599, setup);
  auto client = StartClient(ServicePort(), kToken);
  ASSERT_TRUE(WaitForNode());
  int tunnel_port = static_cast<int>(client->Port());
  RawClient silent(tunnel_port);
  RawClient wrong(tunnel_port, false, "127.0.0.2");
  ASSERT_TRUE(wrong.Send(std::string(32, 'x')));
  EXPECT_TRUE(wrong.WaitForClose(10s));
  EXPECT_TRUE(silent.WaitForClose(10s));
  EXPECT_TRUE(log_.WaitFor("tunnel connection from 127.0.0.2 for client " + std::string(kId) +
                           " closed: not the node's secret"));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(AtNode("/login").status, 200) << i;
}

TEST_F(RelayFixture, TunnelsComeBackAfterTheRelayRestartsWithAnotherPort) {
  StartRelay(0, 31600, 31600);
  int listen_port = relay_->ListenPort();
  auto client = StartClient(ServicePort(), kToken);
  ASSERT_TRUE(WaitForNode());
  EXPECT_EQ(client->Port(), 31600);

  relay_.reset();  // the relay goes away with every connection
  StartRelay(listen_port, 31601, 31601);
  ASSERT_TRUE(Eventually([&] { return client->Port() == 31601; }));
  // The tunnels that lost the old port find the new one, with the new secret.
  EXPECT_TRUE(WaitForNode());
}

TEST_F(RelayFixture, TunnelsHoldWhileTheLocalServiceIsDown) {
  StartRelay(0, 31700, 31799);
  std::atomic<int> local_port{-1};
  auto client = StartClient([&] { return local_port.load(); }, kToken);
  ASSERT_TRUE(Eventually([&] { return client->TunnelsStarted() == 3; }));
  // The visitor's request waits in a tunnel that holds its relay side while the client
  // retries the service; once the service is up the answer comes through.
  auto visit = std::async(std::launch::async, [&] { return AtNode("/login"); });
  EXPECT_EQ(visit.wait_for(200ms), std::future_status::timeout);
  local_port = TheService().port();
  EXPECT_EQ(visit.get().status, 200);
}

TEST_F(RelayFixture, ANodeWithoutIdleTunnelsGets502InTime) {
  RelaySetup setup;
  setup.timings.tunnel_wait = 100ms;
  StartRelay(0, 31800, 31899, setup);
  auto client = StartClient(ServicePort(), kToken, kId, 0);
  ASSERT_TRUE(log_.WaitFor(" connected from "));
  Reply answer = AtNode("/login");
  EXPECT_EQ(answer.status, 502);
  EXPECT_NE(answer.body.find("no free connection"), std::string::npos);
}

TEST_F(RelayFixture, MalformedAndHugeRequestsGet400AndTheRelayKeepsServing) {
  StartRelay(0, 31900, 31999);
  auto client = StartClient(ServicePort(), kToken);
  ASSERT_TRUE(WaitForNode());
  std::string huge = "GET /login HTTP/1.1\r\n" + HostOf(kId) +
                     "\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n";
  for (const std::string& request :
       {std::string("GARBAGE\r\n\r\n"), std::string("GET /\x01 HTTP/1.1\r\n\r\n"), huge,
        std::string("GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n")}) {
    RawClient raw(Port());
    ASSERT_TRUE(raw.Send(request));
    std::string answer = raw.ReadUntilClosed(10s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer.substr(0, 80);
  }
  EXPECT_EQ(AtNode("/login").status, 200);
}

TEST_F(RelayFixture, AVisitorWhoGuessesPasswordsLocksOutOnlyHimself) {
  StartRelay(0, 32000, 32099);
  auto client = StartClient(ServicePort(), kToken);
  ASSERT_TRUE(WaitForNode());
  auto login = [&](const std::string& from, const std::string& password) {
    // The guesser claims the other visitor's address; the relay replaces the claim.
    return test::Fetch(
        Port(),
        {"POST",
         "/api/v1/user/login",
         {HostOf(kId), "Content-Type: application/json", "X-Forwarded-For: 127.0.0.3"},
         nlohmann::json{{"password", password}}.dump()},
        from);
  };
  for (int i = 0; i < 8; ++i) login("127.0.0.2", "wrong-guess");
  EXPECT_EQ(login("127.0.0.2", web::testing::kPassword).status, 429);
  Reply other = login("127.0.0.3", web::testing::kPassword);
  EXPECT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(other.Header("Set-Cookie").find("auth_rvk="), 0u);
  EXPECT_EQ(other.Header("Set-Cookie").find("; Secure"), std::string::npos);  // plain HTTP
}

TEST_F(RelayFixture, StalledRequestBodiesEndWith408AndFreeTheirTunnels) {
  RelaySetup setup;
  setup.timings.body_stall = 500ms;
  StartRelay(0, 32100, 32199, setup);
  auto client = StartClient(ServicePort(), kToken);
  ASSERT_TRUE(WaitForNode());
  // Three requests that announce a body and never send it hold the node's three tunnels.
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<RawClient>(Port()));
    ASSERT_TRUE(stalled.back()->Send("POST /api/v1/user/login HTTP/1.1\r\n" + HostOf(kId) +
                                     "\r\nContent-Type: application/json\r\n"
                                     "Content-Length: 100\r\n\r\n{"));
  }
  // A normal visitor is still served, on a tunnel that a stalled request gave back.
  EXPECT_EQ(AtNode("/login").status, 200);
  for (auto& raw : stalled) {
    EXPECT_EQ(raw->ReadUntilClosed(10s).rfind("HTTP/1.1 408", 0), 0u);
  }
}

TEST_F(RelayFixture, ParallelRequestsEachGetATunnelAndTheReadyOnesAreReplaced) {
  RelaySetup setup;
  setup.timings.tunnel_wait = 300ms;  // a request that found no tunnel would get 502 soon
  StartRelay(0, 32300, 32399, setup);
  auto client = StartClient(ServicePort(), kToken);
  ASSERT_TRUE(WaitForNode());
  ASSERT_TRUE(Eventually([&] { return client->Tunnels().ready == 3; }));
  Reply login = test::Fetch(Port(), {"POST",
                                     "/api/v1/user/login",
                                     {HostOf(kId), "Content-Type: application/json"},
                                     nlohmann::json{{"password", web::testing::kPassword}}.dump()});
  ASSERT_EQ(login.status, 200);
  std::string cookie = login.Header("Set-Cookie").substr(0, login.Header("Set-Cookie").find(';'));
  // A segment larger than what the relay's socket buffers towards a visitor can hold: a
  // visitor who does not read keeps the relay, and so the tunnel, busy with his answer.
  web::testing::Service::Write(TheService().library() / "2025-04/Some Film/vidorra_001.ts",
                               std::string(std::size_t{8} << 20, 's'));
  // Eight requests at once, more than the three ready tunnels, as a browser's parallel
  // requests are.
  constexpr int kParallel = 8;
  const int started = client->TunnelsStarted();
  std::vector<std::unique_ptr<RawClient>> visitors;
  for (int i = 0; i < kParallel; ++i) {
    visitors.push_back(std::make_unique<RawClient>(Port(), false, "", 16 * 1024));
    ASSERT_TRUE(visitors.back()->Send("GET /hls/2025-04/Some%20Film/vidorra_001.ts HTTP/1.1\r\n" +
                                      HostOf(kId) + "\r\nCookie: " + cookie + "\r\n\r\n"));
  }
  // Each is answered from a tunnel of its own, and three more stand ready beside them.
  for (auto& visitor : visitors) {
    std::string head = visitor->ReadUntil("\r\n\r\n", 10s);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head.substr(0, 80);
  }
  EXPECT_TRUE(Eventually([&] {
    TunnelCounts counts = client->Tunnels();
    return counts.forwarding == kParallel && counts.ready == 3;
  }));
  EXPECT_EQ(client->TunnelsStarted(), started + kParallel);  // one replacement per request
  // Once the visitors leave, the pool is back to its three ready tunnels, the others ended.
  visitors.clear();
  EXPECT_TRUE(Eventually([&] {
    TunnelCounts counts = client->Tunnels();
    return counts.forwarding == 0 && counts.ready == 3;
  }));
  EXPECT_EQ(AtNode("/login").status, 200);
}

TEST_F(RelayFixture, OneAddressCannotHoldEveryConnection) {
  RelaySetup setup;
  setup.timings.header_limit = 3s;
  StartRelay(0, 32200, 32299, setup);
  auto client = StartClient(ServicePort(), kToken);
  ASSERT_TRUE(WaitForNode());
  std::vector<std::unique_ptr<RawClient>> idle;
  for (std::size_t i = 0; i < relay::kConnectionsPerAddress + 8; ++i) {
    idle.push_back(std::make_unique<RawClient>(Port(), false, "127.0.0.2"));
  }
  // The connections beyond the bound are closed at once; a visitor from elsewhere is served.
  std::size_t closed = 0;
  for (std::size_t i = relay::kConnectionsPerAddress; i < idle.size(); ++i) {
    closed += idle[i]->WaitForClose(2s);
  }
  EXPECT_EQ(closed, 8u);
  EXPECT_EQ(AtNode("/login", {}, "127.0.0.3").status, 200);
  EXPECT_EQ(AtNode("/login", {}, "127.0.0.2").status, 0);  // still at the bound
  // Idle connections are closed after the idle limit, and the address may come back.
  EXPECT_TRUE(idle[0]->WaitForClose(10s));
  EXPECT_TRUE(Eventually([&] { return AtNode("/login", {}, "127.0.0.2").status == 200; }));
}

}  // namespace
}  // namespace reelwick::gateway
