// A title with several renditions: every audio and text subtitle track (ffmpeg.tracks =
// "all") and lower-resolution copies of the video (ffmpeg.ladder), made by one ffmpeg run
// with one HLS output per rendition and tied together by a master playlist that this module
// writes itself, as "vidorra.<m3u8>", so that the scanner, the player page and share links
// find the title where they always did. The names of the renditions' files are those of
// library/layout.h.
//
// Video renditions carry no sound: audio is always a rendition of its own (EXT-X-MEDIA
// TYPE=AUDIO), so that every video rendition plays with every audio track. Keyframes are
// aligned across the video renditions, so that a player switches between them at any
// segment boundary: a re-encode forces a keyframe every 5 s in all of them; when the best
// rendition is copied, the lower ones take a keyframe exactly where the source has one and
// nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/probe.h"
#include "global/error.h"
#include "global/settings.h"

namespace reelwick::ffmpeg {

// SRT, ASS/SSA, mov_text, WebVTT and plain text become WebVTT; picture subtitles (PGS, DVB,
// DVD) cannot.
bool IsTextSubtitle(std::string_view codec);

// The video bitrate of a lower rendition of that height, in kbit/s: the table of the README
// ("Tracks, quality ladder and seek previews"); a height between two rows takes the row
// above it.
int LadderBitrate(int height);

struct VideoRendition {
  int height = 0;    // the picture's height (display orientation)
  bool top = false;  // the title's own rendition: copied or encoded as a single title is
  std::string stem;  // vidorra_v<height>
};

struct AudioRendition {
  std::string input;     // ffmpeg's stream specifier: "0:a:1", or the silent input's
  int channels = 2;      // 2, or the source's own up to 6
  std::string bitrate;   // "128k"
  std::string name;      // NAME: unique within the group
  std::string language;  // LANGUAGE; may be empty
  bool is_default = false;
  std::string stem;  // vidorra_a<n> or vidorra_m<n>
};

struct SubtitleRendition {
  std::string input;  // ffmpeg's stream specifier: "0:s:2", or an external file's "3:s:0"
  std::string name;
  std::string language;
  bool is_default = false;
  std::string stem;  // vidorra_s<n>
};

// What one title is made of.
struct RenditionPlan {
  bool copy_top = false;              // the top video rendition is copied from the source
  std::vector<VideoRendition> video;  // the top first, then lower ones, highest first
  std::vector<AudioRendition> audio;
  std::vector<SubtitleRendition> subtitles;
  std::vector<std::string> external_subtitles;  // files read as extra inputs, in order
  // Whether the source has no sound: a silent input stands for it.
  bool silent = false;
  // Lines for the log: streams that are left out, and why.
  std::vector<std::string> notes;
};

// The display height of the source's picture (its coded size turned upright); 0 when unknown.
int DisplayHeight(const StreamInfo& info);

// Plans the renditions of a title from the probe and the settings. `source` is the input's
// path: the external subtitles "<title>.srt" and "<title>.ass" beside it are looked for when
// every track is kept. `copy` says whether the top rendition is copied.
RenditionPlan PlanRenditions(const std::string& source, const StreamInfo& info,
                             const global::FfmpegSettings& settings, bool copy);

// ffmpeg's arguments (without the program) that make every rendition of the plan in the
// working folder: the top video copied or re-encoded as ReencodeArgs would (watermark, burned
// subtitles `srt` when the Chinese rule keeps no stream), each lower one scaled from it, every
// audio rendition encoded to AAC, every subtitle rendition written as WebVTT, and with the
// Chinese rule the chosen subtitle as "vidorra.vtt".
std::vector<std::string> RenditionArgs(const std::string& iPath, const RenditionPlan& plan,
                                       const StreamInfo& info,
                                       const global::FfmpegSettings& settings,
                                       const std::string& watermark_image,
                                       const std::optional<std::string>& srt, double duration);

// What a video rendition's segments turned out to be, for the master playlist.
struct VideoFacts {
  int width = 0;
  int height = 0;
  std::string codecs;  // "avc1.640028"
  long long peak_bps = 0;
  long long average_bps = 0;
};

// The peak and average bitrate of a media playlist's segments from their sizes on disk and
// their EXTINF durations; none when the playlist cannot be read or lists no segment.
std::optional<std::pair<long long, long long>> MeasureBitrate(const std::string& folder,
                                                              const std::string& playlist);

// The RFC 6381 name of an H.264 stream from ffprobe's profile name and level ("High", 40
// gives "avc1.640028").
std::string AvcCodecs(std::string_view profile, int level);

// The master playlist's text for the plan, given the measured facts of each video rendition
// (in the plan's order) and the peak bitrate of the largest audio rendition.
std::string MasterPlaylist(const RenditionPlan& plan, const std::vector<VideoFacts>& video,
                           long long audio_peak_bps, std::string_view m3u8);

// After the run: measures every rendition in folder (ffprobe for each video rendition's
// first segment) and writes "vidorra.<m3u8>" and every subtitle rendition's playlist.
MaybeError WriteMasterPlaylist(const std::string& ffprobe, const std::string& folder,
                               const RenditionPlan& plan, double duration,
                               const global::FfmpegSettings& settings);

// The media playlist of one WebVTT file covering the whole title.
std::string SubtitlePlaylist(std::string_view vtt_file, double duration);

}  // namespace reelwick::ffmpeg
