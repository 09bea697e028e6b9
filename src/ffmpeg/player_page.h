// The finishing files of a title: the player page written from the pack's template, and the
// poster frame taken with ffmpeg.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "global/error.h"
#include "global/text.h"

namespace reelwick::ffmpeg {

inline constexpr const char* kPlayerTemplate = "resource/template/player.tmpl";

// The HTML escaping of the page's values (global/text.h).
using global::EscapeHtml;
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
