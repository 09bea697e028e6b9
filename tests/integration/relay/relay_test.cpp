// Visitors through the real relay and the gateway client to the real web service, all on
// loopback: each node at its own origin <id>.nodes.test (the main host redirecting the
// /node/<id>/ addresses there), the single-node path form, enrolment by token, tunnel
// secrets, the visitor's address at the service's login throttle, the bounds that keep
// one visitor from starving the others, HTTPS for visitors (redirect, Strict-Transport-
// Security, a certificate read again without dropping connections) and a node that leaves a
// relay fallen silent.
#include "relay.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "gateway/control_client.h"
#include "integration/gateway/log_capture.h"
#include "integration/gateway/test_pki.h"
#include "integration/web/service_fixture.h"
#include "support/files.h"
#include "support/program_fixture.h"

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

// A visitor's TLS connection to the relay that trusts anything: it tells which certificate
// the relay showed, and sends requests one after the other on the same connection.
class TlsVisitor {
 public:
  explicit TlsVisitor(int port) : context_(SSL_CTX_new(TLS_client_method())) {
    bio_ = BIO_new_ssl_connect(context_);
    BIO_set_conn_hostname(bio_, ("127.0.0.1:" + std::to_string(port)).c_str());
    connected_ = BIO_do_handshake(bio_) == 1;
  }
  ~TlsVisitor() {
    BIO_free_all(bio_);
    SSL_CTX_free(context_);
  }
  TlsVisitor(const TlsVisitor&) = delete;
  TlsVisitor& operator=(const TlsVisitor&) = delete;

  // The common name of the certificate that the relay showed; empty without a handshake.
  std::string PeerName() const {
    if (!connected_) return {};
    SSL* ssl = nullptr;
    BIO_get_ssl(bio_, &ssl);
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) return {};
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    X509_free(cert);
    return name;
  }

  // GET target with the Host header on this connection; the status line of the answer,
  // after reading the whole answer (its Content-Length), or empty when the connection failed.
  std::string Get(const std::string& host, const std::string& target) {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    if (!connected_ || BIO_write(bio_, request.data(), static_cast<int>(request.size())) <= 0) {
      return {};
    }
    std::string answer;
    char chunk[4096];
    for (;;) {
      auto head_end = answer.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = Lower(answer.substr(0, head_end));
        auto length_at = head.find("content-length:");
        std::size_t length =
            length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 15));
        if (answer.size() >= head_end + 4 + length) break;
      }
      int n = BIO_read(bio_, chunk, sizeof chunk);
      if (n <= 0) return {};
      answer.append(chunk, static_cast<std::size_t>(n));
    }
    return answer.substr(0, answer.find("\r\n"));
  }

 private:
  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  SSL_CTX* context_;
  BIO* bio_;
  bool connected_ = false;
};

// Forwards TCP connections to a target port until told to fall silent: from then on the
// connections it carries pass nothing either way but stay open, as behind a path that
// black-holes; connections made afterwards are forwarded again.
class SilentPath {
 public:
  explicit SilentPath(int target) : target_(target) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~SilentPath() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& thread : threads_) thread.join();
    close(listener_);
    for (int fd : open_) close(fd);
  }

  int port() const { return port_; }
  // The connections open now pass nothing any more.
  void FallSilent() { ++silenced_; }

 private:
  void Accept() {
    for (;;) {
      int visitor = accept(listener_, nullptr, nullptr);
      if (stop_ || visitor < 0) return;
      int upstream = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(target_));
      connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address);
      std::lock_guard lock(mutex_);
      open_.insert(open_.end(), {visitor, upstream});
      threads_.emplace_back([this, visitor, upstream, generation = silenced_.load()] {
        Pump(visitor, upstream, generation);
      });
    }
  }

  void Pump(int a, int b, int generation) {
    char buffer[16384];
    while (!stop_ && silenced_ == generation) {
      pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) return;
        if (write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n) return;
      }
    }
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> silenced_{0};
  std::mutex mutex_;
  std::vector<int> open_;
  std::thread acceptor_;
  std::vector<std::thread> threads_;
};

struct RelaySetup {
  bool open = false;
  bool domain = true;
  bool redirect_http = false;
  bool second_port = false;  // listen on one more port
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
    line.redirect_http = setup.redirect_http;
    if (setup.second_port) line.more_listen.push_back({"127.0.0.1", 0});
    if (!cert_file_.empty()) {
      line.cert_file = cert_file_;
      line.key_file = key_file_;
    }
    auto made = relay::Relay::Create(line, setup.timings);
    ASSERT_TRUE(made) << made.error().message();
    relay_ = std::move(*made);
    relay_->Start();
  }

  std::unique_ptr<ControlClient> StartClient(LocalPortLookup local, const std::string& token,
                                             const std::string& id = kId, int tunnels = 3,
                                             int gateway_port = 0) {
    ControlClientConfig config;
    config.gateway = *ParseGateway(
        "127.0.0.1:" + std::to_string(gateway_port ? gateway_port : relay_->ListenPort()));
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

  // Starts the relay (tunnel ports first..last) and the enrolled node behind it; the node's
  // client once a visitor reaches the node, none when none does.
  std::unique_ptr<ControlClient> StartRelayAndNode(int first, int last, RelaySetup setup = {}) {
    StartRelay(0, first, last, std::move(setup));
    auto client = StartClient(ServicePort(), kToken);
    if (!WaitForNode()) return nullptr;
    return client;
  }

  static testing::TestPki* pki_;
  LogCapture log_;
  test::TempFolder folder_;
  std::string nodes_file_;
  std::string cert_file_;  // --cert and --key when set; else the test CA's wildcard pair
  std::string key_file_;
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
  auto client = StartRelayAndNode(31500, 31599, setup);
  ASSERT_TRUE(client);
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
  auto client = StartRelayAndNode(31900, 31999);
  ASSERT_TRUE(client);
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
  auto client = StartRelayAndNode(32000, 32099);
  ASSERT_TRUE(client);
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
  auto client = StartRelayAndNode(32100, 32199, setup);
  ASSERT_TRUE(client);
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
  auto client = StartRelayAndNode(32300, 32399, setup);
  ASSERT_TRUE(client);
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
  auto client = StartRelayAndNode(32200, 32299, setup);
  ASSERT_TRUE(client);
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

TEST_F(RelayFixture, PlainVisitorsAreSentToHttpsAndHttpsAnswersKeepBrowsersThere) {
  RelaySetup setup;
  setup.redirect_http = true;
  setup.second_port = true;
  StartRelay(0, 32300, 32399, setup);
  auto client = StartClient(ServicePort(), kToken);
  const std::string port = std::to_string(Port());
  const std::string second = std::to_string(relay_->ListenPort(1));
  ASSERT_NE(second, "0");
  const std::string node_host = std::string(kId) + "." + kDomain;
  const std::string resolve = node_host + ":" + port + ":127.0.0.1";
  const std::string node = "https://" + node_host + ":" + port;
  ASSERT_TRUE(
      Eventually([&] { return Https(node + "/login", pki_->CaFile(), resolve).status == 200; }));

  // Every plain request on either port gets the same address on HTTPS, which both ports speak.
  struct Case {
    std::string port;
    std::string host;
    std::string target;
    long status;
    std::string location;
  } cases[] = {
      {port, node_host + ":" + port, "/login?x=1", 308, node + "/login?x=1"},
      {second, node_host + ":" + second, "/", 308, "https://" + node_host + ":" + second + "/"},
      {second, node_host, "/api/v1/video/random", 308,
       "https://" + node_host + "/api/v1/video/random"},
      {port, "127.0.0.1:" + port, NodePath("/x"), 308,
       "https://127.0.0.1:" + port + NodePath("/x")},
      {port, "evil.example/x", "/", 400, ""},
      {port, "evil.example@" + node_host, "/", 400, ""},
  };
  for (const auto& c : cases) {
    Reply reply = test::Fetch(std::stoi(c.port), {"POST", c.target, {"Host: " + c.host}, "{}"});
    EXPECT_EQ(reply.status, c.status) << c.host << c.target;
    EXPECT_EQ(reply.Header("Location"), c.location) << c.host << c.target;
    EXPECT_FALSE(reply.Has("Strict-Transport-Security")) << c.host << c.target;
  }
  RawClient no_host(Port());
  ASSERT_TRUE(no_host.Send("GET /login HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(no_host.ReadUntilClosed(10s).rfind("HTTP/1.1 400", 0), 0u);
  Reply moved = Https(node + "/login?x=1", pki_->CaFile(), resolve);
  EXPECT_EQ(moved.status, 200);
  Reply on_second = Https("https://" + node_host + ":" + second + "/login", pki_->CaFile(),
                          node_host + ":" + second + ":127.0.0.1");
  EXPECT_EQ(on_second.status, 200);

  // Over HTTPS the node's answers and the relay's own tell the browser to stay on HTTPS.
  const std::string offline_host = std::string(kOtherId) + "." + kDomain;  // enrolled: 502
  const std::pair<std::string, std::string> visits[] = {
      {node + "/login", resolve},
      {node + "/", resolve},
      {"https://127.0.0.1:" + port + NodePath("/"), resolve},
      {"https://127.0.0.1:" + port + "/", resolve},
      {"https://" + offline_host + ":" + port + "/", offline_host + ":" + port + ":127.0.0.1"},
  };
  for (const auto& [url, resolve_to] : visits) {
    Reply reply = Https(url, pki_->CaFile(), resolve_to);
    EXPECT_NE(reply.status, 0) << url;
    EXPECT_EQ(reply.Header("Strict-Transport-Security"), "max-age=31536000") << url;
    EXPECT_EQ(reply.Count("Strict-Transport-Security"), 1) << url;
  }
}

TEST_F(RelayFixture, ACertificateReadAgainServesNewVisitorsAndKeepsOpenConnections) {
  namespace fs = std::filesystem;
  cert_file_ = (fs::path(folder_.path()) / "cert.pem").string();
  key_file_ = (fs::path(folder_.path()) / "key.pem").string();
  auto install = [&](const std::string& cert, const std::string& key) {
    fs::copy_file(cert, cert_file_, fs::copy_options::overwrite_existing);
    fs::copy_file(key, key_file_, fs::copy_options::overwrite_existing);
  };
  install(pki_->Cert("wild"), pki_->Key("wild"));
  auto client = StartRelayAndNode(32400, 32499);
  ASSERT_TRUE(client);
  const std::string host = std::string(kId) + "." + kDomain;
  TlsVisitor before(Port());
  EXPECT_EQ(before.PeerName(), "wild");
  EXPECT_EQ(before.Get(host, "/login"), "HTTP/1.1 200 OK");

  // A renewal: the next visitors see the new certificate, the open connections go on, the
  // node's control connection too.
  install(pki_->Cert("server"), pki_->Key("server"));
  EXPECT_FALSE(relay_->ReloadCertificate());
  EXPECT_TRUE(log_.WaitFor("certificate reloaded from " + cert_file_));
  EXPECT_EQ(TlsVisitor(Port()).PeerName(), "server");
  EXPECT_EQ(before.Get(host, "/login"), "HTTP/1.1 200 OK");
  EXPECT_EQ(TlsVisitor(Port()).Get(host, "/login"), "HTTP/1.1 200 OK");

  // Files that cannot be used leave the certificate in use, and the log says why.
  struct Case {
    std::string cert;  // the file's content
    std::string key;
    std::string why;
  } cases[] = {
      {"-----BEGIN CERTIFICATE-----\ngarbage\n-----END CERTIFICATE-----\n",
       test::ReadFile(pki_->Key("wild")), "--cert " + cert_file_ + ": "},
      {"", test::ReadFile(pki_->Key("wild")), "--cert " + cert_file_ + ": "},
      {test::ReadFile(pki_->Cert("wild")), "not a key\n", "--key " + key_file_ + ": "},
      {test::ReadFile(pki_->Cert("wild")), test::ReadFile(pki_->Key("other")),
       "--key " + key_file_ + ": "},
  };
  for (const auto& c : cases) {
    test::WriteFile(cert_file_, c.cert);
    test::WriteFile(key_file_, c.key);
    const std::string line = "certificate not reloaded, the one in use stays: " + c.why;
    std::size_t refusals = log_.Matching(line).size();
    auto error = relay_->ReloadCertificate();
    ASSERT_TRUE(error) << c.why;
    EXPECT_NE(error->message().find(c.why), std::string::npos) << error->message();
    EXPECT_TRUE(log_.WaitFor(line, refusals + 1));
    EXPECT_EQ(TlsVisitor(Port()).PeerName(), "server") << c.why;
  }
  EXPECT_EQ(before.Get(host, "/login"), "HTTP/1.1 200 OK");
  EXPECT_TRUE(log_.Matching(std::string("client ") + kId + " left").empty());
}

TEST(RelayProgram, SighupReadsTheCertificateAgainAndKeepsServing) {
  namespace fs = std::filesystem;
  testing::TestPki pki;
  test::TempFolder folder;
  fs::path root(folder.path());
  std::string cert = (root / "cert.pem").string();
  std::string key = (root / "key.pem").string();
  fs::copy_file(pki.Cert("server"), cert);
  fs::copy_file(pki.Key("server"), key);
  test::Program relay({test::BuiltProgram("reelwick-relay"), "--listen", "127.0.0.1:0", "--cert",
                       cert, "--key", key, "--tunnel-ports", "32500-32599", "--open"},
                      root / "relay.log");
  ASSERT_TRUE(relay.WaitForOutput("relay listening on"));

  test::WriteFile(cert, "garbage\n");  // a renewal gone wrong
  ASSERT_EQ(kill(relay.pid(), SIGHUP), 0);
  ASSERT_TRUE(
      relay.WaitForOutput("certificate not reloaded, the one in use stays: --cert " + cert));
  fs::copy_file(pki.Cert("wild"), cert, fs::copy_options::overwrite_existing);
  fs::copy_file(pki.Key("wild"), key, fs::copy_options::overwrite_existing);
  ASSERT_EQ(kill(relay.pid(), SIGHUP), 0);
  ASSERT_TRUE(relay.WaitForOutput("certificate reloaded from " + cert));
  EXPECT_FALSE(relay.Ended());
  int status = relay.End(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RelayFixture, ANodeLeavesARelayThatFellSilentAndIsServedAgain) {
  // The client's and the relay's waits at a tenth of their defaults (30 s and 60 s).
  RelaySetup setup;
  setup.timings.control_idle = 6s;
  StartRelay(0, 32600, 32699, setup);
  SilentPath path(Port());
  ControlClientConfig config;
  config.gateway = *ParseGateway("127.0.0.1:" + std::to_string(path.port()));
  config.public_id = kId;
  config.token = kToken;
  config.local_port = ServicePort();
  config.timings.control_silence = 3s;
  config.timings.tick = 1s;
  config.timings.reconnect_wait = 500ms;
  config.timings.tunnel_check = 100ms;
  config.timings.backoff_step = 100ms;
  ControlClient client(std::move(config));
  client.Start();
  ASSERT_TRUE(WaitForNode());
  const std::string connected = std::string("client ") + kId + " connected from";
  ASSERT_EQ(log_.Matching(connected).size(), 1u);

  path.FallSilent();
  // The node gives the silent connection up, the relay frees the ID, and the node's next
  // control connection takes it again, within a tenth of 90 s; visitors are served again.
  ASSERT_TRUE(log_.WaitFor(connected, 2, 9s));
  EXPECT_TRUE(log_.WaitFor(std::string("client ") + kId + " left"));
  EXPECT_TRUE(WaitForNode());
}

}  // namespace
}  // namespace reelwick::gateway
