// The transcode job: turns one local video into an HLS title (playlist, MPEG-TS segments and
// optionally WebVTT subtitles), then writes its player page and poster. It copies H.264/AAC
// streams when allowed, runs the user's own command when one is configured, and re-encodes
// otherwise. With encryption on it writes into the staging folder and leaves the library to
// the encryption job.
//
// Every conversion job shares one contract: Run(source path, status text, progress 0..100,
// stop signal) -> error or none. A job writes its status and progress 0 when it starts,
// never writes progress above 100, and returns "stopped by user" once it sees the signal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/probe.h"
#include "global/error.h"
#include "global/observable.h"
#include "global/stop_signal.h"

namespace reelwick::ffmpeg {

inline constexpr const char* kStoppedByUser = "stopped by user";

// The settings a transcode run uses, read once when it starts.
struct TranscodeSettings {
  std::string h264 = "libx264";
  std::string preset = "veryfast";
  std::string crf = "23";
  std::string audio_bitrate = "128k";
  std::string resolution = "1080p";
  int watermark = 0;
  bool copy = true;
  bool encrypt = false;
  std::string m3u8 = "m3u8";
  std::string ts = "ts";
  std::vector<std::string> unsafe;
};

// A snapshot of P_ffmpeg.
TranscodeSettings CurrentTranscodeSettings();

// The three files ffmpeg writes for a title.
struct OutputPaths {
  std::string playlist;  // <folder>/vidorra.<m3u8>
  std::string segments;  // <folder>/vidorra_%03d.<ts>
  std::string subtitle;  // <folder>/vidorra.vtt
};
OutputPaths OutputPathsIn(const std::string& folder, const TranscodeSettings& settings);

enum class Mode { kCopy, kCustom, kReencode };
// Copy when allowed and the streams are H.264 + AAC; else the custom command when one is
// set; else re-encoding.
Mode ChooseMode(const TranscodeSettings& settings, const VideoInfo& info);

// The overlay filter of a watermark position 1..5; empty for any other value.
std::string OverlayFilter(int watermark);

// Escapes a path for the subtitles filter inside a -filter_complex graph: once for the
// filter's option value and once more for the graph, so that ":", ",", ";", "'", "[", "]"
// and "\" reach the filter unchanged.
std::string EscapeFilterPath(std::string_view path);

// ffmpeg's arguments (without the program) in copy mode.
std::vector<std::string> CopyArgs(const std::string& iPath, const OutputPaths& out,
                                  const VideoInfo& info);

// ffmpeg's arguments (without the program) in re-encode mode. watermark_image is used when
// the watermark position is 1..5; srt is the external subtitle file to burn in, if any.
std::vector<std::string> ReencodeArgs(const std::string& iPath, const OutputPaths& out,
                                      const VideoInfo& info, const TranscodeSettings& settings,
                                      const std::string& watermark_image,
                                      const std::optional<std::string>& srt);

// The full argument list of the custom command: "bash", "-c", the command text, then "bash"
// ($0) and the input, playlist and segment paths as $1, $2 and $3. A placeholder element
// becomes a quoted reference to its positional parameter, so a path is never part of the
// text the shell parses.
std::vector<std::string> CustomCommand(const std::vector<std::string>& unsafe,
                                       const std::string& iPath, const OutputPaths& out);

// The progress a word of ffmpeg's output reports: none unless the word holds "time=" with
// "h:m:s" after it; otherwise the percentage of total_seconds, at most 100.
std::optional<double> ProgressFromWord(std::string_view word, double total_seconds);

// Runs ffmpeg (or the custom command) with standard error read word by word: progress goes
// to `progress`, the stop signal is polled before each word and kills the child at once.
// Returns "stopped by user", the child's failure, or none.
MaybeError RunWithProgress(const std::vector<std::string>& argv, double total_seconds,
                           ObservableNumber& progress, const StopSignal& stop);

// The job (see the contract above).
MaybeError Run(const std::string& iPath, ObservableText& taskName, ObservableNumber& taskProgress,
               const StopSignal& stopCh);

}  // namespace reelwick::ffmpeg
