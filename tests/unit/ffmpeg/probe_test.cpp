// Reading ffprobe's answers and the subtitle and extension rules, from literal outputs.
#include "ffmpeg/probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ffmpeg/orientation.h"

namespace reelwick::ffmpeg {
namespace {

// Checks how ffprobe's text becomes a duration, a stream description and an orientation filter,
// and which source files are refused beforehand. The parsers take plain strings, so the cases need
// no ffprobe process; just the source file checks touch the disk. parseVideoInfo picks the
// subtitle in two passes, strict before general, and the last test pins those two rules on their
// own.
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
  // An empty error text selects the success branch. Zero and negative values are readable numbers
  // but get a different message from text that is no number, and that message quotes the output
  // without its trailing newline.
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
  // Subtitles start at index 2, after the video and audio streams, while the expected answers
  // count among subtitles alone: index 2 is "0:s:0".
  int index = 2;
  for (const auto& [lang, title] : subs) {
    json += R"(,{"index":)" + std::to_string(index++) +
            R"(,"codec_name":"subrip","codec_type":"subtitle","tags":{)";
    // An empty language or title leaves its tag out instead of writing an empty value, and the
    // comma appears just when a language precedes the title. The values are pasted in without JSON
    // escaping, so cases must not contain quotes or backslashes.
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
    // Finding no suitable subtitle is not an error: the parse succeeds and the choice stays empty.
    // Where two streams pass the same rule, as "Simplified Chinese" and zh-cn do, the earlier one
    // is taken.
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
  // The Chinese stream has index 2 in the listing but is the second subtitle, hence position 1.
  // The listing has no audio, which leaves that codec empty without failing the parse.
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
  // Codecs are found by type, not by place: audio comes first here. The later mjpeg video does not
  // replace h264, and neither the unknown nested field nor the stream without a codec name stops
  // the parse.
  EXPECT_EQ(info->Vcodec, "h264");
  EXPECT_EQ(info->Acodec, "ac3");
}

TEST(ProbeTest, RejectsListingsWithoutVideo) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"streams":[{"index":0,"codec_name":"aac","codec_type":"audio"}]})", kAudioOnly},
      {R"({"streams":[{"codec_name":"mp3","codec_type":"audio"},
          {"codec_name":"png","codec_type":"video","disposition":{"attached_pic":1}}]})",
       kCoverOnly},
      {R"({"streams":[{"codec_name":"h264","codec_type":"Video"}]})", kNoStreams},
      {"{\n\n}", kNoStreams},
      {"[]", kNoStreams}};
  // The messages tell the user different things: sound alone, sound with a cover picture, or
  // nothing usable. The type is matched with its case, so "Video" counts as no stream, as does
  // valid JSON of another shape.
  for (const auto& [listing, message] : cases) {
    auto info = parseVideoInfo(listing);
    ASSERT_FALSE(info.ok()) << listing;
    EXPECT_EQ(info.error().message(), message);
  }
  // Broken JSON gets the parser's own wording, so the test asks just for some text.
  for (const char* not_json : {"", "garbage", "{\"streams\":["}) {
    auto info = parseVideoInfo(not_json);
    ASSERT_FALSE(info.ok());
    EXPECT_FALSE(info.error().message().empty());
  }
}

TEST(ProbeTest, ReadsTheVideoShape) {
  // In this raw string \n stays two characters, which the JSON parser turns into line breaks. The
  // matrix text has an offset label on each row, and those labels must not be read as matrix
  // values.
  auto info = parseVideoInfo(R"({"streams":[
    {"codec_name":"png","codec_type":"video","disposition":{"attached_pic":1}},
    {"codec_name":"h264","codec_type":"video","pix_fmt":"yuv420p10le","field_order":"tt",
     "side_data_list":[{"side_data_type":"Display Matrix","displaymatrix":
       "\n00000000:            0       65536           0\n00000001:      -65536           0           0\n00000002:            0           0  1073741824\n"}]}]})");
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->Vcodec, "h264");  // the cover picture is not the video
  EXPECT_EQ(info->PixFmt, "yuv420p10le");
  EXPECT_TRUE(info->Interlaced);
  EXPECT_EQ(info->Upright, "transpose=clock");
  EXPECT_FALSE(info->VideoCopyable());
}

TEST(ProbeTest, OrientationFilters) {
  // Display matrices hold fixed-point numbers: 65536 is 1.0 in the first two columns, and 1 << 30
  // is 1.0 in the last.
  constexpr int kOne = 65536;
  constexpr int kW = 1 << 30;
  const std::pair<DisplayMatrix, std::string> cases[] = {
      {{kOne, 0, 0, 0, kOne, 0, 0, 0, kW}, ""},
      {{0, kOne, 0, -kOne, 0, 0, 0, 0, kW}, "transpose=clock"},
      {{0, -kOne, 0, kOne, 0, 0, 0, 0, kW}, "transpose=cclock"},
      {{-kOne, 0, 0, 0, -kOne, 0, 0, 0, kW}, "hflip,vflip"},
      {{-kOne, 0, 0, 0, kOne, 0, 0, 0, kW}, "hflip"},
      {{kOne, 0, 0, 0, -kOne, 0, 0, 0, kW}, "vflip"},
      {{0, kOne, 0, kOne, 0, 0, 0, 0, kW}, "transpose=cclock_flip"},
      {{0, -kOne, 0, -kOne, 0, 0, 0, 0, kW}, "transpose=clock_flip"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
  };
  // The nine values run row by row, and the filter depends on the upper-left two by two part. With
  // -1 and 1 on the diagonal, x is negated and y kept, so the picture is mirrored sideways: hflip.
  for (const auto& [matrix, filter] : cases) EXPECT_EQ(OrientationFilter(matrix), filter);
}

TEST(ProbeTest, SourceFileChecks) {
  // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
  // not a string literal.
  char pattern[] = "/tmp/reelwick-probe-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  std::ofstream(dir + "/empty.mp4").close();
  std::ofstream(dir + "/text.mp4") << "text";
  const std::pair<std::string, std::string> cases[] = {
      {dir + "/missing.mp4", "no such file"},
      {dir, "a folder, not a video file"},
      {dir + "/empty.mp4", "the file is empty (0 bytes)"},
  };
  for (const auto& [path, message] : cases) {
    MaybeError error = CheckSourceFile(path);
    ASSERT_TRUE(error.has_value()) << path;
    EXPECT_EQ(error->message(), message);
  }
  // Four bytes of plain text pass, so this check does not judge whether the content is video.
  EXPECT_FALSE(CheckSourceFile(dir + "/text.mp4").has_value());
  std::filesystem::remove_all(dir);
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
  // The two rules are independent: zh-CN passes the strict one and fails the general one, so both
  // are needed to accept it and zh-TW. In comma lists the place matters: "zh,en" and "en,chi,"
  // pass, but "en,zh" does not, as no comma follows its zh.
  for (const auto& c : cases) {
    EXPECT_EQ(checkSubtitleStrict(c.lang, c.title), c.strict) << c.lang << " / " << c.title;
    EXPECT_EQ(checkSubtitleGeneral(c.lang), c.general) << c.lang;
  }
}

}  // namespace
}  // namespace reelwick::ffmpeg
