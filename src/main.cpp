// Reelwick's entry: brings the process up in a fixed order (caches, resource pack, settings
// and run-time keys, media tools, library scanner, tray icon, application metadata), starts
// the background services the settings ask for, runs the main window until the user quits,
// and removes the per-run temporary folder on the way out.
#include <signal.h>
#include <spdlog/spdlog.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "cache/caches.h"
#include "cache/title_index.h"
#include "cli/command_line.h"
#include "cli/convert.h"
#include "cli/login_settings.h"
#include "cli/publish.h"
#include "convert/chain.h"
#include "ffmpeg/tools.h"
#include "gateway/gateway.h"
#include "global/clock.h"
#include "global/log.h"
#include "global/platform.h"
#include "global/runtime.h"
#include "global/settings.h"
#include "global/stop_signal.h"
#include "global/task_status.h"
#include "packed/pack.h"
#include "publish/publish.h"
#include "watcher/program.h"
#include "web/middleware/login_throttle.h"
#include "web/scanner/scanner.h"
#include "web/service.h"
#include "window/main_window.h"

namespace {

using namespace reelwick;

constexpr const char* kAppId = "org.reelwick.Reelwick";

// SIGINT and SIGTERM end the program like the tray's quit item: they are blocked in every
// thread and taken by one waiting thread, which raises `stop` and asks the GUI loop to quit.
class QuitSignals {
 public:
  QuitSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);  // before any other thread exists
    signal(SIGPIPE, SIG_IGN);                    // a peer's reset must not end the process
    std::thread([this] { Wait(); }).detach();
  }

  // The GUI application to quit once it exists.
  void Attach(QApplication* app) { app_.store(app); }

  const StopSignal& stop() const { return stop_; }

 private:
  void Wait() {
    int signal_number = 0;
    while (sigwait(&set_, &signal_number) != 0) {
    }
    stop_.Raise();
    if (QApplication* app = app_.load()) {
      QMetaObject::invokeMethod(app, &QApplication::quit, Qt::QueuedConnection);
    }
  }

  sigset_t set_;
  StopSignal stop_;
  std::atomic<QApplication*> app_{nullptr};
};

// Ends the process once the temporary folder is gone. Background tasks (web service, scanner,
// watcher) are not stopped one by one: they end with the process, so static destructors must
// not run under them.
[[noreturn]] void EndProcess(int status) {
  global::RemoveTmpDir();
  spdlog::shutdown();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

[[noreturn]] void Fail(const std::string& message) {
  global::RemoveTmpDir();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

// Steps shared by the desktop program and the command-line conversions.
void StartCore() {
  // 1. Caches: cache::Watcher, cache::Video and cache::Share are constructed, in this order,
  //    before main runs.
  // 2. Resource pack.
  if (auto error = packed::RegisterEmbedded()) {
    Fail("add binary content to resource manager failed: " + error->message());
  }
  ConfigureLogging();
  // 3. Settings, run-time keys and TmpDir.
  if (auto error = global::Init()) Fail(error->message());
  // 4. Media tools: ffprobe first, then ffmpeg.
  if (auto error = ffmpeg::Init()) Fail(error->message());
}

// Ends a running conversion of the folder watcher, so that no ffmpeg outlives the program.
void StopWatcher() {
  if (!watcher::StopAndWait(std::chrono::seconds(10))) {
    spdlog::warn("the folder watcher did not stop within 10 s");
  }
}

void UseOffscreenWithoutDisplay() {
  auto set = [](const char* name) { return std::getenv(name) && *std::getenv(name); };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    spdlog::info("no display: the window runs on Qt's offscreen platform");
  }
}

void SetApplicationMetadata() {
  QCoreApplication::setApplicationName("Reelwick");
  QCoreApplication::setApplicationVersion(cli::VersionNumber());
  QCoreApplication::setOrganizationDomain("reelwick.org");
  QGuiApplication::setDesktopFileName(kAppId);
}

// Where the program's settings, run-time keys and caches meet the web service: the one
// place the service's dependencies are read from the process-wide values.
web::ServiceDeps WebServiceDeps() {
  // Counts password guesses for as long as the process runs.
  static web::LoginThrottle login_throttle;
  web::ServiceDeps deps;
  deps.settings = global::P_vidorra;
  deps.login = global::LiveLoginSecrets();
  deps.m3u8 = global::P_ffmpeg.M3u8;
  deps.ts = global::P_ffmpeg.Ts;
  deps.md5_key = global::Md5Key;
  deps.xor_key = global::XorKey;
  deps.titles = &cache::Video;
  deps.shares = &cache::Share;
  deps.now = global::NowUnix;
  deps.home = platform::HomeDir;
  deps.throttle = &login_throttle;
  deps.s3 = global::P_s3;
  return deps;
}

// Where the program's settings, tools, home folder, TmpDir and clock meet the conversion
// chain: every driver (the window, the folder watcher, `reelwick convert`) converts in it.
convert::Environment ConversionEnvironment() {
  convert::Environment environment;
  environment.settings = global::SnapshotConversionSettings;
  environment.tools = {ffmpeg::ffprobePath, ffmpeg::ffmpegPath, platform::WatermarkPath()};
  environment.home = platform::HomeDir;
  environment.tmp_dir = global::TmpDir;
  environment.now = [] { return std::time(nullptr); };
  return environment;
}

// The library scanner over the program's home folder, playlist extension and title index.
void StartScanner() {
  web::ScanOptions options{platform::HomeDir, global::P_ffmpeg.M3u8, &cache::Video, {}};
  if (global::P_s3.DeliverFromStorage() && !global::P_s3.Endpoint.empty()) {
    options.stored_etag = [s3 = global::P_s3](const std::string& key) {
      return publish::StoredEtag(s3, key);
    };
  }
  web::StartScannerTask(std::move(options));
}

// The watcher reports to task_status, the one the window shows.
void StartBackgroundServices(global::TaskStatus& task_status) {
  const auto& vidorra = global::P_vidorra;
  if (vidorra.Server) {
    spdlog::info("the web library will listen on http://0.0.0.0:{}/ (http://127.0.0.1:{}/ here)",
                 vidorra.Port, vidorra.Port);
    if (auto error = web::StartService(WebServiceDeps())) {
      spdlog::error("{}", error->message());
      EndProcess(1);
    }
    global::WatchLoginSettings();
  }
  if (!global::WatchDirs.empty()) {
    watcher::StartInBackground(task_status, ConversionEnvironment());
  }
  // Remote access does not depend on Server: without the service the tunnels wait for it.
  if (!vidorra.Gateway.empty()) {
    gateway::Setup(vidorra.Gateway, vidorra.GatewayToken, [] { return web::ListeningPort(); });
  }
}

[[noreturn]] void RunDesktop(int argc, char** argv, QuitSignals& quit_signals,
                             global::TaskStatus& task_status) {
  StartCore();
  // 6. Library scanner: a short pause, then its background task.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  StartScanner();
  // 7. Tray icon bytes.
  window::Init();
  // 8. Application metadata.
  SetApplicationMetadata();
  // 9. Entry.
  StartBackgroundServices(task_status);
  UseOffscreenWithoutDisplay();
  int status = 0;
  {
    QApplication app(argc, argv);
    QPixmap icon;
    if (icon.loadFromData(window::TrayIcon, "PNG")) app.setWindowIcon(QIcon(icon));
    quit_signals.Attach(&app);
    if (!quit_signals.stop().Raised())
      status = window::Run(app, task_status, ConversionEnvironment());
    quit_signals.Attach(nullptr);
  }
  StopWatcher();
  EndProcess(status);
}

// A home server without a desktop: the same start-up and services as the desktop program,
// without any Qt object; dialogs become log lines. SIGINT or SIGTERM stops the watcher (its
// running conversion ends with "stopped by user") and ends the process with TmpDir removed.
[[noreturn]] void RunHeadless(const QuitSignals& quit_signals, global::TaskStatus& task_status) {
  StartCore();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  StartScanner();
  StartBackgroundServices(task_status);
  spdlog::info("running headless: no window; stop with SIGTERM or Ctrl-C");
  while (!quit_signals.stop().WaitFor(std::chrono::hours(1))) {
  }
  spdlog::info("stopping");
  StopWatcher();
  EndProcess(0);
}

[[noreturn]] void RunConvert(const std::vector<std::string>& files,
                             const QuitSignals& quit_signals) {
  StartCore();
  EndProcess(cli::Convert(ConversionEnvironment(), files, quit_signals.stop()));
}

[[noreturn]] void RunPublish(const cli::CommandLine& line, const QuitSignals& quit_signals) {
  StartCore();
  const publish::PublishSettings settings =
      publish::SettingsOf(global::SnapshotConversionSettings());
  EndProcess(line.check ? cli::CheckPublished(settings, line.files)
                        : cli::Publish(settings, line.files, quit_signals.stop()));
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is read before anything starts: a usage error starts nothing.
  const cli::CommandLine line = cli::ParseCommandLine({argv + std::min(argc, 1), argv + argc});
  switch (line.command) {
    case cli::Command::kHelp:
      std::fputs(cli::UsageText().c_str(), stdout);
      return 0;
    case cli::Command::kVersion:
      std::printf("%s\n", cli::VersionText().c_str());
      return 0;
    case cli::Command::kUsageError:
      std::fprintf(stderr, "reelwick: %s\n%s", line.error.c_str(), cli::UsageText().c_str());
      return 2;
    case cli::Command::kPassword:
      return cli::ChangePassword();
    case cli::Command::kLogoutAll:
      return cli::LogoutAll();
    case cli::Command::kConvert:
    case cli::Command::kPublish:
    case cli::Command::kHeadless:
    case cli::Command::kDesktop:
      break;
  }
  // Before the first thread: the watchdog is a fork of this process.
  if (auto error = global::StartTmpDirWatchdog()) {
    std::fprintf(stderr, "reelwick: %s: a crash would leave the temporary folder behind\n",
                 error->message().c_str());
  }
  QuitSignals quit_signals;
  InitLogging();
  if (line.command == cli::Command::kConvert) RunConvert(line.files, quit_signals);
  if (line.command == cli::Command::kPublish) RunPublish(line, quit_signals);
  // The one task status of the process: the window shows it, the task runner and the watcher
  // write it. It lives until the process ends (EndProcess never returns).
  global::TaskStatus task_status;
  if (line.command == cli::Command::kHeadless) RunHeadless(quit_signals, task_status);
  RunDesktop(argc, argv, quit_signals, task_status);
}
