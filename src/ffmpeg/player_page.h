// The finishing files of a title: the player page written from the pack's template, and the
// poster frame taken with ffmpeg.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ffmpeg/process.h"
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
// part of the duration but at most 10, end the whole part of 0.8 x duration, never below start;
// both clamped to the last whole second at least half a second before the end, so that the
// time point always lies inside the video.
std::pair<long long, long long> PosterRange(double duration);

// A random whole second of PosterRange(duration): the poster's time point.
long long PosterSecond(double duration);

// The most lines a poster has: the library's cards show it 200 pixels high, so a taller
// frame only costs encoding time and bytes.
inline constexpr int kPosterMaxHeight = 480;
// How far past its time point a poster taken beside the copy of a title looks for a
// keyframe: longer than the keyframe interval of common encoders (250 frames at 25 per second).
inline constexpr int kPosterKeyframeWindow = 12;

// The poster's part of an ffmpeg command line.
// - PosterInputArgs, for a run of its own: the source seeked to `second` (ffmpeg decodes from
//   the keyframe before it and drops the frames before it).
// - KeyframePosterInputArgs, beside the copy of the title's streams: only keyframes are
//   decoded, on one thread, and the poster is the first at or after `second` within
//   kPosterKeyframeWindow seconds (none when there is none). The window also bounds what ffmpeg
//   reads of this input, which it would otherwise read to its end beside the copy.
// - PosterOutputArgs: one frame of the stream ffmpeg picks by default (the largest video),
//   turned by `upright` (orientation.h) and scaled down to at most kPosterMaxHeight lines, as
//   a still WebP named vidorra.webp relative to the working folder, so that no character of
//   the folder's name can be read as part of a pattern.
std::vector<std::string> PosterInputArgs(const std::string& iPath, long long second);
std::vector<std::string> KeyframePosterInputArgs(const std::string& iPath, long long second);
std::vector<std::string> PosterOutputArgs(const std::string& upright = {});

// Judges a poster run that wrote into folder: keeps folder/vidorra.webp only when the run
// succeeded and the file holds an image (a time point with no frame to take makes ffmpeg
// succeed with an empty file or a bare header); otherwise removes it, so that a failed poster
// leaves no file.
// Returns the failure, or none.
MaybeError KeepPoster(MaybeError run, long long second, const std::string& folder);

// Starts the child that writes folder/vidorra.webp beside the copy of a title: the first
// keyframe at or after `second` (KeyframePosterInputArgs). The caller waits for it (on the
// thread that started it) and judges its outcome with KeepPoster.
Result<Process> StartKeyframePoster(const std::string& ffmpeg, const std::string& iPath,
                                    long long second, const std::string& folder);

// Writes folder/vidorra.webp, one frame at `second`, with a run of ffmpeg of its own in
// folder; `upright` are the filters that turn the source's picture upright (orientation.h).
// Returns ffmpeg's outcome, which the jobs ignore.
MaybeError TakePosterAt(const std::string& ffmpeg, const std::string& iPath, long long second,
                        const std::string& folder, const std::string& upright = {});
// TakePosterAt at PosterSecond(duration), and at second 0 when that finds no frame.
MaybeError TakePoster(const std::string& ffmpeg, const std::string& iPath, double duration,
                      const std::string& folder, const std::string& upright = {});

}  // namespace reelwick::ffmpeg
