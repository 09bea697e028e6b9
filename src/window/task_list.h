// The task list's rules, without widgets: merging added paths, picking the video files of a
// folder or of a drop. Paths are compared as texts, exactly as they are shown.
#pragma once

#include <string>
#include <vector>

#include "global/task_status.h"

namespace reelwick::window {

// current unchanged, then every path of added that is neither in current nor earlier in added,
// in the order of added.
std::vector<std::string> MergeStrSlice(const std::vector<std::string>& current,
                                       const std::vector<std::string>& added);

// Merges added into status.TaskFiles as one atomic change, so that an entry appended by
// another thread meanwhile is kept.
void AddTaskFiles(global::TaskStatus& status, const std::vector<std::string>& added);

// What a folder holds for the task list.
struct FolderListing {
  std::vector<std::string> videos;  // full paths of accepted direct entries, in listing order
  std::string error;                // the listing's error text; empty when there was none
};

// Lists the direct entries of folder (not recursively) and keeps the files whose extension
// is one of the accepted video suffixes. A listing that fails part-way keeps what it listed.
FolderListing ListVideos(const std::string& folder);

// The video files among dropped paths: accepted files as they are, and for a folder its
// accepted direct entries. Errors of folder listings are collected in errors.
std::vector<std::string> VideosAmong(const std::vector<std::string>& paths,
                                     std::vector<std::string>& errors);

}  // namespace reelwick::window
