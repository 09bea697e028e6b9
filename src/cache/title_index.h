// A title index as its readers list it: every title, newest first.
// Pages, search and random suggestions read it many times between changes of the index,
// so the sorted list is built once per change and shared.
#pragma once

#include <memory>
#include <vector>

#include "cache/caches.h"

namespace reelwick::cache {

// The titles of `index`, sorted by Latest. The list is rebuilt only after the index changed;
// callers share it read-only.
std::shared_ptr<const std::vector<reelwick::TitleEntry>> LatestTitles(
    LruCache<reelwick::TitleEntry>& index);

}  // namespace reelwick::cache
