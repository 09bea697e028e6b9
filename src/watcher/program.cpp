#include "watcher/program.h"

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "cache/caches.h"
#include "cache/title_index.h"
#include "convert/chain.h"
#include "global/settings.h"
#include "library/address.h"
#include "library/video_files.h"
#include "watcher/watcher.h"

namespace reelwick::watcher {

Result<ConvertedTitle> ConvertWithChain(const convert::Environment& environment,
                                        const std::string& path, ObservableText& status,
                                        ObservableNumber& progress, const StopSignal& stop) {
  Result<convert::Converted> made =
      convert::Run(environment, path, convert::Sinks{status, progress, stop});
  if (!made) return made.error();
  Result<std::string> home = environment.home();
  if (!home) return home.error();
  return ConvertedTitle{made->title_folder,
                        TitleEntry{made->title, library::IndexPathOf(made->title_folder, *home),
                                   std::chrono::system_clock::now()}};
}

Options ProgramOptions(global::TaskStatus& status, convert::Environment environment) {
  Options options;
  options.dirs = global::WatchDirs;
  options.suffixes = library::Suffixes;
  options.job = [environment = std::move(environment)](
                    const std::string& path, ObservableText& text, ObservableNumber& progress,
                    const StopSignal& stop) {
    return ConvertWithChain(environment, path, text, progress, stop);
  };
  options.status = &status;
  options.recent = &cache::Watcher;
  options.titles = &cache::Video;
  return options;
}

namespace {

std::mutex program_mutex;
Watcher* program = nullptr;  // lives as long as the process once started

}  // namespace

void StartInBackground(global::TaskStatus& status, convert::Environment environment) {
  std::lock_guard lock(program_mutex);
  if (program != nullptr) return;
  // Never deleted: it ends with the process.
  program = new Watcher(ProgramOptions(status, std::move(environment)));
  std::thread([watcher = program] { watcher->Start(); }).detach();
}

bool StopAndWait(std::chrono::milliseconds timeout) {
  Watcher* watcher = nullptr;
  {
    std::lock_guard lock(program_mutex);
    watcher = program;
  }
  if (watcher == nullptr) return true;
  watcher->Stop();
  return watcher->WaitStopped(timeout);
}

}  // namespace reelwick::watcher
