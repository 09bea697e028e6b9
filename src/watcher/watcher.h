// Automatic mode: the folder watcher and its background worker. Every video file that
// appears in a watched folder (or in any folder below one) is queued and converted by the
// conversion chain, one at a time, without the user's involvement; the work is reported
// through the task status it is given (the main window's) and the application's dialogs.
//
// Tasks: Start (the caller's thread), Watch, Worker, and one short task per new folder.
// Start waits 1 s, creates the notifier, starts Watch and Worker, registers the watched
// trees and then waits until the watcher is stopped. The watcher stops only on a failure
// (or when the program ends): there is no command to stop or restart it.
//
// Beyond the plain create event, two faults of that design are handled:
// - a file is converted only once it is written completely (see settle.h), never while a
//   copy into the folder is still running;
// - when the kernel's event queue overflows, the loss is logged and the watched trees are
//   walked again: lost folders are registered and every video file that appeared since the
//   watcher started and is neither queued nor done is queued.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cache/caches.h"
#include "cache/lru_cache.h"
#include "cache/title_index.h"
#include "global/bounded_queue.h"
#include "global/dialog.h"
#include "global/error.h"
#include "global/folder_notifier.h"
#include "global/observable.h"
#include "global/stop_signal.h"
#include "global/task_status.h"
#include "watcher/settle.h"
#include "watcher/watch_clock.h"

namespace reelwick::watcher {

// A converted title as the title index files it: key, the title folder on disk.
struct ConvertedTitle {
  std::string folder;
  TitleEntry entry;
};

// One conversion of a source file, with the job contract (status text, progress 0..100 and
// the stop signal in) and the title it made, or the error that stopped it, out.
using Job =
    std::function<Result<ConvertedTitle>(const std::string& path, ObservableText& status,
                                         ObservableNumber& progress, const StopSignal& stop)>;

// An information dialog over the main window (a log line without a desktop):
// global::ShowInformation unless a test records them.
using Dialog = std::function<void(const std::string& title, const std::string& text)>;

struct Timings {
  std::chrono::milliseconds start_wait{1000};      // before the notifier is created
  std::chrono::milliseconds new_folder_wait{500};  // before a new folder is registered
  std::chrono::milliseconds worker_wait{500};      // before each queued path
  std::chrono::seconds dedupe{30};                 // a path queued again within this is dropped
  SettleTimings settle;
};

struct Options {
  std::vector<std::string> dirs;      // the watched folders, in order
  std::vector<std::string> suffixes;  // accepted video extensions (".mp4", ...)
  Job job;                            // the conversion chain
  Dialog dialog = global::ShowInformation;
  global::TaskStatus* status = nullptr;     // the main window's status that the worker drives
  cache::LruCache<bool>* recent = nullptr;  // recently queued paths (the Watcher cache)
  cache::TitleIndex* titles = nullptr;      // the title index (cache::Video)
  Timings timings;
  std::size_t queue_capacity = 1000;
  std::shared_ptr<const WatchClock> clock = std::make_shared<SystemWatchClock>();
};

class Watcher {
 public:
  explicit Watcher(Options options);
  // Stops the watcher and waits until Start has returned.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Runs the watcher until it is stopped; reports its failures in dialogs. Call once.
  void Start();
  // Raises the stop signal; later calls have no further effect.
  void Stop();
  // Waits until Start has returned, at most timeout; true when it has.
  bool WaitStopped(std::chrono::milliseconds timeout);

  // Whether folder is registered with the notifier right now.
  bool IsWatched(const std::string& folder) const;

 private:
  void Run();
  void Watch();
  void Worker();
  void ShowWorkerError(const Error& failure);
  // A folder below a watched root that could not be read or registered, and why.
  struct Skipped {
    std::string folder;
    std::string error;
  };
  // Registers root and every folder below it. A root that cannot be registered is the
  // failure returned; a folder below it that cannot be read or registered is skipped with its
  // subtree, listed in `skipped`, and the walk goes on with the rest.
  MaybeError AddWatchRecursive(const std::string& root, std::vector<Skipped>* skipped = nullptr);
  void RemoveWatchRecursive(const std::string& folder);
  void WatchNewFolder(const std::string& folder);

  // The steps of Watch for one event, and the walk after the notifier lost events.
  void HandleEvent(const global::FolderEvent& event);
  bool QueueFile(const std::string& path, bool written_by_creator);
  void Rescan();
  // One queued path: wait, wait until written, convert, report.
  void Convert(const std::string& path);
  Result<ConvertedTitle> RunJob(const std::string& path);
  // A failure of the watcher itself: stop, dialog, bring the window back.
  void Fail(const std::string& title, const std::string& text);

  const Options options_;
  const WatchClock& clock_;
  StopSignal stop_;
  std::once_flag stop_once_;

  mutable std::mutex state_mutex_;  // guards notifier_ and queue_ while they are set up
  std::unique_ptr<global::FolderNotifier> notifier_;
  std::unique_ptr<global::BoundedQueue<std::string>> queue_;  // paths for the worker

  std::mutex watch_mutex_;  // the module's lock over watched_below_ and its registrations
  // Each folder with the folders registered below it, so a removed tree is unregistered whole.
  std::map<std::string, std::set<std::string>> watched_below_;

  OpenWrites open_writes_;
  std::chrono::system_clock::time_point started_at_;  // when the trees were first walked

  // WatchNewFolder tasks still running; Start waits for them before closing the notifier.
  std::mutex tasks_mutex_;
  std::condition_variable tasks_done_;
  std::size_t folder_tasks_ = 0;
  bool finished_ = false;  // Start has returned (or will not run)
  bool started_ = false;
};

}  // namespace reelwick::watcher
