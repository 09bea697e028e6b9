// The two executables from the outside: reelwick-relay's command line, its log lines for a
// client coming and going, and its clean end on SIGTERM; reelwick announcing the same public
// ID across two starts, with Server off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "integration/gateway/log_capture.h"
#include "integration/gateway/test_pki.h"
#include "support/files.h"

namespace reelwick::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How often needle occurs in text.
int Count(const std::string& text, const std::string& needle) {
  int count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

std::string Binary(const std::string& name) {
  return std::string(std::getenv("REELWICK_BUILD_DIR")) + "/bin/" + name;
}

// A child process with its output in a file; killed if the test leaves it running.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const fs::path& output,
          const std::vector<std::pair<std::string, std::string>>& env = {})
      : output_(output) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string Output() const { return test::ReadFile(output_.string()); }
  bool WaitForOutput(const std::string& text) const {
    return testing::Eventually([&] { return Output().find(text) != std::string::npos; }, 30s);
  }
  // Sends the signal and returns the wait status.
  int End(int signal_number) {
    kill(pid_, signal_number);
    return Wait();
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  fs::path output_;
  pid_t pid_ = -1;
};

class Executables : public ::testing::Test {
 protected:
  test::TempFolder folder_;
  fs::path root_{folder_.path()};
};

TEST_F(Executables, RelayRefusesBadCommandLinesWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* text;
  } cases[] = {
      {{}, 2, "--listen: missing"},
      {{"--listen", "127.0.0.1:x", "--cert", "c", "--key", "k"}, 2, "port must be"},
      {{"--listen", "127.0.0.1:0", "--cert", "/nonexistent.pem", "--key", "k"},
       1,
       "--cert /nonexistent.pem"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{Binary("reelwick-relay")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process relay(argv, root_ / "out");
    int status = relay.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.text;
    EXPECT_NE(relay.Output().find(c.text), std::string::npos) << relay.Output();
    if (c.status == 2) {
      EXPECT_NE(relay.Output().find("usage: reelwick-relay"), std::string::npos);
    }
  }
}

TEST_F(Executables, TheSameIdAcrossTwoStartsAndTheRelayEndsCleanlyOnSigterm) {
  testing::TestPki pki;
  Process relay({Binary("reelwick-relay"), "--listen", "127.0.0.1:0", "--cert", pki.Cert("server"),
                 "--key", pki.Key("server"), "--tunnel-ports", "34000-34099"},
                root_ / "relay.log");
  ASSERT_TRUE(relay.WaitForOutput("relay listening on"));
  std::smatch match;
  std::string relay_log = relay.Output();
  ASSERT_TRUE(std::regex_search(relay_log, match, std::regex(R"(127\.0\.0\.1:(\d+) \(TLS)")));
  std::string gateway = "127.0.0.1:" + match[1].str();

  fs::create_directories(root_ / "bundle" / "Resources");
  fs::create_directories(root_ / "home" / "Movies");
  fs::create_directories(root_ / "tmp");
  std::ofstream(root_ / "bundle" / "Resources" / "vidorra.toml")
      << "[install]\npassword = \"pw-gateway-test\"\nauthkey = \"abcdefghijklmnop\"\n"
         "[vidorra]\nserver = false\ngateway = \"" +
             gateway + "\"\n";
  std::vector<std::pair<std::string, std::string>> env{
      {"REELWICK_BUNDLE", (root_ / "bundle").string()},
      {"REELWICK_HOME", (root_ / "home").string()},
      {"TMPDIR", (root_ / "tmp").string()},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"SSL_CERT_FILE", pki.CaFile()}};
  const std::regex id_line(
      R"(your permanent ID is: \[([0-9a-f]{32})\], your can access your service through:\n\[http://127\.0\.0\.1:\d+/node/([0-9a-f]{32})/\])");

  std::vector<std::string> ids;
  for (int start = 1; start <= 2; ++start) {
    Process app({Binary("reelwick")}, root_ / ("app" + std::to_string(start) + ".log"), env);
    ASSERT_TRUE(app.WaitForOutput("/node/"));
    ASSERT_TRUE(app.WaitForOutput("/]"));
    std::string log = app.Output();
    ASSERT_TRUE(std::regex_search(log, match, id_line)) << log;
    EXPECT_EQ(match[1].str(), match[2].str());
    std::string id = match[1].str();
    ids.push_back(id);
    // With Server off the client still connects: the relay logs it coming and going.
    std::string connected = "client " + id + " connected from 127.0.0.1, tunnel port 340";
    ASSERT_TRUE(testing::Eventually([&] { return Count(relay.Output(), connected) == start; }, 30s))
        << relay.Output();
    app.End(SIGTERM);
    std::string left = "client " + id + " left";
    ASSERT_TRUE(testing::Eventually([&] { return Count(relay.Output(), left) == start; }, 30s))
        << relay.Output();
  }
  EXPECT_EQ(ids[0], ids[1]);

  int status = relay.End(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(relay.Output().find("relay stopped"), std::string::npos);
}

}  // namespace
}  // namespace reelwick::gateway
