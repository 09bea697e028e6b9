// The conversion chain without ffmpeg: the context a run starts from, the order and switches
// of the steps, stopping at the first error, and the encryption and finishing steps over a
// hand-made staging folder.
#include "convert/chain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "convert/steps.h"
#include "packed/pack.h"
#include "support/files.h"

namespace reelwick::convert {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ChainTest : public ::testing::Test {
 protected:
  Context MakeFor(const std::string& source, global::ConversionSettings settings = {}) {
    auto context = MakeContext(source, std::move(settings),
                               Tools{"/usr/bin/ffprobe", "/usr/bin/ffmpeg", "/nowhere/wm.png"},
                               home_, tmp_dir_, std::time(nullptr));
    EXPECT_TRUE(context.ok()) << context.error().message();
    return *context;
  }

  Sinks sinks() { return {status_, progress_, stop_}; }

  TempFolder root_;
  std::string home_ = root_.path() + "/home";
  std::string tmp_dir_ = root_.path() + "/run";
  ObservableText status_;
  ObservableNumber progress_;
  StopSignal stop_;
};

TEST_F(ChainTest, ContextHoldsTheLayoutAndTheSnapshot) {
  global::ConversionSettings settings;
  settings.ffmpeg.Encrypt = true;
  settings.s3.Publish = true;
  Context context = MakeFor("/films/Holiday.2024.mkv", settings);
  EXPECT_EQ(context.source, "/films/Holiday.2024.mkv");
  EXPECT_EQ(context.layout.title, "Holiday.2024");
  const std::string month = library::MonthFolder(std::time(nullptr));
  EXPECT_EQ(context.layout.title_folder, home_ + "/Movies/Vidorra/" + month + "/Holiday.2024");
  EXPECT_EQ(context.TranscodeFolder(), tmp_dir_ + "/titles/Holiday.2024");
  EXPECT_TRUE(context.Encrypts());
  EXPECT_TRUE(context.Publishes());
  context.settings.ffmpeg.Encrypt = false;
  context.work_folder = context.layout.month_folder + "/.reelwick-partial-x";
  EXPECT_EQ(context.TranscodeFolder(), context.work_folder);

  // A relative source becomes absolute.
  EXPECT_EQ(MakeFor("Film.mp4").source, (fs::current_path() / "Film.mp4").string());

  for (const std::string bad : {"/films/..mp4", "/films/...mp4", "/films/.mp4", "", "x/.."}) {
    auto refused = MakeContext(bad, {}, {}, home_, tmp_dir_, std::time(nullptr));
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().message(), "no usable title name in \"" + bad + "\"");
  }
}

TEST_F(ChainTest, EachRunTakesItsOwnSnapshotOfTheEnvironment) {
  global::ConversionSettings live;
  live.ffmpeg.Encrypt = true;
  live.ffmpeg.Preset = "slow";
  Environment environment;
  environment.settings = [&] { return live; };
  environment.tools = {"bin/ffprobe", "/usr/bin/ffmpeg", ""};
  environment.home = [&] { return Result<std::string>(home_); };
  environment.tmp_dir = tmp_dir_;
  environment.now = [] { return std::time_t{1675209599}; };  // 2023-01-31 23:59:59 UTC

  auto first = ContextFor(environment, "/films/Clip.mp4");
  live.ffmpeg.Encrypt = false;  // a change in the settings window after the run started
  live.ffmpeg.Preset = "veryfast";
  auto second = ContextFor(environment, "/films/Clip.mp4");
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_TRUE(first->Encrypts());
  EXPECT_EQ(first->settings.ffmpeg.Preset, "slow");
  EXPECT_FALSE(second->Encrypts());
  EXPECT_EQ(second->settings.ffmpeg.Preset, "veryfast");
  EXPECT_EQ(first->layout.staging_folder, tmp_dir_ + "/titles/Clip");
  EXPECT_EQ(first->layout.month, library::MonthFolder(1675209599));
  EXPECT_EQ(first->tools.ffprobe, (fs::current_path() / "bin/ffprobe").string());

  environment.home = [] { return Result<std::string>(Error("no home folder")); };
  auto homeless = ContextFor(environment, "/films/Clip.mp4");
  ASSERT_FALSE(homeless.ok());
  EXPECT_EQ(homeless.error().message(), "no home folder");
}

TEST_F(ChainTest, StepsAndTheirSwitches) {
  auto steps = Steps();
  std::vector<std::string> names;
  for (const auto& step : steps) names.push_back(step.name);
  EXPECT_THAT(names, ElementsAre("transcode", "encrypt", "finish", "publish"));
  Context context = MakeFor("/films/Clip.mp4");
  auto enabled = [&] {
    std::vector<bool> on;
    for (const auto& step : steps) on.push_back(step.enabled(context));
    return on;
  };
  EXPECT_THAT(enabled(), ElementsAre(true, false, true, false));
  context.settings.ffmpeg.Encrypt = true;
  context.settings.s3.Publish = true;
  EXPECT_THAT(enabled(), ElementsAre(true, true, true, true));
  EXPECT_FALSE(steps[2].shown);
}

TEST_F(ChainTest, StopsAtTheFirstErrorAndShowsOnlyShownSteps) {
  std::vector<std::string> calls;
  auto step = [&](const std::string& name, MaybeError outcome, bool shown = true) {
    return Step{name, [](const Context&) { return true; },
                [&calls, name, outcome](Context& c, const Sinks&) {
                  calls.push_back(name + ":" + c.layout.title);
                  return outcome;
                },
                shown};
  };
  std::vector<Step> steps = {step("first", std::nullopt), step("quiet", std::nullopt, false),
                             step("second", Error("broken")), step("third", std::nullopt)};
  // A step's switch is read from the context when the chain reaches it.
  steps[1].enabled = [](const Context& c) { return c.facts.duration > 1; };
  steps[0].run = [&](Context& c, const Sinks&) {
    calls.push_back("first:" + c.layout.title);
    c.facts.duration = 2;
    return MaybeError();
  };
  std::vector<std::string> seen;
  Observer observer{
      [&](const Step& s) { seen.push_back(s.name); },
      [&](const Step& s, const MaybeError& e) { seen.push_back(s.name + (e ? "!" : ".")); }};
  Context context = MakeFor("/in/Clip.mp4");
  auto error = RunSteps(steps, context, sinks(), observer);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "broken");
  EXPECT_THAT(calls, ElementsAre("first:Clip", "quiet:Clip", "second:Clip"));
  EXPECT_THAT(seen, ElementsAre("first", "first.", "second", "second!"));

  calls.clear();
  stop_.Raise();
  error = RunSteps(steps, context, sinks(), observer);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "stopped by user");
  EXPECT_TRUE(calls.empty());
}

// The encryption and finishing steps after a transcode that staged three segments (the
// publishing step is tested against a real S3 peer in tests/integration/publish).
TEST_F(ChainTest, EncryptedTitleIsFinishedInTheLibraryAndTheStagingRemoved) {
  ASSERT_FALSE(packed::RegisterEmbedded().has_value());
  global::ConversionSettings settings;
  settings.ffmpeg.Encrypt = true;
  WriteFile(root_.path() + "/Clip.mp4", "no video: no poster");
  Context context = MakeFor(root_.path() + "/Clip.mp4", settings);
  const auto& layout = context.layout;
  fs::create_directories(layout.staging_folder);
  WriteFile(layout.staging_folder + "/vidorra.m3u8",
            "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:5,\nvidorra_000.ts\n#EXT-X-ENDLIST\n");
  WriteFile(layout.staging_folder + "/vidorra_000.ts", std::string(500, 'x'));
  WriteFile(layout.staging_folder + "/vidorra.vtt", "WEBVTT\n");
  fs::create_directories(layout.title_folder);
  WriteFile(layout.title_folder + "/stale.ts", "old");
  const std::string other = layout.month_folder + "/Other";
  fs::create_directories(other);
  WriteFile(other + "/vidorra.m3u8", "#EXTM3U\n");

  context.facts.duration = 3;
  std::vector<Step> steps;
  for (auto& step : Steps())
    if (step.name != "transcode") steps.push_back(step);
  auto error = RunSteps(steps, context, sinks());
  ASSERT_FALSE(error.has_value()) << error->message();
  EXPECT_EQ(status_.Get(), "加密中：Clip.mp4");
  EXPECT_FALSE(fs::exists(layout.staging_folder));
  EXPECT_TRUE(fs::is_directory(tmp_dir_));
  EXPECT_FALSE(fs::exists(layout.title_folder + "/stale.ts"));
  EXPECT_EQ(fs::file_size(layout.title_folder + "/vidorra.key"), 16u);
  EXPECT_EQ(fs::file_size(layout.title_folder + "/vidorra_000.ts"), 512u);
  EXPECT_THAT(ReadFile(layout.title_folder + "/vidorra.m3u8"), HasSubstr("#EXT-X-KEY:"));
  EXPECT_THAT(ReadFile(layout.title_folder + "/vidorra.html"),
              HasSubstr("window.vtt = \"vidorra.vtt\";"));
  EXPECT_FALSE(fs::exists(layout.title_folder + "/vidorra.webp"));
  EXPECT_EQ(ReadFile(other + "/vidorra.m3u8"), "#EXTM3U\n");
  EXPECT_THAT(ReadFile(layout.title_folder + "/vidorra.source"), HasSubstr(context.source));
  EXPECT_EQ(fs::status(layout.title_folder + "/vidorra.key").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(layout.title_folder + "/vidorra_000.ts").permissions(), fs::perms(0644));
  EXPECT_TRUE(context.work_folder.empty());
  for (const auto& entry : fs::directory_iterator(layout.month_folder))
    EXPECT_NE(entry.path().filename().string().front(), '.');
}

TEST_F(ChainTest, AFailedEncryptionStillRemovesTheStaging) {
  global::ConversionSettings settings;
  settings.ffmpeg.Encrypt = true;
  Context context = MakeFor("/films/Clip.mp4", settings);
  fs::create_directories(context.layout.staging_folder);  // staged nothing: no playlist
  std::vector<Step> steps;
  for (auto& step : Steps())
    if (step.name == "encrypt") steps.push_back(step);
  auto error = RunSteps(steps, context, sinks());
  ASSERT_TRUE(error.has_value());
  EXPECT_THAT(error->message(), HasSubstr("vidorra.m3u8"));
  EXPECT_FALSE(fs::exists(context.layout.staging_folder));
  // Nor is a work folder, nor the month folder it made, left behind.
  EXPECT_FALSE(fs::exists(context.layout.month_folder));
}

}  // namespace
}  // namespace reelwick::convert
