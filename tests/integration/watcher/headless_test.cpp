// `reelwick --headless` from the outside: the real program without any display, watching a
// folder, converting what appears there, serving it, writing its dialogs as log lines, and
// ending cleanly on SIGTERM.
#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "global/token.h"
#include "integration/watcher/watcher_fixture.h"
#include "support/http_client.h"
#include "support/ports.h"
#include "support/program_fixture.h"

namespace reelwick::watcher::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "headless password";

// Each test drives the program as a child process and sees it only through the settings file, its
// captured output, its web port and its exit status. Start() has to come before HomeScript() and
// Terminate().
class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"watch-1", "watch-2"}) fs::create_directories(root() + "/" + dir);
    port_ = test::FreePort();
  }

  const std::string& root() const { return folder_.path(); }
  std::string Log() const { return test::ReadFile(root() + "/stdout"); }
  // Reads the log afresh on each call, so polling it sees new lines. It counts occurrences, not
  // lines, and moves on one byte after a match, so overlapping ones count too: "aa" is found twice
  // in "aaa".
  int Count(const std::string& part) const {
    std::string log = Log();
    int count = 0;
    for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++count;
    return count;
  }

  void Start(const std::vector<std::string>& watched) {
    std::string list;
    for (const auto& dir : watched) list += (list.empty() ? "\"" : ", \"") + dir + "\"";
    std::ostringstream settings;
    // `watch` has to precede the first table header, or it would become a key of that table. For
    // folders a and b the list reads ["a", "b"].
    settings << "watch = [" << list << "]\n[vidorra]\nport = " << port_ << "\npassword = \""
             << kPassword << "\"\n[install]\nauthkey = \"Hv5aPs2jGr4dKe6n\"\n";
    folders_.WriteSettings(settings.str());
    // Without a display, any Qt GUI object would end the program.
    program_.emplace(std::vector<std::string>{test::BuiltProgram(), "--headless"},
                     test::ProgramOutput(root() + "/stdout", root() + "/stderr"),
                     folders_.Variables(),
                     std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  }

  // SIGTERM, then the exit status; the temporary folder must be gone.
  int Terminate() { return program_->End(SIGTERM); }

  std::string HomeScript() const {
    test::HttpClient client(port_);
    test::Reply login =
        client.Post("/api/v1/user/login", nlohmann::json{{"password", kPassword}}.dump());
    // Only the part before the first ';' goes back to the server: "id=1; Path=/" becomes "id=1".
    // Without a ';', find() gives npos and substr() keeps the whole value.
    std::string cookie = login.Header("Set-Cookie");
    return client.Get("/djs", {"Cookie: " + cookie.substr(0, cookie.find(';'))}).body;
  }

  // is_empty() throws for a missing path, so the tmp folder itself must still exist and hold
  // nothing.
  bool TmpDirGone() const { return fs::is_empty(root() + "/tmp"); }

  // Declaration order matters: folders_ is built from folder_'s path, and program_, declared last,
  // is destroyed before the folder it runs in.
  test::TempFolder folder_;
  test::ProgramFolders folders_{folder_.path()};
  int port_ = 0;
  std::optional<test::Program> program_;
};

TEST_F(Headless, ConvertsWatchedFilesAndLogsWhatWouldBeDialogs) {
  const std::string watched = root() + "/watch-1";
  MakeClip(root() + "/River.mp4", 2);
  Start({watched});
  // Files written before the folder is registered would raise no event, so the test waits for this
  // line first.
  ASSERT_TRUE(Eventually([&] { return Count("folder watcher: watching 1 folders") == 1; }))
      << Log() << test::ReadFile(root() + "/stderr");
  // Written before River.mp4, so the failure should already be logged once River is listed; the
  // count below is therefore not polled.
  WriteFile(watched + "/Broken.mkv", "not a video");
  fs::copy_file(root() + "/River.mp4", watched + "/River.mp4");
  ASSERT_TRUE(Eventually([&] { return HomeScript().find("River") != std::string::npos; }, 60s))
      << Log();
  EXPECT_EQ(Count("后台任务异常终止: 错误: "), 1) << Log();

  int status = Terminate();
  // The status is a raw wait status; WEXITSTATUS means something only after a normal exit, not a
  // death by signal.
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
  ASSERT_TRUE(Eventually([&] { return Count("running headless") == 1; }, 60s)) << Log();
  fs::remove(first);
  fs::remove(second);
  ASSERT_TRUE(Eventually([&] { return Count("无法监听目录") == 2; })) << Log();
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
