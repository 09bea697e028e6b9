// Where a title lives and what its files are called: the library root under the user's home,
// the month folder, the title name taken from the source file, the staging folder used while
// a title waits for encryption, the player page written from the pack's template, and the
// poster frame.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "global/error.h"

namespace reelwick::ffmpeg {

inline constexpr const char* kSubtitleName = "vidorra.vtt";
inline constexpr const char* kKeyName = "vidorra.key";
inline constexpr const char* kPageName = "vidorra.html";
inline constexpr const char* kPosterName = "vidorra.webp";
inline constexpr const char* kPlayerTemplate = "resource/template/player.tmpl";

// "vidorra." + m3u8, e.g. vidorra.m3u8.
std::string PlaylistName(std::string_view m3u8);
// "vidorra_%03d." + ts, the pattern ffmpeg numbers segments with.
std::string SegmentPattern(std::string_view ts);

// The local date of `when` as "YYYY-MM".
std::string MonthFolder(std::time_t when);
// The last element of the path ("Holiday.2024.mkv").
std::string SourceName(std::string_view path);
// The source name less its last extension ("Holiday.2024"); a name without "." is its own
// title name, a name that is only an extension (".mp4") gives the empty text.
std::string TitleName(std::string_view path);
// home/Movies/Vidorra.
std::string LibraryRoot(const std::string& home);

// The folders of one input, worked out when a job starts.
struct TitleLayout {
  std::string source_name;     // Holiday.2024.mkv
  std::string title;           // Holiday.2024
  std::string title_folder;    // <home>/Movies/Vidorra/<month>/<title>
  std::string staging_folder;  // <TmpDir>/<title>
};

// Looks up the user's home (the system's error on failure) and computes the layout of
// iPath for the month of `when`. An input whose title name would be empty is refused, so
// that no job ever removes a month folder or TmpDir itself.
Result<TitleLayout> LayoutFor(const std::string& iPath, std::time_t when);

// Removes dir with everything in it, then creates it again (0755, with missing parents).
MaybeError PrepareFolder(const std::string& dir);

// Escapes text for HTML element content and attribute values.
std::string EscapeHtml(std::string_view text);
// Escapes text as the content of a JavaScript string literal inside an inline <script>
// (quotes, backslashes, line breaks and "<", so that "</script>" cannot end the script).
std::string EscapeJsString(std::string_view text);

// Fills the player template: every "###TITLE###", "###M3U8###" and "###VTT###" is replaced,
// escaped for JavaScript inside inline scripts and for HTML everywhere else.
std::string RenderPlayerPage(std::string_view tmpl, std::string_view title,
                             std::string_view playlist, std::string_view subtitle);

// Writes folder/vidorra.html (0644) from the pack's player template. The subtitle reference
// is "vidorra.vtt" when that file exists in folder, else empty.
MaybeError WritePlayerPage(const std::string& title, const std::string& folder,
                           std::string_view m3u8);

// The whole seconds [start, end] from which the poster frame is drawn: start is the whole
// part of the duration but at most 10, end the whole part of 0.8 x duration, never below start.
std::pair<long long, long long> PosterRange(double duration);

// Writes folder/vidorra.webp, one frame at a random whole second of PosterRange(duration),
// with ffmpeg. Returns ffmpeg's outcome, which the jobs ignore.
MaybeError TakePoster(const std::string& ffmpeg, const std::string& iPath, double duration,
                      const std::string& folder);

}  // namespace reelwick::ffmpeg
