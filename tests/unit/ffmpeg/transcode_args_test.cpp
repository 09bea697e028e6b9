// The transcode job's decisions without a child: mode, argument lists, filter escaping and
// progress words; then the progress loop against small shell children.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ffmpeg/transcode.h"

namespace reelwick::ffmpeg {
namespace {

using ::testing::ElementsAreArray;
using Args = std::vector<std::string>;

const OutputPaths kOut = {"/lib/T/vidorra.m3u8", "/lib/T/vidorra_%03d.ts", "/lib/T/vidorra.vtt"};
const Args kHls = {"-bsf:v",
                   "h264_mp4toannexb",
                   "-f",
                   "hls",
                   "-hls_time",
                   "5",
                   "-hls_playlist_type",
                   "vod",
                   "-hls_segment_filename",
                   "/lib/T/vidorra_%03d.ts",
                   "/lib/T/vidorra.m3u8"};
const Args kSubtitleOutput = {"-map", "0:s:1", "-c:s", "webvtt", "/lib/T/vidorra.vtt"};

Args Concat(std::initializer_list<Args> parts) {
  Args all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(TranscodeArgsTest, OutputNamesFollowTheSettings) {
  global::FfmpegSettings settings;
  settings.M3u8 = "m3u";
  settings.Ts = "m4s";
  OutputPaths out = OutputNames(settings);
  EXPECT_EQ(out.playlist, "vidorra.m3u");
  EXPECT_EQ(out.segments, "vidorra_%03d.m4s");
  EXPECT_EQ(out.subtitle, "vidorra.vtt");
}

TEST(RunWithProgressTest, RunsInTheGivenFolder) {
  ObservableNumber progress;
  StopSignal stop;
  char pattern[] = "/tmp/reelwick-cwd-100% [x]-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  EXPECT_FALSE(RunWithProgress({"sh", "-c", "pwd > here"}, folder, 10, progress, stop));
  std::ifstream in(folder + "/here");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, folder);
  std::filesystem::remove_all(folder);
}

TEST(TranscodeArgsTest, ChoosesTheMode) {
  struct Case {
    bool copy;
    std::string vcodec, acodec, pix_fmt, upright;
    bool custom;
    Mode mode;
  };
  // H.264 in 8-bit 4:2:0 without a display rotation is copied whatever the audio.
  const Case cases[] = {
      {true, "h264", "aac", "yuv420p", "", false, Mode::kCopy},
      {true, "h264", "aac", "yuv420p", "", true, Mode::kCopy},
      {true, "h264", "ac3", "yuv420p", "", false, Mode::kCopy},
      {true, "h264", "", "yuvj420p", "", false, Mode::kCopy},
      {true, "h264", "mp3", "yuv420p", "", true, Mode::kCopy},
      {false, "h264", "aac", "yuv420p", "", false, Mode::kReencode},
      {false, "h264", "aac", "yuv420p", "", true, Mode::kCustom},
      {true, "hevc", "aac", "yuv420p", "", false, Mode::kReencode},
      {true, "H264", "aac", "yuv420p", "", false, Mode::kReencode},
      {true, "h264", "aac", "yuv420p10le", "", false, Mode::kReencode},
      {true, "h264", "aac", "yuv444p", "", true, Mode::kCustom},
      {true, "h264", "aac", "", "", false, Mode::kReencode},
      {true, "h264", "aac", "yuv420p", "transpose=clock", false, Mode::kReencode},
  };
  for (const auto& c : cases) {
    global::FfmpegSettings settings;
    settings.Copy = c.copy;
    if (c.custom) settings.UnSafe = {"ffmpeg"};
    StreamInfo info{c.vcodec, c.acodec, ""};
    info.PixFmt = c.pix_fmt;
    info.Upright = c.upright;
    EXPECT_EQ(ChooseMode(settings, info), c.mode)
        << c.vcodec << "/" << c.acodec << "/" << c.pix_fmt << "/" << c.upright;
  }
}

TEST(TranscodeArgsTest, CopyModeArguments) {
  global::FfmpegSettings settings;
  settings.AudioBitrate = "96k";
  const Args head = {"-y",   "-i",   "/in/a.mp4", "-map", "0:v:0", "-c:v",
                     "copy", "-map", "0:a:0",     "-c:a", "copy"};
  Args plain = CopyArgs("/in/a.mp4", kOut, {"h264", "aac", ""}, settings, 3.5);
  EXPECT_THAT(plain, ElementsAreArray(Concat({head, kHls})));
  Args with_subtitle = CopyArgs("/in/a.mp4", kOut, {"h264", "aac", "0:s:1"}, settings, 3.5);
  EXPECT_THAT(with_subtitle, ElementsAreArray(Concat({head, kHls, kSubtitleOutput})));

  // Other audio is encoded to AAC; a source without audio gets silence of its length.
  const Args to_aac = {"-y",    "-i",   "/in/a.mp4", "-map", "0:v:0", "-c:v", "copy", "-map",
                       "0:a:0", "-c:a", "aac",       "-ac",  "2",     "-b:a", "96k"};
  EXPECT_THAT(CopyArgs("/in/a.mp4", kOut, {"h264", "ac3", ""}, settings, 3.5),
              ElementsAreArray(Concat({to_aac, kHls})));
  const Args silent = {"-y",    "-i",    "/in/a.mp4",
                       "-f",    "lavfi", "-t",
                       "3.500", "-i",    "anullsrc=r=48000:cl=stereo",
                       "-map",  "0:v:0", "-c:v",
                       "copy",  "-map",  "1:a:0",
                       "-c:a",  "aac",   "-ac",
                       "2",     "-b:a",  "96k"};
  EXPECT_THAT(CopyArgs("/in/a.mp4", kOut, {"h264", "", ""}, settings, 3.5),
              ElementsAreArray(Concat({silent, kHls})));
}

TEST(TranscodeArgsTest, PosterRidesAlongOnlyInCopyModeWellBeforeTheEnd) {
  struct Case {
    bool copy;
    std::string vcodec;
    double duration;
    bool rides;
  };
  const Case cases[] = {
      {true, "h264", 120, true},   {true, "h264", 11, true},     {true, "h264", 10.99, false},
      {true, "h264", 10, true},    {true, "h264", 3.5, false},   {true, "hevc", 120, false},
      {false, "h264", 120, false}, {true, "h264", 7200.9, true},
  };
  for (const auto& c : cases) {
    global::FfmpegSettings settings;
    settings.Copy = c.copy;
    StreamInfo info{c.vcodec, "aac", ""};
    info.PixFmt = "yuv420p";
    EXPECT_EQ(PosterRidesAlong(settings, {c.duration, info}), c.rides)
        << c.vcodec << " " << c.duration << (c.copy ? " copy" : "");
  }
}

TEST(TranscodeArgsTest, ReencodeArguments) {
  global::FfmpegSettings settings;
  settings.Preset = "ultrafast";
  settings.CRF = "28";
  settings.AudioBitrate = "96k";
  settings.Resolution = "720p";
  const Args encoder = {"-c:v",
                        "libx264",
                        "-preset",
                        "ultrafast",
                        "-crf",
                        "28",
                        "-force_key_frames",
                        "expr:gte(t,n_forced*5)",
                        "-map",
                        "0:a:0",
                        "-c:a",
                        "aac",
                        "-ac",
                        "2",
                        "-b:a",
                        "96k"};
  const std::string scale720 = "scale=trunc(oh*a/2)*2:'min(720,trunc(ih/2)*2)'";

  Args plain = ReencodeArgs("/in/a.mkv", kOut, {"hevc", "aac", ""}, settings, "/res/wm.png",
                            std::nullopt, 3.5);
  EXPECT_THAT(plain, ElementsAreArray(Concat({{"-y", "-noautorotate", "-i", "/in/a.mkv",
                                               "-filter_complex", scale720 + ",format=yuv420p"},
                                              encoder,
                                              kHls})));

  settings.Resolution = "1080p";
  settings.Watermark = 5;
  Args marked = ReencodeArgs("/in/a.mkv", kOut, {"hevc", "aac", ""}, settings, "/res/wm.png",
                             std::nullopt, 3.5);
  EXPECT_THAT(
      marked,
      ElementsAreArray(
          Concat({{"-y", "-noautorotate", "-i", "/in/a.mkv", "-i", "/res/wm.png", "-filter_complex",
                   "scale=trunc(oh*a/2)*2:'min(1080,trunc(ih/2)*2)',overlay=(W-w)/2:(H-h)/2,"
                   "format=yuv420p"},
                  encoder,
                  kHls})));

  // The .srt beside the source is burned in only when no stream was chosen; a source without
  // sound gets silence after the watermark's input.
  settings.Watermark = 0;
  Args burned = ReencodeArgs("/in/a.mkv", kOut, {"hevc", "", ""}, settings, "/res/wm.png",
                             "/in/a,b.srt", 3.5);
  const std::string scale1080 = "scale=trunc(oh*a/2)*2:'min(1080,trunc(ih/2)*2)'";
  EXPECT_EQ(burned[11], scale1080 + ",subtitles=filename=/in/a\\,b.srt,format=yuv420p");
  EXPECT_EQ(burned[6], "-t");
  EXPECT_EQ(burned[7], "3.500");
  EXPECT_EQ(burned[9], "anullsrc=r=48000:cl=stereo");
  Args carried = ReencodeArgs("/in/a.mkv", kOut, {"hevc", "aac", "0:s:1"}, settings, "/res/wm.png",
                              "/in/a.srt", 3.5);
  EXPECT_EQ(carried[5], scale1080 + ",format=yuv420p");
  EXPECT_THAT(Args(carried.end() - 5, carried.end()), ElementsAreArray(kSubtitleOutput));
}

TEST(TranscodeArgsTest, VideoFilterTurnsDeinterlacesAndNeverUpscales) {
  global::FfmpegSettings settings;
  settings.Resolution = "480p";
  const std::string scale = "scale=trunc(oh*a/2)*2:'min(480,trunc(ih/2)*2)'";
  StreamInfo info{"h264", "aac", ""};
  EXPECT_EQ(VideoFilter(info, settings), scale);
  info.Interlaced = true;
  EXPECT_EQ(VideoFilter(info, settings), "bwdif," + scale);
  info.Upright = "transpose=clock";
  EXPECT_EQ(VideoFilter(info, settings), "transpose=clock,bwdif," + scale);
}

TEST(TranscodeArgsTest, OverlayPositions) {
  const std::pair<int, std::string> cases[] = {{0, ""},
                                               {1, "overlay=10:10"},
                                               {2, "overlay=W-w-10:10"},
                                               {3, "overlay=W-w-10:H-h-10"},
                                               {4, "overlay=10:H-h-10"},
                                               {5, "overlay=(W-w)/2:(H-h)/2"},
                                               {6, ""},
                                               {-1, ""}};
  for (const auto& [position, filter] : cases)
    EXPECT_EQ(OverlayFilter(position), filter) << position;
}

TEST(TranscodeArgsTest, EscapesPathsForBothFilterLevels) {
  const std::pair<std::string, std::string> cases[] = {
      {"/films/a b/影片.srt", "/films/a b/影片.srt"},
      {"/f/a:b.srt", "/f/a\\\\:b.srt"},
      {"/f/a=b.srt", "/f/a\\\\=b.srt"},
      {"/f/it's.srt", "/f/it\\\\\\'s.srt"},
      {"/f/a,b;c.srt", "/f/a\\,b\\;c.srt"},
      {"/f/[x].srt", "/f/\\[x\\].srt"},
      {"/f/back\\slash.srt", "/f/back\\\\\\\\slash.srt"},
  };
  for (const auto& [path, escaped] : cases) EXPECT_EQ(EscapeFilterPath(path), escaped) << path;
}

TEST(TranscodeArgsTest, CustomCommandPassesPathsAsPositionalParameters) {
  const std::string input = "/in/$(touch x) \"q\" 'a';b.mp4";
  Args argv = CustomCommand({"ffmpeg", "-i", "###INPUT###", "-f", "hls", "-hls_segment_filename",
                             "###TS###", "x###M3U8###", "###M3U8###"},
                            input, kOut);
  EXPECT_THAT(argv, ElementsAreArray(Args{
                        "bash", "-c",
                        "ffmpeg -i \"$1\" -f hls -hls_segment_filename \"$3\" x###M3U8### \"$2\"",
                        "bash", input, kOut.playlist, kOut.segments}));
}

TEST(TranscodeArgsTest, ProgressFromWords) {
  struct Case {
    std::string word;
    double total;
    std::optional<double> percent;
  };
  const Case cases[] = {
      {"time=00:01:30.00", 180, 50},
      {"time=00:03:10.00", 180, 100},
      {"time=01:00:00", 7200, 50},
      {"time=00:00:00.00", 10, 0},
      {"time=-577014:32:22.77", 10, 0},
      {"time=N/A", 180, std::nullopt},
      {"time=00:01", 180, std::nullopt},
      {"time=00:00:01:00", 180, std::nullopt},
      {"out_time=00:00:09.00", 18, std::nullopt},
      {"bitrate=128.0kbits/s", 180, std::nullopt},
      {"00:01:30.00", 180, std::nullopt},
  };
  for (const auto& c : cases) {
    auto percent = ProgressFromWord(c.word, c.total);
    ASSERT_EQ(percent.has_value(), c.percent.has_value()) << c.word;
    if (percent) {
      EXPECT_DOUBLE_EQ(*percent, *c.percent) << c.word;
    }
  }
}

TEST(RunWithProgressTest, ReportsProgressAndSuccess) {
  ObservableNumber progress;
  std::vector<double> seen;
  progress.Subscribe([&](double value) { seen.push_back(value); });
  StopSignal stop;
  auto error = RunWithProgress(
      {"sh", "-c",
       "printf 'frame=1 time=00:00:02.50 x\\rframe=2 time=00:00:05.00\\rtime=00:00:12.00\\n' >&2"},
      "", 10, progress, stop);
  EXPECT_FALSE(error.has_value());
  EXPECT_THAT(seen, ElementsAreArray({25.0, 50.0, 100.0}));
}

TEST(RunWithProgressTest, ReturnsTheChildsFailure) {
  ObservableNumber progress;
  StopSignal stop;
  auto error = RunWithProgress({"sh", "-c", "echo oops >&2; exit 4"}, "", 10, progress, stop);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "exit status 4");
  auto missing = RunWithProgress({"/nonexistent/ffmpeg"}, "", 10, progress, stop);
  ASSERT_TRUE(missing.has_value());
  EXPECT_THAT(missing->message(), ::testing::HasSubstr("/nonexistent/ffmpeg"));
}

TEST(RunWithProgressTest, StopKillsTheChildAndItsChildren) {
  ObservableNumber progress;
  StopSignal stop;
  // The first progress word raises the stop; the next word must end the run, even though the
  // shell and its sleeping child would otherwise run for minutes.
  progress.Subscribe([&](double) { stop.Raise(); });
  auto error =
      RunWithProgress({"sh", "-c", "echo time=00:00:01.00 next >&2; sleep 300; echo late >&2"}, "",
                      10, progress, stop);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "stopped by user");
  // No child of this process is left, not even a zombie.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace reelwick::ffmpeg
