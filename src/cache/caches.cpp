#include "cache/caches.h"

namespace reelwick::cache {

// Defined in one translation unit so that they are constructed in this order.
LruCache<bool> Watcher(100);
LruCache<reelwick::TitleEntry> Video(20000);
LruCache<reelwick::ShareRecord> Share(1000);

}  // namespace reelwick::cache
