#include "ffmpeg/transcode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <future>

#include "ffmpeg/layout.h"
#include "ffmpeg/process.h"
#include "ffmpeg/tools.h"
#include "global/platform.h"
#include "global/settings.h"

namespace reelwick::ffmpeg {

namespace fs = std::filesystem;

TranscodeSettings CurrentTranscodeSettings() {
  const auto& p = global::P_ffmpeg;
  TranscodeSettings s;
  s.h264 = p.H264;
  s.preset = p.Preset.Get();
  s.crf = p.CRF.Get();
  s.audio_bitrate = p.AudioBitrate.Get();
  s.resolution = p.Resolution.Get();
  s.watermark = p.Watermark;
  s.copy = p.Copy.load();
  s.encrypt = p.Encrypt.load();
  s.m3u8 = p.M3u8;
  s.ts = p.Ts;
  s.unsafe = p.UnSafe;
  return s;
}

OutputPaths OutputPathsIn(const std::string& folder, const TranscodeSettings& settings) {
  return {folder + "/" + PlaylistName(settings.m3u8), folder + "/" + SegmentPattern(settings.ts),
          folder + "/" + kSubtitleName};
}

Mode ChooseMode(const TranscodeSettings& settings, const VideoInfo& info) {
  if (settings.copy && info.Vcodec == "h264" && info.Acodec == "aac") return Mode::kCopy;
  if (!settings.unsafe.empty()) return Mode::kCustom;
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
  // First level: the value of the filter's option, where "\", "'" and ":" are special.
  std::string option;
  for (char c : path) {
    if (c == '\\' || c == '\'' || c == ':') option.push_back('\\');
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

void AppendHls(std::vector<std::string>& args, const OutputPaths& out) {
  args.insert(args.end(),
              {"-bsf:v", "h264_mp4toannexb", "-f", "hls", "-hls_time", "5", "-hls_playlist_type",
               "vod", "-hls_segment_filename", out.segments, out.playlist});
}

void AppendSubtitleOutput(std::vector<std::string>& args, const OutputPaths& out,
                          const VideoInfo& info) {
  if (info.Subtitle.empty()) return;
  args.insert(args.end(), {"-map", info.Subtitle, "-c:s", "webvtt", out.subtitle});
}

}  // namespace

std::vector<std::string> CopyArgs(const std::string& iPath, const OutputPaths& out,
                                  const VideoInfo& info) {
  std::vector<std::string> args = {"-y",   "-i",   iPath,    "-map", "0:v:0", "-c:v",
                                   "copy", "-map", "0:a:0?", "-c:a", "copy"};
  AppendHls(args, out);
  AppendSubtitleOutput(args, out, info);
  return args;
}

std::vector<std::string> ReencodeArgs(const std::string& iPath, const OutputPaths& out,
                                      const VideoInfo& info, const TranscodeSettings& settings,
                                      const std::string& watermark_image,
                                      const std::optional<std::string>& srt) {
  std::string height = settings.resolution;
  if (!height.empty() && height.back() == 'p') height.pop_back();
  std::string filter = "scale=trunc(oh*a/2)*2:" + height;
  std::string overlay = OverlayFilter(settings.watermark);
  if (!overlay.empty()) filter += "," + overlay;
  if (info.Subtitle.empty() && srt) filter += ",subtitles=" + EscapeFilterPath(*srt);

  std::vector<std::string> args = {"-y", "-i", iPath};
  if (!overlay.empty()) args.insert(args.end(), {"-i", watermark_image});
  args.insert(args.end(), {"-filter_complex", filter, "-c:v", settings.h264, "-preset",
                           settings.preset, "-crf", settings.crf, "-map", "0:a:0?", "-c:a", "aac",
                           "-ac", "2", "-b:a", settings.audio_bitrate});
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

MaybeError RunWithProgress(const std::vector<std::string>& argv, double total_seconds,
                           ObservableNumber& progress, const StopSignal& stop) {
  auto child = Process::Spawn(
      argv, {.stdout_to = Stream::kNull, .stderr_to = Stream::kPipe, .own_process_group = true});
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

MaybeError Run(const std::string& iPath, ObservableText& taskName, ObservableNumber& taskProgress,
               const StopSignal& stopCh) {
  const TranscodeSettings settings = CurrentTranscodeSettings();
  auto layout = LayoutFor(iPath, std::time(nullptr));
  if (!layout) return layout.error();
  const std::string& folder = settings.encrypt ? layout->staging_folder : layout->title_folder;
  const OutputPaths out = OutputPathsIn(folder, settings);

  taskName.Set("切片中：" + layout->source_name);
  taskProgress.Set(0);
  // A failure here shows up as ffmpeg's own error when it cannot write.
  PrepareFolder(folder);

  // The two probes are independent child processes: running them side by side halves the
  // wait before ffmpeg starts, which dominates short copy-mode conversions.
  auto pending_duration = std::async(std::launch::async, getDuration, ffprobePath, iPath);
  auto info = getVideoInfo(ffprobePath, iPath);
  auto duration = pending_duration.get();
  if (!duration) return duration.error();
  if (!info) return info.error();

  std::vector<std::string> argv;
  switch (ChooseMode(settings, *info)) {
    case Mode::kCopy:
      argv = CopyArgs(iPath, out, *info);
      argv.insert(argv.begin(), ffmpegPath);
      break;
    case Mode::kCustom:
      argv = CustomCommand(settings.unsafe, iPath, out);
      break;
    case Mode::kReencode: {
      std::optional<std::string> srt;
      fs::path candidate = fs::path(iPath).parent_path() / (layout->title + ".srt");
      std::error_code ec;
      if (info->Subtitle.empty() && fs::exists(candidate, ec)) srt = candidate.string();
      argv = ReencodeArgs(iPath, out, *info, settings, platform::WatermarkPath(), srt);
      argv.insert(argv.begin(), ffmpegPath);
      break;
    }
  }

  if (auto error = RunWithProgress(argv, *duration, taskProgress, stopCh)) return error;
  // ffmpeg's HLS muxer exits with status 0 even when it could not open its output files, so
  // success is judged by the playlist actually written.
  std::error_code ec;
  if (!fs::is_regular_file(out.playlist, ec)) return Error("no playlist was written: " + out.playlist);

  if (!settings.encrypt) {
    if (auto error = WritePlayerPage(layout->title, layout->title_folder, settings.m3u8))
      return error;
    TakePoster(ffmpegPath, iPath, *duration,
               layout->title_folder);  // a title without poster is fine
  }
  return std::nullopt;
}

}  // namespace reelwick::ffmpeg
