// Which files are videos the library takes in: the one rule for "is this a video file",
// used by the add buttons, file drops and the folder watcher.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace reelwick::library {

// The file extensions accepted as videos, each with its leading dot, in this order.
inline const std::vector<std::string> Suffixes = {".mp4", ".m4v",  ".mkv", ".mov",
                                                  ".flv", ".webm", ".avi", ".mpeg"};

// True when the last "."-separated part of name, lower-cased and prefixed with ".", is one
// of suffixes. name may be a file name, a path or an extension (".MP4").
bool CheckSuffix(std::string_view name, const std::vector<std::string>& suffixes = Suffixes);

}  // namespace reelwick::library
