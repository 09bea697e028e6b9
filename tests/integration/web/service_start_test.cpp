// Fatal start failures of the server command are returned to the caller; a good start
// listens and answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "global/platform.h"
#include "integration/web/service_fixture.h"
#include "packed/pack.h"
#include "web/service.h"

namespace reelwick::web {
namespace {

namespace fs = std::filesystem;

class ServerCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("reelwick-start-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    setenv("REELWICK_HOME", home_.c_str(), 1);
    ASSERT_FALSE(packed::RegisterEmbedded());
    // The program's own home lookup, told the test's home by REELWICK_HOME.
    deps_.home = platform::HomeDir;
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path home_;
  cache::TitleIndex titles_;
  cache::LruCache<ShareRecord> shares_{100};
  LoginThrottle throttle_;
  ServiceDeps deps_ = testing::TestDeps("", titles_, shares_, throttle_);
};

TEST_F(ServerCommand, MissingLibraryRootIsFatal) {
  // No <home>/Movies: the library root cannot be made, so "/hls" has no folder.
  MaybeError error = RunServerCommand(deps_);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->message().find("AddStaticPath failed"), std::string::npos) << error->message();
  EXPECT_FALSE(fs::exists(home_ / "Movies"));
}

TEST_F(ServerCommand, UnknownHomeIsFatal) {
  // A user id without an entry in the user database has no home folder.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to a user id without a home";
  EXPECT_EXIT(
      {
        unsetenv("REELWICK_HOME");
        if (::setuid(54321) != 0) ::_exit(2);
        ::_exit(RunServerCommand(deps_).has_value() ? 1 : 0);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(ServerCommand, PortInUseIsFatal) {
  fs::create_directories(home_ / "Movies");
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = 0;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  deps_.settings.Port = ntohs(address.sin_port);
  MaybeError error = RunServerCommand(deps_);
  ::close(holder);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(
      error->message().rfind("failed to listen on port " + std::to_string(deps_.settings.Port), 0),
      0u)
      << error->message();
}

TEST_F(ServerCommand, StartServiceListensOnTheConfiguredPort) {
  fs::create_directories(home_ / "Movies");
  // A free port: bind one, note it, release it.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  deps_.settings.Port = ntohs(address.sin_port);

  EXPECT_EQ(ListeningPort(), -1);
  ASSERT_FALSE(StartService(deps_).has_value());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ListeningPort() == -1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ListeningPort(), deps_.settings.Port);
  EXPECT_TRUE(fs::is_directory(home_ / "Movies" / "Vidorra")) << "the library root is made";
}

}  // namespace
}  // namespace reelwick::web
