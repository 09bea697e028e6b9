// An in-memory key-value cache with least-recently-used eviction at a fixed capacity and
// optional expiry per entry. Every operation locks internally, so one instance may be used
// from many threads; SetIfAbsent and Update are atomic read-modify-writes. Expiry follows the
// steady clock unless the cache is given another source of the current time (tests).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace reelwick::cache {

template <typename V>
class LruCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Ttl = std::optional<Clock::duration>;  // none: the entry never expires
  using Now = std::function<Clock::time_point()>;

  explicit LruCache(std::size_t capacity, Now now = Clock::now)
      : capacity_(capacity), now_(std::move(now)) {}
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // Stores value under key (replacing any entry) and marks it most recently used.
  void Set(const std::string& key, V value, Ttl ttl = std::nullopt) {
    std::lock_guard lock(mutex_);
    EraseLocked(key);
    InsertLocked(key, std::move(value), ttl);
  }

  // Stores value only when key has no live entry; returns whether it was stored.
  bool SetIfAbsent(const std::string& key, V value, Ttl ttl = std::nullopt) {
    std::lock_guard lock(mutex_);
    if (FindLocked(key) != nullptr) return false;
    InsertLocked(key, std::move(value), ttl);
    return true;
  }

  // The live value under key (marking it most recently used), or none.
  std::optional<V> Get(const std::string& key) {
    std::lock_guard lock(mutex_);
    Entry* entry = FindLocked(key);
    if (entry == nullptr) return std::nullopt;
    return entry->value;
  }

  bool Contains(const std::string& key) {
    std::lock_guard lock(mutex_);
    return FindLocked(key) != nullptr;
  }

  // Replaces the live value under key by fn(value), keeping its expiry; returns the new
  // value, or none when key has no live entry.
  template <typename Fn>
  std::optional<V> Update(const std::string& key, Fn&& fn) {
    std::lock_guard lock(mutex_);
    Entry* entry = FindLocked(key);
    if (entry == nullptr) return std::nullopt;
    entry->value = fn(std::move(entry->value));
    Changed();
    return entry->value;
  }

  // Removes key; returns the value it held, if it was live.
  std::optional<V> Remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    Entry* entry = FindLocked(key);
    if (entry == nullptr) return std::nullopt;
    std::optional<V> value = std::move(entry->value);
    EraseLocked(key);
    return value;
  }

  // The keys of all live entries, most recently used first.
  std::vector<std::string> Keys() {
    std::lock_guard lock(mutex_);
    PurgeExpiredLocked();
    std::vector<std::string> keys;
    keys.reserve(order_.size());
    for (const auto& entry : order_) keys.push_back(entry.key);
    return keys;
  }

  // Every live key and value, most recently used first, without changing the order.
  std::vector<std::pair<std::string, V>> Entries() {
    std::lock_guard lock(mutex_);
    PurgeExpiredLocked();
    std::vector<std::pair<std::string, V>> entries;
    entries.reserve(order_.size());
    for (const auto& entry : order_) entries.emplace_back(entry.key, entry.value);
    return entries;
  }

  std::size_t Size() {
    std::lock_guard lock(mutex_);
    PurgeExpiredLocked();
    return order_.size();
  }

  std::size_t Capacity() const { return capacity_; }

  // A number that changes whenever an entry is added, replaced, updated or removed (use
  // and look-ups do not count), so readers can keep derived views until it moves.
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  void Clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
    next_expiry_.reset();
    Changed();
  }

 private:
  struct Entry {
    std::string key;
    V value;
    std::optional<Clock::time_point> expires;
  };
  using Order = std::list<Entry>;

  static bool Expired(const Entry& entry, Clock::time_point now) {
    return entry.expires && *entry.expires <= now;
  }

  void Changed() { generation_.fetch_add(1, std::memory_order_acq_rel); }

  // The live entry under key, moved to the front; an expired one is dropped.
  Entry* FindLocked(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    if (Expired(*it->second, now_())) {
      order_.erase(it->second);
      index_.erase(it);
      Changed();
      return nullptr;
    }
    order_.splice(order_.begin(), order_, it->second);
    return &*it->second;
  }

  void InsertLocked(const std::string& key, V value, Ttl ttl) {
    if (capacity_ == 0) return;
    std::optional<Clock::time_point> expires;
    if (ttl) {
      expires = now_() + *ttl;
      if (!next_expiry_ || *expires < *next_expiry_) next_expiry_ = expires;
    }
    order_.push_front(Entry{key, std::move(value), expires});
    index_[key] = order_.begin();
    Changed();
    if (order_.size() > capacity_) PurgeExpiredLocked();
    while (order_.size() > capacity_) {
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  }

  void EraseLocked(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    order_.erase(it->second);
    index_.erase(it);
    Changed();
  }

  // Walks the entries only once the earliest expiry has come, so that counting a large
  // index whose entries never expire costs nothing.
  void PurgeExpiredLocked() {
    auto now = now_();
    if (!next_expiry_ || now < *next_expiry_) return;
    next_expiry_.reset();
    for (auto it = order_.begin(); it != order_.end();) {
      if (Expired(*it, now)) {
        index_.erase(it->key);
        it = order_.erase(it);
        Changed();
        continue;
      }
      if (it->expires && (!next_expiry_ || *it->expires < *next_expiry_))
        next_expiry_ = it->expires;
      ++it;
    }
  }

  const std::size_t capacity_;
  const Now now_;
  std::mutex mutex_;
  Order order_;  // most recently used first
  std::unordered_map<std::string, typename Order::iterator> index_;
  // No entry expires before this; none: no entry expires at all. Removing entries may leave
  // it earlier than needed, which only costs one walk.
  std::optional<Clock::time_point> next_expiry_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace reelwick::cache
