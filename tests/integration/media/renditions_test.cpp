// Titles of several renditions made by the real ffmpeg through the conversion chain: every
// audio and text subtitle track and a lower video rendition under one master playlist, each
// rendition read back by ffmpeg and ffprobe, plain and encrypted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "convert/chain.h"
#include "integration/media/media_fixtures.h"

namespace reelwick::media_test {
namespace {

using ::testing::HasSubstr;

// Converts a small generated video twice, with opposite settings, and holds the resulting title
// folder to exact expectations. MakeRichSource writes the inputs, Convert runs the chain on them,
// and the test then works outwards from the master playlist: LinesStartingWith picks its tags for
// comparison, Uris lists the playlists it names, and StreamsOf and Decode open each of those with
// the real tools. The settings have to be in place before Convert, which asks for the conversion
// anew at each call. The helpers return text or an optional error instead of asserting, so the
// failure shows up in the test's own comparison.
class RenditionsTest : public MediaEnvironment {
 protected:
  // Two audio streams (Chinese stereo, English 5.1), a Chinese SubRip and an English ASS
  // subtitle stream, and a SubRip file beside it named after it. ffmpeg has no encoder for
  // picture subtitles from text (PGS has none at all; DVB and DVD need bitmaps), so the file
  // holds none; the plan's unit tests cover how one is left out.
  std::string MakeRichSource(const std::string& name) {
    const std::string path = fixtures_ + "/" + name + ".mkv";
    const std::string chi = fixtures_ + "/chi.srt";
    const std::string eng = fixtures_ + "/eng.ass";
    WriteFile(chi, "1\n00:00:00,500 --> 00:00:05,000\n中文字幕\n\n");
    WriteFile(eng,
              "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, "
              "Fontsize\nStyle: Default,Arial,20\n\n[Events]\nFormat: Layer, Start, End, Style, "
              "Name, MarginL, MarginR, MarginV, Effect, Text\n"
              "Dialogue: 0,0:00:00.50,0:00:05.00,Default,,0,0,0,,English line\n");
    // Sharing the source's stem is what ties this file to the video; the test expects it as the
    // third subtitle rendition, vidorra_s2, after the two embedded ones.
    WriteSrt(fixtures_ + "/" + name + ".srt", "external line");
    // Inputs are numbered in the order given: 0 is the picture, 1 and 2 the tones, 3 the SubRip
    // and 4 the ASS file. The maps keep that order, so the Chinese tracks become a:0 and s:0 and
    // the English ones a:1 and s:1, which the expected names a0, a1, s0 and s1 rely on. At 10
    // frames per second, -g 20 puts a keyframe at least every 2 s, so 12 s of video can be cut
    // into several segments even when it is copied. Only the English audio gets a title, to tell
    // naming by title from naming by language.
    EXPECT_FALSE(Ffmpeg({"-f",
                         "lavfi",
                         "-i",
                         "testsrc=size=160x120:rate=10:duration=12",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=f=440:duration=12",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=f=880:duration=12",
                         "-i",
                         chi,
                         "-i",
                         eng,
                         "-map",
                         "0:v",
                         "-map",
                         "1:a",
                         "-map",
                         "2:a",
                         "-map",
                         "3",
                         "-map",
                         "4",
                         "-c:v",
                         "libx264",
                         "-preset",
                         "ultrafast",
                         "-pix_fmt",
                         "yuv420p",
                         "-g",
                         "20",
                         "-c:a",
                         "aac",
                         "-ac:a:0",
                         "2",
                         "-ac:a:1",
                         "6",
                         "-c:s:0",
                         "srt",
                         "-c:s:1",
                         "ass",
                         "-metadata:s:a:0",
                         "language=chi",
                         "-metadata:s:a:1",
                         "language=eng",
                         "-metadata:s:a:1",
                         "title=English",
                         "-metadata:s:s:0",
                         "language=chi",
                         "-metadata:s:s:1",
                         "language=eng",
                         path})
                     .has_value());
    // Returned even if ffmpeg failed: a fatal assertion cannot be used in a function that returns
    // a value, so the failure is recorded and the test goes on.
    return path;
  }

  MaybeError Convert(const std::string& path) {
    return convert::Run(Conversion(), path, {status_, progress_, stop_}).failure();
  }

  // The URIs a playlist names, in order: its own lines and its URI="..." attributes.
  static std::vector<std::string> Uris(const std::string& playlist) {
    std::vector<std::string> uris;
    std::istringstream in(playlist);
    std::string line;
    // The capture stops at the first closing quote, and an empty URI does not match.
    const std::regex attribute("URI=\"([^\"]+)\"");
    while (std::getline(in, line)) {
      std::smatch match;
      if (std::regex_search(line, match, attribute)) uris.push_back(match[1]);
      // Without the check for an empty line, a blank line would be listed as an empty URI.
      if (!line.empty() && line[0] != '#') uris.push_back(line);
    }
    return uris;
  }

  static std::vector<std::string> LinesStartingWith(const std::string& text,
                                                    const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // Searching backwards from position 0 can match only at the start of the line, so a prefix
    // further along does not count.
    while (std::getline(in, line))
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }

  // ffprobe's account of a playlist's first stream: "<codec>,<type>,<channels>".
  static std::string StreamsOf(const std::string& path) {
    // ffprobe prints the fields in its own order, codec name before type, whatever order is asked
    // for, and leaves out channels for streams that are not audio.
    auto captured = ffmpeg::CaptureStdout(
        {kFfprobe, "-v", "error", "-allowed_extensions", "ALL", "-select_streams", "0",
         "-show_entries", "stream=codec_type,codec_name,channels", "-of", "csv=p=0", path});
    // The error text takes the place of the answer, so the caller's comparison fails and shows it.
    if (!captured) return captured.error().message();
    // Keeps the first line with its newline. Without any newline, npos + 1 wraps to 0 and the
    // result is empty.
    return captured->output.substr(0, captured->output.find('\n') + 1);
  }

  // Decodes a playlist whole with ffmpeg.
  static MaybeError Decode(const std::string& path) {
    // Subtitles need an explicit map, encoder and format, as /dev/null has no extension to choose
    // them by. The search covers the whole path, so a folder name holding "vidorra_s" would also
    // land here.
    if (path.find("vidorra_s") != std::string::npos)
      return Ffmpeg({"-i", path, "-map", "0", "-c:s", "webvtt", "-f", "webvtt", "/dev/null"});
    return Ffmpeg({"-allowed_extensions", "ALL", "-i", path, "-f", "null", "-"});
  }

  ObservableText status_;
  ObservableNumber progress_;
  StopSignal stop_;
};

TEST_F(RenditionsTest, EveryTrackAndALowerRenditionUnderOneMasterPlaylist) {
  struct Case {
    bool copy;
    bool encrypt;
  };
  // Two runs cover both values of each switch, with previews following copy. The title name
  // differs per run, so each has its own source and folder.
  for (const Case& c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string("copy ") + (c.copy ? "on" : "off") + ", encrypt " +
                 (c.encrypt ? "on" : "off"));
    settings_.ffmpeg.Copy = c.copy;
    settings_.ffmpeg.Encrypt = c.encrypt;
    settings_.ffmpeg.Tracks = "all";
    settings_.ffmpeg.Ladder = {60, 480};  // 480 is not below the source's 120 lines: left out
    settings_.ffmpeg.Previews = c.copy;
    const std::string name = c.copy ? "Copied" : "Sealed";
    const std::string source = MakeRichSource(name);
    auto error = Convert(source);
    ASSERT_FALSE(error.has_value()) << error->message();

    const std::string folder = TitleFolder(name);
    const std::string master = ReadFile(folder + "/vidorra.m3u8");
    // Three entries come from two tracks: the 5.1 track appears as stereo (a1) and again with its
    // six channels (m1), its name then marked "5.1". The untitled track is named by its language,
    // and only the first entry is the default.
    EXPECT_EQ(LinesStartingWith(master, "#EXT-X-MEDIA:TYPE=AUDIO"),
              (std::vector<std::string>{
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"chi\",LANGUAGE=\"chi\","
                  "DEFAULT=YES,AUTOSELECT=YES,CHANNELS=\"2\",URI=\"vidorra_a0.m3u8\"",
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"English\","
                  "LANGUAGE=\"eng\",DEFAULT=NO,AUTOSELECT=YES,CHANNELS=\"2\","
                  "URI=\"vidorra_a1.m3u8\"",
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"English 5.1\","
                  "LANGUAGE=\"eng\",DEFAULT=NO,AUTOSELECT=YES,CHANNELS=\"6\","
                  "URI=\"vidorra_m1.m3u8\""}));
    // The external file is named by its file name and carries no LANGUAGE.
    EXPECT_EQ(LinesStartingWith(master, "#EXT-X-MEDIA:TYPE=SUBTITLES"),
              (std::vector<std::string>{
                  "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"chi\",LANGUAGE=\"chi\","
                  "DEFAULT=YES,AUTOSELECT=YES,URI=\"vidorra_s0.m3u8\"",
                  "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"eng\",LANGUAGE=\"eng\","
                  "DEFAULT=NO,AUTOSELECT=NO,URI=\"vidorra_s1.m3u8\"",
                  "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"" + name +
                      ".srt\",DEFAULT=NO,AUTOSELECT=NO,URI=\"vidorra_s2.m3u8\""}));
    const auto variants = LinesStartingWith(master, "#EXT-X-STREAM-INF:");
    ASSERT_EQ(variants.size(), 2u) << master;
    EXPECT_THAT(variants[0], HasSubstr("RESOLUTION=160x120,CODECS=\"avc1."));
    // The width follows the height: 160 * 60 / 120 = 80.
    EXPECT_THAT(variants[1], HasSubstr("RESOLUTION=80x60,CODECS=\"avc1."));
    for (const auto& variant : variants) {
      EXPECT_THAT(variant, HasSubstr(",mp4a.40.2\",AUDIO=\"audio\",SUBTITLES=\"subs\""));
      // The leading [1-9] rejects a bandwidth of zero.
      EXPECT_TRUE(std::regex_search(variant, std::regex("BANDWIDTH=[1-9][0-9]*,")));
    }
    EXPECT_FALSE(fs::exists(folder + "/vidorra.vtt"));  // the page shows no fixed subtitle

    // Every rendition decodes, and the streams are what the master promises.
    const std::map<std::string, std::string> expected = {
        {"vidorra_v120.m3u8", "h264,video\n"},    {"vidorra_v60.m3u8", "h264,video\n"},
        {"vidorra_a0.m3u8", "aac,audio,2\n"},     {"vidorra_a1.m3u8", "aac,audio,2\n"},
        {"vidorra_m1.m3u8", "aac,audio,6\n"},     {"vidorra_s0.m3u8", "webvtt,subtitle\n"},
        {"vidorra_s1.m3u8", "webvtt,subtitle\n"}, {"vidorra_s2.m3u8", "webvtt,subtitle\n"}};
    std::vector<std::string> listed = Uris(master);
    // The map iterates in sorted order, so sorting the URIs makes the comparison independent of
    // their order in the master, while a missing, extra or repeated one still fails. "v120" sorts
    // before "v60".
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> wanted;
    for (const auto& [playlist, streams] : expected) wanted.push_back(playlist);
    EXPECT_EQ(listed, wanted);
    for (const auto& [playlist, streams] : expected) {
      const std::string text = ReadFile(folder + "/" + playlist);
      const bool sealed = text.find("#EXT-X-KEY:METHOD=AES-128") != std::string::npos;
      // Subtitle playlists are expected without a key even when encryption is on; video and audio
      // playlists must have one then, and none otherwise.
      EXPECT_EQ(sealed, c.encrypt && playlist.rfind("vidorra_s", 0) != 0) << playlist;
      EXPECT_EQ(StreamsOf(folder + "/" + playlist), streams) << playlist;
      EXPECT_FALSE(Decode(folder + "/" + playlist).has_value()) << playlist;
    }
    EXPECT_THAT(ReadFile(folder + "/vidorra_s0.vtt"), HasSubstr("中文字幕"));
    EXPECT_THAT(ReadFile(folder + "/vidorra_s1.vtt"), HasSubstr("English line"));
    EXPECT_THAT(ReadFile(folder + "/vidorra_s2.vtt"), HasSubstr("external line"));

    // Seek previews: two thumbnails of 160x120 for 12 s, indexed.
    EXPECT_EQ(fs::exists(folder + "/vidorra_previews.vtt"), c.copy);
    // With a thumbnail every 10 s, 12 s need two. They sit side by side, so the sheet is 2 * 160 =
    // 320 wide and 120 high, and the second starts at x = 160. The pattern leaves the final
    // milliseconds open, as the encoded length need not be exactly 12 s.
    if (c.copy) {
      EXPECT_THAT(
          ReadFile(folder + "/vidorra_previews.vtt"),
          ::testing::ContainsRegex(
              "00:00:10.000 --> 00:00:12\\.[0-9]{3}\nvidorra_previews.jpg#xywh=160,0,160,120"));
      auto sprite =
          ffmpeg::CaptureStdout({kFfprobe, "-v", "error", "-show_entries", "stream=width,height",
                                 "-of", "csv=p=0", folder + "/vidorra_previews.jpg"});
      ASSERT_TRUE(sprite.ok());
      EXPECT_EQ(sprite->output, "320,120\n");
    }

    // The video renditions are cut at the same instants, so a player may switch anywhere.
    auto durations = [&](const std::string& playlist) {
      return LinesStartingWith(ReadFile(folder + "/" + playlist), "#EXTINF:");
    };
    EXPECT_EQ(durations("vidorra_v120.m3u8"), durations("vidorra_v60.m3u8"));
    // Rules out a match that proves nothing: two empty lists, or two single segments, could be
    // equal without showing any common cut.
    EXPECT_GT(durations("vidorra_v120.m3u8").size(), 1u);
  }
}

}  // namespace
}  // namespace reelwick::media_test
