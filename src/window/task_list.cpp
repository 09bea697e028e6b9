#include "window/task_list.h"

#include <filesystem>
#include <unordered_set>

#include "library/video_files.h"

namespace reelwick::window {

namespace fs = std::filesystem;

std::vector<std::string> MergeStrSlice(const std::vector<std::string>& current,
                                       const std::vector<std::string>& added) {
  std::vector<std::string> merged = current;
  std::unordered_set<std::string> seen(current.begin(), current.end());
  for (const auto& path : added) {
    if (seen.insert(path).second) merged.push_back(path);
  }
  return merged;
}

void AddTaskFiles(global::TaskStatus& status, const std::vector<std::string>& added) {
  if (added.empty()) return;
  status.TaskFiles.Update(
      [&](const std::vector<std::string>& current) { return MergeStrSlice(current, added); });
}

namespace {

bool IsAcceptedFile(const fs::directory_entry& entry) {
  std::error_code ec;
  return !entry.is_directory(ec) && library::CheckSuffix(entry.path().filename().string());
}

}  // namespace

FolderListing ListVideos(const std::string& folder) {
  FolderListing listing;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (IsAcceptedFile(*it)) listing.videos.push_back(it->path().string());
  }
  if (ec) listing.error = ec.message();
  return listing;
}

std::vector<std::string> VideosAmong(const std::vector<std::string>& paths,
                                     std::vector<std::string>& errors) {
  std::vector<std::string> videos;
  for (const auto& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      FolderListing listing = ListVideos(path);
      videos.insert(videos.end(), listing.videos.begin(), listing.videos.end());
      if (!listing.error.empty()) errors.push_back(path + ": " + listing.error);
    } else if (library::CheckSuffix(fs::path(path).filename().string())) {
      videos.push_back(path);
    }
  }
  return videos;
}

}  // namespace reelwick::window
