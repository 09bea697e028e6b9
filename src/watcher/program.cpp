#include "watcher/program.h"

#include <memory>
#include <mutex>
#include <thread>

#include "cache/caches.h"
#include "convert/chain.h"
#include "global/platform.h"
#include "global/settings.h"
#include "global/task_status.h"
#include "library/address.h"
#include "watcher/watcher.h"

namespace reelwick::watcher {

Result<ConvertedTitle> ConvertWithChain(const std::string& path, ObservableText& status,
                                        ObservableNumber& progress, const StopSignal& stop) {
  Result<convert::Context> context = convert::CurrentContext(path);
  if (!context) return context.error();
  if (MaybeError failure =
          convert::RunSteps(convert::Steps(), *context, convert::Sinks{status, progress, stop})) {
    return *failure;
  }
  Result<std::string> home = platform::HomeDir();
  if (!home) return home.error();
  // The folder the chain wrote, month included: a run that crosses the end of a month is
  // still filed where its files are.
  const library::TitleLayout& layout = context->layout;
  return ConvertedTitle{layout.title_folder,
                        TitleEntry{layout.title, library::IndexPathOf(layout.title_folder, *home),
                                   std::chrono::system_clock::now()}};
}

Options ProgramOptions() {
  Options options;
  options.dirs = global::WatchDirs;
  options.suffixes = global::Suffixes;
  options.job = ConvertWithChain;
  options.status = {&global::TaskFiles,    &global::DoneFiles,       &global::TaskName,
                    &global::TaskProgress, &global::TaskStatusShown, &global::TrayCheck};
  options.recent = &cache::Watcher;
  options.titles = &cache::Video;
  return options;
}

namespace {

std::mutex program_mutex;
Watcher* program = nullptr;  // lives as long as the process once started

}  // namespace

void StartInBackground() {
  std::lock_guard lock(program_mutex);
  if (program != nullptr) return;
  program = new Watcher(ProgramOptions());  // never deleted: ends with the process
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
