// The transcode step of a conversion: the ffmpeg command that turns one local video into an
// HLS title (playlist, MPEG-TS segments and optionally WebVTT subtitles) in a prepared output
// folder, and running it with progress. It copies H.264/AAC streams when allowed, runs the
// user's own command when one is configured, and re-encodes otherwise. The conversion chain
// (convert/) decides the folders, probes the source and writes the finishing files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/probe.h"
#include "ffmpeg/renditions.h"
#include "global/error.h"
#include "global/observable.h"
#include "global/settings.h"
#include "global/stop_signal.h"

namespace reelwick::ffmpeg {

// The three files ffmpeg writes for a title, named relative to the output folder, which is
// the child's working folder: ffmpeg's HLS muxer reads the segment name as a number pattern
// and does not take "%%" back to "%", so a title folder whose name holds "%" can only be
// reached this way.
struct OutputPaths {
  std::string playlist;  // vidorra.<m3u8>
  std::string segments;  // vidorra_%03d.<ts>
  std::string subtitle;  // vidorra.vtt
};
OutputPaths OutputNames(const global::FfmpegSettings& settings);

enum class Mode { kCopy, kCustom, kReencode };
// Copy when allowed and the video is H.264 that plays as it is (8-bit 4:2:0, no display
// rotation: StreamInfo::VideoCopyable), whatever the audio; else the custom command when one
// is set; else re-encoding.
Mode ChooseMode(const global::FfmpegSettings& settings, const StreamInfo& info);

// The overlay filter of a watermark position 1..5; empty for any other value.
std::string OverlayFilter(int watermark);

// Escapes a path for the subtitles filter inside a -filter_complex graph: once for the
// filter's option value and once more for the graph, so that ":", "=", ",", ";", "'", "[",
// "]" and "\" reach the filter unchanged.
std::string EscapeFilterPath(std::string_view path);

// ffmpeg's arguments (without the program) in copy mode: the video copied; AAC audio copied,
// other audio encoded to AAC, and a silent AAC track of the source's duration added to a
// source without audio, so every title has the same shape.
std::vector<std::string> CopyArgs(const std::string& iPath, const OutputPaths& out,
                                  const StreamInfo& info, const global::FfmpegSettings& settings,
                                  double duration);

// The video filters of a re-encode before the watermark: the display matrix applied,
// deinterlacing (bwdif) when the source is interlaced, and scaling down to the chosen height
// (never up; even sizes).
std::string VideoFilter(const StreamInfo& info, const global::FfmpegSettings& settings);

// Whether the transcode of a source takes its poster beside the copy run (a child of its own,
// on a core the copy barely uses, see KeyframePosterInputArgs): in copy mode (a re-encode
// already keeps every core busy, a custom command is the user's own), when every possible
// poster time point lies at least a second before the source's end. Otherwise the poster gets
// a run of its own after the title is written.
bool PosterRidesAlong(const global::FfmpegSettings& settings, const SourceFacts& facts);

// ffmpeg's arguments (without the program) in re-encode mode: VideoFilter, the watermark,
// burned-in subtitles, 8-bit 4:2:0 output and a keyframe forced every 5 s (the segment
// target); a source without sound gets a silent track of its duration. watermark_image is used
// when the watermark position is 1..5; srt is the external subtitle file to burn in, if any.
std::vector<std::string> ReencodeArgs(const std::string& iPath, const OutputPaths& out,
                                      const StreamInfo& info,
                                      const global::FfmpegSettings& settings,
                                      const std::string& watermark_image,
                                      const std::optional<std::string>& srt, double duration);

// The full argument list of the custom command: "bash", "-c", the command text, then "bash"
// ($0) and the input, playlist and segment paths as $1, $2 and $3 (the last two relative to
// the title folder, the command's working folder). A placeholder element
// becomes a quoted reference to its positional parameter, so a path is never part of the
// text the shell parses.
std::vector<std::string> CustomCommand(const std::vector<std::string>& unsafe,
                                       const std::string& iPath, const OutputPaths& out);

// The progress a word of ffmpeg's output reports: none unless the word holds "time=" with
// "h:m:s" after it; otherwise the percentage of total_seconds, at most 100.
std::optional<double> ProgressFromWord(std::string_view word, double total_seconds);

// Runs ffmpeg (or the custom command) in working_dir with standard error read word by word:
// progress goes to `progress`, the stop signal is polled before each word and kills the
// child at once. Returns "stopped by user", the child's failure, or none.
MaybeError RunWithProgress(const std::vector<std::string>& argv, const std::string& working_dir,
                           double total_seconds, ObservableNumber& progress,
                           const StopSignal& stop);

// Everything one transcode needs, worked out before it starts.
struct TranscodeJob {
  std::string source;           // absolute path of the input
  std::string title;            // title name
  std::string folder;           // the output folder, already emptied
  std::string ffmpeg;           // the ffmpeg executable
  std::string watermark_image;  // used for watermark positions 1..5
  SourceFacts facts;            // the probes' results
  // In copy mode, the second from which a child beside the run takes the poster, into
  // folder/vidorra.webp.
  std::optional<long long> poster_second{};
  std::string ffprobe{};  // measures the renditions of a title that has several
};

// Whether the job makes a title of several renditions under a master playlist (see
// renditions.h): when the settings ask for every track or a ladder, unless the user's own
// command runs.
bool MakesRenditions(const global::FfmpegSettings& settings, const StreamInfo& info);

// The renditions of such a job.
RenditionPlan PlanOf(const TranscodeJob& job, const global::FfmpegSettings& settings);

// The media playlist in the job's folder that holds the whole video: the title's playlist,
// or for a title of several renditions the top video rendition's.
std::string VideoPlaylistName(const TranscodeJob& job, const global::FfmpegSettings& settings);

// The whole command of a job in the mode ChooseMode picks, program first; it runs in the
// job's folder.
std::vector<std::string> TranscodeCommand(const TranscodeJob& job,
                                          const global::FfmpegSettings& settings);

// Runs the job's command with progress and checks that the playlist was written. Returns
// "stopped by user", the child's failure, a missing playlist, or none. A poster of a failed
// run, or an empty one, is removed (see KeepPoster).
MaybeError Transcode(const TranscodeJob& job, const global::FfmpegSettings& settings,
                     ObservableNumber& progress, const StopSignal& stop);

}  // namespace reelwick::ffmpeg
