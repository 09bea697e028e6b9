// Real conversions with Debian's ffmpeg and ffprobe through the conversion chain: probes of
// real files, the three modes of the transcode step, stopping, bad input, and an encrypted
// title read back independently.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <regex>

#include "convert/chain.h"
#include "convert/steps.h"
#include "ffmpeg/libav_probe.h"
#include "ffmpeg/player_page.h"
#include "ffmpeg/probe.h"
#include "ffmpeg/transcode.h"
#include "global/token.h"
#include "integration/media/media_fixtures.h"

namespace reelwick::media_test {
namespace {

using ::testing::HasSubstr;

class MediaTest : public MediaEnvironment {
 protected:
  // The whole chain for path, with the progress values it reported in seen_.
  MaybeError Convert(const std::string& path) {
    seen_.clear();
    progress_.Subscribe([this](double value) { seen_.push_back(value); });
    return convert::Run(Conversion(), path, {status_, progress_, stop_}).failure();
  }

  std::vector<std::string> Segments(const std::string& folder, const std::string& ts = "ts") {
    auto files = global::GetSuffixFiles(folder, "." + ts);
    return files ? *files : std::vector<std::string>();
  }

  ObservableText status_;
  ObservableNumber progress_;
  StopSignal stop_;
  std::vector<double> seen_;
};

TEST_F(MediaTest, ProbesRealFiles) {
  std::string subtitled =
      MakeSubtitledMkv("subs.mkv", {{"eng", ""}, {"chi", ""}, {"zh-CN", ""}, {"und", "简体"}});
  auto info = ffmpeg::getVideoInfo(kFfprobe, subtitled);
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->Vcodec, "h264");
  EXPECT_EQ(info->Acodec, "aac");
  EXPECT_EQ(info->Subtitle, "0:s:2");
  auto duration = ffmpeg::getDuration(kFfprobe, subtitled);
  ASSERT_TRUE(duration.ok());
  EXPECT_NEAR(*duration, 3.5, 0.2);

  // Matroska stores "und" as no language at all, so a title-only stream is passed over.
  std::string titled = MakeSubtitledMkv("titled.mkv", {{"und", "简体"}, {"zh-TW", ""}});
  info = ffmpeg::getVideoInfo(kFfprobe, titled);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Subtitle, "0:s:1");

  std::string video_only = MakeClip("silent.mp4", "libx264", "");
  info = ffmpeg::getVideoInfo(kFfprobe, video_only);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Acodec, "");
  EXPECT_EQ(info->Subtitle, "");

  auto audio = ffmpeg::getVideoInfo(kFfprobe, MakeAudioOnly("tone.m4a"));
  ASSERT_FALSE(audio.ok());
  EXPECT_EQ(audio.error().message(), ffmpeg::kAudioOnly);
}

TEST_F(MediaTest, InProcessProbeAgreesWithFfprobe) {
  // The probe a conversion uses reads the same facts as the two ffprobe runs, and fails where
  // they fail: with the same words for a file without video, and in plainer ones for a file
  // that cannot be opened at all (ffprobe prints nothing for it).
  std::string whole = ReadFile(MakeClip("whole.mp4"));
  WriteFile(fixtures_ + "/cut.mp4", whole.substr(0, whole.size() / 3));
  WriteFile(fixtures_ + "/notes.mp4", "this is not a video\n");
  const std::string files[] = {
      MakeSubtitledMkv("subs.mkv", {{"eng", ""}, {"chi", ""}, {"zh-CN", ""}, {"und", "简体"}}),
      MakeSubtitledMkv("titled.mkv", {{"und", "简体"}, {"zh-TW", ""}}),
      MakeClip("silent.mp4", "libx264", ""),
      MakeClip("hevc.mkv", "libx265", "aac"),
      MakeClip("stream.ts"),
      MakeAudioOnly("tone.m4a"),
      fixtures_ + "/cut.mp4",
      fixtures_ + "/notes.mp4",
      fixtures_ + "/vanished.mp4",
  };
  for (const auto& file : files) {
    auto in_process = ffmpeg::ProbeInProcess(file);
    ASSERT_TRUE(in_process.has_value()) << "libavformat could not be loaded";
    auto ffprobe = ffmpeg::ProbeWithFfprobe(kFfprobe, file);
    ASSERT_EQ(in_process->ok(), ffprobe.ok()) << file;
    if (!ffprobe.ok()) {
      if (ffprobe.error().message().find("no video stream") != std::string::npos)
        EXPECT_EQ(in_process->error().message(), ffprobe.error().message()) << file;
      continue;
    }
    const ffmpeg::SourceFacts& facts = **in_process;
    EXPECT_EQ(facts.duration, ffprobe->duration) << file;
    EXPECT_EQ(facts.streams.Vcodec, ffprobe->streams.Vcodec) << file;
    EXPECT_EQ(facts.streams.Acodec, ffprobe->streams.Acodec) << file;
    EXPECT_EQ(facts.streams.Subtitle, ffprobe->streams.Subtitle) << file;
    EXPECT_EQ(facts.streams.PixFmt, ffprobe->streams.PixFmt) << file;
    EXPECT_EQ(facts.streams.Interlaced, ffprobe->streams.Interlaced) << file;
    EXPECT_EQ(facts.streams.Upright, ffprobe->streams.Upright) << file;
  }
}

TEST_F(MediaTest, ACopyTakesThePosterARunOfItsOwnWouldBesideIt) {
  // A keyframe every second: the poster beside the copy is the keyframe at its time point.
  std::string source = MakeSubtitledMkv("Long.mkv", {{"chi", ""}}, "12", "10");
  auto facts = ffmpeg::ProbeSource(kFfprobe, source);
  ASSERT_TRUE(facts.ok()) << facts.error().message();
  global::FfmpegSettings settings;
  settings.Copy = true;
  ASSERT_TRUE(ffmpeg::PosterRidesAlong(settings, *facts));

  const std::string with = fixtures_ + "/with", without = fixtures_ + "/without",
                    alone = fixtures_ + "/alone";
  for (const auto& folder : {with, without, alone}) fs::create_directories(folder);
  ffmpeg::TranscodeJob job{source, "Long", with, kFfmpeg, "", *facts, 7};
  ASSERT_FALSE(ffmpeg::Transcode(job, settings, progress_, stop_).has_value());
  job.folder = without;
  job.poster_second.reset();
  ASSERT_FALSE(ffmpeg::Transcode(job, settings, progress_, stop_).has_value());
  ASSERT_FALSE(ffmpeg::TakePosterAt(kFfmpeg, source, 7, alone).has_value());

  EXPECT_EQ(ReadFile(with + "/vidorra.webp"), ReadFile(alone + "/vidorra.webp"));
  EXPECT_EQ(SizeOf(alone + "/vidorra.webp"), "160x120");  // never scaled up
  EXPECT_FALSE(fs::exists(without + "/vidorra.webp"));
  // The title's own files are those of the copy without a poster.
  auto segments = Segments(without);
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(Segments(with).size(), segments.size());
  for (const auto& segment : segments)
    EXPECT_EQ(ReadFile(with + "/" + fs::path(segment).filename().string()), ReadFile(segment));
  for (const char* name : {"vidorra.m3u8", "vidorra.vtt"})
    EXPECT_EQ(ReadFile(with + "/" + name), ReadFile(without + "/" + name)) << name;

  // A copy that fails ends its poster child and keeps no poster.
  job.folder = fixtures_ + "/failing";
  job.poster_second = 7;
  fs::create_directories(job.folder + "/vidorra.m3u8");  // the playlist cannot be written
  EXPECT_TRUE(ffmpeg::Transcode(job, settings, progress_, stop_).has_value());
  EXPECT_FALSE(fs::exists(job.folder + "/vidorra.webp"));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);

  // A source whose only keyframe is its first has none near the time point: no poster is
  // taken beside the copy, and the chain takes it with a run of its own.
  const std::string sparse = MakeSubtitledMkv("Sparse.mkv", {{"chi", ""}}, "12");
  job = ffmpeg::TranscodeJob{sparse, "Sparse", fixtures_ + "/sparse", kFfmpeg, "", *facts, 7};
  fs::create_directories(job.folder);
  ASSERT_FALSE(ffmpeg::Transcode(job, settings, progress_, stop_).has_value());
  EXPECT_FALSE(fs::exists(job.folder + "/vidorra.webp"));
  EXPECT_FALSE(Segments(job.folder).empty());
  auto error = Convert(sparse);
  ASSERT_FALSE(error.has_value()) << error->message();
  std::string folder = TitleFolder("Sparse");
  EXPECT_EQ(CodecOf(folder + "/vidorra.webp", "v:0"), "webp");
  EXPECT_THAT(ReadFile(folder + "/vidorra.vtt"), HasSubstr("stream 0"));
  EXPECT_THAT(ReadFile(folder + "/vidorra.html"), HasSubstr("window.vtt = \"vidorra.vtt\";"));
}

TEST_F(MediaTest, APosterIsScaledDownToTheLinesACardShows) {
  const std::string source = fixtures_ + "/tall.mp4";
  ASSERT_FALSE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=10:duration=1", "-c:v",
                       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", source}));
  ASSERT_FALSE(ffmpeg::TakePosterAt(kFfmpeg, source, 0, fixtures_).has_value());
  EXPECT_EQ(SizeOf(fixtures_ + "/vidorra.webp"), "853x480");
}

TEST_F(MediaTest, CopyModeCarriesTheChosenSubtitle) {
  std::string source =
      MakeSubtitledMkv("Holiday.2024.mkv", {{"eng", ""}, {"chi", ""}, {"zh-CN", ""}});
  // A stale title of the same name is replaced whole.
  fs::create_directories(TitleFolder("Holiday.2024"));
  WriteFile(TitleFolder("Holiday.2024") + "/stale.txt", "old");

  auto error = Convert(source);
  ASSERT_FALSE(error.has_value()) << error->message();
  EXPECT_EQ(status_.Get(), "切片中：Holiday.2024.mkv");
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_.front(), 0);
  for (double value : seen_) EXPECT_TRUE(value >= 0 && value <= 100) << value;
  EXPECT_GT(seen_.back(), 50);

  std::string folder = TitleFolder("Holiday.2024");
  EXPECT_FALSE(fs::exists(folder + "/stale.txt"));
  EXPECT_FALSE(Segments(folder).empty());
  EXPECT_THAT(ReadFile(folder + "/vidorra.vtt"), HasSubstr("stream 2"));
  EXPECT_THAT(ReadFile(folder + "/vidorra.html"), HasSubstr("window.vtt = \"vidorra.vtt\";"));
  EXPECT_THAT(ReadFile(folder + "/vidorra.html"),
              HasSubstr("<title>Holiday.2024 - 岚屿影库</title>"));
  EXPECT_EQ(CodecOf(folder + "/vidorra.webp", "v:0"), "webp");
  // ffprobe reads the title back through its playlist, with the copied streams.
  EXPECT_EQ(CodecOf(folder + "/vidorra.m3u8", "v:0"), "h264");
  EXPECT_EQ(CodecOf(folder + "/vidorra.m3u8", "a:0"), "aac");
}

TEST_F(MediaTest, HevcWithCopyOnIsReencodedWithWatermarkAndBurnedSubtitles) {
  MakeWatermark();
  settings_.ffmpeg.Watermark = 3;
  settings_.ffmpeg.M3u8 = "m3u";
  settings_.ffmpeg.Ts = "m4s";
  // A folder and name with every character the filter syntax and shells care about.
  std::string dir = fixtures_ + "/it's a [test], 1; $HOME: \"影片\"";
  fs::create_directories(dir);
  std::string source = dir + "/Film 'x' $(y) [1], 2; a:b.mkv";
  fs::rename(MakeClip("hevc.mkv", "libx265", "aac"), source);
  WriteSrt(dir + "/Film 'x' $(y) [1], 2; a:b.srt", "burned in");

  auto error = Convert(source);
  ASSERT_FALSE(error.has_value()) << error->message();
  std::string folder = TitleFolder("Film 'x' $(y) [1], 2; a:b");
  auto segments = Segments(folder, "m4s");
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(fs::path(segments.front()).filename(), "vidorra_000.m4s");
  EXPECT_EQ(CodecOf(segments.front(), "v:0"), "h264");
  EXPECT_EQ(CodecOf(folder + "/vidorra.m3u", "a:0"), "aac");
  EXPECT_FALSE(fs::exists(folder + "/vidorra.vtt"));
  std::string page = ReadFile(folder + "/vidorra.html");
  EXPECT_THAT(page, HasSubstr("window.m3u8 = \"vidorra.m3u\";"));
  EXPECT_THAT(page, HasSubstr("window.vtt = \"\";"));
  EXPECT_THAT(page, HasSubstr("window.title = \"Film \\'x\\' $(y) [1], 2; a:b\";"));
}

TEST_F(MediaTest, CustomCommandGetsHostilePathsAsSingleWords) {
  settings_.ffmpeg.Copy = false;
  std::string source = fixtures_ + "/a \"b\" $(touch pwned) `id`; c.mp4";
  fs::rename(MakeClip("plain.mp4"), source);
  settings_.ffmpeg.UnSafe = {"printf",
                             "'<%s>'",
                             "###INPUT###",
                             "###M3U8###",
                             "###TS###",
                             ">",
                             "args.txt",
                             ";",
                             kFfmpeg,
                             "-y",
                             "-i",
                             "###INPUT###",
                             "-c",
                             "copy",
                             "-f",
                             "hls",
                             "-hls_playlist_type",
                             "vod",
                             "-hls_segment_filename",
                             "###TS###",
                             "###M3U8###"};

  auto error = Convert(source);
  ASSERT_FALSE(error.has_value()) << error->message();
  std::string folder = TitleFolder("a \"b\" $(touch pwned) `id`; c");
  // The command runs in the title folder: the outputs are named relative to it.
  EXPECT_EQ(ReadFile(folder + "/args.txt"), "<" + source + "><vidorra.m3u8><vidorra_%03d.ts>");
  EXPECT_FALSE(Segments(folder).empty());
  EXPECT_TRUE(fs::exists(folder + "/vidorra.html"));
  EXPECT_GT(seen_.back(), 50);  // progress from the command's own ffmpeg
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    EXPECT_NE(entry.path().filename(), "pwned");
  }
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(MediaTest, StopEndsTheRunAndLeavesNoChild) {
  settings_.ffmpeg.Copy = false;
  std::string source = MakeClip("long.mp4", "libx264", "aac", "8");
  // Raise the stop at the first progress that ffmpeg reports (the job itself writes 0 first).
  int sets = 0;
  progress_.Subscribe([&](double) {
    if (++sets == 2) stop_.Raise();
  });
  auto error = Convert(source);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "stopped by user");
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(fs::exists(TitleFolder("long") + "/vidorra.html"));
  EXPECT_FALSE(fs::exists(TitleFolder("long") + "/vidorra.webp"));
}

TEST_F(MediaTest, BadInputEndsWithAClearError) {
  std::string text_file = fixtures_ + "/notes.mp4";
  WriteFile(text_file, "this is not a video\n");
  std::string truncated = fixtures_ + "/cut.mp4";
  std::string whole = ReadFile(MakeClip("whole.mp4"));
  WriteFile(truncated, whole.substr(0, whole.size() / 3));
  std::string audio = MakeAudioOnly("tone.m4a");

  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {text_file, "not a media file"},
      {truncated, "a damaged or incomplete mov,mp4"},
      {fixtures_ + "/vanished.mp4", "no such file"},
      {audio, ffmpeg::kAudioOnly},
  };
  for (const auto& c : cases) {
    auto error = Convert(c.path);
    ASSERT_TRUE(error.has_value()) << c.path;
    EXPECT_THAT(error->message(), HasSubstr(c.error)) << c.path;
    EXPECT_FALSE(fs::exists(TitleFolder(library::TitleName(c.path)))) << c.path;
  }

  // A file that is no video never costs an existing title of the same name.
  fs::create_directories(TitleFolder("notes"));
  WriteFile(TitleFolder("notes") + "/vidorra.m3u8", "#EXTM3U\n");
  ASSERT_TRUE(Convert(text_file).has_value());
  EXPECT_EQ(ReadFile(TitleFolder("notes") + "/vidorra.m3u8"), "#EXTM3U\n");

  // A name that is only an extension is refused before the month folder is touched.
  std::string month = fs::path(TitleFolder("x")).parent_path();
  fs::create_directories(month + "/Other");
  auto refused = Convert(fixtures_ + "/.mp4");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->message(), "no usable title name in \"" + fixtures_ + "/.mp4\"");
  EXPECT_TRUE(fs::exists(month + "/Other"));
}

TEST_F(MediaTest, FailuresOfTheChildAreReported) {
  // ffmpeg killed from outside while it runs.
  settings_.ffmpeg.Copy = false;
  settings_.ffmpeg.UnSafe = {"echo", "time=00:00:01.00", ">&2;", "kill", "-KILL", "$$"};
  std::string source = MakeClip("victim.mp4");
  auto killed = Convert(source);
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->message(), "signal: killed");
  EXPECT_FALSE(fs::exists(TitleFolder("victim") + "/vidorra.html"));

  // An output folder that cannot be made (its month is a file): the step fails before ffmpeg
  // runs.
  settings_.ffmpeg.UnSafe.clear();
  settings_.ffmpeg.Copy = true;
  std::string month = fs::path(TitleFolder("victim")).parent_path();
  fs::remove_all(month);
  WriteFile(month, "in the way");
  auto unwritable = Convert(source);
  ASSERT_TRUE(unwritable.has_value());
  EXPECT_THAT(unwritable->message(), HasSubstr("Not a directory"));
  EXPECT_EQ(ReadFile(month), "in the way");

  // The same with encryption on: the staging folder cannot be made.
  settings_.ffmpeg.Encrypt = true;
  WriteFile(root_ + "/not-a-folder", "file");
  tmp_dir_ = root_ + "/not-a-folder";
  auto unstaged = Convert(source);
  ASSERT_TRUE(unstaged.has_value());
  EXPECT_THAT(unstaged->message(), HasSubstr(root_ + "/not-a-folder/titles"));
}

std::string Decrypt(const std::string& sealed, const std::string& key, const std::string& iv) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string plain(sealed.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n1,
                              reinterpret_cast<const unsigned char*>(sealed.data()),
                              static_cast<int>(sealed.size())) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return "<decryption failed>";
  plain.resize(static_cast<std::size_t>(n1 + n2));
  return plain;
}

TEST_F(MediaTest, EncryptedTitleDecryptsAndPlays) {
  settings_.ffmpeg.Encrypt = true;
  std::string source = MakeSubtitledMkv("Secret.mkv", {{"chi", ""}});
  std::string folder = TitleFolder("Secret");
  fs::create_directories(folder);
  WriteFile(folder + "/untouched.txt", "library");

  // The transcode step alone first, to look at the staged title.
  auto context = convert::ContextFor(Conversion(), source);
  ASSERT_TRUE(context.ok()) << context.error().message();
  auto error = convert::TranscodeStep(*context, {status_, progress_, stop_});
  ASSERT_FALSE(error.has_value()) << error->message();
  std::string staging = tmp_dir_ + "/titles/Secret";
  EXPECT_TRUE(fs::exists(folder + "/untouched.txt"));
  EXPECT_TRUE(fs::exists(staging + "/vidorra.m3u8"));
  EXPECT_TRUE(fs::exists(staging + "/vidorra.vtt"));
  EXPECT_FALSE(fs::exists(staging + "/vidorra.html"));
  std::map<std::string, std::string> staged;
  for (const auto& path : Segments(staging)) staged[fs::path(path).filename()] = ReadFile(path);
  ASSERT_FALSE(staged.empty());

  std::vector<double> seen;
  ObservableNumber progress;
  progress.Subscribe([&](double value) { seen.push_back(value); });
  std::vector<convert::Step> rest;
  for (auto& step : convert::Steps())
    if (step.name != "transcode") rest.push_back(step);
  error = convert::RunSteps(rest, *context, {status_, progress, stop_});
  ASSERT_FALSE(error.has_value()) << error->message();
  EXPECT_EQ(status_.Get(), "加密中：Secret.mkv");
  EXPECT_EQ(seen.back(), 100);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(folder + "/untouched.txt"));

  std::string key = ReadFile(folder + "/vidorra.key");
  ASSERT_EQ(key.size(), 16u);
  std::smatch match;
  std::string playlist = ReadFile(folder + "/vidorra.m3u8");
  ASSERT_TRUE(std::regex_search(playlist, match, std::regex("IV=0x([0-9a-f]{32})")));
  std::string iv;
  ASSERT_TRUE(global::HexDecode(match[1].str(), iv));
  for (const auto& [name, bytes] : staged)
    EXPECT_EQ(Decrypt(ReadFile(folder + "/" + name), key, iv), bytes) << name;
  EXPECT_THAT(ReadFile(folder + "/vidorra.vtt"), HasSubstr("stream 0"));
  EXPECT_THAT(ReadFile(folder + "/vidorra.html"), HasSubstr("window.vtt = \"vidorra.vtt\";"));
  EXPECT_EQ(CodecOf(folder + "/vidorra.webp", "v:0"), "webp");

  // ffmpeg, an independent reader of the format, decodes the encrypted title.
  EXPECT_FALSE(
      Ffmpeg({"-allowed_extensions", "ALL", "-i", folder + "/vidorra.m3u8", "-f", "null", "-"})
          .has_value());
}

}  // namespace
}  // namespace reelwick::media_test

namespace reelwick::media_test {
namespace {

TEST_F(MediaTest, PosterOfAWholeSecondClipLeavesNoEmptyFile) {
  // A time point past the last frame makes ffmpeg write nothing useful: the title then has
  // no poster rather than an empty one. The poster's own time point never lies there, so a
  // 2-second clip gets one.
  std::string source = MakeClip("two.mp4", "libx264", "", "2");
  std::string folder = fixtures_ + "/poster";
  fs::create_directories(folder);
  EXPECT_TRUE(ffmpeg::TakePosterAt(kFfmpeg, source, 2, folder).has_value());
  EXPECT_FALSE(fs::exists(folder + "/vidorra.webp"));
  EXPECT_FALSE(ffmpeg::TakePoster(kFfmpeg, source, 2.0, folder).has_value());
  EXPECT_GT(fs::file_size(folder + "/vidorra.webp"), 0u);
  fs::remove(folder + "/vidorra.webp");
  EXPECT_FALSE(
      ffmpeg::TakePoster(kFfmpeg, MakeClip("longer.mp4", "libx264", "", "3.5"), 3.5, folder)
          .has_value());
  EXPECT_GT(fs::file_size(folder + "/vidorra.webp"), 0u);
}

}  // namespace
}  // namespace reelwick::media_test
