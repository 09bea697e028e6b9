/*
 * Does the paging arithmetic for the title list and copies one page's range out of the index's
 * shared list.
 */
#include "web/pages/titles.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "cache/title_index.h"

namespace reelwick::web::pages {

int MaxPage(std::size_t count) {
  // Rounds up: 12 titles give 1 page, 13 give (13 + 11) / 12 = 2.
  const std::size_t pages = (count + kTitlesPerPage - 1) / kTitlesPerPage;
  return pages < 1 ? 1 : static_cast<int>(pages);
}

int ParsePageNumber(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Trailing characters, empty text and overflow all give 0, so "12a" is not read as 12.
  if (ec != std::errc() || ptr != end) return 0;
  return value;
}

TitleSlice NewestTitles(cache::TitleIndex& index, std::size_t first, std::size_t last) {
  std::shared_ptr<const std::vector<TitleEntry>> titles = index.Latest();
  TitleSlice slice;
  slice.total = titles->size();
  last = std::min(last, titles->size());
  // A range past the end gives no titles, but total is still set.
  if (first >= last) return slice;
  slice.titles.assign(titles->begin() + static_cast<std::ptrdiff_t>(first),
                      titles->begin() + static_cast<std::ptrdiff_t>(last));
  return slice;
}

}  // namespace reelwick::web::pages
