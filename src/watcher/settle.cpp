#include "watcher/settle.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <optional>

namespace reelwick::watcher {
namespace {

// What changes while a file is being written.
struct FileState {
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FileState& other) const {
    return size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec && ctime.tv_sec == other.ctime.tv_sec &&
           ctime.tv_nsec == other.ctime.tv_nsec;
  }
};

std::optional<FileState> Look(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileState{info.st_size, info.st_mtim, info.st_ctim};
}

std::chrono::system_clock::time_point WallTime(const timespec& time) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

}  // namespace

void OpenWrites::Opened(const std::string& path) {
  std::lock_guard lock(mutex_);
  open_.insert(path);
}

void OpenWrites::Closed(const std::string& path) {
  std::lock_guard lock(mutex_);
  open_.erase(path);
}

bool OpenWrites::IsOpen(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return open_.count(path) > 0;
}

void OpenWrites::Clear() {
  std::lock_guard lock(mutex_);
  open_.clear();
}

Settled WaitUntilWritten(const std::string& path, const OpenWrites& open_writes,
                         const WatchClock& clock, const SettleTimings& timings,
                         const StopSignal& stop) {
  std::optional<FileState> last = Look(path);
  if (!last) return Settled::kGone;
  // The status-change time moves with every write, so the file has been quiet at least
  // since then; a file copied in long ago needs no further wait.
  auto quiet_since = clock.Now() - std::max(WatchClock::Duration::zero(),
                                            std::chrono::duration_cast<WatchClock::Duration>(
                                                clock.Wall() - WallTime(last->ctime)));
  for (;;) {
    auto quiet_for = clock.Now() - quiet_since;
    if (quiet_for >= timings.quiet) {
      if (!open_writes.IsOpen(path)) return Settled::kWritten;
      if (quiet_for >= timings.open_limit) {
        spdlog::warn("watch: {} is still open for writing but unchanged for {} s; converting it",
                     path, std::chrono::duration_cast<std::chrono::seconds>(quiet_for).count());
        return Settled::kWritten;
      }
    }
    if (clock.Wait(timings.poll, stop)) return Settled::kStopped;
    std::optional<FileState> now = Look(path);
    if (!now) return Settled::kGone;
    if (!(*now == *last)) {
      last = now;
      quiet_since = clock.Now();
    }
  }
}

}  // namespace reelwick::watcher
