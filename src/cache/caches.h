// The three process-wide caches and the records they hold: recently queued files of the
// folder watcher, the title index of the library, and the live share links.
#pragma once

#include <chrono>
#include <string>

#include "cache/lru_cache.h"

namespace reelwick {

// One title of the library index.
struct TitleEntry {
  std::string Title;  // the title folder's name
  std::string Path;   // the folder's path under <home>/Movies, percent-encoded, + "/"
  std::chrono::system_clock::time_point LastModified;  // the playlist's time when indexed
  bool operator==(const TitleEntry&) const = default;
};

// Newest first: the order in which titles are listed everywhere.
inline bool Latest(const TitleEntry& a, const TitleEntry& b) {
  return a.LastModified > b.LastModified;
}

// One share link.
struct ShareRecord {
  std::string Path;  // "/hls/<month>/<title>/"
  int Hit = 0;       // player-page visits so far
};

namespace cache {

class TitleIndex;  // cache/title_index.h

// Created at program start in this order, before any other module runs.
extern LruCache<bool> Watcher;                 // key: path of a queued file; 30 s expiry
extern TitleIndex Video;                       // key: absolute title folder; every title
extern LruCache<reelwick::ShareRecord> Share;  // key: share code; the link's lifetime

}  // namespace cache
}  // namespace reelwick
