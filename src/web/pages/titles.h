// The titles of the index as the pages list them: newest first, twelve to a page.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "cache/caches.h"
#include "cache/title_index.h"

namespace reelwick::web::pages {

inline constexpr std::size_t kTitlesPerPage = 12;

// The number of pages of twelve needed for count titles; at least 1.
int MaxPage(std::size_t count);

// A page number from a path parameter; text that is not a decimal integer counts as 0.
int ParsePageNumber(std::string_view text);

struct TitleSlice {
  std::vector<TitleEntry> titles;  // the requested range, newest first
  std::size_t total = 0;           // how many titles the index held
};

// The titles at positions [first, last) of index sorted by Latest (fewer when the index
// holds fewer), taken from the shared sorted list that is rebuilt only when the index
// changes.
TitleSlice NewestTitles(cache::TitleIndex& index, std::size_t first, std::size_t last);

}  // namespace reelwick::web::pages
