#include "library/layout.h"

#include <cstdio>
#include <filesystem>

namespace reelwick::library {

namespace fs = std::filesystem;

std::string PlaylistName(std::string_view m3u8) {
  return "vidorra." + std::string(m3u8);
}

std::string SegmentPattern(std::string_view ts) {
  return "vidorra_%03d." + std::string(ts);
}

std::string RenditionPlaylist(std::string_view stem, std::string_view m3u8) {
  return std::string(stem) + "." + std::string(m3u8);
}

std::string RenditionSegments(std::string_view stem, std::string_view ts) {
  return std::string(stem) + "_%03d." + std::string(ts);
}

std::string LibraryRoot(std::string_view home) {
  return std::string(home) + "/Movies/Vidorra";
}

std::string MonthFolder(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  (void)std::snprintf(text, sizeof text, "%04d-%02d", local.tm_year + 1900, local.tm_mon + 1);
  return text;
}

std::string SourceName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string TitleName(std::string_view path) {
  std::string name = SourceName(path);
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

namespace {

// A name that stands for one folder of its own below its parent.
bool IsOwnFolderName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

Result<std::string> UsableTitleName(std::string_view path) {
  std::string title = TitleName(path);
  if (!IsOwnFolderName(title))
    return Error("no usable title name in \"" + std::string(path) + "\"");
  return title;
}

Result<TitleLayout> LayoutFor(std::string_view source, std::string_view home,
                              std::string_view tmp_dir, std::time_t when) {
  auto title = UsableTitleName(source);
  if (!title) return title.error();
  TitleLayout layout;
  layout.source_name = SourceName(source);
  layout.title = std::move(*title);
  layout.month = MonthFolder(when);
  layout.month_folder = LibraryRoot(home) + "/" + layout.month;
  layout.staging_root = StagingRoot(tmp_dir);
  layout.Rename(layout.title);
  return layout;
}

void TitleLayout::Rename(const std::string& name) {
  title = name;
  title_folder = month_folder + "/" + title;
  staging_folder = staging_root + "/" + title;
}

std::string StagingRoot(std::string_view tmp_dir) {
  return std::string(tmp_dir) + "/titles";
}

MaybeError CheckDirectChild(std::string_view folder, std::string_view parent) {
  const bool child = !parent.empty() && folder.size() > parent.size() + 1 &&
                     folder.substr(0, parent.size()) == parent && folder[parent.size()] == '/' &&
                     IsOwnFolderName(folder.substr(parent.size() + 1));
  if (child) return std::nullopt;
  return Error("refusing to remove \"" + std::string(folder) + "\": not a folder of its own in \"" +
               std::string(parent) + "\"");
}

MaybeError PrepareFolder(const std::string& folder, const std::string& parent) {
  if (auto error = RemoveFolder(folder, parent)) return error;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error("mkdir " + folder + ": " + ec.message());
  fs::permissions(folder, fs::perms(0755), ec);
  if (ec) return Error("chmod " + folder + ": " + ec.message());
  return std::nullopt;
}

MaybeError RemoveFolder(const std::string& folder, const std::string& parent) {
  if (auto error = CheckDirectChild(folder, parent)) return error;
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return Error("remove " + folder + ": " + ec.message());
  return std::nullopt;
}

std::string StoragePrefix(std::string_view month, std::string_view title) {
  return std::string(month) + "/" + std::string(title);
}

std::string StoredMarkText(std::string_view prefix) {
  return std::string(prefix) + "\n";
}

bool StoredMarkNames(std::string_view text, std::string_view prefix) {
  return text == StoredMarkText(prefix);
}

}  // namespace reelwick::library
