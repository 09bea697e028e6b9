// The library's title index: every title of the library under its absolute folder, and the
// list that pages, search and random suggestions read, newest first. Unlike the other caches
// it has no capacity: a title on disk is listed and found however large the library is.
// Every operation locks internally, so one index may be used from many threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cache/caches.h"

namespace reelwick::cache {

class TitleIndex {
 public:
  using List = std::vector<reelwick::TitleEntry>;

  TitleIndex() = default;
  TitleIndex(const TitleIndex&) = delete;
  TitleIndex& operator=(const TitleIndex&) = delete;

  // Stores entry under folder, replacing any title there.
  void Set(const std::string& folder, reelwick::TitleEntry entry);
  // Stores entry only when folder holds no title yet; returns whether it was stored.
  bool SetIfAbsent(const std::string& folder, const reelwick::TitleEntry& entry);
  std::optional<reelwick::TitleEntry> Get(const std::string& folder) const;
  // Removes the title under folder; returns it, if there was one.
  std::optional<reelwick::TitleEntry> Remove(const std::string& folder);
  // The folders of every title, in no particular order.
  std::vector<std::string> Keys() const;
  std::size_t Size() const;
  void Clear();

  // A number that moves whenever a title is added, changed or removed, and only then (a
  // title stored again unchanged does not count), so readers keep derived views until it
  // moves.
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // Every title by Latest, ties broken by path so that the order never depends on the order
  // in which titles were found. Built once per change; callers share it read-only, and a
  // list handed out stays intact after later changes.
  std::shared_ptr<const List> Latest() const;

 private:
  void Changed() { generation_.fetch_add(1, std::memory_order_acq_rel); }

  mutable std::mutex mutex_;  // guards titles_
  std::unordered_map<std::string, reelwick::TitleEntry> titles_;
  std::atomic<std::uint64_t> generation_{0};

  // Held while the list is rebuilt, so that concurrent readers wait for one rebuild instead
  // of each sorting the whole index.
  mutable std::mutex latest_mutex_;
  mutable std::uint64_t latest_generation_ = 0;
  mutable std::shared_ptr<const List> latest_;
};

}  // namespace reelwick::cache
