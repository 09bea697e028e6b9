/*
 * Tests the last extension of a name, ignoring its case, against a list.
 */
#include "library/video_files.h"

#include <algorithm>

#include "global/text.h"

namespace reelwick::library {

bool CheckSuffix(std::string_view name, const std::vector<std::string>& suffixes) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // "clip.MP4" gives ".mp4", so the list's entries must be lower case.
  const std::string extension = "." + global::Lower(name.substr(dot + 1));
  return std::find(suffixes.begin(), suffixes.end(), extension) != suffixes.end();
}

}  // namespace reelwick::library
