// Waiting for a new file to be written completely before it is converted. A file counts as
// written once its size, modification time and status-change time have not moved for a
// quiet period (2 s) and, when the notifier saw it created by a writer, that writer has
// closed it. A writer that keeps the file open without writing is waited for up to a limit,
// after which the file is taken as it is (a writer whose close the notifier never reports,
// such as a file made by a hard link, must not hold the worker forever).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "global/stop_signal.h"
#include "watcher/watch_clock.h"

namespace reelwick::watcher {

// The files that the notifier saw created and not closed yet. Safe from any thread.
class OpenWrites {
 public:
  void Opened(const std::string& path);
  void Closed(const std::string& path);
  bool IsOpen(const std::string& path) const;
  // Forgets every file (after the notifier lost events, what it said is no longer known).
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::set<std::string> open_;
};

struct SettleTimings {
  std::chrono::milliseconds quiet{2000};        // unchanged for this long
  std::chrono::milliseconds poll{250};          // between two looks at the file
  std::chrono::milliseconds open_limit{60000};  // unchanged but still open: take it anyway
};

enum class Settled { kWritten, kGone, kStopped };

// Waits until path is written as described above; kGone when it can no longer be looked up.
Settled WaitUntilWritten(const std::string& path, const OpenWrites& open_writes,
                         const WatchClock& clock, const SettleTimings& timings,
                         const StopSignal& stop);

}  // namespace reelwick::watcher
