// The two executables from the outside: reelwick-relay's command line, its log lines for a
// client coming and going, and its clean end on SIGTERM; reelwick announcing the same public
// ID across two starts, with Server off.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <vector>

#include "integration/gateway/log_capture.h"
#include "integration/gateway/test_pki.h"
#include "support/files.h"
#include "support/program_fixture.h"

namespace reelwick::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How often needle occurs in text.
int Count(const std::string& text, const std::string& needle) {
  int count = 0;
  // The search resumes one character after each hit, so overlapping occurrences count too: "aa"
  // occurs twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

using Process = test::Program;

std::string Binary(const std::string& name) {
  return test::BuiltProgram(name);
}

// folder_ must stay declared before root_, which is initialised from its path. Each test gets a
// new folder.
class Executables : public ::testing::Test {
 protected:
  test::TempFolder folder_;
  fs::path root_{folder_.path()};
};

TEST_F(Executables, RelayRefusesBadCommandLinesWithTheUsage) {
  // Status 2 stands for a command line that is wrong in itself and comes with the usage text.
  // Status 1 stands for a well-formed one whose file cannot be used; there the message names the
  // option and the path.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* text;
  } cases[] = {
      {{}, 2, "--listen: missing"},
      {{"--listen", "127.0.0.1:x", "--cert", "c", "--key", "k"}, 2, "port must be"},
      {{"--listen", "127.0.0.1:0", "--cert", "c", "--key", "k"}, 2, "--nodes FILE or --open"},
      {{"--listen", "127.0.0.1:0", "--cert", "/nonexistent.pem", "--key", "k", "--open"},
       1,
       "--cert /nonexistent.pem"},
      {{"--listen", "127.0.0.1:0", "--cert", "c", "--key", "k", "--nodes", "/nonexistent"},
       1,
       "--nodes /nonexistent"},
      {{"enroll", "only-a-file"}, 2, "enroll needs FILE and ID"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{Binary("reelwick-relay")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process relay(argv, root_ / "out");
    int status = relay.Wait();
    // The exit status has a meaning only if the process ended by itself, so a relay killed by a
    // signal stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.text;
    EXPECT_NE(relay.Output().find(c.text), std::string::npos) << relay.Output();
    if (c.status == 2) {
      EXPECT_NE(relay.Output().find("usage: reelwick-relay"), std::string::npos);
    }
  }
}

TEST_F(Executables, EnrollPrintsAndAppendsAFreshTokenLine) {
  std::string nodes = (root_ / "nodes").string();
  Process enroll({Binary("reelwick-relay"), "enroll", nodes, "abc-1"}, root_ / "enroll.out");
  int status = enroll.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << enroll.Output();
  // regex_match has to cover the whole output, so any extra line fails: the ID, a space, 32
  // letters or digits and one newline.
  EXPECT_TRUE(std::regex_match(enroll.Output(), std::regex("abc-1 [A-Za-z0-9]{32}\n")))
      << enroll.Output();
  // The file did not exist before, so its whole content must equal the one printed line.
  EXPECT_EQ(test::ReadFile(nodes), enroll.Output());
  // Enrolling the same ID a second time is an error that names the file, not a second token.
  Process again({Binary("reelwick-relay"), "enroll", nodes, "abc-1"}, root_ / "again.out");
  status = again.Wait();
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(again.Output().find("enrolled in " + nodes + " already"), std::string::npos);
}

TEST_F(Executables, TheSameIdAcrossTwoStartsAndTheRelayEndsCleanlyOnSigterm) {
  testing::TestPki pki;
  // Port 0 lets the system pick a free port, so the real one is read from the log line below.
  Process relay({Binary("reelwick-relay"), "--listen", "127.0.0.1:0", "--cert", pki.Cert("server"),
                 "--key", pki.Key("server"), "--tunnel-ports", "34000-34099", "--open"},
                root_ / "relay.log");
  ASSERT_TRUE(relay.WaitForOutput("relay listening on"));
  std::smatch match;
  // The match keeps iterators into this string, so it needs a named copy that lives as long as
  // match is used.
  std::string relay_log = relay.Output();
  ASSERT_TRUE(std::regex_search(relay_log, match, std::regex(R"(127\.0\.0\.1:(\d+) \(TLS)")));
  std::string gateway = "127.0.0.1:" + match[1].str();

  // Both starts share these folders, which is what lets the second one find the ID of the first.
  test::ProgramFolders folders(root_);
  folders.WriteSettings(
      "[install]\npassword = \"pw-gateway-test\"\nauthkey = \"abcdefghijklmnop\"\n"
      "[vidorra]\nserver = false\ngateway = \"" +
      gateway + "\"\n");
  test::Environment env = folders.Variables();
  // The app is a separate process, so it gets the test CA through its environment; the offscreen
  // platform lets Qt run without a display.
  env.insert(env.end(), {{"QT_QPA_PLATFORM", "offscreen"}, {"SSL_CERT_FILE", pki.CaFile()}});
  // Captures the ID twice, from the brackets and from the address, so that the two can be
  // compared.
  const std::regex id_line(
      R"(your permanent ID is: \[([0-9a-f]{32})\], your can access your service through:\n\[http://127\.0\.0\.1:\d+/node/([0-9a-f]{32})/\])");

  std::vector<std::string> ids;
  for (int start = 1; start <= 2; ++start) {
    // Each start logs to its own file, so the second cannot match the ID line of the first.
    Process app({Binary("reelwick")}, root_ / ("app" + std::to_string(start) + ".log"), env);
    ASSERT_TRUE(app.WaitForOutput("/node/"));
    // The closing bracket ends the address, so waiting for it avoids reading a half-written line.
    ASSERT_TRUE(app.WaitForOutput("/]"));
    std::string log = app.Output();
    ASSERT_TRUE(std::regex_search(log, match, id_line)) << log;
    EXPECT_EQ(match[1].str(), match[2].str());
    std::string id = match[1].str();
    ids.push_back(id);
    // With Server off the client still connects: the relay logs it coming and going.
    std::string connected = "client " + id + " connected from 127.0.0.1, tunnel port 340";
    // The relay's log covers both starts, so the count for this ID must be 1 and then 2; a new ID
    // on the second start would only reach 1. The prefix 340 fits every port from 34000 to 34099.
    ASSERT_TRUE(testing::Eventually([&] { return Count(relay.Output(), connected) == start; }, 30s))
        << relay.Output();
    app.End(SIGTERM);
    std::string left = "client " + id + " left";
    // Waiting for the relay to see the client leave keeps the two sessions from overlapping.
    ASSERT_TRUE(testing::Eventually([&] { return Count(relay.Output(), left) == start; }, 30s))
        << relay.Output();
  }
  EXPECT_EQ(ids[0], ids[1]);

  int status = relay.End(SIGTERM);
  // A normal exit shows that the relay handled SIGTERM itself; the signal's default action would
  // make this false.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(relay.Output().find("relay stopped"), std::string::npos);
}

}  // namespace
}  // namespace reelwick::gateway
