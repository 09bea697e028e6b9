// Time as the folder watcher sees it: every wait of the watcher goes through a WatchClock, so
// tests can drive the waits (1 s before start, 500 ms per new folder and per queued file,
// 2 s of quiet before a file counts as written) without sleeping.
#pragma once

#include <chrono>

#include "global/stop_signal.h"

namespace reelwick::watcher {

class WatchClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  virtual ~WatchClock() = default;
  virtual std::chrono::steady_clock::time_point Now() const = 0;
  // The wall-clock time, for comparing with file times.
  virtual std::chrono::system_clock::time_point Wall() const = 0;
  // Waits for duration; returns true, possibly early, once stop is raised.
  virtual bool Wait(Duration duration, const StopSignal& stop) const = 0;
};

// The real clocks, waiting on the stop signal.
class SystemWatchClock final : public WatchClock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point Wall() const override {
    return std::chrono::system_clock::now();
  }
  bool Wait(Duration duration, const StopSignal& stop) const override {
    return stop.WaitFor(duration);
  }
};

}  // namespace reelwick::watcher
