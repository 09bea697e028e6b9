// A clock that moves only when the test moves it: waits end when Advance() passes their
// deadline or the stop signal is raised, so tests of timed behaviour never sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "watcher/watch_clock.h"

namespace reelwick::watcher::testing {

class ManualWatchClock final : public WatchClock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::chrono::system_clock::time_point Wall() const override {
    std::lock_guard lock(mutex_);
    return wall_start_ + (now_ - start_);
  }
  bool Wait(Duration duration, const StopSignal& stop) const override {
    std::unique_lock lock(mutex_);
    const auto deadline = now_ + duration;
    ++waits_;
    changed_.notify_all();
    // Stop is polled: the signal has no hook into this clock's condition variable.
    while (now_ < deadline) {
      if (stop.Raised()) return true;
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return stop.Raised();
  }

  void Advance(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
    changed_.notify_all();
  }

  // How many waits have begun so far.
  int Waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  // Blocks until more than `seen` waits have begun, at most `patience` of real time.
  bool AwaitWaits(int seen, std::chrono::milliseconds patience = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return waits_ > seen; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  const std::chrono::system_clock::time_point wall_start_ = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point now_ = start_;
  mutable int waits_ = 0;
};

}  // namespace reelwick::watcher::testing
