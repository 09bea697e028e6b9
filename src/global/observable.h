// Observable values: thread-safe holders that notify subscribers of every change.
// Jobs and background tasks write them from any thread; the GUI subscribes and re-posts
// the notification to its own thread. Subscribers run on the writer's thread, outside
// the value's lock, so they may read the value again.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace reelwick {

template <typename T>
class Observable {
 public:
  using Listener = std::function<void(const T&)>;
  using SubscriptionId = unsigned long;

  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  T Get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Stores the value and notifies every subscriber with it.
  void Set(T value) {
    std::vector<Listener> listeners;
    {
      std::lock_guard lock(mutex_);
      value_ = value;
      listeners = Snapshot();
    }
    for (auto& listener : listeners) listener(value);
  }

  // Replaces the value by fn(current value) atomically, then notifies. Returns the new value.
  template <typename Fn>
  T Update(Fn&& fn) {
    std::vector<Listener> listeners;
    T updated;
    {
      std::lock_guard lock(mutex_);
      value_ = fn(value_);
      updated = value_;
      listeners = Snapshot();
    }
    for (auto& listener : listeners) listener(updated);
    return updated;
  }

  SubscriptionId Subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    SubscriptionId id = ++last_id_;
    listeners_.emplace(id, std::move(listener));
    return id;
  }

  void Unsubscribe(SubscriptionId id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }

 private:
  std::vector<Listener> Snapshot() const {
    std::vector<Listener> out;
    out.reserve(listeners_.size());
    for (const auto& [id, listener] : listeners_) out.push_back(listener);
    return out;
  }

  mutable std::mutex mutex_;
  T value_{};
  std::map<SubscriptionId, Listener> listeners_;
  SubscriptionId last_id_ = 0;
};

using ObservableText = Observable<std::string>;
using ObservableNumber = Observable<double>;

// An observable ordered list of texts with the list operations the task lists need.
// Update() is the atomic read-modify-write used for merging new entries.
class ObservableStringList : public Observable<std::vector<std::string>> {
 public:
  using Observable::Observable;

  void Append(const std::string& item) {
    Update([&](std::vector<std::string> items) {
      items.push_back(item);
      return items;
    });
  }

  // Removes the first element equal to item; returns whether one was removed.
  bool Remove(const std::string& item) {
    bool removed = false;
    Update([&](std::vector<std::string> items) {
      auto it = std::find(items.begin(), items.end(), item);
      if (it != items.end()) {
        items.erase(it);
        removed = true;
      }
      return items;
    });
    return removed;
  }

  std::size_t Length() const { return Get().size(); }
};

}  // namespace reelwick
