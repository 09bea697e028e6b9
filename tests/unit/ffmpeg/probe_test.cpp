// Reading ffprobe's answers and the subtitle and extension rules, from literal outputs.
#include "ffmpeg/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelwick::ffmpeg {
namespace {

TEST(ProbeTest, ParsesDuration) {
  struct Case {
    std::string output;
    double seconds;  // 0 when an error is expected
    std::string error;
  };
  const Case cases[] = {
      {"12.500000\n", 12.5, ""},
      {"  7\r\n", 7, ""},
      {"0.040000\n", 0.04, ""},
      {"0.000000\n", 0, "failed to extract video duration"},
      {"-3\n", 0, "failed to extract video duration"},
      {"", 0, "parsing duration \"\": invalid number"},
      {"N/A\n", 0, "parsing duration \"N/A\": invalid number"},
      {"12.5 extra", 0, "parsing duration \"12.5 extra\": invalid number"},
  };
  for (const auto& c : cases) {
    auto result = parseDuration(c.output);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << c.output;
      EXPECT_DOUBLE_EQ(*result, c.seconds);
    } else {
      ASSERT_FALSE(result.ok()) << c.output;
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
}

// A stream listing with one video stream, then the given subtitle streams.
std::string ListingWithSubtitles(const std::vector<std::pair<std::string, std::string>>& subs) {
  std::string json = R"({"streams":[{"index":0,"codec_name":"h264","codec_type":"video"},)"
                     R"({"index":1,"codec_name":"aac","codec_type":"audio"})";
  int index = 2;
  for (const auto& [lang, title] : subs) {
    json += R"(,{"index":)" + std::to_string(index++) +
            R"(,"codec_name":"subrip","codec_type":"subtitle","tags":{)";
    std::string tags;
    if (!lang.empty()) tags += R"("language":")" + lang + "\"";
    if (!title.empty())
      tags += std::string(tags.empty() ? "" : ",") + R"("title":")" + title + "\"";
    json += tags + "}}";
  }
  return json + "]}";
}

TEST(ProbeTest, ChoosesTheSubtitleStream) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> subs;  // language, title ("" = absent)
    std::string chosen;
  };
  const Case cases[] = {
      {{{"eng", ""}, {"chi", ""}, {"zh-CN", ""}}, "0:s:2"},  // strict pass wins over position
      {{{"chi", ""}, {"zh-TW", ""}}, "0:s:0"},               // general pass, first match
      {{{"und", "简体"}}, "0:s:0"},                          // title alone, once a language exists
      {{{"", "简体"}}, ""},                                  // no language: never chosen
      {{{"eng", "Simplified Chinese"}, {"zh-cn", ""}}, "0:s:0"},
      {{{"zh-Hans", ""}}, ""},
      {{{"zh,en", ""}}, "0:s:0"},
      {{{"eng", ""}, {"fre", ""}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto info = parseVideoInfo(ListingWithSubtitles(c.subs));
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->Subtitle, c.chosen) << ListingWithSubtitles(c.subs);
  }
}

TEST(ProbeTest, SubtitlePositionCountsSubtitleStreamsOnly) {
  auto info = parseVideoInfo(R"({"streams":[
    {"index":0,"codec_name":"subrip","codec_type":"subtitle","tags":{"language":"eng"}},
    {"index":1,"codec_name":"hevc","codec_type":"video"},
    {"index":2,"codec_name":"ass","codec_type":"subtitle","tags":{"language":"chi"}}]})");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Subtitle, "0:s:1");
  EXPECT_EQ(info->Vcodec, "hevc");
  EXPECT_EQ(info->Acodec, "");
}

TEST(ProbeTest, TakesTheFirstVideoAndAudioCodecs) {
  auto info = parseVideoInfo(R"({"streams":[
    {"index":0,"codec_name":"ac3","codec_type":"audio"},
    {"index":1,"codec_name":"aac","codec_type":"audio"},
    {"index":2,"codec_name":"h264","codec_type":"video","extra":{"ignored":[1,2]}},
    {"index":3,"codec_name":"mjpeg","codec_type":"video"},
    {"index":4,"codec_type":"data"}]})");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Vcodec, "h264");
  EXPECT_EQ(info->Acodec, "ac3");
}

TEST(ProbeTest, RejectsListingsWithoutVideo) {
  for (const char* listing :
       {R"({"streams":[{"index":0,"codec_name":"aac","codec_type":"audio"}]})",
        R"({"streams":[{"codec_name":"h264","codec_type":"Video"}]})", "{\n\n}", "[]"}) {
    auto info = parseVideoInfo(listing);
    ASSERT_FALSE(info.ok()) << listing;
    EXPECT_EQ(info.error().message(), "failed to parse video track");
  }
  for (const char* not_json : {"", "garbage", "{\"streams\":["}) {
    auto info = parseVideoInfo(not_json);
    ASSERT_FALSE(info.ok());
    EXPECT_NE(info.error().message(), "failed to parse video track");
    EXPECT_FALSE(info.error().message().empty());
  }
}

TEST(ProbeTest, SubtitleRules) {
  struct Case {
    std::string lang, title;
    bool strict, general;
  };
  const Case cases[] = {
      {"zh-CN", "", true, false},
      {"zh-cn", "", true, false},
      {"ZH-CN", "", false, false},
      {"eng", "简体中文", true, false},
      {"eng", "simplified", true, false},
      {"eng", "SIMPLIFIED", false, false},
      {"chi", "", false, true},
      {"cho", "", false, true},
      {"zh", "", false, true},
      {"zh-HK", "", false, true},
      {"zh-TW", "", false, true},
      {"zho", "", false, false},
      {"zh-Hans", "", false, false},
      {"en,zh-CN,fr", "", false, true},
      {"zh,en", "", false, true},
      {"en,chi,", "", false, true},
      {"en,cho,de", "", false, true},
      {"en,zh", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkSubtitleStrict(c.lang, c.title), c.strict) << c.lang << " / " << c.title;
    EXPECT_EQ(checkSubtitleGeneral(c.lang), c.general) << c.lang;
  }
}

}  // namespace
}  // namespace reelwick::ffmpeg
