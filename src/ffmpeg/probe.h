// What a probe tells about an input before it is converted: its duration, and which streams
// it holds (the first video and audio codecs and the Chinese subtitle stream to carry over).
// A conversion probes once, in-process through libavformat (see libav_probe.h), falling
// back to ffprobe; the ffprobe probes and their parsers define the results.
// Also the rules that pick that subtitle stream and the extension filter applied to files
// before they become tasks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "global/error.h"

namespace reelwick::ffmpeg {

// An audio or subtitle stream as a title may keep it.
struct Track {
  int position = 0;  // among the streams of its type, as in "0:a:<position>"
  std::string codec;
  std::string language;  // tags.language; may be empty
  std::string title;     // tags.title; may be empty
  int channels = 0;      // audio only; 0 when unknown
};

// The result of the stream probe. An attached picture (the cover art of a music file) is no
// video stream.
struct StreamInfo {
  std::string Vcodec;    // codec of the first video stream
  std::string Acodec;    // codec of the first audio stream; empty when there is none
  std::string Subtitle;  // "0:s:<n>" of the chosen subtitle stream; empty when none
  // Of the first video stream:
  std::string PixFmt;       // pixel format ("yuv420p"); empty when unknown
  bool Interlaced = false;  // its field order says interlaced
  std::string Upright;      // filters that turn it upright (see orientation.h); empty: none
  int Width = 0;            // its coded size; 0 when unknown
  int Height = 0;
  std::vector<Track> Audio;      // every audio stream, in the file's order
  std::vector<Track> Subtitles;  // every subtitle stream, in the file's order

  // An H.264 stream that plays everywhere as it is: 8-bit 4:2:0, upright.
  bool VideoCopyable() const;
};

// Runs ffprobe for the container's duration in seconds. Fails with the number parser's
// error when the output is not a number, and with "failed to extract video duration" when
// the number is not positive. ffprobe's exit status is not looked at.
Result<double> getDuration(const std::string& ffprobe, const std::string& iPath);
// The parsing half of getDuration: trims white space and reads a decimal number.
Result<double> parseDuration(std::string_view output);

// Runs ffprobe for the stream list and reads it. Fails with the JSON parser's error when the
// output is not JSON and with kNoVideo... when there is no video stream.
Result<StreamInfo> getVideoInfo(const std::string& ffprobe, const std::string& iPath);
// The parsing half of getVideoInfo, from ffprobe's JSON stream listing.
Result<StreamInfo> parseVideoInfo(std::string_view json_text);

// One stream of a listing, in the file's order; a field the listing lacks is empty.
struct ProbedStream {
  std::string type;           // codec_type: "video", "audio", "subtitle", ...
  std::string codec;          // codec_name
  std::string language;       // tags.language
  std::string title;          // tags.title
  std::string pix_fmt{};      // pix_fmt
  std::string field_order{};  // field_order: "progressive", "tt", "bb", "tb", "bt" or empty
  bool attached_pic = false;  // disposition.attached_pic: a cover picture, not a video
  std::string upright{};      // the display matrix's filters (orientation.h)
  int width = 0;              // video: width, height
  int height = 0;
  int channels = 0;  // audio: channels
};

// The errors of a source without a video stream.
inline constexpr const char* kNoStreams = "not a media file: no audio or video stream in it";
inline constexpr const char* kAudioOnly = "no video stream: the file holds audio only";
inline constexpr const char* kCoverOnly =
    "no video stream: the file holds audio and a cover picture only";

// The choice half of parseVideoInfo: the first video and audio codecs and the subtitle
// stream picked by the two passes below. Fails with one of the errors above when there is no
// video stream.
Result<StreamInfo> ChooseStreams(const std::vector<ProbedStream>& streams);

// What the conversion knows of a source before ffmpeg starts: both probes' results.
struct SourceFacts {
  double duration = 0;  // seconds, > 0
  StreamInfo streams;
};

// Tells apart, before anything is read, the sources that cannot be media files: one that does
// not exist, a folder, an empty file and one that may not be read; each with its own message.
MaybeError CheckSourceFile(const std::string& iPath);

// Runs the duration and stream probes side by side (two independent child processes) and
// returns both, or the duration probe's error, else the stream probe's.
Result<SourceFacts> ProbeWithFfprobe(const std::string& ffprobe, const std::string& iPath);

// The probe of a conversion: CheckSourceFile, then in-process through libavformat (the same
// results as ProbeWithFfprobe, without starting a program, and a file it cannot open named
// as not a media file or as a damaged one of a format it recognises), or ProbeWithFfprobe
// when the library cannot be loaded.
Result<SourceFacts> ProbeSource(const std::string& ffprobe, const std::string& iPath);

// First-pass subtitle rule: the language is "zh-CN"/"zh-cn", or the title names simplified
// Chinese ("Simplified", "simplified" or "简体").
bool checkSubtitleStrict(std::string_view lang, std::string_view title);
// Second-pass subtitle rule: any other Chinese language tag, alone or in a list.
bool checkSubtitleGeneral(std::string_view lang);

}  // namespace reelwick::ffmpeg
