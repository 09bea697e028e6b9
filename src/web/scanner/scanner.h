// The library scanner: keeps a title index in step with the library folder
// <home>/Movies/Vidorra. A background task runs one cycle at start and then one every 600
// seconds; a cycle adds every folder that holds the playlist "vidorra.<M3u8>" as a title
// (without touching titles already indexed) and drops entries whose playlist has gone.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "cache/caches.h"
#include "cache/title_index.h"
#include "global/error.h"
#include "global/stop_signal.h"

namespace reelwick::web {

// What a cycle works on; the entry passes the program's own (its home folder, the
// playlist extension of the settings, the process-wide title index).
struct ScanOptions {
  std::function<Result<std::string>()> home;  // the user's home folder
  std::string m3u8 = "m3u8";                  // playlist extension
  cache::TitleIndex* index = nullptr;         // the title index
  // With storage delivery: the ETag of the object stored under a key ("2024-06/Holiday/
  // vidorra.m3u8"), none when there is none. A cycle then keeps each title's stored mark in
  // step with the bucket: marked when the stored playlist is the title's own (same MD5),
  // unmarked when it is gone or differs; a failure to ask leaves the mark as it is. Empty:
  // marks are left to publishing.
  std::function<Result<std::optional<std::string>>(const std::string& key)> stored_etag;
};

// Indexes folder (absolute, below home's library) when it holds a regular playlist file;
// returns whether it does. A title already indexed is left as it is.
bool IndexIfTitle(const ScanOptions& options, const std::string& home, const std::string& folder);

// One cycle: walk, add, prune, and log "scan Cycle completed, taken: <duration>". Errors are
// logged ("failed to get current user's home dir: ...", "failed to scan dir: ...") and never
// stop the cycle's later steps except where a step needs the home folder.
void ScanCycle(const ScanOptions& options);

// Runs cycle() at once and then every interval until stop is raised. A cycle that throws is
// logged as "scanner Cycle Panic: <what>" and the task starts over: a cycle at once, then the
// interval again.
void RunScannerTask(const std::function<void()>& cycle, std::chrono::milliseconds interval,
                    const StopSignal& stop);

// Starts the scanner task over options on a background thread that lives as long as the
// process, and the library watch that brings changes to the index between its cycles.
void StartScannerTask(ScanOptions options);

}  // namespace reelwick::web
