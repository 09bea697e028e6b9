#include "ffmpeg/transcode.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "ffmpeg/player_page.h"
#include "ffmpeg/process.h"
#include "library/layout.h"

namespace reelwick::ffmpeg {

namespace fs = std::filesystem;

OutputPaths OutputNames(const global::FfmpegSettings& settings) {
  return {library::PlaylistName(settings.M3u8), library::SegmentPattern(settings.Ts),
          library::kSubtitleName};
}

Mode ChooseMode(const global::FfmpegSettings& settings, const StreamInfo& info) {
  if (settings.Copy && info.VideoCopyable()) return Mode::kCopy;
  if (!settings.UnSafe.empty()) return Mode::kCustom;
  return Mode::kReencode;
}

std::string OverlayFilter(int watermark) {
  switch (watermark) {
    case 1:
      return "overlay=10:10";
    case 2:
      return "overlay=W-w-10:10";
    case 3:
      return "overlay=W-w-10:H-h-10";
    case 4:
      return "overlay=10:H-h-10";
    case 5:
      return "overlay=(W-w)/2:(H-h)/2";
    default:
      return {};
  }
}

std::string EscapeFilterPath(std::string_view path) {
  // First level: the value of the filter's option, where "\", "'" and ":" are special, and
  // an unescaped "=" would make the text before it read as an option name.
  std::string option;
  for (char c : path) {
    if (c == '\\' || c == '\'' || c == ':' || c == '=') option.push_back('\\');
    option.push_back(c);
  }
  // Second level: the filter graph, where "\", "'", "[", "]", "," and ";" are special.
  std::string graph;
  for (char c : option) {
    if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';')
      graph.push_back('\\');
    graph.push_back(c);
  }
  return graph;
}

namespace {

void Append(std::vector<std::string>& args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
}

void AppendHls(std::vector<std::string>& args, const OutputPaths& out) {
  args.insert(args.end(),
              {"-bsf:v", "h264_mp4toannexb", "-f", "hls", "-hls_time", "5", "-hls_playlist_type",
               "vod", "-hls_segment_filename", out.segments, out.playlist});
}

// A silent stereo input as long as the source, for a source without sound.
void AppendSilence(std::vector<std::string>& args, double duration) {
  char seconds[32];
  (void)std::snprintf(seconds, sizeof seconds, "%.3f", duration);
  args.insert(args.end(), {"-f", "lavfi", "-t", seconds, "-i", "anullsrc=r=48000:cl=stereo"});
}

void AppendSubtitleOutput(std::vector<std::string>& args, const OutputPaths& out,
                          const StreamInfo& info) {
  if (info.Subtitle.empty()) return;
  args.insert(args.end(), {"-map", info.Subtitle, "-c:s", "webvtt", out.subtitle});
}

}  // namespace

std::vector<std::string> CopyArgs(const std::string& iPath, const OutputPaths& out,
                                  const StreamInfo& info, const global::FfmpegSettings& settings,
                                  double duration) {
  std::vector<std::string> args = {"-y", "-i", iPath};
  // Every title has a sound track: silence as long as the source when it has none.
  if (info.Acodec.empty()) AppendSilence(args, duration);
  Append(args, {"-map", "0:v:0", "-c:v", "copy"});
  if (info.Acodec == "aac") {
    Append(args, {"-map", "0:a:0", "-c:a", "copy"});
  } else {
    const std::string audio = info.Acodec.empty() ? "1:a:0" : "0:a:0";
    Append(args, {"-map", audio, "-c:a", "aac", "-ac", "2", "-b:a", settings.AudioBitrate});
  }
  AppendHls(args, out);
  AppendSubtitleOutput(args, out, info);
  return args;
}

bool PosterRidesAlong(const global::FfmpegSettings& settings, const SourceFacts& facts) {
  return !MakesRenditions(settings, facts.streams) &&
         ChooseMode(settings, facts.streams) == Mode::kCopy &&
         static_cast<double>(PosterRange(facts.duration).second) + 1 <= facts.duration;
}

std::string VideoFilter(const StreamInfo& info, const global::FfmpegSettings& settings) {
  std::string height = settings.Resolution;
  if (!height.empty() && height.back() == 'p') height.pop_back();
  std::string filter;
  // Upright first, so that the size rule below applies to the picture as it is shown.
  if (!info.Upright.empty()) filter += info.Upright + ",";
  if (info.Interlaced) filter += "bwdif,";
  // Down to the chosen height, never up: a smaller source keeps its height (made even, as
  // 4:2:0 needs).
  filter += "scale=trunc(oh*a/2)*2:'min(" + height + ",trunc(ih/2)*2)'";
  return filter;
}

std::vector<std::string> ReencodeArgs(const std::string& iPath, const OutputPaths& out,
                                      const StreamInfo& info,
                                      const global::FfmpegSettings& settings,
                                      const std::string& watermark_image,
                                      const std::optional<std::string>& srt, double duration) {
  std::string filter = VideoFilter(info, settings);
  std::string overlay = OverlayFilter(settings.Watermark);
  if (!overlay.empty()) filter += "," + overlay;
  if (info.Subtitle.empty() && srt) filter += ",subtitles=filename=" + EscapeFilterPath(*srt);
  // 8-bit 4:2:0 plays on every phone and TV; 10-bit or 4:4:4 H.264 does not.
  filter += ",format=yuv420p";

  // The display matrix is applied by the filters above, flips included.
  std::vector<std::string> args = {"-y", "-noautorotate", "-i", iPath};
  if (!overlay.empty()) args.insert(args.end(), {"-i", watermark_image});
  // The silent input comes after the watermark's, so the filter graph's inputs keep their
  // numbers.
  std::string audio = "0:a:0";
  if (info.Acodec.empty()) {
    AppendSilence(args, duration);
    audio = overlay.empty() ? "1:a:0" : "2:a:0";
  }
  args.insert(args.end(),
              {"-filter_complex", filter, "-c:v", settings.H264, "-preset", settings.Preset, "-crf",
               settings.CRF,
               // A keyframe at every segment boundary, so that no segment exceeds its target.
               "-force_key_frames", "expr:gte(t,n_forced*5)", "-map", audio, "-c:a", "aac", "-ac",
               "2", "-b:a", settings.AudioBitrate});
  AppendHls(args, out);
  AppendSubtitleOutput(args, out, info);
  return args;
}

std::vector<std::string> CustomCommand(const std::vector<std::string>& unsafe,
                                       const std::string& iPath, const OutputPaths& out) {
  std::string text;
  for (const auto& element : unsafe) {
    if (!text.empty()) text.push_back(' ');
    if (element == "###INPUT###") {
      text += "\"$1\"";
    } else if (element == "###M3U8###") {
      text += "\"$2\"";
    } else if (element == "###TS###") {
      text += "\"$3\"";
    } else {
      text += element;
    }
  }
  return {"bash", "-c", text, "bash", iPath, out.playlist, out.segments};
}

namespace {

std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<double> ProgressFromWord(std::string_view word, double total_seconds) {
  if (word.find("time=") == std::string_view::npos) return std::nullopt;
  if (word.substr(0, 5) == "time=") word.remove_prefix(5);
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    auto colon = word.find(':');
    if ((i < 2) != (colon != std::string_view::npos)) return std::nullopt;  // exactly three parts
    parts[i] = word.substr(0, colon);
    word = colon == std::string_view::npos ? std::string_view() : word.substr(colon + 1);
  }
  auto h = ParseNumber(parts[0]);
  auto m = ParseNumber(parts[1]);
  auto s = ParseNumber(parts[2]);
  if (!h || !m || !s || !(total_seconds > 0)) return std::nullopt;
  double done = *h * 3600 + *m * 60 + *s;
  double percent = done * 100 / total_seconds;
  // ffmpeg reports negative times for the first packets of some inputs; the sink holds 0..100.
  return std::clamp(percent, 0.0, 100.0);
}

MaybeError RunWithProgress(const std::vector<std::string>& argv, const std::string& working_dir,
                           double total_seconds, ObservableNumber& progress,
                           const StopSignal& stop) {
  auto child = Process::Spawn(argv, {.stdout_to = Stream::kNull,
                                     .stderr_to = Stream::kPipe,
                                     .own_process_group = true,
                                     .working_dir = working_dir});
  if (!child) return child.error();
  bool stopped = false;
  auto read_error = ReadWords(child->stderr_fd(), [&](std::string_view word) {
    if (stop.Raised()) {
      stopped = true;
      return false;
    }
    if (auto percent = ProgressFromWord(word, total_seconds)) progress.Set(*percent);
    return true;
  });
  if (stopped) {
    child->Kill();
    child->Wait();  // a killed child ends at once; reaping it leaves no zombie
    return Error(kStoppedByUser);
  }
  if (read_error) {
    child->Kill();
    child->Wait();
    return read_error;
  }
  return child->Wait();
}

bool MakesRenditions(const global::FfmpegSettings& settings, const StreamInfo& info) {
  return settings.Rich() && ChooseMode(settings, info) != Mode::kCustom;
}

RenditionPlan PlanOf(const TranscodeJob& job, const global::FfmpegSettings& settings) {
  const StreamInfo& streams = job.facts.streams;
  return PlanRenditions(job.source, streams, settings,
                        ChooseMode(settings, streams) == Mode::kCopy);
}

std::string VideoPlaylistName(const TranscodeJob& job, const global::FfmpegSettings& settings) {
  if (!MakesRenditions(settings, job.facts.streams)) return library::PlaylistName(settings.M3u8);
  return library::RenditionPlaylist(PlanOf(job, settings).video.front().stem, settings.M3u8);
}

namespace {

// The subtitle file named after the source that a re-encode burns in when no subtitle stream
// was chosen.
std::optional<std::string> BurnedSubtitle(const TranscodeJob& job, const StreamInfo& streams) {
  // The subtitle file is named after the source, whatever name its title was given.
  fs::path candidate =
      fs::path(job.source).parent_path() / (library::TitleName(job.source) + ".srt");
  std::error_code ec;
  if (streams.Subtitle.empty() && fs::exists(candidate, ec)) return candidate.string();
  return std::nullopt;
}

}  // namespace

std::vector<std::string> TranscodeCommand(const TranscodeJob& job,
                                          const global::FfmpegSettings& settings) {
  const OutputPaths out = OutputNames(settings);
  const StreamInfo& streams = job.facts.streams;
  std::vector<std::string> argv;
  if (MakesRenditions(settings, streams)) {
    const RenditionPlan plan = PlanOf(job, settings);
    // With every track kept, a subtitle file beside the source is a rendition of its own.
    std::optional<std::string> srt;
    if (!plan.copy_top && settings.Tracks != global::kTracksAll) srt = BurnedSubtitle(job, streams);
    argv = RenditionArgs(job.source, plan, streams, settings, job.watermark_image, srt,
                         job.facts.duration);
    argv.insert(argv.begin(), job.ffmpeg);
    return argv;
  }
  switch (ChooseMode(settings, streams)) {
    case Mode::kCopy:
      argv = CopyArgs(job.source, out, streams, settings, job.facts.duration);
      break;
    case Mode::kCustom:
      return CustomCommand(settings.UnSafe, job.source, out);
    case Mode::kReencode: {
      argv = ReencodeArgs(job.source, out, streams, settings, job.watermark_image,
                          BurnedSubtitle(job, streams), job.facts.duration);
      break;
    }
  }
  argv.insert(argv.begin(), job.ffmpeg);
  return argv;
}

namespace {

MaybeError RunTranscode(const TranscodeJob& job, const global::FfmpegSettings& settings,
                        ObservableNumber& progress, const StopSignal& stop) {
  if (auto error = RunWithProgress(TranscodeCommand(job, settings), job.folder, job.facts.duration,
                                   progress, stop))
    return error;
  if (MakesRenditions(settings, job.facts.streams)) {
    const RenditionPlan plan = PlanOf(job, settings);
    for (const std::string& note : plan.notes) spdlog::info("{}: {}", job.source, note);
    return WriteMasterPlaylist(job.ffprobe, job.folder, plan, job.facts.duration, settings);
  }
  // ffmpeg's HLS muxer exits with status 0 even when it could not open its output files, so
  // success is judged by the playlist actually written.
  const std::string playlist = job.folder + "/" + library::PlaylistName(settings.M3u8);
  std::error_code ec;
  if (!fs::is_regular_file(playlist, ec)) return Error("no playlist was written: " + playlist);
  return std::nullopt;
}

}  // namespace

MaybeError Transcode(const TranscodeJob& job, const global::FfmpegSettings& settings,
                     ObservableNumber& progress, const StopSignal& stop) {
  // A poster child that cannot start leaves the poster to the finishing step.
  std::optional<Process> poster;
  if (job.poster_second) {
    auto started = StartKeyframePoster(job.ffmpeg, job.source, *job.poster_second, job.folder);
    if (started) poster.emplace(std::move(*started));
  }
  MaybeError error = RunTranscode(job, settings, progress, stop);
  if (poster) {
    // A failed or stopped run ends its poster too; a title without a poster is fine, one
    // with an empty or unfinished poster is not.
    if (error) poster->Kill();
    MaybeError taken = poster->Wait();
    (void)KeepPoster(error ? error : taken, *job.poster_second, job.folder);
  }
  return error;
}

}  // namespace reelwick::ffmpeg
