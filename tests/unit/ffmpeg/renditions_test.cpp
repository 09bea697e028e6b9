// The renditions of a title of several: which streams become which rendition, the filter
// graph of the ladder, the bitrate table, and the playlists' text.
#include "ffmpeg/renditions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ffmpeg/previews.h"
#include "ffmpeg/transcode.h"

namespace reelwick::ffmpeg {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

// Follows a title with several renditions from stream description and settings to a plan, from the
// plan to ffmpeg arguments, and from measured figures to playlist text, without running ffmpeg.
// PlanRenditions settles inputs, names and defaults, and RenditionArgs turns them into a filter
// graph and outputs. The shared source is a 1080p film with two audio and four subtitle streams,
// returned by value so that a test can alter its own copy. Tests that need files on disk create a
// temporary folder and remove it before asserting. The final test covers the preview sprite, which
// shares just the stream description.
StreamInfo RichSource() {
  StreamInfo info;
  info.Vcodec = "h264";
  info.PixFmt = "yuv420p";
  info.Width = 1920;
  info.Height = 1080;
  info.Acodec = "aac";
  info.Audio = {{0, "aac", "chi", "", 2}, {1, "ac3", "eng", "Director", 6}};
  info.Subtitles = {{0, "hdmv_pgs_subtitle", "eng", "", 0},
                    {1, "subrip", "eng", "", 0},
                    {2, "ass", "chi", "简体", 0},
                    {3, "dvb_subtitle", "chi", "", 0}};
  return info;
}

TEST(Renditions, EveryTrackPlansTextSubtitlesAndEveryAudioLayout) {
  global::FfmpegSettings settings;
  settings.Tracks = "all";
  RenditionPlan plan = PlanRenditions("/films/none/Film.mkv", RichSource(), settings, true);
  // The stereo track gives one rendition and the six-channel track two, a stereo version and then
  // the full layout: 1 + 2 = 3.
  ASSERT_EQ(plan.audio.size(), 3u);
  EXPECT_EQ(plan.audio[0].input, "0:a:0");
  EXPECT_EQ(plan.audio[0].channels, 2);
  EXPECT_TRUE(plan.audio[0].is_default);
  EXPECT_EQ(plan.audio[1].name, "Director");
  EXPECT_EQ(plan.audio[2].name, "Director 5.1");
  EXPECT_EQ(plan.audio[2].channels, 6);
  EXPECT_EQ(plan.audio[2].bitrate, "384k");  // three times the stereo rate
  EXPECT_FALSE(plan.audio[1].is_default || plan.audio[2].is_default);
  // The picture subtitles are left out with a note; the Chinese one is the default although
  // it comes second among the text ones.
  ASSERT_EQ(plan.subtitles.size(), 2u);
  // Input numbers count the source's subtitle streams, including the picture ones left out.
  // Renumbering the kept ones from 0 would map the first picture subtitle instead.
  EXPECT_EQ(plan.subtitles[0].input, "0:s:1");
  EXPECT_FALSE(plan.subtitles[0].is_default);
  EXPECT_EQ(plan.subtitles[1].input, "0:s:2");
  EXPECT_EQ(plan.subtitles[1].name, "简体");
  EXPECT_TRUE(plan.subtitles[1].is_default);
  EXPECT_THAT(plan.notes, ElementsAre(HasSubstr("hdmv_pgs_subtitle"), HasSubstr("dvb_subtitle")));
}

TEST(Renditions, ExternalSubtitlesBesideTheSourceAreExtraInputs) {
  const fs::path folder = fs::temp_directory_path() / "reelwick-renditions-unit";
  fs::create_directories(folder);
  std::ofstream(folder / "Film.srt") << "1\n";
  std::ofstream(folder / "Film.ass") << "[Script Info]\n";
  // Same folder but another base name, so it must not be picked up.
  std::ofstream(folder / "Other.srt") << "1\n";
  global::FfmpegSettings settings;
  settings.Tracks = "all";
  StreamInfo info = RichSource();
  info.Audio.clear();  // a silent input comes first, as input 1
  RenditionPlan plan = PlanRenditions((folder / "Film.mkv").string(), info, settings, true);
  fs::remove_all(folder);
  EXPECT_TRUE(plan.silent);
  EXPECT_EQ(plan.audio.front().input, "1:a:0");
  // Two text subtitles come from the film and two from the files beside it. The film is input 0
  // and the silence input 1, so the files start at input 2; with a real audio track they would
  // have no silent input before them.
  ASSERT_EQ(plan.subtitles.size(), 4u);
  EXPECT_EQ(plan.subtitles[2].input, "2:s:0");
  EXPECT_EQ(plan.subtitles[2].name, "Film.srt");
  EXPECT_EQ(plan.subtitles[3].input, "3:s:0");
  // This order must agree with the input numbers above: the first path belongs to input 2, the
  // second to input 3.
  EXPECT_EQ(plan.external_subtitles, (std::vector<std::string>{(folder / "Film.srt").string(),
                                                               (folder / "Film.ass").string()}));
}

TEST(Renditions, LadderKeepsOnlyHeightsBelowTheTop) {
  struct Case {
    bool copy;
    std::string resolution;
    std::vector<int> ladder;
    std::vector<int> heights;
  };
  // A copied top keeps the source's 1080 whatever resolution is set. Re-encoded, it takes the set
  // height but is not enlarged, so 1440p on this source still gives 1080. Ladder heights equal to
  // or above the top drop out, and the rest are sorted from high to low.
  for (const Case& c : {Case{true, "720p", {480, 1080, 720, 1440}, {1080, 720, 480}},
                        Case{false, "720p", {480, 1080, 720}, {720, 480}},
                        Case{false, "1440p", {360, 720}, {1080, 720, 360}}}) {
    global::FfmpegSettings settings;
    settings.Resolution = c.resolution;
    settings.Ladder = c.ladder;
    RenditionPlan plan = PlanRenditions("/films/Film.mkv", RichSource(), settings, c.copy);
    std::vector<int> heights;
    for (const auto& video : plan.video) heights.push_back(video.height);
    EXPECT_EQ(heights, c.heights) << c.resolution;
    EXPECT_TRUE(plan.video.front().top);
    // The Chinese rule keeps one stereo audio rendition and no subtitle rendition.
    ASSERT_EQ(plan.audio.size(), 1u);
    EXPECT_EQ(plan.audio[0].channels, 2);
    EXPECT_TRUE(plan.subtitles.empty());
  }
}

TEST(Renditions, ACopiedTopFeedsOnlyTheLowerRenditionsWithTheSourceKeyframes) {
  global::FfmpegSettings settings;
  settings.Ladder = {720, 480};
  StreamInfo info = RichSource();
  info.Subtitle = "0:s:2";
  RenditionPlan plan = PlanRenditions("/films/Film.mkv", info, settings, true);
  auto args = RenditionArgs("/films/Film.mkv", plan, info, settings, "/wm.png", {}, 60);
  auto graph = std::find(args.begin(), args.end(), "-filter_complex");
  ASSERT_NE(graph, args.end());
  // The copied stream bypasses the graph, so there is no v0 branch and the split feeds just the
  // two lower heights. A width of -2 keeps the aspect ratio and rounds to an even number, which
  // this pixel format needs.
  EXPECT_EQ(*(graph + 1),
            "[0:v:0]format=yuv420p,split=2[b1][b2];[b1]scale=-2:720,format=yuv420p[v1];"
            "[b2]scale=-2:480,format=yuv420p[v2]");
  const std::string joined = [&] {
    std::string text;
    for (const auto& arg : args) text += arg + " ";
    return text;
  }();
  EXPECT_THAT(joined, HasSubstr("-map 0:v:0 -c:v copy -an -sn"));
  // Keyframes taken from the source line up with those of the copied top, so a player can switch
  // renditions at a segment start; a scene threshold of 0 keeps the encoder from adding its own at
  // scene cuts. The buffer is twice the rate: 2 * 2800k = 5600k.
  EXPECT_THAT(joined, HasSubstr("-map [v1] -c:v libx264 -preset veryfast -b:v 2800k -maxrate 2800k "
                                "-bufsize 5600k -force_key_frames source -sc_threshold 0"));
  EXPECT_THAT(joined, HasSubstr("-map 0:a:0 -c:a aac -ac 2 -b:a 128k -vn -sn -f hls"));
  EXPECT_THAT(joined, HasSubstr("vidorra_v480_%03d.ts vidorra_v480.m3u8"));
  // The Chinese rule's subtitle stays the page's own file.
  EXPECT_THAT(joined, HasSubstr("-map 0:s:2 -c:s webvtt vidorra.vtt"));

  // Re-encoded, the top comes from the same graph, with the forced keyframes of every title.
  plan = PlanRenditions("/films/Film.mkv", info, settings, false);
  args = RenditionArgs("/films/Film.mkv", plan, info, settings, "/wm.png", {}, 60);
  graph = std::find(args.begin(), args.end(), "-filter_complex");
  ASSERT_NE(graph, args.end());
  EXPECT_THAT(*(graph + 1), HasSubstr(",format=yuv420p,split=3[v0][b1][b2];"));
  // Three encoded outputs, 1080, 720 and 480, carry the same expression. It forces a keyframe once
  // the time reaches five times the number already forced, at 0, 5, 10 seconds and so on, which
  // keeps their segments aligned.
  EXPECT_EQ(std::count(args.begin(), args.end(), "expr:gte(t,n_forced*5)"), 3);
}

TEST(Renditions, BitrateTableTakesTheRowAbove) {
  EXPECT_EQ(LadderBitrate(720), 2800);
  // Between 480 and 720 the higher row applies, so an odd height gets 2800 and not 1200. The
  // values are in kilobits, as in the -b:v 2800k argument.
  EXPECT_EQ(LadderBitrate(600), 2800);
  EXPECT_EQ(LadderBitrate(480), 1200);
  EXPECT_EQ(LadderBitrate(100), 200);
  EXPECT_EQ(LadderBitrate(4320), 14000);
}

TEST(Renditions, CodecNames) {
  // The six hex digits are profile, constraint flags and level. High is 100, or 64 in hex, and
  // level 40 is 28, which gives 640028.
  EXPECT_EQ(AvcCodecs("High", 40), "avc1.640028");
  EXPECT_EQ(AvcCodecs("Main", 31), "avc1.4d401f");
  EXPECT_EQ(AvcCodecs("Constrained Baseline", 30), "avc1.42e01e");
}

TEST(Renditions, MasterPlaylistText) {
  RenditionPlan plan;
  plan.video = {{1080, true, "vidorra_v1080"}, {480, false, "vidorra_v480"}};
  plan.audio = {{"0:a:0", 2, "128k", "chi", "chi", true, "vidorra_a0"}};
  plan.subtitles = {{"0:s:0", "Eng \"SDH\"", "eng", false, "vidorra_s0"}};
  // Facts pair with the plan's videos by position, so both lists must keep the same order. The
  // last two numbers are the peak and the average bitrate.
  std::vector<VideoFacts> facts = {{1920, 1080, "avc1.640028", 6000000, 5000000},
                                   {854, 480, "avc1.64001e", 1300000, 1200000}};
  // The audio rate is added to both figures: 6000000 + 130000 = 6130000 and 5000000 + 130000 =
  // 5130000. The quotes around SDH vanish because a quoted playlist attribute cannot contain any.
  EXPECT_EQ(MasterPlaylist(plan, facts, 130000, "m3u8"),
            "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-INDEPENDENT-SEGMENTS\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"chi\",LANGUAGE=\"chi\","
            "DEFAULT=YES,AUTOSELECT=YES,CHANNELS=\"2\",URI=\"vidorra_a0.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Eng SDH\",LANGUAGE=\"eng\","
            "DEFAULT=NO,AUTOSELECT=NO,URI=\"vidorra_s0.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=6130000,AVERAGE-BANDWIDTH=5130000,RESOLUTION=1920x1080,"
            "CODECS=\"avc1.640028,mp4a.40.2\",AUDIO=\"audio\",SUBTITLES=\"subs\"\n"
            "vidorra_v1080.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=1430000,AVERAGE-BANDWIDTH=1330000,RESOLUTION=854x480,"
            "CODECS=\"avc1.64001e,mp4a.40.2\",AUDIO=\"audio\",SUBTITLES=\"subs\"\n"
            "vidorra_v480.m3u8\n");
  // The whole subtitle file is one segment. The target duration is a whole number and is rounded
  // up, so 61.5 becomes 62 while the segment keeps its exact length.
  EXPECT_THAT(
      SubtitlePlaylist("vidorra_s0.vtt", 61.5),
      HasSubstr("#EXT-X-TARGETDURATION:62\n#EXT-X-MEDIA-SEQUENCE:0\n"
                "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:61.500,\nvidorra_s0.vtt\n#EXT-X-ENDLIST\n"));
}

TEST(Renditions, BitrateOfAPlaylistFromItsSegments) {
  const fs::path folder = fs::temp_directory_path() / "reelwick-bitrate-unit";
  fs::create_directories(folder);
  std::ofstream(folder / "p.m3u8") << "#EXTM3U\n#EXTINF:5.0,\na.ts\n#EXTINF:5.0,\nb.ts\n"
                                      "#EXTINF:0.5,\nc.ts\n#EXT-X-ENDLIST\n";
  std::ofstream(folder / "a.ts") << std::string(5000, 'x');
  std::ofstream(folder / "b.ts") << std::string(10000, 'x');
  std::ofstream(folder / "c.ts") << std::string(5000, 'x');  // too short to count as a peak
  auto rate = MeasureBitrate(folder.string(), "p.m3u8");
  auto missing = MeasureBitrate(folder.string(), "none.m3u8");
  fs::remove_all(folder);
  ASSERT_TRUE(rate.has_value());
  EXPECT_EQ(rate->first, 16000);                // b.ts: 10000 bytes in 5 s
  // Multiplying by 2 and dividing by 21 replaces a division by 10.5 and stays in whole numbers:
  // 320000 / 21 = 15238.
  EXPECT_EQ(rate->second, 20000 * 8 * 2 / 21);  // every byte over 10.5 s
  // An unreadable playlist gives no value at all, which a caller can tell apart from a rate of
  // zero.
  EXPECT_FALSE(missing.has_value());
}

// With the settings' defaults a title is made as it always was: one playlist, no renditions.
TEST(Renditions, DefaultsMakeNoRenditions) {
  global::FfmpegSettings settings;
  StreamInfo info = RichSource();
  // The source has several tracks, but that alone is not enough; a setting has to ask for them.
  EXPECT_FALSE(MakesRenditions(settings, info));
  settings.Tracks = "all";
  EXPECT_TRUE(MakesRenditions(settings, info));
  settings.UnSafe = {"true"};
  settings.Copy = false;
  // Tracks is still "all" from the step before, so the refusal comes from the two settings just
  // changed.
  EXPECT_FALSE(MakesRenditions(settings, info));  // the user's own command is left alone
}

}  // namespace
}  // namespace reelwick::ffmpeg

namespace reelwick::ffmpeg {
namespace {

TEST(Previews, IndexPlacesEveryThumbnailInTheSprite) {
  // One thumbnail covers ten seconds and a started interval counts: 25 gives 3, exactly 30 also
  // gives 3, and half a second still gives 1.
  EXPECT_EQ(PreviewCount(25), 3);
  EXPECT_EQ(PreviewCount(30), 3);
  EXPECT_EQ(PreviewCount(0.5), 1);
  // The last cue ends at the duration, 25 seconds, and not at the full interval's 30. Each
  // thumbnail is 160 wide, so x grows by 160 per cue; ten fill a row.
  EXPECT_EQ(PreviewIndex(3, 90, 25),
            "WEBVTT\n\n00:00:00.000 --> 00:00:10.000\nvidorra_previews.jpg#xywh=0,0,160,90\n"
            "\n00:00:10.000 --> 00:00:20.000\nvidorra_previews.jpg#xywh=160,0,160,90\n"
            "\n00:00:20.000 --> 00:00:25.000\nvidorra_previews.jpg#xywh=320,0,160,90\n");
  // The eleventh thumbnail starts the second row.
  EXPECT_THAT(PreviewIndex(11, 90, 7205),
              HasSubstr("00:01:40.000 --> 00:01:50.000\nvidorra_previews.jpg#xywh=0,90,160,90\n"));
  StreamInfo info;
  info.Width = 1920;
  info.Height = 1080;
  EXPECT_EQ(PreviewHeight(info), 90);
  info.Upright = "transpose=clock";
  // A quarter turn swaps the sides: 160 * 1920 / 1080 is about 284.4, against 160 * 1080 / 1920 =
  // 90 upright.
  EXPECT_EQ(PreviewHeight(info), 284);
  // Without a known size the height falls back to that of a 16:9 picture, which also avoids a
  // division by zero.
  EXPECT_EQ(PreviewHeight(StreamInfo{}), 90);
}

}  // namespace
}  // namespace reelwick::ffmpeg
