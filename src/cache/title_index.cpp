/*
 * Keeps the titles in a map behind one mutex and, behind a second, a sorted list derived from that
 * map. Writers alter the map and move the generation under the same lock; Latest compares that
 * number with the one its list was built from and sorts again only when they differ. Latest takes
 * latest_mutex_ first and mutex_ inside it, so code that holds mutex_ must not call it.
 */
#include "cache/title_index.h"

#include <algorithm>

namespace reelwick::cache {

void TitleIndex::Set(const std::string& folder, reelwick::TitleEntry entry) {
  std::lock_guard lock(mutex_);
  // Passes entry as an lvalue, so it is still whole for the comparison and the move below when
  // folder is already present.
  auto [at, added] = titles_.try_emplace(folder, entry);
  if (!added) {
    if (at->second == entry) return;
    at->second = std::move(entry);
  }
  Changed();
}

bool TitleIndex::SetIfAbsent(const std::string& folder, const reelwick::TitleEntry& entry) {
  std::lock_guard lock(mutex_);
  if (!titles_.try_emplace(folder, entry).second) return false;
  Changed();
  return true;
}

std::optional<reelwick::TitleEntry> TitleIndex::Get(const std::string& folder) const {
  std::lock_guard lock(mutex_);
  auto found = titles_.find(folder);
  if (found == titles_.end()) return std::nullopt;
  return found->second;
}

std::optional<reelwick::TitleEntry> TitleIndex::Remove(const std::string& folder) {
  std::lock_guard lock(mutex_);
  auto found = titles_.find(folder);
  if (found == titles_.end()) return std::nullopt;
  std::optional<reelwick::TitleEntry> removed = std::move(found->second);
  titles_.erase(found);
  Changed();
  return removed;
}

std::vector<std::string> TitleIndex::Keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(titles_.size());
  for (const auto& title : titles_) keys.push_back(title.first);
  return keys;
}

std::size_t TitleIndex::Size() const {
  std::lock_guard lock(mutex_);
  return titles_.size();
}

void TitleIndex::Clear() {
  std::lock_guard lock(mutex_);
  if (titles_.empty()) return;
  titles_.clear();
  Changed();
}

std::shared_ptr<const TitleIndex::List> TitleIndex::Latest() const {
  std::lock_guard rebuilding(latest_mutex_);
  auto list = std::make_shared<List>();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // Read under the same lock as the titles: the list and its generation always agree.
    generation = Generation();
    // The null test matters before the first build: an index never changed has generation 0, which
    // equals the initial latest_generation_, and without the test callers would get a null list.
    if (latest_ && latest_generation_ == generation) return latest_;
    list->reserve(titles_.size());
    for (const auto& title : titles_) list->push_back(title.second);
  }
  // Sorts a private copy with mutex_ released, so writers wait only for the copying. A change made
  // meanwhile moves the generation past the saved one, and the next call rebuilds.
  std::sort(list->begin(), list->end(), [](const TitleEntry& a, const TitleEntry& b) {
    if (a.LastModified != b.LastModified) return reelwick::Latest(a, b);
    return a.Path < b.Path;
  });
  latest_ = std::move(list);
  latest_generation_ = generation;
  return latest_;
}

}  // namespace reelwick::cache
