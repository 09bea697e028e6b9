// The gateway client against a scripted control peer over real TLS on loopback, with short
// timings: the port-message table with its reconnects and log lines, the tunnel start rule
// and the certificate checks.
#include <gtest/gtest.h>

#include "gateway/control_client.h"
#include "integration/gateway/log_capture.h"
#include "integration/gateway/scripted_gateway.h"
#include "integration/gateway/test_pki.h"

namespace reelwick::gateway {
namespace {

using namespace std::chrono_literals;
using testing::CountingListener;
using testing::LogCapture;
using testing::ScriptedGateway;
using testing::Step;

// The public ID the clients here announce; the first test compares whole announcements with it,
// byte for byte.
constexpr const char* kId = "00112233445566778899aabbccddeeff";

// Timings not set here keep their defaults. Tests that depend on a silence or handshake limit set
// it on the config themselves.
Timings FastTimings() {
  Timings timings;
  timings.tick = 20ms;
  timings.reconnect_wait = 30ms;
  timings.tunnel_check = 25ms;
  timings.backoff_step = 10ms;
  timings.local_retry = 20ms;
  return timings;
}

// The gateway text must be one ParseGateway accepts, because the result is dereferenced right
// after the check. The default lookup returns -1, as these tests need no local service.
ControlClientConfig ConfigFor(
    const std::string& gateway, LocalPortLookup local = [] { return -1; }) {
  ControlClientConfig config;
  auto address = ParseGateway(gateway);
  EXPECT_TRUE(address);
  config.gateway = *address;
  config.public_id = kId;
  config.local_port = std::move(local);
  config.timings = FastTimings();
  return config;
}

// The certificates are made once for the suite, while each test has its own log capture. As a
// fixture member, log_ is built before the test body and outlives the clients declared there, so
// their last lines still reach it.
class GatewayClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new testing::TestPki();
    pki_->TrustCa();
  }
  static void TearDownTestSuite() { delete pki_; }
  static testing::TestPki* pki_;
  LogCapture log_;
};
testing::TestPki* GatewayClient::pki_ = nullptr;

// The script's first five steps are each refused in a different way: two integers that are not
// positive, a JSON string, invalid JSON and a closed connection. Values that cannot be read as an
// integer are logged as port 0 with the parse error; 0 and -1 parse well, so their error is <nil>.
TEST_F(GatewayClient, PortMessagesDecideBetweenStoringThePortAndReconnecting) {
  CountingListener tunnels;
  std::string port = std::to_string(tunnels.Port());
  ScriptedGateway gateway(pki_->Cert("server"), pki_->Key("server"),
                          {{"0"}, {"-1"}, {"\"901\""}, {"abc"}, {"", 0ms, true}, {port}});
  ControlClient client(ConfigFor("127.0.0.1:" + std::to_string(gateway.Port())));
  client.Start();

  // The good port is the sixth step, so once it is stored the five refusals before it are already
  // logged and can be counted exactly.
  ASSERT_TRUE(testing::Eventually([&] { return client.Port() == tunnels.Port(); }));
  const char* expected[] = {
      "ws read gPort(0) error: <nil>",
      "ws read gPort(-1) error: <nil>",
      "ws read gPort(0) error: cannot unmarshal string into an integer",
      "ws read gPort(0) error: invalid JSON",
      "ws read gPort(0) error: unexpected end of JSON input",
  };
  std::vector<std::string> port_lines = log_.Matching("ws read gPort(");
  // The count must match before the loop, which uses the index of a logged line to read expected.
  ASSERT_EQ(port_lines.size(), std::size(expected));
  for (std::size_t i = 0; i < port_lines.size(); ++i) EXPECT_EQ(port_lines[i], expected[i]);
  // The closed connection was a failed read before its port line.
  EXPECT_EQ(log_.Matching("ws read: ").size(), 1u);
  // Every refused answer cost the connection: five closed, the sixth holds.
  EXPECT_EQ(gateway.Connections(), 6);
  // The port holds while the same answer keeps coming; the tunnels use it.
  ASSERT_TRUE(testing::Eventually([&] { return tunnels.Accepted() == 3; }));
  // Five announcements went to the refused steps, so nine mean at least four on the sixth
  // connection. The connection count is read again after them to show that repeated answers do not
  // cause a reconnect.
  ASSERT_TRUE(testing::Eventually([&] { return gateway.Announcements().size() >= 9; }));
  EXPECT_EQ(gateway.Connections(), 6);
  for (const auto& announcement : gateway.Announcements()) {
    EXPECT_EQ(announcement, std::string("{\"HashID\":\"") + kId + "\"}");
  }
  EXPECT_TRUE(log_.Matching("failed to connect gateway").empty());
}

// Announcements wait for the previous answer, not for the clock: with a 20 ms tick and a 200 ms
// answer, one announcement per tick would give about ten for each answer.
TEST_F(GatewayClient, SendsOneAnnouncementPerAnswerHoweverManyTicksPass) {
  // The answer takes ten ticks; no announcement may pile up meanwhile.
  ScriptedGateway gateway(pki_->Cert("server"), pki_->Key("server"), {{"4242", 200ms}});
  ControlClient client(ConfigFor("127.0.0.1:" + std::to_string(gateway.Port())));
  client.Start();
  ASSERT_TRUE(testing::Eventually([&] { return gateway.Announcements().size() >= 3; }));
  // Stopping first keeps the count from growing while it is checked.
  client.Stop();
  // Three answers took at least 600 ms, in which 30 ticks passed.
  EXPECT_LE(gateway.Announcements().size(), 4u);
  // Stop keeps the last stored port readable.
  EXPECT_EQ(client.Port(), 4242);
}

TEST_F(GatewayClient, LeavesAGatewayThatFallsSilentAndConnectsAnew) {
  // The second answer never comes in time: no answer, no pong.
  ScriptedGateway gateway(pki_->Cert("server"), pki_->Key("server"),
                          {{"4242"}, {"4242", 3s}, {"4343"}});
  ControlClientConfig config = ConfigFor("127.0.0.1:" + std::to_string(gateway.Port()));
  // The limit must lie well above the pause between normal answers and well below the 3 s delay of
  // the second step, so that only that step times out.
  config.timings.control_silence = 400ms;
  ControlClient client(std::move(config));
  client.Start();
  ASSERT_TRUE(testing::Eventually([&] { return client.Port() == 4242; }));
  ASSERT_TRUE(log_.WaitFor("ws read: "));
  EXPECT_NE(log_.Matching("ws read: ")[0].find("timeout"), std::string::npos)
      << log_.Matching("ws read: ")[0];
  // The script continues across connections instead of starting over, so 4343 can only come from
  // the step after the silent one, on the second connection.
  ASSERT_TRUE(testing::Eventually([&] { return client.Port() == 4343; }, 20s));
  EXPECT_EQ(gateway.Connections(), 2);
}

TEST_F(GatewayClient, SendsTheTokenOnlyWhenOneIsSet) {
  for (const std::string token : {"", "a-token-of-twenty-chars"}) {
    ScriptedGateway gateway(pki_->Cert("server"), pki_->Key("server"), {{"4242"}});
    ControlClientConfig config = ConfigFor("127.0.0.1:" + std::to_string(gateway.Port()));
    config.token = token;
    ControlClient client(std::move(config));
    client.Start();
    // A stored port proves that the gateway has already received the connection request, so its
    // Authorization value can be read. Without a token that value is empty, not a bare "Bearer ".
    ASSERT_TRUE(testing::Eventually([&] { return client.Port() == 4242; }));
    EXPECT_EQ(gateway.Authorization(), token.empty() ? "" : "Bearer " + token);
  }
}

TEST_F(GatewayClient, OpensNoTunnelBeforeAPositivePort) {
  CountingListener tunnels;
  // Eight refusals have seven reconnect waits of 30 ms between them, 210 ms in all, which is about
  // eight tunnel checks of 25 ms.
  std::vector<Step> steps(8, Step{"0"});
  steps.push_back({std::to_string(tunnels.Port())});
  ScriptedGateway gateway(pki_->Cert("server"), pki_->Key("server"), steps);
  ControlClient client(ConfigFor("127.0.0.1:" + std::to_string(gateway.Port())));
  client.Start();
  // Eight refusals span several tunnel checks; none may start a tunnel.
  ASSERT_TRUE(log_.WaitFor("ws read gPort(0) error: <nil>", 8));
  // Read right after the eighth refusal, before the ninth step delivers a usable port and the
  // three tunnels may start.
  EXPECT_EQ(client.TunnelsStarted(), 0);
  EXPECT_EQ(tunnels.Accepted(), 0);
  ASSERT_TRUE(testing::Eventually([&] { return tunnels.Accepted() == 3; }));
  EXPECT_EQ(client.TunnelsStarted(), 3);
}

TEST_F(GatewayClient, RefusesGatewaysWhoseCertificateDoesNotFitAndRetries) {
  // reason is text expected in the failure line; an empty one means the gateway must be accepted.
  // The same "server" certificate is tried by name and by address.
  struct Case {
    const char* cert;
    const char* host;
    const char* reason;
  } cases[] = {
      {"other", "127.0.0.1", "IP address mismatch"},
      {"server", "localhost", ""},  // the certificate names localhost: accepted
      {"self", "127.0.0.1", "self-signed certificate"},
      {"server", "127.0.0.1", ""},
  };
  for (const auto& c : cases) {
    // A capture for each case takes over from log_, so lines of an earlier case cannot satisfy the
    // wait or the checks below. It is declared before the client so that it is destroyed after it.
    LogCapture log;
    ScriptedGateway gateway(pki_->Cert(c.cert), pki_->Key(c.cert), {{"4242"}});
    ControlClient client(ConfigFor(std::string(c.host) + ":" + std::to_string(gateway.Port())));
    client.Start();
    if (*c.reason == '\0') {
      EXPECT_TRUE(testing::Eventually([&] { return client.Port() == 4242; })) << c.cert;
      EXPECT_TRUE(log.Matching("failed to connect gateway").empty()) << c.cert;
      continue;
    }
    // Refused, logged, and tried again after the wait.
    ASSERT_TRUE(log.WaitFor("failed to connect gateway: ", 2)) << c.cert;
    // Stopped before the lines are examined, so that no further attempt is under way during the
    // checks.
    client.Stop();
    for (const auto& line : log.Matching("failed to connect gateway: ")) {
      EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }
    EXPECT_EQ(client.Port(), 0);
    // The certificate is refused before anything is announced, so the public ID never reaches such
    // a gateway.
    EXPECT_EQ(gateway.Announcements().size(), 0u);
  }
}

TEST_F(GatewayClient, LogsAFailedConnectionAndTriesAgain) {
  CountingListener closed_port;  // accepts TCP, never speaks TLS
  int port = closed_port.Port();
  ControlClientConfig config = ConfigFor("127.0.0.1:" + std::to_string(port));
  // The peer accepts the TCP connection and then stays silent, so only this limit ends an attempt.
  // The second failure line proves the retry.
  config.timings.handshake_limit = 50ms;
  ControlClient client(std::move(config));
  client.Start();
  ASSERT_TRUE(log_.WaitFor("failed to connect gateway: ", 2));
}

}  // namespace
}  // namespace reelwick::gateway
