#include "web/pages/titles.h"

#include <algorithm>
#include <charconv>

namespace reelwick::web::pages {

int MaxPage(std::size_t count) {
  const std::size_t pages = (count + kTitlesPerPage - 1) / kTitlesPerPage;
  return pages < 1 ? 1 : static_cast<int>(pages);
}

int ParsePageNumber(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return 0;
  return value;
}

TitleSlice NewestTitles(std::size_t first, std::size_t last) {
  // Entries() copies the index under one lock and leaves its recency order alone, so
  // listing pages does not disturb which titles the cache would evict.
  std::vector<Video> all;
  {
    auto entries = cache::Video.Entries();
    all.reserve(entries.size());
    for (auto& [key, video] : entries) all.push_back(std::move(video));
  }
  TitleSlice slice;
  slice.total = all.size();
  last = std::min(last, all.size());
  if (first >= last) return slice;
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(last), all.end(),
                    Latest);
  slice.titles.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(first)),
                      std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(last)));
  return slice;
}

}  // namespace reelwick::web::pages
