// The title index as its readers list it: every title of cache::Video, newest first.
// Pages, search and random suggestions read it many times between changes of the index,
// so the sorted list is built once per change and shared.
#pragma once

#include <memory>
#include <vector>

#include "cache/caches.h"

namespace reelwick::cache {

// The titles of `index`, sorted by Latest. The list is rebuilt only after the index changed;
// callers share it read-only.
std::shared_ptr<const std::vector<reelwick::Video>> LatestTitles(LruCache<reelwick::Video>& index);

// The same for the process-wide index cache::Video.
std::shared_ptr<const std::vector<reelwick::Video>> LatestTitles();

}  // namespace reelwick::cache
