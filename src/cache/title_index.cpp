#include "cache/title_index.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

namespace reelwick::cache {

namespace {

struct Snapshot {
  std::uint64_t generation = 0;
  std::shared_ptr<const std::vector<reelwick::TitleEntry>> titles;
};

}  // namespace

std::shared_ptr<const std::vector<reelwick::TitleEntry>> LatestTitles(
    LruCache<reelwick::TitleEntry>& index) {
  static std::mutex mutex;
  static std::map<const void*, Snapshot> snapshots;  // one per index (tests make their own)
  // Holding the lock while rebuilding lets concurrent readers wait for one rebuild instead
  // of each sorting the whole index.
  std::lock_guard lock(mutex);
  Snapshot& snapshot = snapshots[&index];
  // Read the generation before the entries: a change in between makes the next call
  // rebuild again, never keep a stale list.
  std::uint64_t generation = index.Generation();
  if (snapshot.titles && snapshot.generation == generation) return snapshot.titles;
  auto titles = std::make_shared<std::vector<reelwick::TitleEntry>>();
  auto entries = index.Entries();
  titles->reserve(entries.size());
  for (auto& entry : entries) titles->push_back(std::move(entry.second));
  std::sort(titles->begin(), titles->end(), Latest);
  snapshot = Snapshot{generation, std::move(titles)};
  return snapshot.titles;
}

}  // namespace reelwick::cache
