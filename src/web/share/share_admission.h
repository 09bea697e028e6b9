// Admission of requests under "/share/{code}/...": decides from the code, the cache Share and
// the clock whether a share link is alive, and where its title lives on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelwick::web {

// True when path has the form of a title's library address: it begins with "/hls/" and no
// element is "." or "..". A NUL byte is refused as well, since it would cut the path short
// where the file system reads it.
bool IsLibraryAddress(std::string_view path);

// The shared title folder on disk (the library root + "/" + the address after "/hls/",
// ending in "/"), or none when the request must be declined: malformed or expired code, no
// live Share entry, a used-up link (more than 5 player visits; the entry is then removed),
// a digest that does not match the entry's address, or no home folder.
std::optional<std::string> AdmitShare(std::string_view code, std::int64_t now);

// Counts one player-page visit of the link; false when its entry has vanished meanwhile.
// The entry keeps its remaining lifetime.
bool CountShareVisit(const std::string& code);

}  // namespace reelwick::web
