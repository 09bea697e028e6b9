// Automatic mode: the folder watcher and its background worker. Every video file that
// appears in a watched folder (or in any folder below one) is queued and converted by the
// conversion chain, one at a time, without the user's involvement; the work is reported
// through the main window's shared status objects and the application's dialogs.
//
// Tasks: Start (the caller's thread), watch, worker, and one short task per new folder.
// Start waits 1 s, creates the notifier, starts watch and worker, registers the watched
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
#include "global/dialog.h"
#include "global/error.h"
#include "global/observable.h"
#include "global/stop_signal.h"
#include "watcher/clock.h"
#include "watcher/notifier.h"
#include "watcher/settle.h"
#include "watcher/task_queue.h"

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

// The main window's shared state that the worker drives; each member is safe to set from
// any thread.
struct StatusObjects {
  ObservableStringList* TaskFiles;    // pending paths
  ObservableStringList* DoneFiles;    // "已完成：" + path
  ObservableText* TaskName;           // status text of the running job
  ObservableNumber* TaskProgress;     // its progress
  Observable<bool>* TaskStatusShown;  // TaskLabel and ProgressBar visible
  Observable<bool>* TrayCheck;        // ticked: the window is hidden in the tray
};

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
  StatusObjects status;
  cache::LruCache<bool>* recent = nullptr;        // recently queued paths (the Watcher cache)
  cache::LruCache<TitleEntry>* titles = nullptr;  // the title index (cache::Video)
  Timings timings;
  std::size_t queue_capacity = 1000;
  std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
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
  void run();
  void watch();
  void worker();
  void showWorkerError(const Error& failure);
  MaybeError addWatchRecursive(const std::string& root);
  void removeWatchRecursive(const std::string& folder);
  void watchNewFolder(const std::string& folder);

  // The steps of watch for one event, and the walk after the notifier lost events.
  void handleEvent(const Event& event);
  bool queueFile(const std::string& path, bool written_by_creator);
  void rescan();
  // One queued path: wait, wait until written, convert, report.
  void convert(const std::string& path);
  Result<ConvertedTitle> runJob(const std::string& path);
  // A failure of the watcher itself: stop, dialog, bring the window back.
  void fail(const std::string& title, const std::string& text);

  const Options options_;
  const Clock& clock_;
  StopSignal stopCh_;
  std::once_flag stop_once_;

  mutable std::mutex state_mutex_;  // guards watcher_ and tasksCh_ while they are set up
  std::unique_ptr<Notifier> watcher_;
  std::unique_ptr<TaskQueue> tasksCh_;

  std::mutex watch_mutex_;  // the module's lock over watchMap and its registrations
  std::map<std::string, std::set<std::string>> watchMap;

  OpenWrites open_writes_;
  std::chrono::system_clock::time_point started_at_;  // when the trees were first walked

  // watchNewFolder tasks still running; Start waits for them before closing the notifier.
  std::mutex tasks_mutex_;
  std::condition_variable tasks_done_;
  std::size_t folder_tasks_ = 0;
  bool finished_ = false;  // Start has returned (or will not run)
  bool started_ = false;
};

}  // namespace reelwick::watcher
