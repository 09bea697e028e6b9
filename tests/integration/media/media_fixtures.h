// Test fixtures for real conversions: a temporary home, bundle and TmpDir with settings of its
// own, handed to the conversion chain as its environment, and small media files made with
// ffmpeg's lavfi sources on demand.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg/process.h"
#include "global/settings.h"
#include "library/layout.h"
#include "packed/pack.h"
#include "support/conversion.h"
#include "support/files.h"

namespace reelwick::media_test {

namespace fs = std::filesystem;

inline constexpr const char* kFfmpeg = test::kSystemFfmpeg;
inline constexpr const char* kFfprobe = test::kSystemFfprobe;

using test::ReadFile;
using test::WriteFile;

// Runs ffmpeg quietly; its errors go to the test's own standard error.
inline MaybeError Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {kFfmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  auto process = ffmpeg::Process::Spawn(args, {.stderr_to = ffmpeg::Stream::kInherit});
  if (!process) return process.error();
  return process->Wait();
}

// One SubRip cue with the given text over the first seconds.
inline void WriteSrt(const std::string& path, const std::string& text) {
  WriteFile(path, "1\n00:00:00,000 --> 00:00:02,500\n" + text + "\n\n");
}

// A temporary home, bundle and TmpDir for one test, with settings that keep real conversions
// small and fast.
class MediaEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "reelwick-media-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    home_ = root_ + "/home";
    fixtures_ = root_ + "/fixtures";
    fs::create_directories(home_);
    fs::create_directories(fixtures_);
    fs::create_directories(root_ + "/bundle/Resources");
    fs::create_directories(root_ + "/run");
    ::setenv("REELWICK_HOME", home_.c_str(), 1);
    ::setenv("REELWICK_BUNDLE", (root_ + "/bundle").c_str(), 1);
    tmp_dir_ = root_ + "/run";
    ASSERT_FALSE(packed::RegisterEmbedded().has_value());
    settings_.ffmpeg.Preset = "ultrafast";
    settings_.ffmpeg.CRF = "35";
    settings_.ffmpeg.AudioBitrate = "64k";
    settings_.ffmpeg.Resolution = "120p";
  }

  // The conversion chain's environment in this test: settings_ as each run starts, the
  // Debian tools, the bundle's watermark, the test's home and tmp_dir_.
  convert::Environment Conversion() {
    return test::ConversionIn(
        home_, tmp_dir_, [this] { return settings_; }, root_ + "/bundle/Resources/wm.png");
  }

  void TearDown() override {
    ::unsetenv("REELWICK_HOME");
    ::unsetenv("REELWICK_BUNDLE");
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }

  // The library folder of a title converted now.
  std::string TitleFolder(const std::string& title) const {
    return home_ + "/Movies/Vidorra/" + library::MonthFolder(std::time(nullptr)) + "/" + title;
  }

  // 160x120 test picture at 10 fps with a sine tone, of the given codecs. The default length
  // leaves a frame at the poster's time (the last whole second).
  std::string MakeClip(const std::string& name, const std::string& vcodec = "libx264",
                       const std::string& acodec = "aac", const std::string& seconds = "3.5") {
    std::string path = fixtures_ + "/" + name;
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc=size=160x120:rate=10:duration=" + seconds};
    if (!acodec.empty()) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=duration=" + seconds});
    args.insert(args.end(), {"-c:v", vcodec, "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (vcodec == "libx265") args.insert(args.end(), {"-x265-params", "log-level=error"});
    if (!acodec.empty()) args.insert(args.end(), {"-c:a", acodec});
    args.push_back(path);
    EXPECT_FALSE(Ffmpeg(args).has_value()) << name;
    return path;
  }

  std::string MakeAudioOnly(const std::string& name) {
    std::string path = fixtures_ + "/" + name;
    EXPECT_FALSE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac", path}).has_value());
    return path;
  }

  // An H.264 + AAC MKV whose subtitle streams carry these (language, title) tags; each
  // stream's text names its position ("stream 0", "stream 1", ...). Its only keyframe is the
  // first unless keyframe_every (frames) is given.
  std::string MakeSubtitledMkv(const std::string& name,
                               const std::vector<std::pair<std::string, std::string>>& tags,
                               const std::string& seconds = "3.5",
                               const std::string& keyframe_every = "250") {
    std::string path = fixtures_ + "/" + name;
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=" + seconds,
        "-f", "lavfi", "-i", "sine=duration=" + seconds};
    for (std::size_t i = 0; i < tags.size(); ++i) {
      std::string srt = fixtures_ + "/" + name + "." + std::to_string(i) + ".srt";
      WriteSrt(srt, "stream " + std::to_string(i));
      args.insert(args.end(), {"-i", srt});
    }
    args.insert(args.end(), {"-map", "0:v", "-map", "1:a"});
    for (std::size_t i = 0; i < tags.size(); ++i)
      args.insert(args.end(), {"-map", std::to_string(i + 2)});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", keyframe_every,
                             "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s", "srt"});
    for (std::size_t i = 0; i < tags.size(); ++i) {
      std::string stream = "-metadata:s:s:" + std::to_string(i);
      if (!tags[i].first.empty()) args.insert(args.end(), {stream, "language=" + tags[i].first});
      if (!tags[i].second.empty()) args.insert(args.end(), {stream, "title=" + tags[i].second});
    }
    args.push_back(path);
    EXPECT_FALSE(Ffmpeg(args).has_value()) << name;
    return path;
  }

  // The bundle's watermark image: a small red PNG.
  void MakeWatermark() {
    EXPECT_FALSE(Ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=16x16", "-frames:v", "1",
                         root_ + "/bundle/Resources/wm.png"})
                     .has_value());
  }

  // The first line ffprobe prints for one entry of the first stream selected in a file.
  static std::string ProbeLine(const std::string& path, const std::string& selector,
                               const std::string& entries, const std::string& format) {
    auto captured = ffmpeg::CaptureStdout({kFfprobe, "-v", "error", "-select_streams", selector,
                                           "-show_entries", entries, "-of", format, path});
    if (!captured) return "<" + captured.error().message() + ">";
    std::string out = captured->output;
    return out.substr(0, out.find('\n'));
  }

  // Codec of the first stream of a type in a file.
  static std::string CodecOf(const std::string& path, const std::string& selector) {
    return ProbeLine(path, selector, "stream=codec_name", "default=noprint_wrappers=1:nokey=1");
  }

  // "<width>x<height>" of the first video stream of a file.
  static std::string SizeOf(const std::string& path) {
    return ProbeLine(path, "v:0", "stream=width,height", "csv=p=0:s=x");
  }

  std::string root_, home_, fixtures_, tmp_dir_;
  global::ConversionSettings settings_;
};

}  // namespace reelwick::media_test
