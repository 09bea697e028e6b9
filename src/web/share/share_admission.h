// Admission of requests under "/share/{code}/...": decides from the code, the live links and
// the clock whether a share link is alive, and where its title lives on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cache/caches.h"
#include "web/middleware/auth_token.h"

namespace reelwick::web {

// What share links are made and checked with: the run's two keys (see share_code.h), the
// live links by code, and the clock.
struct ShareLinks {
  std::string md5_key;
  std::string xor_key;
  cache::LruCache<ShareRecord>* records = nullptr;
  UnixClock now;
};

// True when path has the form of a title's library address: it begins with "/hls/" and no
// element is "." or "..". A NUL byte is refused as well, since it would cut the path short
// where the file system reads it.
bool IsLibraryAddress(std::string_view path);

// The shared title folder on disk (the library root of home + "/" + the address after
// "/hls/", ending in "/"), or none when the request must be declined: malformed or expired
// code, no live record, a used-up link (more than 5 player visits; the record is then
// removed), or a digest that does not match the record's address.
std::optional<std::string> AdmitShare(const ShareLinks& links, std::string_view code,
                                      const std::string& home);

// Counts one player-page visit of the link; false when its record has vanished meanwhile.
// The record keeps its remaining lifetime.
bool CountShareVisit(const ShareLinks& links, const std::string& code);

}  // namespace reelwick::web
