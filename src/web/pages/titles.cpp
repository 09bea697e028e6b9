#include "web/pages/titles.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <string>
#include <utility>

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
  std::vector<std::pair<std::string, Video>> entries = cache::Video.Entries();
  TitleSlice slice;
  slice.total = entries.size();
  last = std::min(last, entries.size());
  if (first >= last) return slice;
  // Order positions rather than records, so sorting moves no strings.
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto cut = order.begin() + static_cast<std::ptrdiff_t>(last);
  std::partial_sort(order.begin(), cut, order.end(), [&entries](std::size_t a, std::size_t b) {
    return Latest(entries[a].second, entries[b].second);
  });
  slice.titles.reserve(last - first);
  for (std::size_t i = first; i < last; ++i)
    slice.titles.push_back(std::move(entries[order[i]].second));
  return slice;
}

}  // namespace reelwick::web::pages
