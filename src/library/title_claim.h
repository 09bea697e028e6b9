// Which title folder a source may write, and how a finished title takes its place.
//
// Two sources can share a title name (E01.mp4 in every season folder, Film.mkv beside
// Film.mp4). Each title folder therefore records the source it was made from in a small file
// of its own (vidorra.source: absolute path, size and modification time). A source whose
// title name is held by a different source gets the first free name "E01 (2)", "E01 (3)", ...;
// the same source converted again replaces its own title. A title without a record (made
// before titles had one) counts as the same source, so existing titles keep their meaning.
//
// A title is assembled in a work folder beside its title folder and moved into place only
// when it is complete: a failed or stopped conversion leaves neither an empty nor a partial
// title, and never touches the title it would have replaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "global/error.h"

namespace reelwick::library {

inline constexpr const char* kSourceRecordName = "vidorra.source";

// What identifies a source: its absolute path; size and modification time are kept as they
// were when it was converted.
struct SourceRecord {
  std::string path;
  std::uintmax_t size = 0;
  std::int64_t mtime = 0;  // seconds since the epoch
};

// The record of the file at `path` (absolute), from its status.
Result<SourceRecord> RecordOf(const std::string& path);
// The record as the file holds it (JSON) and back; none for a text that is no record.
std::string FormatRecord(const SourceRecord& record);
std::optional<SourceRecord> ParseRecord(std::string_view text);
// Writes folder/vidorra.source (0644).
MaybeError WriteRecord(const std::string& folder, const SourceRecord& record);

// "E01" for n = 1, "E01 (n)" after.
std::string NumberedTitle(std::string_view title, int n);

// The title name `source` (absolute path) converts to in month_folder: `title` when that
// folder is free or holds the same source (or no record), else the first numbered name that
// is. Gives up after 9999 names with an error.
Result<std::string> ClaimTitleName(const std::string& month_folder, const std::string& title,
                                   const std::string& source);

// How the names of work folders begin; the library's readers pass them over.
inline constexpr std::string_view kWorkFolderPrefix = ".reelwick-partial-";

// A fresh, empty work folder in month_folder (made with its parents): a hidden folder
// ".reelwick-partial-XXXXXX" (0755) that a conversion fills before CommitTitle.
Result<std::string> MakeWorkFolder(const std::string& month_folder);

// Moves the complete title in work_folder to title_folder (a direct child of the same month
// folder), replacing what title_folder held, and removes the replaced title. The title folder
// is never missing or partial on the way: an existing one is swapped out in one step.
MaybeError CommitTitle(const std::string& work_folder, const std::string& title_folder);

}  // namespace reelwick::library
