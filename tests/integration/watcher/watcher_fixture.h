// A folder watcher on real inotify over temporary folders, with its own status objects,
// recorded dialogs and a copy of every log line, started on its own thread and stopped at
// the end of the test.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ffmpeg/process.h"
#include "global/task_status.h"
#include "library/video_files.h"
#include "support/files.h"
#include "support/poll.h"
#include "watcher/watcher.h"

namespace reelwick::watcher::testing {

using namespace std::chrono_literals;

// Keeps every formatted log line.
class LogLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int Count(const std::string& part) {
    int count = 0;
    for (const auto& line : Lines()) count += line.find(part) != std::string::npos;
    return count;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    lines_.emplace_back(message.payload.data(), message.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

struct Dialogs {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<std::pair<std::string, std::string>> Get() {
    std::lock_guard lock(mutex);
    return shown;
  }
};

// Polls until done() holds or the patience is used up; returns done().
using test::Eventually;

inline constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
inline constexpr const char* kFfprobe = "/usr/bin/ffprobe";

// A 160x120 H.264/AAC clip of the given length.
inline std::string MakeClip(const std::string& path, int seconds) {
  std::string length = std::to_string(seconds);
  auto process =
      ffmpeg::Process::Spawn({kFfmpeg,     "-hide_banner",
                              "-loglevel", "error",
                              "-nostdin",  "-y",
                              "-f",        "lavfi",
                              "-i",        "testsrc=size=160x120:rate=10:duration=" + length,
                              "-f",        "lavfi",
                              "-i",        "sine=duration=" + length,
                              "-c:v",      "libx264",
                              "-preset",   "ultrafast",
                              "-pix_fmt",  "yuv420p",
                              "-c:a",      "aac",
                              path},
                             {.stderr_to = ffmpeg::Stream::kInherit});
  EXPECT_TRUE(process);
  if (process) {
    EXPECT_FALSE(process->Wait());
  }
  return test::ReadFile(path);
}

// A file whose content does not matter to the test.
inline void WriteFile(const std::string& path, const std::string& bytes = "bytes") {
  test::WriteFile(path, bytes);
}

// A job that holds the worker until it is opened, and records what it was given.
class Gate {
 public:
  Job AsJob() {
    return [this](const std::string& path, ObservableText&, ObservableNumber&,
                  const StopSignal& stop) -> Result<ConvertedTitle> {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(path);
      }
      while (!open_ && !stop.Raised()) std::this_thread::sleep_for(5ms);
      if (stop.Raised()) return Error(kStoppedByUser);
      return ConvertedTitle{path + ".title", TitleEntry{path, path, {}}};
    };
  }
  void Open() { open_ = true; }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::atomic<bool> open_{false};
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<LogLines>();
    spdlog::default_logger()->sinks().push_back(log_);
    tray_.Set(true);
  }
  void TearDown() override {
    if (watcher_) watcher_->Stop();
    if (runner_.joinable()) runner_.join();
    watcher_.reset();
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_), sinks.end());
  }

  // Options over root with quick waits, this test's status objects and dialogs.
  Options MakeOptions(std::vector<std::string> dirs, Job job) {
    Options options;
    options.dirs = std::move(dirs);
    options.suffixes = library::Suffixes;
    options.job = std::move(job);
    options.dialog = [this](const std::string& title, const std::string& text) {
      std::lock_guard lock(dialogs_.mutex);
      dialogs_.shown.emplace_back(title, text);
    };
    options.status = &status_;
    options.recent = &recent_;
    options.titles = &titles_;
    options.timings.start_wait = 0ms;
    options.timings.worker_wait = 0ms;
    options.timings.settle.quiet = 0ms;
    options.timings.settle.poll = 20ms;
    return options;
  }

  void Run(Options options) {
    watcher_ = std::make_unique<Watcher>(std::move(options));
    runner_ = std::thread([this] { watcher_->Start(); });
  }

  // Runs the watcher and waits until its folders are registered.
  void RunOver(Options options) {
    std::vector<std::string> dirs = options.dirs;
    Run(std::move(options));
    for (const std::string& dir : dirs) {
      ASSERT_TRUE(Eventually([&] { return watcher_->IsWatched(dir); }));
    }
  }

  const std::string& root() const { return folder_.path(); }

  test::TempFolder folder_;
  global::TaskStatus status_;  // this test's own, in place of the window's
  ObservableStringList& task_files_ = status_.TaskFiles;
  ObservableStringList& done_files_ = status_.DoneFiles;
  Observable<bool>& task_shown_ = status_.TaskStatusShown;
  Observable<bool>& tray_ = status_.TrayCheck;
  cache::LruCache<bool> recent_{100};
  cache::TitleIndex titles_;
  Dialogs dialogs_;
  std::shared_ptr<LogLines> log_;
  Gate gate_;  // outlives the watcher, whose worker may be inside it
  std::unique_ptr<Watcher> watcher_;
  std::thread runner_;
};

}  // namespace reelwick::watcher::testing
