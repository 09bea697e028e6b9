/*
 * Turns a probed source into an HLS set of several video heights, audio tracks and WebVTT
 * subtitles. PlanRenditions decides what is made and fixes stems, names and input numbers;
 * RenditionArgs turns that plan into one ffmpeg command line, with VideoGraph building the filter
 * part. Once ffmpeg has written its files, WriteMasterPlaylist measures them, completes the
 * subtitle files and writes the master playlist. The plan ties these steps together: its input
 * numbers hold only if RenditionArgs adds the inputs in the order PlanRenditions counted them, and
 * its list positions double as filter labels and as indexes into the measured facts.
 */
#include "ffmpeg/renditions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ffmpeg/process.h"
#include "ffmpeg/transcode.h"
#include "library/layout.h"

namespace reelwick::ffmpeg {

namespace fs = std::filesystem;

// The whole name must match, case included. PlanSubtitles leaves out any embedded stream that
// fails here, because picture subtitles hold no text to convert to WebVTT.
bool IsTextSubtitle(std::string_view codec) {
  for (std::string_view text : {"subrip", "srt", "ass", "ssa", "mov_text", "webvtt", "text"}) {
    if (codec == text) return true;
  }
  return false;
}

namespace {

// Video bitrates of the lower renditions (kbit/s), highest first; the README shows the same
// table.
constexpr std::pair<int, int> kLadderBitrates[] = {
    {2160, 14000}, {1440, 8000}, {1080, 5000}, {720, 2800}, {540, 1800},
    {480, 1200},   {360, 800},   {240, 400},   {144, 200},
};

// The audio bitrate in kbit/s of a text such as "128k"; 128 when it cannot be read.
int Kbits(const std::string& text) {
  // Reading stops at the first character that is not a digit, so the "k" of "128k" is ignored.
  // Zero and negative numbers also fall back to 128.
  int value = 0;
  if (std::sscanf(text.c_str(), "%d", &value) != 1 || value <= 0) return 128;
  return value;
}

// PlanAudio caps the count at 6 before asking, so an eight-channel track is labelled "5.1", which
// is what it is mixed down to. Four channels give "4ch".
std::string ChannelsLabel(int channels) {
  switch (channels) {
    case 6:
      return "5.1";
    case 3:
      return "2.1";
    default:
      return std::to_string(channels) + "ch";
  }
}

// A name of the group not taken yet: the wanted one, else with " (2)", " (3)", ... after it.
std::string UniqueName(const std::string& wanted, std::vector<std::string>& taken) {
  // Players tell the entries of an HLS group apart by NAME, so two tracks titled "English" become
  // "English" and "English (2)". The chosen name is recorded in taken, so one vector must be
  // passed for all the tracks of a group.
  std::string name = wanted;
  for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n)
    name = wanted + " (" + std::to_string(n) + ")";
  taken.push_back(name);
  return name;
}

// "und" is the code for an undetermined language and counts as no language, so such a track gets
// the numbered fallback.
std::string TrackName(const Track& track, const std::string& fallback) {
  if (!track.title.empty()) return track.title;
  if (!track.language.empty() && track.language != "und") return track.language;
  return fallback;
}

// The position among `tracks` of the Chinese subtitle the two-pass rule picks; -1 for none.
int ChineseSubtitle(const std::vector<const Track*>& tracks) {
  // The strict check runs over all tracks before the general one starts, so a strict match late in
  // the list wins over a general match before it. The result is an index into this list, not the
  // stream's position in the source.
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (!tracks[i]->language.empty() && checkSubtitleStrict(tracks[i]->language, tracks[i]->title))
      return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (!tracks[i]->language.empty() && checkSubtitleGeneral(tracks[i]->language))
      return static_cast<int>(i);
  }
  return -1;
}

// silent_input is the number the generated silence will have among ffmpeg's inputs. Setting
// plan.silent makes RenditionArgs add that input, so every title has an audio group for the video
// variants to refer to.
void PlanAudio(const StreamInfo& info, const global::FfmpegSettings& settings, int silent_input,
               RenditionPlan& plan) {
  std::vector<std::string> names;
  if (info.Audio.empty()) {
    plan.silent = true;
    plan.audio.push_back({std::to_string(silent_input) + ":a:0", 2, settings.AudioBitrate,
                          UniqueName("Audio", names), "", true, "vidorra_a0"});
    return;
  }
  // Without the all-tracks setting only the first audio track is kept. Info.Audio is not empty
  // here, so index 0 exists.
  const bool all = settings.Tracks == global::kTracksAll;
  const std::size_t kept = all ? info.Audio.size() : 1;
  for (std::size_t i = 0; i < kept; ++i) {
    const Track& track = info.Audio[i];
    const std::string input = "0:a:" + std::to_string(track.position);
    const std::string base = TrackName(track, "Audio " + std::to_string(i + 1));
    const std::string language = track.language == "und" ? "" : track.language;
    plan.audio.push_back({input, 2, settings.AudioBitrate, UniqueName(base, names), language,
                          i == 0, "vidorra_a" + std::to_string(i)});
    // A track with more than two channels is mapped a second time, next to its stereo version,
    // with at most six channels. The configured bitrate is taken as the stereo rate and scaled by
    // channel count: "128k" with six channels gives 128 * 6 / 2 = "384k". The stereo version of
    // the first track stays the default.
    if (all && track.channels > 2) {
      const int channels = std::min(track.channels, 6);
      plan.audio.push_back({input, channels,
                            std::to_string(Kbits(settings.AudioBitrate) * channels / 2) + "k",
                            UniqueName(base + " " + ChannelsLabel(channels), names), language,
                            false, "vidorra_m" + std::to_string(i)});
    }
  }
}

void PlanSubtitles(const std::string& source, const StreamInfo& info, int first_external_input,
                   RenditionPlan& plan) {
  std::vector<const Track*> text;
  for (const Track& track : info.Subtitles) {
    if (IsTextSubtitle(track.codec)) {
      text.push_back(&track);
    } else {
      plan.notes.push_back("subtitle stream " + std::to_string(track.position) + " (" +
                           track.codec + ") is a picture subtitle and is left out");
    }
  }
  // The index refers to the filtered text list, which is also what the loop below counts. When it
  // is -1 no subtitle becomes the default.
  const int chinese = ChineseSubtitle(text);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Track& track = *text[i];
    plan.subtitles.push_back(
        {"0:s:" + std::to_string(track.position),
         UniqueName(TrackName(track, "Subtitles " + std::to_string(i + 1)), names),
         track.language == "und" ? "" : track.language, static_cast<int>(i) == chinese,
         "vidorra_s" + std::to_string(plan.subtitles.size())});
  }
  // The files beside the source named after it, as a player would pick them up.
  const fs::path folder = fs::path(source).parent_path();
  // External files are numbered in the order they are found, and RenditionArgs adds them in that
  // same order. If first_external_input is 2 and both files exist, the .srt is "2:s:0" and the
  // .ass "3:s:0"; if only the .ass exists, it is "2:s:0". Stem numbers continue from the embedded
  // subtitles, so no two outputs share a file name.
  const std::string title = library::TitleName(source);
  for (const char* extension : {".srt", ".ass"}) {
    const fs::path file = folder / (title + extension);
    std::error_code ec;
    // The overload with an error code makes a missing or unreadable file a skip instead of an
    // exception.
    if (!fs::is_regular_file(file, ec)) continue;
    const int input = first_external_input + static_cast<int>(plan.external_subtitles.size());
    plan.external_subtitles.push_back(file.string());
    plan.subtitles.push_back({std::to_string(input) + ":s:0",
                              UniqueName(file.filename().string(), names), "", false,
                              "vidorra_s" + std::to_string(plan.subtitles.size())});
  }
}

}  // namespace

// The table runs from high to low and the last rung not below the height wins, so a height between
// rungs gets the rate of the next rung up: 900 gives 5000, the rate of 1080. Heights above 2160
// get 14000 and heights below 144 get 200.
int LadderBitrate(int height) {
  int bitrate = kLadderBitrates[0].second;
  for (const auto& [rung, kbits] : kLadderBitrates) {
    if (rung >= height) bitrate = kbits;
  }
  return bitrate;
}

int DisplayHeight(const StreamInfo& info) {
  // A quarter turn swaps the picture's sides.
  const bool turned = info.Upright.find("transpose") != std::string::npos;
  return turned ? info.Width : info.Height;
}

RenditionPlan PlanRenditions(const std::string& source, const StreamInfo& info,
                             const global::FfmpegSettings& settings, bool copy) {
  RenditionPlan plan;
  plan.copy_top = copy;
  // The top rendition's height: the source's own when copied, else the chosen height, never
  // above the source's (made even, as the re-encode's scaling does).
  int top = DisplayHeight(info) / 2 * 2;
  if (!copy) {
    // Text without a leading number leaves this at 0, which means no limit. With a 1080 source, a
    // choice of 720 gives 720 and a choice of 2160 stays at 1080; if the source's height is
    // unknown, the choice is used as it is.
    int chosen = 0;
    (void)std::sscanf(settings.Resolution.c_str(), "%d", &chosen);
    if (chosen > 0 && (top == 0 || chosen < top)) top = chosen;
  }
  // The top rendition must stay at index 0: VideoGraph skips exactly that entry when the top is
  // copied.
  plan.video.push_back({top, true, "vidorra_v" + std::to_string(top)});
  std::vector<int> lower;
  for (int height : settings.Ladder) {
    // Only heights strictly below the top are kept, so nothing is scaled up and the top's own
    // height is not made twice.
    if (top > 0 && height < top) lower.push_back(height);
  }
  if (top == 0 && !settings.Ladder.empty())
    plan.notes.push_back("the source's height is unknown: no lower renditions are made");
  std::sort(lower.rbegin(), lower.rend());
  for (int height : lower)
    plan.video.push_back({height, false, "vidorra_v" + std::to_string(height)});

  // Inputs: 0 the source, then the watermark image (re-encoded top only), then the silence
  // (no sound), then the external subtitle files.
  const bool watermark = !copy && !OverlayFilter(settings.Watermark).empty();
  const int silent_input = watermark ? 2 : 1;
  // PlanAudio has to run first because it sets plan.silent, which shifts the external subtitles by
  // one input. With a watermark and no sound, the image is input 1, the silence 2 and the first
  // external file 3; with neither, external files start at 1.
  PlanAudio(info, settings, silent_input, plan);
  if (settings.Tracks == global::kTracksAll)
    PlanSubtitles(source, info, silent_input + (plan.silent ? 1 : 0), plan);
  return plan;
}

namespace {

void Append(std::vector<std::string>& args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
}

// ffmpeg applies options to the output file that follows them, so the playlist name must come
// last: it closes this output, and options appended later belong to the next one.
void AppendHlsOutput(std::vector<std::string>& args, const std::string& stem,
                     const global::FfmpegSettings& settings) {
  Append(args, {"-f", "hls", "-hls_time", "5", "-hls_playlist_type", "vod", "-hls_segment_filename",
                library::RenditionSegments(stem, settings.Ts),
                library::RenditionPlaylist(stem, settings.M3u8)});
}

// The filter graph that feeds the video renditions; labels [v0], [v1], ... in the plan's
// order. A copied top rendition takes no part in it.
std::string VideoGraph(const RenditionPlan& plan, const StreamInfo& info,
                       const global::FfmpegSettings& settings,
                       const std::optional<std::string>& srt) {
  std::string chain;
  std::size_t first = 0;  // the first rendition the graph feeds
  // The copied top bypasses the graph, which then feeds only the lower renditions. RenditionArgs
  // leaves out -noautorotate in this case, so ffmpeg itself turns the decoded picture upright
  // before it gets here.
  if (plan.copy_top) {
    first = 1;
    chain = "[0:v:0]";
    if (info.Interlaced) chain += "bwdif,";
    chain += "format=yuv420p";
  } else {
    chain = VideoFilter(info, settings);
    const std::string overlay = OverlayFilter(settings.Watermark);
    if (!overlay.empty()) chain += "," + overlay;
    // The srt file is burned into the picture only when the source has no subtitle stream chosen
    // in info.Subtitle.
    if (info.Subtitle.empty() && srt) chain += ",subtitles=filename=" + EscapeFilterPath(*srt);
    chain += ",format=yuv420p";
  }
  const std::size_t fed = plan.video.size() - first;
  // A copied top without lower renditions needs no graph, and RenditionArgs then leaves out
  // -filter_complex.
  if (fed == 0) return {};
  auto label = [](std::size_t i) { return "[v" + std::to_string(i) + "]"; };
  auto branch = [](std::size_t i) { return "[b" + std::to_string(i) + "]"; };
  std::string graph = chain;
  // A single lower rendition needs no split. A copied 1080 source with one 720 rendition gives
  // "[0:v:0]format=yuv420p,scale=-2:720[v1]"; the -2 lets ffmpeg pick an even width that keeps the
  // proportions.
  if (fed == 1 && plan.copy_top) {
    graph += ",scale=-2:" + std::to_string(plan.video[1].height) + label(1);
    return graph;
  }
  if (fed == 1) return graph + label(0);
  // ffmpeg requires each split output to be used. The top takes its final label straight from the
  // split, while the others go through a [bN] branch that scales them. For a top and two lower
  // renditions this reads "split=3[v0][b1][b2];[b1]scale=...[v1];[b2]scale=...[v2]".
  graph += ",split=" + std::to_string(fed);
  for (std::size_t i = first; i < plan.video.size(); ++i)
    graph += plan.video[i].top ? label(i) : branch(i);
  for (std::size_t i = first; i < plan.video.size(); ++i) {
    if (plan.video[i].top) continue;
    graph += ";" + branch(i) + "scale=-2:" + std::to_string(plan.video[i].height) +
             ",format=yuv420p" + label(i);
  }
  return graph;
}

}  // namespace

// The inputs must be added as source, watermark, silence, external subtitles, under the same
// conditions PlanRenditions used to number them. A change here without one there maps the wrong
// streams.
std::vector<std::string> RenditionArgs(const std::string& iPath, const RenditionPlan& plan,
                                       const StreamInfo& info,
                                       const global::FfmpegSettings& settings,
                                       const std::string& watermark_image,
                                       const std::optional<std::string>& srt, double duration) {
  std::vector<std::string> args = {"-y"};
  // This is an input option, so it has to stand before the source's -i.
  if (!plan.copy_top) args.push_back("-noautorotate");
  Append(args, {"-i", iPath});
  if (!plan.copy_top && !OverlayFilter(settings.Watermark).empty())
    Append(args, {"-i", watermark_image});
  if (plan.silent) {
    char seconds[32];
    (void)std::snprintf(seconds, sizeof seconds, "%.3f", duration);
    // anullsrc never ends by itself; -t cuts the silence to the title's duration.
    Append(args, {"-f", "lavfi", "-t", seconds, "-i", "anullsrc=r=48000:cl=stereo"});
  }
  for (const std::string& file : plan.external_subtitles) Append(args, {"-i", file});

  const std::string graph = VideoGraph(plan, info, settings, srt);
  if (!graph.empty()) Append(args, {"-filter_complex", graph});

  for (std::size_t i = 0; i < plan.video.size(); ++i) {
    const VideoRendition& video = plan.video[i];
    if (video.top && plan.copy_top) {
      Append(args, {"-map", "0:v:0", "-c:v", "copy"});
    } else {
      Append(args, {"-map", "[v" + std::to_string(i) + "]", "-c:v", settings.H264, "-preset",
                    settings.Preset});
      // The top is encoded for constant quality, the lower renditions for a bounded rate that
      // suits their place in the ladder. For 720 that is 2800k as target and maximum, with a 5600k
      // buffer.
      if (video.top) {
        Append(args, {"-crf", settings.CRF});
      } else {
        const std::string kbits = std::to_string(LadderBitrate(video.height));
        Append(args, {"-b:v", kbits + "k", "-maxrate", kbits + "k", "-bufsize",
                      std::to_string(LadderBitrate(video.height) * 2) + "k"});
      }
      if (plan.copy_top) {
        // Keyframes exactly where the copied rendition has them, and nowhere else, so that
        // the segments of every rendition start at the same instants.
        Append(args, {"-force_key_frames", "source", "-sc_threshold", "0", "-g", "100000"});
      } else {
        // Forces keyframes at 0, 5, 10 seconds and so on, matching -hls_time 5. Segments can only
        // be cut at keyframes, so this keeps all the video renditions cut at the same times.
        Append(args, {"-force_key_frames", "expr:gte(t,n_forced*5)"});
      }
    }
    // Sound and subtitles have outputs of their own, so they are shut out here. The bitstream
    // filter puts H.264 into the start-code form that MPEG-TS segments carry, which matters above
    // all for a stream copied from MP4.
    Append(args, {"-an", "-sn", "-bsf:v", "h264_mp4toannexb"});
    AppendHlsOutput(args, video.stem, settings);
  }
  for (const AudioRendition& audio : plan.audio) {
    Append(args, {"-map", audio.input, "-c:a", "aac", "-ac", std::to_string(audio.channels), "-b:a",
                  audio.bitrate, "-vn", "-sn"});
    AppendHlsOutput(args, audio.stem, settings);
  }
  for (const SubtitleRendition& subtitle : plan.subtitles) {
    Append(args,
           {"-map", subtitle.input, "-c:s", "webvtt", "-f", "webvtt", subtitle.stem + ".vtt"});
  }
  // The Chinese rule keeps its one subtitle file, which the player page shows.
  if (settings.Tracks != global::kTracksAll && !info.Subtitle.empty())
    Append(args, {"-map", info.Subtitle, "-c:s", "webvtt", library::kSubtitleName});
  return args;
}

// Returns the peak and then the average in bits per second, taken from the sizes of the segment
// files the playlist lists. Nothing is returned if the playlist cannot be opened, a segment's size
// cannot be read, or the durations add up to zero.
std::optional<std::pair<long long, long long>> MeasureBitrate(const std::string& folder,
                                                              const std::string& playlist) {
  std::ifstream in(folder + "/" + playlist);
  if (!in) return std::nullopt;
  std::string line;
  double duration = -1;
  double total_seconds = 0;
  long long total_bytes = 0;
  long long peak = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("#EXTINF:", 0) == 0) {
      // The 8 skips "#EXTINF:", and atof stops at the comma after the number. The duration then
      // waits for the next line that is not a tag, which names the segment; -1 means none is
      // waiting.
      duration = std::atof(line.c_str() + 8);
      continue;
    }
    if (line.empty() || line[0] == '#' || duration < 0) continue;
    std::error_code ec;
    const auto bytes = fs::file_size(folder + "/" + line, ec);
    if (ec) return std::nullopt;
    total_bytes += static_cast<long long>(bytes);
    total_seconds += duration;
    // A very short last segment says little about the rate a player needs.
    if (duration >= 1)
      peak = std::max(peak, std::llround(static_cast<double>(bytes) * 8 / duration));
    duration = -1;
  }
  if (total_seconds <= 0) return std::nullopt;
  const long long average = std::llround(static_cast<double>(total_bytes) * 8 / total_seconds);
  // The average can exceed the peak because short segments are left out of the peak. With
  // 1,250,000 bytes over 5 s and 250,000 over 0.5 s, the peak is 2,000,000 but the average
  // 2,181,818, so the average is returned for both.
  return std::pair{std::max(peak, average), average};
}

// The level is written as two hex digits: High at level 40 gives "avc1.640028", Main at 31 gives
// "avc1.4d401f". A profile name not listed here is treated as High.
std::string AvcCodecs(std::string_view profile, int level) {
  // profile_idc and the constraint flags of the profiles H.264 titles use.
  std::string prefix = "640";  // High
  if (profile == "Main") prefix = "4d4";
  if (profile == "Baseline") prefix = "420";
  if (profile == "Constrained Baseline") prefix = "42e";
  if (profile == "High 10") prefix = "6e0";
  char text[32];
  (void)std::snprintf(text, sizeof text, "avc1.%s0%02x", prefix.c_str(), level & 0xff);
  return text;
}

namespace {

std::string Quoted(const std::string& text) {
  // A quoted attribute value of a playlist may hold neither a quote nor a line break.
  std::string out;
  // Such characters are dropped, since playlists have no escape for them.
  for (char c : text) {
    if (c != '"' && c != '\n' && c != '\r') out.push_back(c);
  }
  return "\"" + out + "\"";
}

}  // namespace

// video must be in the order of plan.video, because facts and stems are paired by index. Every
// variant refers to the same audio group, so the caller passes the highest audio peak: 5,000,000
// of video and 400,000 of audio are announced as 5,400,000, enough for whichever track is played.
std::string MasterPlaylist(const RenditionPlan& plan, const std::vector<VideoFacts>& video,
                           long long audio_peak_bps, std::string_view m3u8) {
  std::ostringstream out;
  out << "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-INDEPENDENT-SEGMENTS\n";
  for (const AudioRendition& audio : plan.audio) {
    out << "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=" << Quoted(audio.name);
    if (!audio.language.empty()) out << ",LANGUAGE=" << Quoted(audio.language);
    out << ",DEFAULT=" << (audio.is_default ? "YES" : "NO") << ",AUTOSELECT=YES"
        << ",CHANNELS=\"" << audio.channels << "\",URI=\""
        << library::RenditionPlaylist(audio.stem, m3u8) << "\"\n";
  }
  for (const SubtitleRendition& subtitle : plan.subtitles) {
    out << "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=" << Quoted(subtitle.name);
    if (!subtitle.language.empty()) out << ",LANGUAGE=" << Quoted(subtitle.language);
    // HLS requires AUTOSELECT=YES wherever DEFAULT=YES, so the two are switched together.
    out << ",DEFAULT=" << (subtitle.is_default ? "YES" : "NO")
        << ",AUTOSELECT=" << (subtitle.is_default ? "YES" : "NO") << ",URI=\""
        << library::RenditionPlaylist(subtitle.stem, m3u8) << "\"\n";
  }
  for (std::size_t i = 0; i < plan.video.size() && i < video.size(); ++i) {
    const VideoFacts& facts = video[i];
    out << "#EXT-X-STREAM-INF:BANDWIDTH=" << facts.peak_bps + audio_peak_bps
        << ",AVERAGE-BANDWIDTH=" << facts.average_bps + audio_peak_bps;
    if (facts.width > 0 && facts.height > 0)
      out << ",RESOLUTION=" << facts.width << "x" << facts.height;
    out << ",CODECS=\"" << facts.codecs << ",mp4a.40.2\",AUDIO=\"audio\"";
    // A variant may only name a group that the playlist defines.
    if (!plan.subtitles.empty()) out << ",SUBTITLES=\"subs\"";
    out << "\n" << library::RenditionPlaylist(plan.video[i].stem, m3u8) << "\n";
  }
  return out.str();
}

// The whole WebVTT file is listed as one segment lasting the full title. The target duration is
// rounded up because it must not be less than the segment's: 61.2 seconds gives a target of 62 and
// an EXTINF of 61.200.
std::string SubtitlePlaylist(std::string_view vtt_file, double duration) {
  std::ostringstream out;
  char seconds[32];
  (void)std::snprintf(seconds, sizeof seconds, "%.3f", duration);
  out << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:"
      << static_cast<long long>(std::ceil(duration)) << "\n#EXT-X-MEDIA-SEQUENCE:0\n"
      << "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:" << seconds << ",\n"
      << vtt_file << "\n#EXT-X-ENDLIST\n";
  return out.str();
}

namespace {

MaybeError WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the check flushes the buffer, so a disk that fills up at the last write is
  // still reported.
  out.close();
  if (!out) return Error("cannot write " + path);
  return std::nullopt;
}

// ffmpeg's MPEG-TS muxer starts the segments' time stamps 1.4 s after the title's own time
// line (its default mux delay), which the WebVTT cues follow: the map tells players so.
constexpr const char* kTimestampMap = "X-TIMESTAMP-MAP=MPEGTS:126000,LOCAL:00:00:00.000";

// MPEG-TS time stamps tick 90,000 times a second, so 1.4 s is the 126000 in the map. The map must
// sit in the header, directly under the WEBVTT line, and a line break is added first if that line
// has none. A file that cannot be opened reads as empty and gives the same error. Each call
// inserts another map, so call it once per file.
MaybeError AddTimestampMap(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string vtt = text.str();
  if (vtt.rfind("WEBVTT", 0) != 0) return Error("not a WebVTT file: " + path);
  const auto end = vtt.find('\n');
  vtt.insert(end == std::string::npos ? vtt.size() : end + 1,
             std::string(end == std::string::npos ? "\n" : "") + kTimestampMap + "\n");
  return WriteText(path, vtt);
}

Result<VideoFacts> ProbeVideo(const std::string& ffprobe, const std::string& folder,
                              const std::string& stem, const global::FfmpegSettings& settings) {
  const std::string playlist = library::RenditionPlaylist(stem, settings.M3u8);
  auto rate = MeasureBitrate(folder, playlist);
  if (!rate) return Error("cannot measure " + playlist);
  // The segment name is a printf pattern with a place for the number; 0 gives the first segment,
  // which stands for the whole rendition.
  char first[64];
  (void)std::snprintf(first, sizeof first, library::RenditionSegments(stem, settings.Ts).c_str(),
                      0);
  auto captured = CaptureStdout({ffprobe, "-v", "quiet", "-print_format", "json", "-show_streams",
                                 "-select_streams", "v:0", folder + "/" + first});
  if (!captured) return captured.error();
  VideoFacts facts;
  facts.peak_bps = rate->first;
  facts.average_bps = rate->second;
  facts.codecs = "avc1.640028";
  // ffprobe's exit status is not looked at. If it fails, its output lacks a first stream or is not
  // JSON, and the exception becomes the error returned below.
  try {
    auto root = nlohmann::json::parse(captured->output);
    const auto& stream = root.at("streams").at(0);
    facts.width = stream.value("width", 0);
    facts.height = stream.value("height", 0);
    facts.codecs =
        AvcCodecs(stream.value("profile", std::string("High")), stream.value("level", 40));
  } catch (const nlohmann::json::exception& e) {
    return Error("cannot read the video of " + std::string(first) + ": " + e.what());
  }
  return facts;
}

}  // namespace

// Call this after ffmpeg has finished, since it reads the finished segments and subtitle files.
// The master playlist is written last, so an error on the way returns before that file is touched.
MaybeError WriteMasterPlaylist(const std::string& ffprobe, const std::string& folder,
                               const RenditionPlan& plan, double duration,
                               const global::FfmpegSettings& settings) {
  std::vector<VideoFacts> video;
  for (const VideoRendition& rendition : plan.video) {
    auto facts = ProbeVideo(ffprobe, folder, rendition.stem, settings);
    if (!facts) return facts.error();
    video.push_back(*facts);
  }
  long long audio_peak = 0;
  for (const AudioRendition& audio : plan.audio) {
    auto rate = MeasureBitrate(folder, library::RenditionPlaylist(audio.stem, settings.M3u8));
    if (!rate) return Error("cannot measure the audio rendition " + audio.stem);
    // A player plays one audio track at a time, so the largest peak counts, not the sum.
    audio_peak = std::max(audio_peak, rate->first);
  }
  for (const SubtitleRendition& subtitle : plan.subtitles) {
    const std::string vtt = subtitle.stem + ".vtt";
    if (auto error = AddTimestampMap(folder + "/" + vtt)) return error;
    if (auto error =
            WriteText(folder + "/" + library::RenditionPlaylist(subtitle.stem, settings.M3u8),
                      SubtitlePlaylist(vtt, duration)))
      return error;
  }
  return WriteText(folder + "/" + library::PlaylistName(settings.M3u8),
                   MasterPlaylist(plan, video, audio_peak, settings.M3u8));
}

}  // namespace reelwick::ffmpeg
