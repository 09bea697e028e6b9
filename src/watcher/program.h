// The program's own folder watcher: the one place where the watcher meets the program's
// globals (the watched folders of the settings, the conversion chain, the application's
// dialogs and the Watcher and Video caches). The entry starts it when WatchDirs is not empty,
// with the task status the main window shows.
#pragma once

#include <chrono>
#include <string>

#include "convert/chain.h"
#include "global/task_status.h"
#include "watcher/watcher.h"

namespace reelwick::watcher {

// The worker's job in the program: the conversion chain over path in `environment`, and the
// title it made as the title index files it.
Result<ConvertedTitle> ConvertWithChain(const convert::Environment& environment,
                                        const std::string& path, ObservableText& status,
                                        ObservableNumber& progress, const StopSignal& stop);

// The program's options: WatchDirs, library::Suffixes, ConvertWithChain in `environment`,
// status, global::ShowInformation and the Watcher and Video caches.
Options ProgramOptions(global::TaskStatus& status, convert::Environment environment);

// Runs the program's watcher on a background task of its own, reporting to status (which
// lives as long as the process), converting in `environment`.
void StartInBackground(global::TaskStatus& status, convert::Environment environment);

// Stops the program's watcher (the running conversion ends with kStoppedByUser) and waits up
// to timeout until it has finished; true when it has, or when it never ran.
bool StopAndWait(std::chrono::milliseconds timeout);

}  // namespace reelwick::watcher
