// A bounded first-in first-out queue between threads: adding waits while the queue is full,
// so a fast producer is held back instead of growing memory. Both adding and taking give up
// once the queue is cancelled; a closed queue takes no more items but still hands out what
// it holds. The folder watcher queues paths for its worker through one, and publishing hands
// listed keys to the removal task through one of capacity 1.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace reelwick::global {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Appends item, waiting while the queue is full. False, with nothing added, when the
  // queue was cancelled or closed before there was room.
  bool Push(T item) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return ended() || items_.size() < capacity_; });
    if (ended()) return false;
    items_.push_back(std::move(item));
    queued_.notify_one();
    return true;
  }

  // The oldest item, waiting while the queue is empty. None once the queue was cancelled
  // (even with items waiting: they are dropped) or closed and drained.
  std::optional<T> Pop() {
    std::unique_lock lock(mutex_);
    queued_.wait(lock, [&] { return cancelled_ || closed_ || !items_.empty(); });
    if (cancelled_ || items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return item;
  }

  // Ends every wait; later Push and Pop give up at once.
  void Cancel() { End(cancelled_); }
  // No more items are accepted; Pop still hands out what is queued.
  void Close() { End(closed_); }

  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  bool ended() const { return cancelled_ || closed_; }
  void End(bool& flag) {
    {
      std::lock_guard lock(mutex_);
      flag = true;
    }
    room_.notify_all();
    queued_.notify_all();
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable queued_;
  std::deque<T> items_;
  bool cancelled_ = false;
  bool closed_ = false;
};

}  // namespace reelwick::global
