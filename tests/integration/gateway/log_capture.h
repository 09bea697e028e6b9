// Captures the application log (spdlog's default logger) for the life of the object, and
// lets a test wait for a line to appear.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/poll.h"

namespace reelwick::gateway::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>(*this)), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // Lines that contain the text.
  std::vector<std::string> Matching(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& line : Lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // Waits until at least count lines contain the text; false after the time-out.
  bool WaitFor(const std::string& text, std::size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const auto& line : lines_) n += line.find(text) != std::string::npos;
      return n >= count;
    });
  }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    explicit Sink(LogCapture& owner) : owner_(owner) {}

   protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
      {
        std::lock_guard lock(owner_.mutex_);
        owner_.lines_.emplace_back(message.payload.data(), message.payload.size());
      }
      owner_.changed_.notify_all();
    }
    void flush_() override {}

   private:
    LogCapture& owner_;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

// Polls a condition until it holds, for conditions that no log line announces.
using test::Eventually;

}  // namespace reelwick::gateway::testing
