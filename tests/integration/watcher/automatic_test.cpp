// Automatic mode end to end in one process: real inotify on a temporary watched folder, the
// real conversion chain on small generated clips, and the real web service, whose page
// script /djs must list each converted title at once.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ffmpeg/process.h"
#include "global/settings.h"
#include "global/token.h"
#include "integration/watcher/watcher_fixture.h"
#include "integration/web/service_fixture.h"
#include "library/layout.h"
#include "packed/pack.h"
#include "support/conversion.h"
#include "watcher/program.h"
#include "web/http/server.h"
#include "web/service.h"

namespace reelwick::watcher::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "watcher test password";

// The sum of the playlist's segment lengths.
double PlaylistSeconds(const std::string& playlist) {
  std::istringstream lines(test::ReadFile(playlist));
  double total = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#EXTINF:", 0) == 0) total += std::stod(line.substr(8));
  }
  return total;
}

class Automatic : public WatcherTest {
 protected:
  void SetUp() override {
    WatcherTest::SetUp();
    home_ = root() + "/home";
    watched_ = root() + "/watched";
    fs::create_directories(home_ + "/Movies");
    fs::create_directories(watched_);
    fs::create_directories(root() + "/run");
    ASSERT_FALSE(packed::RegisterEmbedded());
    cache::Video.Clear();
    // The service over the index the watcher fills.
    deps_ = web::testing::TestDeps(home_, cache::Video, shares_, throttle_);
    deps_.settings.Password = kPassword;

    server_ = std::make_unique<web::http::Server>(web::ServiceOptions());
    ASSERT_FALSE(web::ConfigureService(*server_, deps_, home_));
    ASSERT_FALSE(server_->Start(0));
    client_ = std::make_unique<test::HttpClient>(server_->Port());
  }
  void TearDown() override {
    WatcherTest::TearDown();
    server_->Shutdown();
  }

  // The program's options over the watched folder, with the real chain (copy mode, no
  // encryption) counted.
  Options RealOptions() {
    Options options = MakeOptions({watched_}, {});
    options.titles = &cache::Video;
    options.job = [this, environment = test::ConversionIn(
                             home_, root() + "/run", [] { return global::ConversionSettings{}; })](
                      const std::string& path, ObservableText& status, ObservableNumber& progress,
                      const StopSignal& stop) {
      ++runs_;
      return ConvertWithChain(environment, path, status, progress, stop);
    };
    options.timings = Timings{};  // the program's own waits
    options.timings.start_wait = 0ms;
    return options;
  }

  // The page script of the home page, as a logged-in browser gets it.
  std::string HomeScript() {
    test::Reply login =
        client_->Post("/api/v1/user/login", nlohmann::json{{"password", kPassword}}.dump());
    std::string cookie = login.Header("Set-Cookie");
    cookie = cookie.substr(0, cookie.find(';'));
    return client_->Get("/djs", {"Cookie: " + cookie}).body;
  }

  std::string TitleFolder(const std::string& title) const {
    return library::LibraryRoot(home_) + "/" + library::MonthFolder(std::time(nullptr)) + "/" +
           title;
  }

  std::string home_, watched_;
  std::atomic<int> runs_{0};
  cache::LruCache<ShareRecord> shares_{100};
  web::LoginThrottle throttle_;
  web::ServiceDeps deps_;
  std::unique_ptr<web::http::Server> server_;
  std::unique_ptr<test::HttpClient> client_;
};

TEST_F(Automatic, CopiedClipBecomesATitleThatTheWebLibraryListsAtOnce) {
  const std::string clip = root() + "/Harbour Walk.mp4";
  MakeClip(clip, 3);
  RunOver(RealOptions());
  EXPECT_EQ(HomeScript().find("Harbour Walk"), std::string::npos);

  fs::copy_file(clip, watched_ + "/Harbour Walk.mp4");
  ASSERT_TRUE(Eventually([&] { return done_files_.Length() == 1; }, 60s));
  EXPECT_NE(HomeScript().find("Harbour Walk"), std::string::npos);  // no scanner cycle ran
  EXPECT_TRUE(fs::exists(TitleFolder("Harbour Walk") + "/vidorra.m3u8"));
  EXPECT_EQ(task_files_.Length(), 0u);
  EXPECT_TRUE(dialogs_.Get().empty());
}

TEST_F(Automatic, ClipWrittenSlowlyIsConvertedOnceAndWhole) {
  const std::string bytes = MakeClip(root() + "/source.mp4", 4);
  RunOver(RealOptions());
  {
    // Ten pieces over five seconds, the file open all the time, as a slow copy writes.
    std::ofstream out(watched_ + "/Slow Copy.mp4", std::ios::binary);
    const std::size_t piece = bytes.size() / 10 + 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      out.write(bytes.data() + at, std::min(piece, bytes.size() - at));
      out.flush();
      std::this_thread::sleep_for(500ms);  // the writer's pace, not a wait for the watcher
    }
  }
  ASSERT_TRUE(Eventually([&] { return done_files_.Length() == 1; }, 60s))
      << ::testing::PrintToString(dialogs_.Get());
  EXPECT_EQ(runs_, 1);
  EXPECT_NEAR(PlaylistSeconds(TitleFolder("Slow Copy") + "/vidorra.m3u8"), 4.0, 0.5);
  EXPECT_TRUE(dialogs_.Get().empty());
}

TEST_F(Automatic, FailingFileStaysListedAndTheWorkerGoesOn) {
  const std::string good = root() + "/Good.mp4";
  MakeClip(good, 2);
  RunOver(RealOptions());
  WriteFile(watched_ + "/Broken.mp4", "this is not a video");
  fs::copy_file(good, watched_ + "/Good.mp4");
  ASSERT_TRUE(Eventually([&] { return done_files_.Length() == 1; }, 60s));
  EXPECT_EQ(done_files_.Get(), std::vector<std::string>{"已完成：" + watched_ + "/Good.mp4"});
  EXPECT_EQ(task_files_.Get(), std::vector<std::string>{watched_ + "/Broken.mp4"});
  auto shown = dialogs_.Get();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "后台任务异常终止");
  EXPECT_EQ(shown[0].second.rfind("错误: ", 0), 0u) << shown[0].second;
  EXPECT_FALSE(tray_.Get());
  EXPECT_NE(HomeScript().find("Good"), std::string::npos);
}

}  // namespace
}  // namespace reelwick::watcher::testing
