#include "cache/caches.h"

#include "cache/title_index.h"

namespace reelwick::cache {

// Defined in one translation unit so that they are constructed in this order.
LruCache<bool> Watcher(100);
TitleIndex Video;
LruCache<reelwick::ShareRecord> Share(1000);

}  // namespace reelwick::cache
