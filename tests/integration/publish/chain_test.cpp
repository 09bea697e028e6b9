// Publishing as the last step of a real conversion, and `reelwick publish FOLDER...`, against
// s3rver behind the signature gate.
#include "convert/chain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "cli/convert.h"
#include "cli/publish.h"
#include "global/sigv4.h"
#include "integration/media/media_fixtures.h"
#include "s3_peer.h"

namespace reelwick::media_test {
namespace {

using ::testing::HasSubstr;

class PublishChainTest : public MediaEnvironment {
 protected:
  void SetUp() override {
    MediaEnvironment::SetUp();
    ASSERT_TRUE(peer_.ready()) << "s3rver or the gate did not start";
    settings_.s3 = {true,          false, peer_.endpoint(), test::kKeyId,
                    test::kSecret, "",    "us-east-1",      test::kBucket};
  }

  // Every published file of the title folder (segments, playlists, key, and the WebVTT files
  // of subtitle renditions) is stored under prefix with its exact bytes, and nothing else of
  // the folder is. Returns how many.
  std::size_t ExpectPublished(const std::string& folder, const std::string& prefix) {
    std::size_t published = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename();
      std::string ext = entry.path().extension();
      auto stored = peer_.Fetch(global::UriEncode(prefix + "/" + name, true));
      const bool rendition_vtt = name.rfind("vidorra_s", 0) == 0 && ext == ".vtt";
      if (ext == ".ts" || ext == ".m3u8" || ext == ".key" || rendition_vtt) {
        ++published;
        EXPECT_TRUE(stored.has_value()) << name;
        if (stored) {
          EXPECT_TRUE(*stored == ReadFile(entry.path())) << name;
        }
      } else {
        EXPECT_FALSE(stored.has_value()) << name;
      }
    }
    return published;
  }

  test::S3Peer peer_;
  StopSignal stop_;
};

// A conversion whose month folder was fixed when it started publishes under that folder's
// month, whatever month the clock shows when publishing begins.
TEST_F(PublishChainTest, TheChainPublishesUnderTheMonthOfTheFolderItWrote) {
  settings_.ffmpeg.Encrypt = true;
  std::string clip = MakeClip("Night Walk.mp4");
  std::tm end_of_january{};
  end_of_january.tm_year = 2023 - 1900;
  end_of_january.tm_mon = 0;
  end_of_january.tm_mday = 31;
  end_of_january.tm_hour = 23;
  end_of_january.tm_min = 59;
  end_of_january.tm_isdst = -1;
  auto context = convert::MakeContext(clip, settings_, {kFfprobe, kFfmpeg, ""}, home_, tmp_dir_,
                                      std::mktime(&end_of_january));
  ASSERT_TRUE(context.ok()) << context.error().message();
  ObservableText status;
  ObservableNumber progress;
  StopSignal stop;
  std::vector<std::string> statuses;
  status.Subscribe([&](const std::string& text) { statuses.push_back(text); });

  MaybeError failed = convert::RunSteps(convert::Steps(), *context, {status, progress, stop});
  ASSERT_FALSE(failed) << failed->message();

  std::string folder = home_ + "/Movies/Vidorra/2023-01/Night Walk";
  EXPECT_GE(ExpectPublished(folder, "2023-01/Night Walk"), 3u);  // segments, playlist, key
  EXPECT_TRUE(peer_.Fetch("2023-01/Night%20Walk/vidorra.key").has_value());
  EXPECT_THAT(statuses, ::testing::Contains("正在检测并清理旧切片：Night Walk"));
  EXPECT_EQ(statuses.back(), "发布中：Night Walk.mp4");
  EXPECT_EQ(progress.Get(), 100);
}

// A title of several renditions goes up whole: every file its master playlist reaches, and
// it plays from the bucket.
TEST_F(PublishChainTest, ATitleOfSeveralRenditionsIsPublishedWhole) {
  settings_.ffmpeg.Encrypt = true;
  settings_.ffmpeg.Tracks = "all";
  settings_.ffmpeg.Ladder = {60};
  settings_.ffmpeg.Previews = true;
  std::string source = MakeSubtitledMkv("Rich.mkv", {{"eng", ""}, {"chi", ""}});
  ObservableText status;
  ObservableNumber progress;
  auto converted = convert::Run(Conversion(), source, {status, progress, stop_});
  ASSERT_TRUE(converted.ok()) << converted.error().message();

  const std::string folder = TitleFolder("Rich");
  const std::string prefix = library::MonthFolder(std::time(nullptr)) + "/Rich";
  // Two video, one audio and two subtitle renditions with their segments and files.
  EXPECT_GE(ExpectPublished(folder, prefix), 12u);
  for (const char* name : {"vidorra_v120.m3u8", "vidorra_v60.m3u8", "vidorra_a0.m3u8",
                           "vidorra_s0.m3u8", "vidorra_s0.vtt", "vidorra_s1.vtt"})
    EXPECT_TRUE(peer_.Fetch(prefix + "/" + name).has_value()) << name;
  EXPECT_FALSE(peer_.Fetch(prefix + "/vidorra_previews.jpg").has_value());

  // ffprobe reads the title from the bucket: the key opens every video and audio rendition of
  // the master playlist, and the subtitle renditions are there as playlists of their own.
  auto probe = [&](const std::string& name) {
    return ffmpeg::CaptureStdout({kFfprobe, "-v", "error", "-show_entries", "stream=codec_type",
                                  "-of", "csv=p=0",
                                  peer_.ObjectUrl(global::UriEncode(prefix + "/" + name, true))});
  };
  auto master = probe("vidorra.m3u8");
  ASSERT_TRUE(master.ok());
  EXPECT_FALSE(master->exit.has_value()) << master->exit->message();
  EXPECT_THAT(master->output, HasSubstr("video"));
  EXPECT_THAT(master->output, HasSubstr("audio"));
  for (const char* name : {"vidorra_s0.m3u8", "vidorra_s1.m3u8"}) {
    auto subtitles = probe(name);
    ASSERT_TRUE(subtitles.ok());
    EXPECT_THAT(subtitles->output, HasSubstr("subtitle")) << name;
  }
}

TEST_F(PublishChainTest, ConvertAndPublishCommandsShowThePublishingStep) {
  std::string clip = MakeClip("Harbour.mp4");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = cli::Convert(Conversion(), {clip}, stop_);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << err;
  // Plain output: the step's first status when it starts, its last one when it ends.
  EXPECT_THAT(out, HasSubstr("正在检测并清理旧切片：Harbour\n发布中：Harbour.mp4: done\n"));
  std::string folder = TitleFolder("Harbour");
  std::string month = library::MonthFolder(std::time(nullptr));
  std::size_t published = ExpectPublished(folder, month + "/Harbour");
  EXPECT_GE(published, 2u);

  // Published again from the library alone (the prefix is emptied first); a folder
  // outside the library and a missing one are refused, and the title in between still goes.
  std::string outside = fixtures_;
  std::string missing = home_ + "/Movies/Vidorra/" + month + "/Nothing";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  status = cli::Publish(publish::SettingsOf(settings_), {outside, folder, missing}, stop_);
  out = ::testing::internal::GetCapturedStdout();
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_THAT(err, HasSubstr(outside + ": not a title folder of the library"));
  EXPECT_THAT(err, HasSubstr(missing + ": No such file or directory\n"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr(folder + ":")));
  EXPECT_THAT(out, HasSubstr("正在检测并清理旧切片：Harbour\n发布中：Harbour: done\n"));
  EXPECT_THAT(out, HasSubstr("1 of 3 titles published"));
  EXPECT_EQ(ExpectPublished(folder, month + "/Harbour"), published);

  // The check lists what differs and changes nothing.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(cli::CheckPublished(publish::SettingsOf(settings_), {folder}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), folder + ": up to date\n");
  std::filesystem::remove(folder + "/vidorra_000.ts");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(cli::CheckPublished(publish::SettingsOf(settings_), {folder}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            folder + ":\n  delete " + month + "/Harbour/vidorra_000.ts\n");
  EXPECT_EQ(ExpectPublished(folder, month + "/Harbour"), published - 1);
  EXPECT_TRUE(peer_.Fetch(month + "/Harbour/vidorra_000.ts").has_value());
}

TEST_F(PublishChainTest, PublishCommandNeedsTheStorageSettings) {
  settings_.s3.Bucket.clear();
  ::testing::internal::CaptureStderr();
  int status = cli::Publish(publish::SettingsOf(settings_), {home_}, stop_);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_THAT(err, HasSubstr("S3 storage is not configured"));
}

}  // namespace
}  // namespace reelwick::media_test
