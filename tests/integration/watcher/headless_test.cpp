// `reelwick --headless` from the outside: the real program without any display, watching a
// folder, converting what appears there, serving it, writing its dialogs as log lines, and
// ending cleanly on SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "global/token.h"
#include "integration/watcher/watcher_fixture.h"
#include "support/http_client.h"
#include "support/ports.h"

namespace reelwick::watcher::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "headless password";

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"bundle/Resources", "home/Movies", "tmp", "watch-1", "watch-2"}) {
      fs::create_directories(root() + "/" + dir);
    }
    port_ = test::FreePort();
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& root() const { return folder_.path(); }
  std::string Log() const { return test::ReadFile(root() + "/stdout"); }
  int Count(const std::string& part) const {
    std::string log = Log();
    int count = 0;
    for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++count;
    return count;
  }

  void Start(const std::vector<std::string>& watched) {
    std::string list;
    for (const auto& dir : watched) list += (list.empty() ? "\"" : ", \"") + dir + "\"";
    std::ofstream(root() + "/bundle/Resources/vidorra.toml")
        << "watch = [" << list << "]\n[vidorra]\nport = " << port_ << "\npassword = \"" << kPassword
        << "\"\n[install]\nauthkey = \"Hv8qLw2nTc6yRb4k\"\n";
    std::string exe = std::string(std::getenv("REELWICK_BUILD_DIR")) + "/bin/reelwick";
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(::open((root() + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      ::dup2(::open((root() + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      ::setenv("REELWICK_BUNDLE", (root() + "/bundle").c_str(), 1);
      ::setenv("REELWICK_HOME", (root() + "/home").c_str(), 1);
      ::setenv("TMPDIR", (root() + "/tmp").c_str(), 1);
      // Without a display, any Qt GUI object would end the program.
      for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
      ::execl(exe.c_str(), exe.c_str(), "--headless", nullptr);
      ::_exit(127);
    }
  }

  // SIGTERM, then the exit status; the temporary folder must be gone.
  int Terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  std::string HomeScript() const {
    test::HttpClient client(port_);
    test::Reply login =
        client.Post("/api/v1/user/login", nlohmann::json{{"password", kPassword}}.dump());
    std::string cookie = login.Header("Set-Cookie");
    return client.Get("/djs", {"Cookie: " + cookie.substr(0, cookie.find(';'))}).body;
  }

  bool TmpDirGone() const { return fs::is_empty(root() + "/tmp"); }

  test::TempFolder folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(Headless, ConvertsWatchedFilesAndLogsWhatWouldBeDialogs) {
  const std::string watched = root() + "/watch-1";
  MakeClip(root() + "/River.mp4", 2);
  Start({watched});
  ASSERT_TRUE(WaitUntil([&] { return Count("folder watcher: watching 1 folders") == 1; }))
      << Log() << test::ReadFile(root() + "/stderr");
  WriteFile(watched + "/Broken.mkv", "not a video");
  fs::copy_file(root() + "/River.mp4", watched + "/River.mp4");
  ASSERT_TRUE(WaitUntil([&] { return HomeScript().find("River") != std::string::npos; }, 60s))
      << Log();
  EXPECT_EQ(Count("后台任务异常终止: 错误: "), 1) << Log();

  int status = Terminate();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(TmpDirGone());
  EXPECT_EQ(Count("folder watcher stopped"), 1);
}

TEST_F(Headless, UnwatchableFoldersAreLoggedAndStopTheWatcherOnce) {
  const std::string first = root() + "/watch-1";
  const std::string second = root() + "/watch-2";
  Start({first, second});
  // The watcher waits 1 s before it registers anything: take both folders away meanwhile.
  ASSERT_TRUE(WaitUntil([&] { return Count("running headless") == 1; }, 60s)) << Log();
  fs::remove(first);
  fs::remove(second);
  ASSERT_TRUE(WaitUntil([&] { return Count("无法监听目录") == 2; })) << Log();
  const std::string why = "No such file or directory";
  EXPECT_EQ(Count("无法监听目录: 路径: " + first + "，错误: lstat " + first + ": " + why), 1);
  EXPECT_EQ(Count("无法监听目录: 路径: " + second + "，错误: lstat " + second + ": " + why), 1);
  EXPECT_EQ(Count("folder watcher stopped"), 1);
  EXPECT_FALSE(HomeScript().empty());  // the web library still serves
  EXPECT_EQ(WEXITSTATUS(Terminate()), 0);
  EXPECT_TRUE(TmpDirGone());
}

}  // namespace
}  // namespace reelwick::watcher::testing
