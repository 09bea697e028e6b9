// The library's one description of itself: where a title lives and what its files are
// called. The library root is <home>/Movies/Vidorra; a title folder is
// <library root>/<year-month>/<title name>; while a title waits for encryption it is staged in
// <TmpDir>/titles/<title name>, apart from the unpacked tools in <TmpDir>/tools, so that no
// title name can name a tool. Every module that writes, reads or serves titles takes the file
// names and folders from here.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "global/error.h"

namespace reelwick::library {

inline constexpr const char* kSubtitleName = "vidorra.vtt";
inline constexpr const char* kKeyName = "vidorra.key";
inline constexpr const char* kPageName = "vidorra.html";
inline constexpr const char* kPosterName = "vidorra.webp";
// The mark of a title whose playlist was found in the bucket when it was published: holds
// the key prefix it is stored under ("2024-06/Holiday"). Publishing removes it before it
// changes the stored objects and writes it once they are complete; a title plays from
// storage only while it holds its own folder's prefix.
inline constexpr const char* kStoredMarkName = "vidorra.stored";

// The key prefix of a title in the bucket: month "/" title.
std::string StoragePrefix(std::string_view month, std::string_view title);
// The content of the stored mark of that prefix.
std::string StoredMarkText(std::string_view prefix);
// Whether a stored mark's content names exactly that prefix.
bool StoredMarkNames(std::string_view text, std::string_view prefix);

// "vidorra." + m3u8, e.g. vidorra.m3u8.
std::string PlaylistName(std::string_view m3u8);
// "vidorra_%03d." + ts: the segment names as a printf pattern (vidorra_000.ts, ...).
std::string SegmentPattern(std::string_view ts);

// The extra files of a title with several renditions, all in the title folder beside the
// files above. Its "vidorra.<m3u8>" is then the master playlist; every rendition has a
// media playlist and segments of its own under a stem: "vidorra_v<height>" for a video
// rendition, "vidorra_a<n>" and "vidorra_m<n>" for the stereo and multichannel versions of
// audio stream n, "vidorra_s<n>" for the n-th subtitle (one WebVTT file "<stem>.vtt").
// Every such name starts with kRenditionPrefix.
inline constexpr const char* kRenditionPrefix = "vidorra_";
std::string RenditionPlaylist(std::string_view stem, std::string_view m3u8);  // <stem>.m3u8
std::string RenditionSegments(std::string_view stem, std::string_view ts);    // <stem>_%03d.ts
// The seek previews: one sprite of thumbnails and its WebVTT index (#xywh= fragments).
inline constexpr const char* kPreviewSprite = "vidorra_previews.jpg";
inline constexpr const char* kPreviewIndex = "vidorra_previews.vtt";

// home/Movies/Vidorra.
std::string LibraryRoot(std::string_view home);
// The local date of `when` as "YYYY-MM".
std::string MonthFolder(std::time_t when);
// The last element of the path ("Holiday.2024.mkv").
std::string SourceName(std::string_view path);
// The source name less its last extension ("Holiday.2024"); a name without "." is its own
// title name. The result may be unusable (empty, ".", ".."): see UsableTitleName.
std::string TitleName(std::string_view path);
// TitleName(path) when it names a folder of its own: refused with
// `no usable title name in "PATH"` when it is empty, "." or "..", or holds "/" or NUL.
Result<std::string> UsableTitleName(std::string_view path);

// The folders of one source, worked out once when its conversion starts.
struct TitleLayout {
  std::string source_name;     // Holiday.2024.mkv
  std::string title;           // Holiday.2024
  std::string month;           // 2026-01
  std::string month_folder;    // <home>/Movies/Vidorra/<month>
  std::string title_folder;    // <month_folder>/<title>
  std::string staging_root;    // <tmp_dir>/titles
  std::string staging_folder;  // <staging_root>/<title>

  // Names the title `title` (a free name found by ClaimTitleName): title and both folders
  // follow it.
  void Rename(const std::string& title);
};

// <tmp_dir>/titles: the parent of every staging folder.
std::string StagingRoot(std::string_view tmp_dir);

// The layout of `source` for the month of `when`, under `home` and `tmp_dir`. Fails for a
// source without a usable title name (see UsableTitleName).
Result<TitleLayout> LayoutFor(std::string_view source, std::string_view home,
                              std::string_view tmp_dir, std::time_t when);

// Fails unless `folder` is exactly `parent` + "/" + one name that is not "." or "..": the
// second guard before anything is removed, so that no name can make a job empty the month
// folder, the library or TmpDir.
MaybeError CheckDirectChild(std::string_view folder, std::string_view parent);

// Empties `folder` for a fresh title: checks that it is a direct child of `parent`, removes
// it with everything in it and creates it again (0755, with missing parents).
MaybeError PrepareFolder(const std::string& folder, const std::string& parent);

// Removes `folder` with everything in it once it is checked to be a direct child of `parent`.
MaybeError RemoveFolder(const std::string& folder, const std::string& parent);

}  // namespace reelwick::library
