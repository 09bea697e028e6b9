#include "watcher/watcher.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <unordered_set>

#include "library/video_files.h"

namespace reelwick::watcher {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCannotWatch = "无法监听目录";
constexpr const char* kWatchFailed = "监听异常终止";
constexpr const char* kWorkerFailed = "后台任务异常终止";

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ParentOf(const std::string& path) {
  return fs::path(path).parent_path().string();
}

// A file the worker may hand to the chain: a regular file, or a link to one.
bool IsFileKind(mode_t mode) {
  return S_ISREG(mode) || S_ISLNK(mode);
}

std::chrono::system_clock::time_point ChangeTime(const struct stat& info) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_ctim.tv_sec) +
          std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
}

}  // namespace

Watcher::Watcher(Options options) : options_(std::move(options)), clock_(*options_.clock) {}

Watcher::~Watcher() {
  Stop();
  std::unique_lock lock(tasks_mutex_);
  tasks_done_.wait(lock, [&] { return !started_ || finished_; });
}

void Watcher::Stop() {
  std::call_once(stop_once_, [&] {
    stop_.Raise();
    std::lock_guard lock(state_mutex_);
    if (queue_) queue_->Cancel();
    if (notifier_) notifier_->Interrupt();
    spdlog::info("folder watcher stopped");
  });
}

bool Watcher::WaitStopped(std::chrono::milliseconds timeout) {
  std::unique_lock lock(tasks_mutex_);
  return tasks_done_.wait_for(lock, timeout, [&] { return !started_ || finished_; });
}

bool Watcher::IsWatched(const std::string& folder) const {
  std::lock_guard lock(state_mutex_);
  return notifier_ && notifier_->IsRegistered(folder);
}

void Watcher::Start() {
  {
    std::lock_guard lock(tasks_mutex_);
    if (started_) return;
    started_ = true;
  }
  Run();
  std::lock_guard lock(tasks_mutex_);
  finished_ = true;
  tasks_done_.notify_all();
}

void Watcher::Run() {
  if (clock_.Wait(options_.timings.start_wait, stop_)) return;
  Result<std::unique_ptr<global::FolderNotifier>> created = global::FolderNotifier::Create();
  if (!created) {
    options_.dialog(kCannotWatch, "错误: " + created.error().message());
    options_.status->TrayCheck.Set(false);
    return;
  }
  {
    std::lock_guard lock(state_mutex_);
    notifier_ = std::move(created.value());
    queue_ = std::make_unique<global::BoundedQueue<std::string>>(options_.queue_capacity);
    if (stop_.Raised()) {  // Stop ran before there was anything to wake
      queue_->Cancel();
      notifier_->Interrupt();
    }
  }
  started_at_ = clock_.Wall();
  std::thread watching([this] { Watch(); });
  std::thread working([this] { Worker(); });
  for (const std::string& dir : options_.dirs) {
    std::vector<Skipped> skipped;
    if (MaybeError failure = AddWatchRecursive(dir, &skipped)) {
      Fail(kCannotWatch, "路径: " + dir + "，错误: " + failure->message());
    }
    // A folder below that cannot be watched is said, and the rest of the tree is watched.
    for (const Skipped& folder : skipped) {
      options_.dialog(kCannotWatch, "路径: " + folder.folder + "，错误: " + folder.error);
      options_.status->TrayCheck.Set(false);
    }
  }
  if (!stop_.Raised()) spdlog::info("folder watcher: watching {} folders", notifier_->Size());
  while (!stop_.WaitFor(std::chrono::hours(1))) {
  }
  queue_->Close();
  watching.join();
  working.join();
  {
    std::unique_lock lock(tasks_mutex_);
    tasks_done_.wait(lock, [&] { return folder_tasks_ == 0; });
  }
  std::lock_guard lock(state_mutex_);
  notifier_.reset();
}

void Watcher::Fail(const std::string& title, const std::string& text) {
  Stop();
  options_.dialog(title, text);
  options_.status->TrayCheck.Set(false);
}

MaybeError Watcher::AddWatchRecursive(const std::string& given_root,
                                      std::vector<Skipped>* skipped) {
  const std::string root = WithoutTrailingSlash(given_root);
  std::lock_guard lock(watch_mutex_);
  std::error_code error;
  fs::file_status status = fs::status(root, error);
  if (error) return Error("lstat " + root + ": " + error.message());
  if (!fs::is_directory(status)) return std::nullopt;
  if (MaybeError failure = notifier_->Add(root)) return Error(root + ": " + failure->message());
  watched_below_[ParentOf(root)].insert(root);
  auto skip = [skipped](const std::string& folder, const std::string& why) {
    spdlog::warn("watch: cannot watch {}: {}", folder, why);
    if (skipped) skipped->push_back({folder, why});
  };
  // Depth first with a stack of its own: the tree's depth is the user's, not ours to recurse on.
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    std::error_code list_error;
    fs::directory_iterator it(folder, list_error), end;
    for (; !list_error && it != end; it.increment(list_error)) {
      std::error_code kind_error;
      const fs::file_type kind = it->symlink_status(kind_error).type();
      const std::string below = it->path().string();
      if (kind_error) {
        skip(below, "lstat " + below + ": " + kind_error.message());
        continue;
      }
      if (kind != fs::file_type::directory) continue;
      if (MaybeError failure = notifier_->Add(below)) {
        skip(below, failure->message());
        continue;
      }
      watched_below_[root].insert(below);
      pending.push_back(below);
    }
    if (list_error) skip(folder, "open " + folder + ": " + list_error.message());
  }
  return std::nullopt;
}

// Walks the recorded folders without recursion: each folder is unregistered once, however
// often it was recorded.
void Watcher::RemoveWatchRecursive(const std::string& folder) {
  std::lock_guard lock(watch_mutex_);
  std::vector<std::string> pending{folder};
  std::unordered_set<std::string> seen{folder};
  while (!pending.empty()) {
    std::string next = std::move(pending.back());
    pending.pop_back();
    notifier_->Remove(next);  // a folder that was not registered is no failure here
    auto recorded = watched_below_.find(next);
    if (recorded == watched_below_.end()) continue;
    for (const std::string& below : recorded->second) {
      if (seen.insert(below).second) pending.push_back(below);
    }
  }
}

void Watcher::WatchNewFolder(const std::string& folder) {
  {
    std::lock_guard lock(tasks_mutex_);
    ++folder_tasks_;
  }
  std::thread([this, folder] {
    if (!clock_.Wait(options_.timings.new_folder_wait, stop_)) {
      AddWatchRecursive(folder);  // a tree that cannot be registered stays unwatched
    }
    // Notified under the lock: once Start sees the count at zero, this task touches
    // nothing of the watcher any more.
    std::lock_guard lock(tasks_mutex_);
    --folder_tasks_;
    tasks_done_.notify_all();
  }).detach();
}

void Watcher::Watch() {
  for (;;) {
    Result<std::optional<global::FolderEvent>> next = notifier_->Next();
    if (!next) {
      if (!stop_.Raised()) Fail(kWatchFailed, "错误: " + next.error().message());
      return;
    }
    if (!next->has_value() || stop_.Raised()) return;
    HandleEvent(**next);
  }
}

void Watcher::HandleEvent(const global::FolderEvent& event) {
  using Flag = global::FolderEvent::Flag;
  if (event.flags & Flag::kOverflow) {
    Rescan();
    return;
  }
  if (event.flags & Flag::kClosed) open_writes_.Closed(event.path);
  if (event.flags & Flag::kCreate) {
    struct stat info {};
    if (::lstat(event.path.c_str(), &info) != 0) return;  // gone already: drop the event
    if (S_ISDIR(info.st_mode)) {
      WatchNewFolder(event.path);
    } else if (IsFileKind(info.st_mode) && library::CheckSuffix(event.path, options_.suffixes)) {
      QueueFile(event.path, (event.flags & Flag::kMovedIn) == 0);
    }
  }
  if (event.flags & (Flag::kRemove | Flag::kRename)) RemoveWatchRecursive(event.path);
}

bool Watcher::QueueFile(const std::string& path, bool written_by_creator) {
  auto dedupe =
      std::chrono::duration_cast<cache::LruCache<bool>::Clock::duration>(options_.timings.dedupe);
  if (!options_.recent->SetIfAbsent(path, true, dedupe)) return true;
  if (written_by_creator) open_writes_.Opened(path);
  // Listed before it is queued, so that the worker never finishes a path that is not
  // listed yet (and leaves it listed for ever).
  options_.status->TaskFiles.Append(path);
  return queue_->Push(path);
}

void Watcher::Rescan() {
  spdlog::error(
      "watch: the notifier's event queue overflowed and events were lost; walking the "
      "watched folders again");
  open_writes_.Clear();
  std::vector<std::string> listed = options_.status->TaskFiles.Get();
  std::unordered_set<std::string> pending(listed.begin(), listed.end());
  std::vector<std::string> done_list = options_.status->DoneFiles.Get();
  std::unordered_set<std::string> done(done_list.begin(), done_list.end());
  for (const std::string& dir : options_.dirs) {
    if (MaybeError failure = AddWatchRecursive(dir)) {
      spdlog::error("watch: cannot register {} again: {}", dir, failure->message());
    }
    std::error_code error;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error),
        end;
    for (; !error && it != end; it.increment(error)) {
      const std::string path = it->path().string();
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0 || !IsFileKind(info.st_mode)) continue;
      if (!library::CheckSuffix(path, options_.suffixes)) continue;
      if (ChangeTime(info) < started_at_) continue;  // there before the watcher: not new
      if (pending.count(path) || done.count(global::kDonePrefix + path)) continue;
      if (!QueueFile(path, false)) return;  // stopped
    }
  }
}

void Watcher::Worker() {
  while (std::optional<std::string> path = queue_->Pop()) Convert(*path);
}

void Watcher::Convert(const std::string& path) {
  if (clock_.Wait(options_.timings.worker_wait, stop_)) return;
  Settled settled = WaitUntilWritten(path, open_writes_, clock_, options_.timings.settle, stop_);
  open_writes_.Closed(path);
  if (settled == Settled::kStopped || stop_.Raised()) return;
  if (settled == Settled::kGone) {
    spdlog::warn("watch: {} went away before it was converted", path);
    options_.status->TaskFiles.Remove(path);
    return;
  }
  global::TaskStatus& status = *options_.status;
  status.Reset();
  status.TaskStatusShown.Set(true);
  Result<ConvertedTitle> converted = RunJob(path);
  if (!converted) {
    ShowWorkerError(converted.error());
    return;
  }
  status.MarkDone(path);
  status.TaskStatusShown.Set(false);
  // Listed in the web library at once, not only after the scanner's next cycle.
  options_.titles->Set(converted->folder, std::move(converted->entry));
}

Result<ConvertedTitle> Watcher::RunJob(const std::string& path) {
  try {
    return options_.job(path, options_.status->TaskName, options_.status->TaskProgress, stop_);
  } catch (const std::exception& fault) {  // a job must not take the worker down with it
    return Error(fault.what());
  }
}

void Watcher::ShowWorkerError(const Error& failure) {
  options_.status->Reset();
  options_.dialog(kWorkerFailed, "错误: " + failure.message());
  options_.status->TrayCheck.Set(false);
}

}  // namespace reelwick::watcher
